// What the user sees: the command-line transcript (text), the same as JSON
// events (one object per event, for tools and tests), and the screen calls
// (EDraw, DText2, drag calls ...) kept in memory and printed only when
// verbose. All texts are UTF-8.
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

    // Screen calls: {"call": "EDraw", "id": 3} and the like.
    void screen(nlohmann::json call);

    std::string text() const { return text_ + (open_ ? "\n" : ""); }
    const std::vector<nlohmann::json>& events() const { return events_; }
    const std::vector<nlohmann::json>& screenCalls() const { return screen_; }

    // Lines are also written here as they are completed (the shell, `run`).
    void setLive(std::ostream* out) { live_ = out; }
    void setVerbose(bool on) { verbose_ = on; }

private:
    void emit(nlohmann::json event);
    void line(const std::string& s);
    void closeLine();

    std::string text_;
    bool open_ = false;  // a prompt line waits for its answer
    std::vector<nlohmann::json> events_;
    std::vector<nlohmann::json> screen_;
    std::map<std::string, int> screenCounts_;
    std::string status_;
    std::ostream* live_ = nullptr;
    bool verbose_ = false;
};

// Formats a float for the transcript: up to 6 significant digits, no
// trailing zeros.
std::string FormatNumber(double v);

}  // namespace wb
