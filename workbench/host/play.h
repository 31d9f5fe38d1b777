// One run of the workbench: load the registry, the drawing and the module,
// play the sessions, unload, write what was asked. `scriva run`, `scriva
// shell`, `scriva serve`, the tests' harness and the benchmarks all go
// through Play.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace wb {

class Module;

struct SessionText {
    std::string name;  // for messages: the file, or "-c"
    std::string text;
};

struct PlayOptions {
    std::string drawingPath;   // empty: a new drawing
    std::string outPath;       // empty: nothing written
    std::string registryPath;  // empty: the user's registry file
    std::string eventsPath;    // empty: no events file
    std::string modulePath;    // empty: scriva_module.so next to the executable
    uint32_t hostVersion = 603;
    bool strict = false;
    bool verbose = false;
    std::vector<SessionText> sessions;
    std::ostream* live = nullptr;                   // transcript lines as they come
    std::function<bool(std::string&)> readLine;     // interactive input (the shell)
    std::map<std::string, size_t> textCapacities;   // more known text buffers, by prompt
    bool screenCalls = false;  // keep every screen call for PlayResult::screen
    // Play on the drawing already open (wb::ctx().drawing) instead of loading
    // drawingPath or making a new one.
    bool currentDrawing = false;
    Module* module = nullptr;  // a module already loaded, used and left loaded
    // Called once the module has started up, right before the first session
    // statement: the benchmarks start their clock here.
    std::function<void()> started;
};

struct PlayResult {
    int exitCode = 0;   // 0 done, 1 an error box was shown, 2 bad usage or input
    std::string error;  // why the run stopped or failed
    std::string transcript;
    std::vector<nlohmann::json> events;
    std::vector<nlohmann::json> screen;  // with PlayOptions::screenCalls
    bool menuAdded = false;
    std::string menuText;
};

PlayResult Play(const PlayOptions& options);

}  // namespace wb
