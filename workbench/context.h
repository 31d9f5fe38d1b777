// The workbench's one running host: the open drawing, the loaded module and
// the state every host service reaches. Services are called by the module on
// the one user-interface thread, so this is a plain global.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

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
};

Context& ctx();
Drawing& drawing();  // ctx().drawing, created on first use

}  // namespace wb
