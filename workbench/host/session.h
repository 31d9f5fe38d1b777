// The session language: statements that drive the workbench like a user at
// the host (docs/session-language.md). A session is read on demand, one
// statement at a time, by whichever part of the host is waiting for input:
// the command line, a request, or a modal dialog deep inside a callback.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wb {

// Stops the session: a statement that does not fit, a protocol fault, bad
// input. The message names the file and line where there is one.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Arg {
    std::string text;     // UTF-8, as shown to the user
    std::string bytes;    // Windows-1252 bytes for the module; "\xHH" is one byte
    std::string bad;      // a character that Windows-1252 cannot hold; bytes invalid then
    bool quoted = false;  // written in quotes (or partly)
};

struct Statement {
    std::string file;
    int line = 0;
    std::string word;  // the session word ("point", "text", ...); empty: a host command line
    std::vector<Arg> args;
    std::string source;  // the statement as written, trimmed

    bool isCommandLine() const { return word.empty(); }
    std::string where() const;  // "FILE:LINE"
    std::string prefix() const;  // "FILE:LINE: ", or nothing for lines of a live input without a name
    // The arguments' texts joined by single blanks.
    std::string joined(size_t from = 0) const;
};

// Splits a text into statements. False with "FILE:LINE: what" in error.
bool ParseSession(const std::string& text, const std::string& file, std::vector<Statement>& out,
                  std::string& error);

// The words that begin session statements; any other first word starts a
// host command line.
bool IsSessionWord(const std::string& word);

// A cursor over the statements of all sources, in order. An interactive
// source is asked for more lines when the statements run out.
class Session {
public:
    void add(std::vector<Statement> statements);
    // readLine gets one line; false at the end of input. Parse errors are
    // reported through onError and the line is dropped. The lines are named
    // `name` in messages (empty: messages name no place).
    void setInteractive(std::function<bool(std::string&)> readLine, std::function<void(const std::string&)> onError,
                        std::string name = "stdin");
    bool interactive() const { return static_cast<bool>(readLine_); }

    // The next statement, or null when the session has ended.
    const Statement* next();
    // The statement handed out last (for messages), or null.
    const Statement* current() const;

private:
    std::deque<Statement> statements_;  // handed-out addresses stay valid
    size_t pos_ = 0;
    std::function<bool(std::string&)> readLine_;
    std::function<void(const std::string&)> onError_;
    int interactiveLine_ = 0;
    std::string inputName_ = "stdin";
    bool inputEnded_ = false;
};

}  // namespace wb
