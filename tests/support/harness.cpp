// The in-process harness. Every Run loads the module afresh and unloads it
// at the end, so module state (defaults that carry over between commands)
// starts from the library's initial values in each Run; within one Run it
// carries over as in the host.
#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host/play.h"

namespace test {

namespace {

// The process id separates test programs running at once, the counter the calls within one. The
// second call in process 4242 with "registry" gives /tmp/scriva-test-4242-2-registry.
std::string TempPath(const char* stem) {
    static int serial = 0;
    return "/tmp/scriva-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" + stem;
}

// Copies each live record's bytes, a parent before its sub-list. An entity that is not live is
// skipped together with everything below it.
void Collect(wb::List& list, std::vector<std::vector<uint8_t>>& out) {
    for (wb::Entity* e : list.items) {
        if (!e->live()) continue;
        out.emplace_back(e->rec, e->rec + e->size());
        if (e->sub) Collect(*e->sub, out);
    }
}

}  // namespace

RunResult Run(const std::string& session, const RunOptions& options) {
    wb::PlayOptions o;
    std::string drawingPath, registryPath;
    if (!options.drawingJson.empty()) {
        drawingPath = TempPath("drawing.json");
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before Play opens it.
        std::ofstream(drawingPath) << options.drawingJson;
        o.drawingPath = drawingPath;
    }
    // A registry made here is removed after the run. One named by the caller is kept, so several
    // runs can share it.
    if (options.registryPath.empty()) {
        registryPath = TempPath("registry");
        o.registryPath = registryPath;
    } else {
        o.registryPath = options.registryPath;
    }
    o.hostVersion = options.hostVersion;
    o.strict = options.strict;
    o.verbose = options.verbose;
    o.screenCalls = true;
    o.modulePath = options.modulePath.empty() ? SCRIVA_MODULE_PATH : options.modulePath;
    o.sessions.push_back({"session", session});
    wb::PlayResult p = wb::Play(o);
    if (!drawingPath.empty()) std::remove(drawingPath.c_str());
    if (!registryPath.empty()) std::remove(registryPath.c_str());
    RunResult r;
    r.exitCode = p.exitCode;
    r.transcript = p.transcript;
    r.events = p.events;
    r.error = p.error;
    r.screen = p.screen;
    return r;
}

std::vector<nlohmann::json> EventsOf(const RunResult& r, const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (const auto& ev : r.events)
        if (ev.value("event", "") == kind) out.push_back(ev);
    return out;
}

std::vector<wb::Entity*> Entities(wb::List* list) {
    // A null list stands for the top level of the loaded drawing.
    wb::List& l = list ? *list : wb::drawing().root();
    std::vector<wb::Entity*> out;
    for (wb::Entity* e : l.items)
        if (e->live()) out.push_back(e);
    return out;
}

std::string TextOfId(uint32_t id) {
    wb::Entity* e = wb::drawing().byId(id);
    // An unknown id, an entity that is not live and one of another type all give an empty string;
    // the type is checked before the record is read as a text.
    if (!e || !e->live() || e->type() != ENT_TEXT) return "";
    return TextOf(e->rec);
}

std::vector<std::vector<uint8_t>> Snapshot() {
    std::vector<std::vector<uint8_t>> out;
    Collect(wb::drawing().root(), out);
    return out;
}

}  // namespace test
