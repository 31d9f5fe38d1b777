/*
 * Turns one typed line into a session statement by testing cases in a fixed order, the first match
 * winning. The engine's state is read first: an open dialog hides the pending request, and with
 * neither the line counts as typed at "Command:". Then come the empty line, help, and lines that
 * are session statements already. What remains is a bare answer, worded for the open dialog or for
 * the request's type. An answer that does not fit a point, integer or pick request is passed on
 * unchanged.
 */
#include "typed_line.h"

#include <cmath>
#include <cstdlib>

#include "engine.h"
#include "modal_state.h"
#include "session.h"

namespace wb {

namespace {

// The npos test covers a string of blanks alone, which has no first character to cut from.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// A session argument in quotes, with what it holds escaped.
std::string Quoted(const std::string& s) {
    // Quotes and backslashes in the text are escaped, so a typed quote cannot end the argument
    // early: a"b becomes "a\"b".
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

std::string NoBlanks(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t') out += c;
    return out;
}

// A number as written: digits, a point, a sign and an exponent (strtod's
// own hexadecimal, infinities and NaN are no typed numbers).
bool IsNumber(const std::string& s) {
    // The character test keeps out "0x10", "inf" and "nan" before strtod sees them. The end test
    // refuses leftovers such as "1e" or "1-2", and isfinite refuses "1e400", which overflows.
    std::string t = Trim(s);
    if (t.empty() || t.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    return end && *end == 0 && std::isfinite(v);
}

// X,Y or @DX,DY.
bool IsPoint(const std::string& s) {
    // Each side of the first comma must be a number, blanks around it allowed: "10, 20" passes,
    // while "1,2,3" fails because "2,3" is no number.
    std::string t = s[0] == '@' ? s.substr(1) : s;
    size_t comma = t.find(',');
    return comma != std::string::npos && IsNumber(t.substr(0, comma)) && IsNumber(t.substr(comma + 1));
}

}  // namespace

const char* StatementHelp() {
    return "At \"Command:\" type a command (NUMBER, TEX, TFIND ...), UNDO or ZCEN X,Y; Enter repeats the last one.\n"
           "At a prompt a bare answer is taken as what it asks: 10,10 or @5,0 for a point, a text, a number;\n"
           "Enter takes the default in brackets, esc cancels. The statements of the session language:\n"
           "  point X,Y | point @DX,DY     click at a point (relative to the last point)\n"
           "  move X,Y [X,Y ...]           move the cursor: the drag preview follows\n"
           "  number V                     a number typed at the text placement prompt\n"
           "  text STRING                  answer a text prompt or the text dialog\n"
           "  int N                        answer an integer prompt\n"
           "  select all | ID... | window X1,Y1 X2,Y2 | layer N | kind K | current\n"
           "  pick ID | pick X,Y           pick one entity\n"
           "  enter | esc                  Enter (the default) or Escape\n"
           "  key NAME [xN] | release NAME keys for the module (up, down, left, right, tab, a letter)\n"
           "  hold shift|ctrl|shift+ctrl|none   the modifier keys held\n"
           "  set CONTROL VALUE | press CONTROL  in a dialog\n"
           "  edit STRING [height=H] [angle=DEG] [multiline]  the text dialog\n"
           "  answer yes|no|cancel         a question box\n"
           "  save PATH | save cancel      the save-file dialog\n"
           "  ortho on|off | view X,Y R | wait MS\n"
           "Several statements go on one line separated by ';'. Ctrl+D ends.\n";
}

TypedLine InterpretTyped(const Engine* engine, const std::string& line) {
    TypedLine out;
    std::string t = Trim(line);
    // With no engine there is no state to judge by, so not even help or an empty line gets special
    // treatment.
    if (!engine) {
        out.statement = t;
        return out;
    }
    nlohmann::json modal = ModalStateJson();
    std::string modalKind = modal.is_object() ? modal.value("kind", "") : "";
    // A request counts only while a command runs and no dialog is open, because the dialog is what
    // waits for input then.
    const ReqBlk* request = engine->commandRunning() && modalKind.empty() ? engine->pendingRequest() : nullptr;
    bool atCommand = !request && modalKind.empty();
    if (t.empty()) {
        // Enter takes the default; at a prompt that takes no Enter at all it
        // ends the request, as Escape does.
        bool enter = !request || EnterStatus(*request) != 0;
        // In a dialog there is no request, so an empty line gives "enter". At "Command:" it
        // repeats the last command line, and if that is empty, the statement is empty too.
        out.statement = atCommand ? engine->lastCommandLine : enter ? "enter" : "esc";
        return out;
    }
    // Only at "Command:"; at a text prompt, "help" is an ordinary answer.
    if (atCommand && (t == "help" || t == "?")) {
        out.help = true;
        return out;
    }
    std::string word = t.substr(0, t.find_first_of(" \t"));
    bool numberCommand = word == "number" && t == word;  // NUMBER, as the menu types it
    // Tested before the bare answers, so a text answer that begins with a session word or holds a
    // ';' is taken as statements. To enter it as text, the user writes the text statement with
    // quotes. "number" alone is left out and can start the command, while "number 5" passes as a
    // statement.
    if ((IsSessionWord(word) && !numberCommand) || t.find(';') != std::string::npos) {
        out.statement = t;
        return out;
    }
    if (modalKind == "text") {
        // Quotes the line as typed, not the trimmed copy, since leading and trailing blanks belong
        // to the text.
        out.statement = "text " + Quoted(line);
        return out;
    }
    if (modalKind == "save") {
        out.statement = "save " + Quoted(t);
        return out;
    }
    if (modalKind == "question") {
        std::string a = t;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 can be.
        for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a == "y" || a == "yes") out.statement = "answer yes";
        else if (a == "n" || a == "no") out.statement = "answer no";
        else if (a == "c" || a == "cancel") out.statement = "answer cancel";
        else out.statement = t;
        return out;
    }
    if (!request) {
        out.statement = t;
        return out;
    }
    bool point = IsPoint(t);
    switch (request->type) {
        case REQ_TEXT: out.statement = "text " + Quoted(line); break;
        case REQ_INT: out.statement = IsNumber(t) ? "int " + t : t; break;
        case REQ_POINT:
            // The blanks are removed so that the point is a single argument: "10, 20" becomes
            // "point 10,20". A lone number is taken only if the request has REQOPT_NUMBER set.
            if (point) out.statement = "point " + NoBlanks(t);
            else if ((request->options & REQOPT_NUMBER) && IsNumber(t))
                out.statement = "number " + t;
            else out.statement = t;
            break;
        case REQ_PICK:
            // Takes an absolute point or an ID of digits only: "12" gives "pick 12". A relative
            // "@5,0" is passed on as typed.
            out.statement = (point && t[0] != '@') || t.find_first_not_of("0123456789") == std::string::npos
                                ? "pick " + NoBlanks(t)
                                : t;
            break;
        case REQ_SELECT: out.statement = "select " + t; break;
        default: out.statement = t;
    }
    return out;
}

}  // namespace wb
