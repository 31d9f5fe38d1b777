// What the user sees: the command-line transcript (text), the same as JSON
// events (one object per event, for tools and tests), and the screen calls
// (EDraw, DText2, drag calls ...): counted per command, printed when verbose,
// and kept in memory only for a reader that asks for them (the tests, the
// browser's drag preview). All texts are UTF-8.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace wb {

class Transcript {
public:
    void command(const std::string& name);
    void end(const std::string& name);
    void prompt(const std::string& text);
    // What was answered at the prompt; continues the prompt's line. status
    // is the request status given to the callback, or -1 for a key press.
    void input(const std::string& text, int status);
    void info(const std::string& text);
    void error(const std::string& text);
    void question(const std::string& text, const std::string& answer);
    void status(const std::string& text);  // recorded only when it changes
    void help(const std::string& file, int context);
    void document(const std::string& name);
    void dialogOpened(const std::string& name, const std::string& caption);
    void dialogLine(const std::string& line);  // an action inside the open dialog
    void dialogClosed(const std::string& name, int result, const nlohmann::json& extra = nullptr);
    void list(int control, const std::string& line);
    void script(const std::string& text);
    void view(float x, float y);
    void menu(const std::string& text);
    void registry(const std::string& key, const std::string& name, const std::vector<uint8_t>& data);
    void fault(const std::string& text);
    void note(const std::string& line);  // transcript only

    // Screen calls, kept compactly when keepScreen is on and turned into JSON
    // objects ({"call": "EDraw", "id": 3, "type": 1} and the like) only when
    // asked for: a command may make millions of them.
    enum class Screen : uint8_t { EDraw, EUndraw, EMark, DText2, DLine2, NewCsrOrg, Drag, Other };
    // Whether a screen call's details are read (kept or shown); when not,
    // countScreen is all a call needs.
    bool screenDetail() const { return keepScreen_ || verbose_; }
    void countScreen(Screen call) { ++screenCounts_[static_cast<int>(call)]; }
    // An entity call: id and type for a drawing entity, type alone for a
    // module record (id null), neither for a null address (type < 0).
    void screenEntity(Screen call, const uint32_t* id, int type);
    // DText2: text in Windows-1252 bytes.
    void screenText(float x, float y, float height, float angle, const char* text);
    void screenLine(float x1, float y1, float x2, float y2);
    void screenCursor(float x, float y);
    void screenDrag(float x, float y, int32_t result);
    // Any other call, as its JSON object.
    void screen(nlohmann::json call);

    std::string text() const { return text_ + (open_ ? "\n" : ""); }
    const std::vector<nlohmann::json>& events() const { return events_; }
    const std::vector<nlohmann::json>& screenCalls() const;
    size_t screenCallCount() const { return screen_.size(); }

    // Lines are also written here as they are completed (the shell, `run`).
    void setLive(std::ostream* out) { live_ = out; }
    void setVerbose(bool on) { verbose_ = on; }
    // Keep every screen call for screenCalls(); off, only the counts are kept.
    void setKeepScreen(bool on) { keepScreen_ = on; }

private:
    void emit(nlohmann::json event);
    void line(const std::string& s);
    void closeLine();

    std::string text_;
    bool open_ = false;  // a prompt line waits for its answer
    std::vector<nlohmann::json> events_;
    struct ScreenCall {
        Screen call;
        int8_t has;      // 2 id and type, 1 type, 0 neither (entity calls)
        uint8_t type;
        uint32_t id;     // entity id; DText2: offset of the text in screenText_;
                         // Other: index in screenOther_
        float v[4];
        int32_t result;  // Drag
    };
    void addScreen(const ScreenCall& c);
    nlohmann::json screenJson(const ScreenCall& c) const;

    std::vector<ScreenCall> screen_;
    std::string screenText_;                    // DText2 texts, each ended by a NUL
    std::vector<nlohmann::json> screenOther_;
    mutable std::vector<nlohmann::json> screenJson_;  // screen_[0..size) as JSON, made on demand
    static constexpr int SCREEN_KINDS = 8;
    int screenCounts_[SCREEN_KINDS] = {};       // this command's calls by kind
    std::map<std::string, int> otherCounts_;    // this command's Other calls by name
    std::string status_;
    std::ostream* live_ = nullptr;
    bool verbose_ = false;
    bool keepScreen_ = false;
};

// Formats a float for the transcript: up to 6 significant digits, no
// trailing zeros.
std::string FormatNumber(double v);

}  // namespace wb
