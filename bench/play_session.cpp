#include "play_session.h"

#include <unistd.h>

#include <vector>

#include "database/context.h"
#include "host/engine.h"
#include "host/registry.h"
#include "host/session.h"
#include "host/transcript.h"

bool PlaySession(const std::string& text, std::string& error, wb::Module* loaded, benchmark::State* timed) {
    std::vector<wb::Statement> statements;
    if (!wb::ParseSession(text, "bench", statements, error)) return false;
    wb::Registry registry;
    if (!registry.load("/tmp/scriva-bench-registry-" + std::to_string(getpid()), error)) return false;
    wb::Transcript transcript;
    wb::Session session;
    session.add(std::move(statements));
    wb::Module own;
    wb::Module& module = loaded ? *loaded : own;
    wb::Engine engine(module, transcript, session, registry);
    if (!loaded && !module.load(SCRIVA_MODULE_PATH, error)) return false;
    const size_t faults = wb::ctx().faults.size();
    bool ok = true;
    bool running = false;
    try {
        engine.startUp();
        if (timed) timed->ResumeTiming();
        running = true;
        engine.play();
    } catch (const wb::SessionError& e) {
        error = e.what();
        ok = false;
    }
    if (timed && running) timed->PauseTiming();
    if (!loaded) module.unload();
    if (ok && wb::ctx().faults.size() > faults) {
        error = wb::ctx().faults[faults];
        ok = false;
    }
    if (ok && engine.errorBoxShown) {
        error = "the session showed an error box";
        ok = false;
    }
    return ok;
}
