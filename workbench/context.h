// The workbench's one running host: the open drawing, the loaded module and
// the state every host service reaches. Services are called by the module on
// the one user-interface thread, so this is a plain global.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drawing.h"

namespace wb {

class Engine;      // input engine, sessions, dialogs (engine.h)
class Transcript;  // what the user sees (transcript.h)

struct Context {
    std::unique_ptr<Drawing> drawing;
    Engine* engine = nullptr;
    Transcript* transcript = nullptr;
    bool strict = false;       // strict checking of module calls
    uint32_t hostVersion = 603;
    std::string command;       // the running command's name, for messages
    std::vector<std::string> faults;  // protocol and address faults found by services
};

// Records a fault of the module's use of a host service ("DLResize: stale
// entity address" ...); the engine reports it with the command's name.
void Fault(const std::string& service, const std::string& what);

Context& ctx();
Drawing& drawing();  // ctx().drawing, created on first use

}  // namespace wb
