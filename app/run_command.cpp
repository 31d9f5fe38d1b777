// `scriva run` and `scriva shell`.

#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "base/system.h"
#include "files/drawing_file.h"
#include "host/engine.h"
#include "host/play.h"

namespace app {

namespace {

const char RUN_HELP[] =
    "usage: scriva run [-d DRAWING] [-o OUT] [--registry FILE] [--events FILE]\n"
    "                  [--host-version N] [--strict] [--module PATH] [--verbose]\n"
    "                  [-c STATEMENTS]... [SESSION...]\n"
    "\n"
    "Loads the drawing (default: a new one) and the module, plays the statements of\n"
    "-c and of the session files in the order given (\"-\" reads standard input), and\n"
    "prints the transcript. The session language is in docs/session-language.md.\n"
    "\n"
    "  -d DRAWING        drawing to load (JSON); it is never changed unless -o names it\n"
    "  -o OUT            write the drawing here at the end (by its extension)\n"
    "  --registry FILE   registry file (default: ~/.config/scriva/registry)\n"
    "  --events FILE     write what happened as JSON lines\n"
    "  --host-version N  host version in hundredths (default 603)\n"
    "  --strict          check the module's use of host services strictly\n"
    "  --module PATH     the module library (default: scriva_module.so next to scriva)\n"
    "  --verbose         also show screen calls, status texts and dialog controls\n"
    "  -c STATEMENTS     statements, separated by ';'\n"
    "\n"
    "Exit codes: 0 done, 1 a command reported an error, 2 bad usage or bad input (a\n"
    "statement that does not fit, a protocol fault); on 2 nothing is written.\n";

const char SHELL_HELP[] =
    "usage: scriva shell [-d DRAWING] [-o OUT] [--registry FILE] [--events FILE]\n"
    "                    [--host-version N] [--strict] [--module PATH] [--verbose]\n"
    "\n"
    "Like `scriva run`, with the session typed at a prompt: each request shows its\n"
    "prompt and reads the answer from standard input. A statement that does not fit\n"
    "is reported and asked again. End with end of input (Ctrl+D).\n";

// Returns false so that ParseOptions and its lambdas can report and fail in one return statement.
bool Usage(const std::string& why) {
    std::cerr << "scriva: " << why << " (see --help)\n";
    return false;
}

// Options shared by run and shell. False on bad usage (message printed).
bool ParseOptions(const Args& args, bool shell, wb::PlayOptions& o, bool& help) {
    help = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves i on to the option's value, so the loop does not read it again as an argument. a
        // is bound to the option itself and keeps naming it in messages after the step.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return Usage(a + " needs a value");
            out = args[++i];
            return true;
        };
        // An empty name would quietly mean "no file".
        auto fileName = [&](std::string& out) {
            if (!value(out)) return false;
            return !out.empty() || Usage(a + " needs a file name, got an empty one");
        };
        // Stops at once, leaving later arguments unread; a bad one before it has already failed.
        if (a == "--help" || a == "-h") {
            help = true;
            return true;
        } else if (a == "-d") {
            if (!fileName(o.drawingPath)) return false;
        } else if (a == "-o") {
            if (!fileName(o.outPath)) return false;
        } else if (a == "--registry") {
            if (!fileName(o.registryPath)) return false;
        } else if (a == "--events") {
            if (!fileName(o.eventsPath)) return false;
        } else if (a == "--module") {
            if (!fileName(o.modulePath)) return false;
        } else if (a == "--host-version") {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            // Nothing may follow the number: 6.03 stops strtol at the point and is refused, while
            // 603 passes. The limits also keep the cast to uint32_t exact.
            if (v.empty() || *end || n < 0 || n > 100000) return Usage("--host-version needs a number, got \"" + v + "\"");
            o.hostVersion = static_cast<uint32_t>(n);
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "-c" && !shell) {
            // Statements and session files go into the same list, which keeps their order on the
            // command line. In shell, -c falls through to the unknown option message.
            std::string text;
            if (!value(text)) return false;
            o.sessions.push_back({"-c", text});
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return Usage("unknown option " + a);
        } else if (shell) {
            return Usage("shell takes no session files");
        } else {
            wb::SessionText s;
            std::string error;
            if (a == "-") {
                s.name = "stdin";
                // Reads standard input to its end while the options are parsed, before anything is
                // played. A second "-" would find nothing left.
                s.text.assign(std::istreambuf_iterator<char>(std::cin), {});
            } else {
                s.name = a;
                // Files are read here too, so an unreadable one stops the command before Play is
                // called.
                if (!wb::ReadWholeFile(a, s.text, error)) {
                    std::cerr << "scriva: " << error << "\n";
                    return false;
                }
            }
            o.sessions.push_back(std::move(s));
        }
    }
    return true;
}

// Prints the error text whenever there is one, whatever the exit code, which is passed on
// unchanged.
int Finish(const wb::PlayResult& r) {
    if (!r.error.empty()) std::cerr << "scriva: " << r.error << "\n";
    return r.exitCode;
}

}  // namespace

int RunCommand(const Args& args) {
    wb::PlayOptions o;
    bool help;
    // help has no initial value; ParseOptions sets it before anything else.
    if (!ParseOptions(args, false, o, help)) return 2;
    if (help) {
        std::cout << RUN_HELP;
        return 0;
    }
    o.live = &std::cout;
    return Finish(wb::Play(o));
}

int ShellCommand(const Args& args) {
    wb::PlayOptions o;
    bool help;
    if (!ParseOptions(args, true, o, help)) return 2;
    if (help) {
        std::cout << SHELL_HELP;
        return 0;
    }
    o.live = &std::cout;
    bool tty = wb::sys::InputIsTerminal();
    // Hands over one line a call; false means end of input. The engine is looked up on every call
    // because there may be none at that moment, hence the null checks.
    o.readLine = [tty](std::string& line) {
        wb::Engine* e = wb::CurrentEngine();
        if (tty) {
            // Three states at a terminal: a dialog is open, no command is running, or a command is
            // running, which gets no prompt here.
            if (e && e->modalDepth > 0) std::cout << "  dialog> ";
            else if (!e || !e->commandRunning()) std::cout << "scriva> ";
            // The prompt ends without a newline, so it is flushed to show before the read waits.
            std::cout << std::flush;
        }
        if (!std::getline(std::cin, line)) return false;
        // At a terminal the user's Enter ends the prompt's line. Piped input is not echoed, so the
        // newline is printed here while a command is running.
        if (!tty && e && e->commandRunning()) std::cout << "\n";
        return true;
    };
    wb::PlayResult r = wb::Play(o);
    // Ctrl+D leaves the cursor behind the prompt; this ends that line before an error message
    // follows.
    std::cout << "\n";
    return Finish(r);
}

}  // namespace app
