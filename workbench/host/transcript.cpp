/*
 * Keeps two records of a run side by side: text in text_, copied to the live stream when one is
 * set, and JSON objects in events_. A typical method writes its text through line() and then hands
 * an event to emit(). A prompt is the exception: prompt() leaves its line open, input() continues
 * it, and the next line() closes it. Screen calls take their own path: they are counted between
 * command() and end(), stored as small records while keeping is on, and turned into JSON when
 * verbose output or screenCalls() needs it.
 */
#include "transcript.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/codepage.h"
#include "help_sections.h"

namespace wb {

namespace {

// Continuation lines of a message are indented under its first line.
std::string Indented(const std::string& head, const std::string& text) {
    // The pad is as wide as the head in bytes: after "[Info] " a second line starts with seven
    // blanks. A newline that ends the text gets no pad.
    std::string out = head;
    std::string pad(head.size(), ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Blank lines stay blank.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += pad;
    }
    return out;
}

// Two lowercase digits a byte, high half first, without separators: the bytes 10 and 255 give
// "0aff".
std::string Hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// These names serve both as "call" values in the JSON and as the keys end() counts under. Other
// has no fixed name, since such calls carry their own.
const char* ScreenName(Transcript::Screen call) {
    switch (call) {
    case Transcript::Screen::EDraw: return "EDraw";
    case Transcript::Screen::EUndraw: return "EUndraw";
    case Transcript::Screen::EMark: return "EMark";
    case Transcript::Screen::DText2: return "DText2";
    case Transcript::Screen::DLine2: return "DLine2";
    case Transcript::Screen::NewCsrOrg: return "NewCsrOrg";
    case Transcript::Screen::Drag: return "drag";
    case Transcript::Screen::Other: break;
    }
    return "?";
}

}  // namespace

// Large values turn to an exponent: 2.50 gives "2.5", 1234567 gives "1.23457e+06". Negative zero
// would print as "-0", so its sign is dropped.
std::string FormatNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    if (s == "-0") s = "0";
    return s;
}

void Transcript::emit(nlohmann::json event) { events_.push_back(std::move(event)); }

// Does nothing unless a prompt line is open. line() calls it first, so that a message starts on a
// line of its own.
void Transcript::closeLine() {
    if (!open_) return;
    text_ += '\n';
    if (live_) *live_ << '\n' << std::flush;
    open_ = false;
}

void Transcript::line(const std::string& s) {
    closeLine();
    text_ += s + '\n';
    if (live_) *live_ << s << '\n' << std::flush;
}

void Transcript::command(const std::string& name) {
    line("Command: " + name);
    // Calls counted since the last end() are dropped here and not charged to the new command.
    std::fill(std::begin(screenCounts_), std::end(screenCounts_), 0);
    otherCounts_.clear();
    emit({{"event", "command"}, {"name", name}});
}

void Transcript::end(const std::string& name) {
    closeLine();
    nlohmann::json ev = {{"event", "end"}, {"command", name}};
    std::map<std::string, int> counts = otherCounts_;
    // Added with += because screen() may have counted a call under the same name as a fixed kind:
    // 2 there and 3 here make one entry of 5.
    for (int k = 0; k < SCREEN_KINDS; ++k)
        if (screenCounts_[k]) counts[ScreenName(static_cast<Screen>(k))] += screenCounts_[k];
    if (!counts.empty()) ev["screen"] = counts;
    if (verbose_ && !counts.empty()) {
        std::string shown;
        for (const auto& [call, n] : counts) shown += " " + call + " " + std::to_string(n);
        line("(screen:" + shown + ")");
    }
    std::fill(std::begin(screenCounts_), std::end(screenCounts_), 0);
    otherCounts_.clear();
    emit(std::move(ev));
}

void Transcript::prompt(const std::string& text) {
    closeLine();
    text_ += text;
    if (live_) *live_ << text << std::flush;
    // Set after closeLine(), which would otherwise end this prompt instead of the one before it.
    open_ = true;
    emit({{"event", "prompt"}, {"text", text}});
}

