/*
 * Records a run twice over: as readable text gathered in text_ and copied to live_ when that is
 * set, and as JSON events appended to events_. Most calls write their text through line() and then
 * emit a matching event. A prompt leaves its line open so that the input can join it, and line()
 * closes an open line before it writes. Screen calls go to a list of their own, with counts kept
 * per command.
 */
#include "transcript.h"

#include <cstdio>

namespace wb {

namespace {

// Continuation lines of a message are indented under its first line.
std::string Indented(const std::string& head, const std::string& text) {
    // The pad is as wide as the head: "[Info] " is 7 characters, so "a\nb" gives "[Info] a" and
    // then "b" behind 7 spaces. A line break at the very end gets no pad.
    std::string out = head;
    std::string pad(head.size(), ' ');
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Blank lines stay blank.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += pad;
    }
    return out;
}

std::string Hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

std::string FormatNumber(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    std::string s = buf;
    // Negative zero prints as "-0"; it is written as plain zero so that equal values read alike.
    if (s == "-0") s = "0";
    return s;
}

void Transcript::emit(nlohmann::json event) { events_.push_back(std::move(event)); }

void Transcript::closeLine() {
    // Does nothing when no prompt is open, so callers need not check first and no empty line
    // appears.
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
    screenCounts_.clear();
    emit({{"event", "command"}, {"name", name}});
}

void Transcript::end(const std::string& name) {
    closeLine();
    nlohmann::json ev = {{"event", "end"}, {"command", name}};
    // The counts go into the event before they are cleared below; a command without screen calls
    // gets no "screen" key.
    if (!screenCounts_.empty()) ev["screen"] = screenCounts_;
    if (verbose_ && !screenCounts_.empty()) {
        std::string counts;
        for (const auto& [call, n] : screenCounts_) counts += " " + call + " " + std::to_string(n);
        line("(screen:" + counts + ")");
    }
    screenCounts_.clear();
    emit(std::move(ev));
}

void Transcript::prompt(const std::string& text) {
    closeLine();
    text_ += text;
    if (live_) *live_ << text << std::flush;
    // No line break is written yet: the line stays open until closeLine() runs.
    open_ = true;
    emit({{"event", "prompt"}, {"text", text}});
}

void Transcript::input(const std::string& text, int status) {
    if (open_) {
        // One space parts prompt and answer unless the text already ends in a space or line break:
        // "Point:" and "1,2" give "Point: 1,2". The line stays open, so a second input lands on it
        // too.
        std::string add = (text_.empty() || text_.back() == ' ' || text_.back() == '\n') ? text : " " + text;
        text_ += add;
        if (live_) *live_ << add << std::flush;
    } else {
        line("  " + text);
    }
    nlohmann::json ev = {{"event", "input"}, {"text", text}};
    // A negative status means there is none to report, and the key is left out; 0 is kept.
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
    // A repeat of the current status leaves neither text nor event.
    if (text == status_) return;
    status_ = text;
    if (verbose_) line(text.empty() ? "[Status cleared]" : "[Status] " + text);
    emit({{"event", "status"}, {"text", text}});
}

void Transcript::help(const std::string& file, int context) {
    line("[Help] " + file + ", context " + std::to_string(context));
    emit({{"event", "help"}, {"file", file}, {"context", context}});
}

void Transcript::document(const std::string& name) {
    line("[Document] " + name);
    emit({{"event", "help"}, {"file", name}, {"context", nullptr}});
}

void Transcript::dialogOpened(const std::string& name, const std::string& caption) {
    // Writes text only; the dialog's event is emitted by dialogClosed(), when the result is known.
    line("[Dialog] " + caption + " (" + name + ")");
}

void Transcript::dialogLine(const std::string& s) { line("  " + s); }

void Transcript::dialogClosed(const std::string& name, int result, const nlohmann::json& extra) {
    line("[Dialog closed] " + name + ": " + std::to_string(result));
    nlohmann::json ev = {{"event", "dialog"}, {"template", name}, {"result", result}};
    // Keys in extra replace those of the same name set above; a null extra adds nothing.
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
    // The text shows just the first line, while the event keeps the whole menu text.
    std::string title = text.substr(0, text.find_first_of("\r\n"));
    line("[Menu] " + title);
    emit({{"event", "menu"}, {"text", text}});
}

void Transcript::registry(const std::string& key, const std::string& name, const std::vector<uint8_t>& data) {
    // A backslash is put between key and name unless the key is empty or already ends in one.
    line("[Registry] " + key + (key.empty() || key.back() == '\\' ? "" : "\\") + name + " = " + Hex(data));
    emit({{"event", "registry"}, {"key", key}, {"name", name}, {"data", Hex(data)}});
}

void Transcript::fault(const std::string& text) {
    line("FAULT: " + text);
    emit({{"event", "fault"}, {"text", text}});
}

void Transcript::note(const std::string& s) { line(s); }

void Transcript::screen(nlohmann::json call) {
    // The name is read before the call is moved away below. A call without one counts as "?"; a
    // value that is not a JSON object makes value() throw.
    std::string name = call.value("call", "?");
    ++screenCounts_[name];
    if (verbose_) line("  (" + call.dump() + ")");
    // Neither command() nor end() empties this list, so positions in it stay valid across
    // commands.
    screen_.push_back(std::move(call));
}

}  // namespace wb
