/*
 * Picks a subcommand by the first argument and returns that command's exit code unchanged. The
 * name is taken off the list first, so a command sees just its own arguments. Help goes to
 * standard output with 0; a missing or unknown command puts the usage on standard error with 2.
 */
#include <iostream>

#include "commands.h"

namespace {

const char USAGE[] =
    "usage: scriva COMMAND [OPTIONS]\n"
    "\n"
    "Runs the Scriva module in the workbench, a stand-in for its CAD host.\n"
    "\n"
    "commands:\n"
    "  run     play sessions (files or -c statements) on a drawing\n"
    "  shell   type a session at a prompt\n"
    "  menu    print the module's menu and toolbar\n"
    "  dump    print a drawing as JSON\n"
    "  render  draw a drawing as an SVG or PNG picture\n"
    "  demo    run the built-in example\n"
    "  serve   the workbench's window in a browser, on 127.0.0.1\n"
    "\n"
    "`scriva COMMAND --help` tells more. Exit codes: 0 done, 1 a command reported an\n"
    "error, 2 bad usage or bad input.\n";

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program's own name, is skipped.
    app::Args args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << USAGE;
        return 2;
    }
    std::string command = args.front();
    args.erase(args.begin());
    // Help is matched here only as the first word; after a command name it is left to that
    // command.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << USAGE;
        return 0;
    }
    if (command == "run") return app::RunCommand(args);
    if (command == "shell") return app::ShellCommand(args);
    if (command == "menu") return app::MenuCommand(args);
    if (command == "dump") return app::DumpCommand(args);
    if (command == "demo") return app::DemoCommand(args);
    if (command == "render") return app::RenderCommand(args);
    if (command == "serve") return app::ServeCommand(args);
    std::cerr << "scriva: unknown command \"" << command << "\"\n\n" << USAGE;
    return 2;
}