void Transcript::input(const std::string& text, int status) {
    if (open_) {
        // A blank is put between prompt and answer only where none stands: "Point:" and "5,5"
        // become "Point: 5,5". The line stays open, so a further input() goes on it too.
        std::string add = (text_.empty() || text_.back() == ' ' || text_.back() == '\n') ? text : " " + text;
        text_ += add;
        if (live_) *live_ << add << std::flush;
    } else {
        line("  " + text);
    }
    nlohmann::json ev = {{"event", "input"}, {"text", text}};
    // A key press, with status -1, leaves the field out of the event.
    if (status >= 0) ev["status"] = status;
    emit(std::move(ev));
}

void Transcript::info(const std::string& text) {
    line(Indented("[Info] ", text));
    emit({{"event", "info"}, {"text", text}});
}

void Transcript::error(const std::string& text) {
    line(Indented("[Error] ", text));
    emit({{"event", "error"}, {"text", text}});
}

void Transcript::question(const std::string& text, const std::string& answer) {
    line(Indented("[Question] ", text) + " -> " + answer);
    emit({{"event", "question"}, {"text", text}, {"answer", answer}});
}

void Transcript::status(const std::string& text) {
    // status_ starts empty, so clearing a status that was never set records nothing. A real change
    // becomes an event even when verbose is off and no line is written.
    if (text == status_) return;
    status_ = text;
    if (verbose_) line(text.empty() ? "[Status cleared]" : "[Status] " + text);
    emit({{"event", "status"}, {"text", text}});
}

void Transcript::help(const std::string& file, int context) {
    // The section of the help document the context opens.
    const char* section = HelpSectionFor(context);
    line("[Help] " + file + ", context " + std::to_string(context) +
         (section ? std::string(": ") + HELP_DOCUMENT + "#" + section : std::string()));
    // Without a section the field is still there, as JSON null.
    emit({{"event", "help"}, {"file", file}, {"context", context},
          {"section", section ? nlohmann::json(section) : nlohmann::json()}});
}

void Transcript::document(const std::string& name) {
    std::string path = HelpDocumentPath(name);
    line("[Document] " + name + ": " + (path.empty() ? "not found next to the module" : path));
    // Shares the "help" event with help(), but has a null context and a path in place of the
    // section; the path is null when the document was not found.
    emit({{"event", "help"}, {"file", name}, {"context", nullptr},
          {"path", path.empty() ? nlohmann::json() : nlohmann::json(path)}});
}

// Writes text only; the dialog's one event comes from dialogClosed(), when the result is known.
void Transcript::dialogOpened(const std::string& name, const std::string& caption) {
    line("[Dialog] " + caption + " (" + name + ")");
}

void Transcript::dialogLine(const std::string& s) { line("  " + s); }

void Transcript::dialogClosed(const std::string& name, int result, const nlohmann::json& extra) {
    line("[Dialog closed] " + name + ": " + std::to_string(result));
    nlohmann::json ev = {{"event", "dialog"}, {"template", name}, {"result", result}};
    // The members of extra are merged into the event and replace fields of the same name. The
    // default, null, is no object and adds nothing.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) ev[it.key()] = it.value();
    emit(std::move(ev));
}

void Transcript::list(int control, const std::string& s) {
    line("  [" + std::to_string(control) + "] " + s);
    emit({{"event", "list"}, {"control", control}, {"line", s}});
}

void Transcript::script(const std::string& text) {
    line("[Script] " + text);
    emit({{"event", "script"}, {"text", text}});
}

void Transcript::view(float x, float y) {
    line("[View] centre " + FormatNumber(x) + "," + FormatNumber(y));
    emit({{"event", "view"}, {"x", x}, {"y", y}});
}

void Transcript::menu(const std::string& text) {
    // The transcript shows the text up to its first line break, the event all of it. With no
    // break, find_first_of gives npos and substr takes the whole text.
    std::string title = text.substr(0, text.find_first_of("\r\n"));
    line("[Menu] " + title);
    emit({{"event", "menu"}, {"text", text}});
}

void Transcript::registry(const std::string& key, const std::string& name, const std::vector<uint8_t>& data) {
    // A backslash joins key and name unless the key is empty or already ends in one.
    line("[Registry] " + key + (key.empty() || key.back() == '\\' ? "" : "\\") + name + " = " + Hex(data));
    emit({{"event", "registry"}, {"key", key}, {"name", name}, {"data", Hex(data)}});
}

void Transcript::fault(const std::string& text) {
    line("FAULT: " + text);
    emit({{"event", "fault"}, {"text", text}});
}

void Transcript::note(const std::string& s) { line(s); }

