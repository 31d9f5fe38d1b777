// A line typed by a user at a command line (the shell's prompt, the browser
// page's input line), turned into a statement of the session language by
// what the engine waits for: a bare answer is taken as what the prompt asks
// (`10,10` or `@5,0` at a point prompt, `7` at a text or number prompt), an
// empty line is Enter (at "Command:", the last command again). Statements
// of the session language pass as they are.
#pragma once

#include <string>

namespace wb {

class Engine;

struct TypedLine {
    std::string statement;  // empty: nothing to do
    bool help = false;      // `help` or `?` at "Command:": list the statements
};

// engine may be null (the run has not started): the line passes as it is.
TypedLine InterpretTyped(const Engine* engine, const std::string& line);

// The statements, one a line, for `help`.
const char* StatementHelp();

}  // namespace wb
