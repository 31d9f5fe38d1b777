/*
 * Plays one session text on the current drawing through wb::Play and reduces the result to true or
 * a reason.
 */
#include "play_session.h"

#include <unistd.h>

#include "host/play.h"

bool PlaySession(const std::string& text, std::string& error, wb::Module* loaded, benchmark::State* timed) {
    wb::PlayOptions o;
    o.currentDrawing = true;
    o.registryPath = "/tmp/scriva-bench-registry-" + std::to_string(getpid());
    o.modulePath = SCRIVA_MODULE_PATH;
    o.module = loaded;
    o.sessions.push_back({"bench", text});
    bool running = false;
    if (timed)
        o.started = [&] {
            timed->ResumeTiming();
            running = true;
        };
    const wb::PlayResult r = wb::Play(o);
    // If Play returns before calling started, the caller's pause still holds, and the benchmark
    // library does not allow a second one.
    if (running) timed->PauseTiming();
    unlink(o.registryPath.c_str());  // every session starts from no registry values
    if (r.exitCode == 0) return true;
    error = r.exitCode == 1 ? "the session showed an error box" : r.error;
    return false;
}