void Transcript::addScreen(const ScreenCall& c) {
    ++screenCounts_[static_cast<int>(c.call)];
    // screenJson() looks up a DText2 text by its offset, so the text must be in screenText_ before
    // this call.
    if (verbose_) line("  (" + screenJson(c).dump() + ")");
    if (keepScreen_) screen_.push_back(c);
}

void Transcript::screenEntity(Screen call, const uint32_t* id, int type) {
    ScreenCall c{call, 0, 0, 0, {0, 0, 0, 0}, 0};
    if (type >= 0) {
        // A negative type leaves has at 0, and then screenJson() writes neither id nor type, even
        // if an id was passed.
        c.has = id ? 2 : 1;
        c.type = static_cast<uint8_t>(type);
        c.id = id ? *id : 0;
    }
    addScreen(c);
}

void Transcript::screenText(float x, float y, float height, float angle, const char* text) {
    // The offset is taken before the text is appended. After "AB" and its NUL at offset 0, the
    // next text starts at 3.
    ScreenCall c{Screen::DText2, 0, 0, static_cast<uint32_t>(screenText_.size()), {x, y, height, angle}, 0};
    screenText_.append(text ? text : "");
    screenText_.push_back('\0');
    addScreen(c);
    // When calls are not kept, the text was needed only for the verbose line in addScreen().
    // Clearing it afterwards keeps the buffer from growing with each call.
    if (!keepScreen_) screenText_.clear();
}

void Transcript::screenLine(float x1, float y1, float x2, float y2) {
    addScreen(ScreenCall{Screen::DLine2, 0, 0, 0, {x1, y1, x2, y2}, 0});
}

void Transcript::screenCursor(float x, float y) {
    addScreen(ScreenCall{Screen::NewCsrOrg, 0, 0, 0, {x, y, 0, 0}, 0});
}

void Transcript::screenDrag(float x, float y, int32_t result) {
    addScreen(ScreenCall{Screen::Drag, 0, 0, 0, {x, y, 0, 0}, result});
}

// Counts by the object's own "call" name and does its own printing, so it does not go through
// addScreen(), which would count and print the call again.
void Transcript::screen(nlohmann::json call) {
    std::string name = call.value("call", "?");
    ++otherCounts_[name];
    if (verbose_) line("  (" + call.dump() + ")");
    if (!keepScreen_) return;
    // The index is the size before the push below, and so the place the object is about to take.
    screen_.push_back(ScreenCall{Screen::Other, 0, 0, static_cast<uint32_t>(screenOther_.size()), {0, 0, 0, 0}, 0});
    screenOther_.push_back(std::move(call));
}

nlohmann::json Transcript::screenJson(const ScreenCall& c) const {
    switch (c.call) {
    case Screen::EDraw:
    case Screen::EUndraw:
    case Screen::EMark: {
        nlohmann::json ev = {{"call", ScreenName(c.call)}};
        // The id needs has == 2, the type has >= 1, so a module record shows its type alone.
        if (c.has == 2) ev["id"] = c.id;
        if (c.has >= 1) ev["type"] = c.type;
        return ev;
    }
    case Screen::DText2:
        return {{"call", "DText2"}, {"x", c.v[0]}, {"y", c.v[1]}, {"height", c.v[2]}, {"angle", c.v[3]},
                {"text", Cp1252ToUtf8(screenText_.c_str() + c.id)}};
    case Screen::DLine2:
        return {{"call", "DLine2"}, {"x1", c.v[0]}, {"y1", c.v[1]}, {"x2", c.v[2]}, {"y2", c.v[3]}};
    case Screen::NewCsrOrg:
        return {{"call", "NewCsrOrg"}, {"x", c.v[0]}, {"y", c.v[1]}};
    case Screen::Drag:
        return {{"call", "drag"}, {"x", c.v[0]}, {"y", c.v[1]}, {"result", c.result}};
    case Screen::Other:
        break;
    }
    return screenOther_[c.id];
}

const std::vector<nlohmann::json>& Transcript::screenCalls() const {
    // Converts only the records added since the last call: with 3 of 5 done, it makes numbers 3
    // and 4. This relies on screen_ only growing at its end.
    for (size_t i = screenJson_.size(); i < screen_.size(); ++i) screenJson_.push_back(screenJson(screen_[i]));
    return screenJson_;
}

}  // namespace wb
