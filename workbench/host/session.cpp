/*
 * Turns session text into a queue of statements and hands them out one at a time. The text is
 * split into lines, each line into statements at ';', and each statement into arguments that are
 * kept both as UTF-8 text and as code page bytes. A statement that begins with a session word
 * keeps its arguments; another is passed on as source text only. Once the queue is used up, the
 * session asks the interactive reader, if one is set, for further lines and parses them the same
 * way.
 */
#include "session.h"

#include <set>

#include "base/codepage.h"

namespace wb {

namespace {

// Words that make a statement a session statement when they come first and unquoted. Adding one
// here takes it away from host command lines that begin with it.
const std::set<std::string>& Words() {
    static const std::set<std::string> words = {
        "point", "move", "hold", "enter", "esc", "text", "int", "number", "select", "pick", "key",
        "release", "edit", "set", "press", "answer", "save", "ortho", "view", "wait",
    };
    return words;
}

// Gives 0 to 15, or -1 for a character that is not a hex digit, so callers must test the sign
// before using the result.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One argument under construction: UTF-8 runs are converted to the code page
// as they end, escaped bytes go in as they are.
struct ArgBuilder {
    Arg arg;
    std::string run;  // pending UTF-8
    bool any = false;

    // Must run before a raw byte is added and again at the end of the argument, or pending text
    // would land out of order or be lost. The text always gets the run; if the conversion fails,
    // the bytes don't, and only the first failure is recorded in bad. That doesn't stop the parse.
    void flush() {
        if (run.empty()) return;
        arg.text += run;
        std::string bad;
        auto bytes = Utf8ToCp1252(run, &bad);
        if (bytes) {
            arg.bytes += *bytes;
        } else if (arg.bad.empty()) {
            arg.bad = bad.empty() ? run : bad;
        }
        run.clear();
    }
    // Flushes first to keep the order: for é\x80 inside quotes, the bytes become E9 80 and the
    // text é€.
    void addByte(unsigned char b) {
        flush();
        arg.bytes += static_cast<char>(b);
        arg.text += Cp1252ToUtf8(std::string(1, static_cast<char>(b)));
    }
};

// Splits one statement's text into arguments.
bool Tokenize(const std::string& s, std::vector<Arg>& out, std::string& what) {
    // Quotes may open and close in the middle of an argument, as in a shell: ab"c d"e is the
    // single argument "abc de". A pair of quotes with nothing inside still yields an empty
    // argument.
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (i >= s.size()) break;
        ArgBuilder b;
        while (i < s.size() && !IsBlank(s[i])) {
            if (s[i] != '"') {
                b.run += s[i++];
                continue;
            }
            // Marks the whole argument even if only part of it was in quotes, which keeps it from
            // being taken as a session word.
            b.arg.quoted = true;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char c = s[i];
                if (c == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                if (c != '\\') {
                    b.run += c;
                    ++i;
                    continue;
                }
                if (i + 1 >= s.size()) {
                    what = "a backslash ends the line inside quotes";
                    return false;
                }
                char e = s[i + 1];
                i += 2;
                switch (e) {
                    case 'n': b.run += '\n'; break;
                    case 't': b.run += '\t'; break;
                    case 'r': b.run += '\r'; break;
                    case '"': b.run += '"'; break;
                    case '\\': b.run += '\\'; break;
                    case 'x': {
                        // The bounds are tested before each digit is read, so an escape cut short
                        // by the end of the text gives -1 and the error below.
                        int h = i < s.size() ? HexValue(s[i]) : -1;
                        int l = i + 1 < s.size() ? HexValue(s[i + 1]) : -1;
                        if (h < 0 || l < 0) {
                            what = "\\x needs two hex digits";
                            return false;
                        }
                        if (h == 0 && l == 0) {
                            what = "\\x00 is a NUL byte, which would end the text there";
                            return false;
                        }
                        // \x4A gives 4 * 16 + 10 = 74. The byte bypasses the UTF-8 conversion, so
                        // it can be a value that would not be valid UTF-8 by itself.
                        b.addByte(static_cast<unsigned char>(h * 16 + l));
                        i += 2;
                        break;
                    }
                    default:
                        what = std::string("unknown escape \\") + e;
                        return false;
                }
            }
            if (!closed) {
                what = "unterminated quote";
                return false;
            }
        }
        b.flush();
        out.push_back(std::move(b.arg));
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Statements are appended as they are parsed, so when a later one on the line fails, out already
// holds the earlier ones. For example, text "a;b"; enter # note gives two statements, since the
// first ';' is inside quotes and '#' ends the line.
bool ParseLine(const std::string& line, const std::string& file, int lineNo, std::vector<Statement>& out,
               std::string& error) {
    // Cut at ';' and '#' outside quotes.
    std::vector<std::string> parts;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            cur += c;
            // Copies the escaped character along with its backslash, so that \" doesn't end the
            // quoted part here. This has to agree with Tokenize, which decodes the escapes later.
            if (c == '\\' && i + 1 < line.size()) {
                cur += line[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
            cur += c;
        } else if (c == ';') {
            parts.push_back(cur);
            cur.clear();
        } else if (c == '#') {
            break;
        } else {
            cur += c;
        }
    }
    // The last statement needs no ';' after it. Empty parts, such as those between ";;", are
    // skipped below.
    parts.push_back(cur);
    for (const std::string& part : parts) {
        std::string text = Trim(part);
        if (text.empty()) continue;
        Statement st;
        st.file = file;
        st.line = lineNo;
        st.source = text;
        std::string what;
        if (!Tokenize(text, st.args, what)) {
            error = file + ":" + std::to_string(lineNo) + ": " + what;
            return false;
        }
        if (st.args.empty()) continue;
        const Arg& first = st.args.front();
        // "number" alone is the NUMBER command (as the menu line "number;"
        // types it); with an argument it is a number typed at a prompt.
        bool word = !first.quoted && IsSessionWord(first.text) &&
                    !(first.text == "number" && st.args.size() == 1);
        if (word) {
            st.word = first.text;
            st.args.erase(st.args.begin());
        } else {
            st.args.clear();  // a host command line is read from its source text
        }
        out.push_back(std::move(st));
    }
    return true;
}

// Works out from the lead byte how many continuation bytes must follow, then checks that each has
// the form 10xxxxxx. For E2 82 AC, n is 2 and i moves on by 3. A sequence cut off by the end of
// the line fails the size test.
bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (n < 0 || i + n >= s.size()) return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string Statement::where() const { return file + ":" + std::to_string(line); }

std::string Statement::joined(size_t from) const {
    std::string out;
    for (size_t i = from; i < args.size(); ++i) {
        if (i > from) out += ' ';
        out += args[i].text;
    }
    return out;
}

bool IsSessionWord(const std::string& word) { return Words().count(word) != 0; }

// Stops at the first bad line with a "file:line:" message; statements from earlier lines are
// already in out by then.
bool ParseSession(const std::string& text, const std::string& file, std::vector<Statement>& out,
                  std::string& error) {
    size_t start = 0;
    int lineNo = 0;
    // With <= an empty text, or the empty rest after a final newline, is still handled as one
    // blank line, which adds no statement. The break below ends the loop at the end of the text.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        ++lineNo;
        if (!ValidUtf8(line)) {
            error = file + ":" + std::to_string(lineNo) + ": not valid UTF-8";
            return false;
        }
        if (line.find('\0') != std::string::npos) {
            error = file + ":" + std::to_string(lineNo) + ": a NUL byte, which would end a text there";
            return false;
        }
        if (!ParseLine(line, file, lineNo, out, error)) return false;
        if (end == text.size()) break;
        start = end + 1;
    }
    return true;
}

void Session::add(std::vector<Statement> statements) {
    for (auto& st : statements) statements_.push_back(std::move(st));
}

void Session::setInteractive(std::function<bool(std::string&)> readLine,
                             std::function<void(const std::string&)> onError) {
    readLine_ = std::move(readLine);
    onError_ = std::move(onError);
}

// Returns queued statements first and reads input only when they run out. It loops because a blank
// or comment line adds nothing to the queue. Null means the end.
const Statement* Session::next() {
    while (pos_ >= statements_.size()) {
        if (!readLine_ || inputEnded_) return nullptr;
        std::string line;
        if (!readLine_(line)) {
            // Remembered so that the reader is not called again after it has reported the end.
            inputEnded_ = true;
            return nullptr;
        }
        std::vector<Statement> parsed;
        std::string error;
        // Parsed into a separate list, so a line with an error is dropped whole instead of leaving
        // its first statements in the queue. The line number advances for bad lines too.
        if (!ParseLine(line, "stdin", ++interactiveLine_, parsed, error)) {
            if (onError_) onError_(error);
            continue;
        }
        add(std::move(parsed));
    }
    return &statements_[pos_++];
}

// The statement last handed out by next(), or null before the first. It stays the same after
// next() has returned null.
const Statement* Session::current() const { return pos_ ? &statements_[pos_ - 1] : nullptr; }

}  // namespace wb
