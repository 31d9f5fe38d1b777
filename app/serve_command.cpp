// `scriva serve`: its options; the server itself is the workbench's (serve/server.h).
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "serve/server.h"

namespace app {

namespace {

// Turns the arguments of `scriva serve` into a wb::ServeOptions and hands it to wb::Serve, whose
// result becomes the command's exit code. ParseServeOptions walks the arguments once; the first
// bad one is reported through Usage, whose false ends the parse, and ServeCommand then returns 2
// without starting the server. Help comes back as a separate flag with a true result, so it goes
// to standard output and returns 0.
const char SERVE_HELP[] =
    "usage: scriva serve [-d DRAWING] [--port N] [--files DIR] [--registry FILE]\n"
    "                    [--module PATH] [--idle-exit SECONDS]\n"
    "\n"
    "Starts the workbench's window as a page on 127.0.0.1 and prints the address\n"
    "to open, with the token that admits the page. Drawings are opened and saved,\n"
    "and the module's save-file dialog writes, only inside DIR (default: the\n"
    "current folder). --port 0 (the default) takes a free port. --idle-exit stops\n"
    "the server when no request came for that many seconds. Ctrl+C stops it.\n";

bool Usage(const std::string& why) {
    std::cerr << "scriva: serve: " << why << " (see --help)\n";
    return false;
}

bool ParseServeOptions(const Args& args, wb::ServeOptions& o, bool& help) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i onto the value, so the loop's ++i goes on behind it. The value is taken whatever
        // it looks like: `-d --port` gives the drawing path "--port".
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return Usage(a + " needs a value");
            out = args[++i];
            return true;
        };
        auto number = [&](long lo, long hi, long& out) {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            out = std::strtol(v.c_str(), &end, 10);
            // A non-zero *end means characters follow the digits, so "80x" fails; an empty value
            // leaves end at its terminator and needs its own test. A number too big for long is
            // clamped by strtol and so falls outside the range.
            if (v.empty() || *end || out < lo || out > hi)
                return Usage(a + " needs a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                             ", got \"" + v + "\"");
            return true;
        };
        long n = 0;
        if (a == "--help" || a == "-h") {
            // Arguments after the help option are not looked at, but a bad one before it has
            // already failed the parse.
            help = true;
            return true;
        } else if (a == "-d") {
            if (!value(o.play.drawingPath)) return false;
        } else if (a == "--files") {
            if (!value(o.filesDir)) return false;
        } else if (a == "--registry") {
            if (!value(o.play.registryPath)) return false;
        } else if (a == "--module") {
            if (!value(o.play.modulePath)) return false;
        } else if (a == "--port") {
            if (!number(0, 65535, n)) return false;
            o.port = static_cast<uint16_t>(n);
        } else if (a == "--idle-exit") {
            if (!number(1, 86400, n)) return false;
            o.idleExitSeconds = static_cast<int>(n);
        } else {
            return Usage("unexpected argument " + a);
        }
    }
    return true;
}

}  // namespace

int ServeCommand(const Args& args) {
    wb::ServeOptions o;
    bool help = false;
    if (!ParseServeOptions(args, o, help)) return 2;
    if (help) {
        std::cout << SERVE_HELP;
        return 0;
    }
    return wb::Serve(o);
}

}  // namespace app
