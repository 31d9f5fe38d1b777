// The workbench's window in a browser: a small HTTP server on 127.0.0.1 that
// serves the page and takes its statements, with the engine and the module on
// one worker thread (the host's user-interface thread).
#pragma once

#include <cstdint>
#include <string>

#include "host/play.h"

namespace wb {

struct ServeOptions {
    PlayOptions play;            // the drawing, registry and module of the run
    uint16_t port = 0;           // 0: a free port
    std::string filesDir = ".";  // the folder drawings are opened from and saved to
    int idleExitSeconds = 0;     // stop after this long without a request (0: never)
};

// Prints the address to open once the engine waits, and serves until the page
// quits, Ctrl+C or the idle time; messages go to standard error. Returns the
// exit code: 0 stopped, 2 the run could not start.
int Serve(const ServeOptions& options);

}  // namespace wb
