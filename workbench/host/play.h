// One run of the workbench: load the registry, the drawing and the module,
// play the sessions, unload, write what was asked. `scriva run`, `scriva
// shell` and the tests' harness all go through Play.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace wb {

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
    std::function<bool(std::string&)> readLine;     // interactive input (the shell, the browser's page)
    std::string inputName = "stdin";                // what messages call its lines ("": nothing)
    std::map<std::string, size_t> textCapacities;   // more known text buffers, by prompt
};

struct PlayResult {
    int exitCode = 0;   // 0 done, 1 an error box was shown, 2 bad usage or input
    std::string error;  // why the run stopped or failed
    std::string transcript;
    std::vector<nlohmann::json> events;
    std::vector<nlohmann::json> screen;
    bool menuAdded = false;
    std::string menuText;
};

PlayResult Play(const PlayOptions& options);

}  // namespace wb
