// The workbench's one running host: the open drawing, the loaded module and
// the state every host service reaches. Services are called by the module on
// the one user-interface thread, so this is a plain global.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fault.h"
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

    // Fault injection for the record and block services (DLApnd, DLCopy,
    // DLClone, DLResize, SizeIBlk): their allocations are counted from 1 and
    // the failAllocation-th fails (0: none), with failLaterAllocations every
    // later one too. A failing service changes nothing and returns null, as
    // the host does when it is out of memory.
    uint64_t allocations = 0;
    uint64_t failAllocation = 0;
    bool failLaterAllocations = false;
};

// The one context; every service reaches it many times a call, so it is
// reached without a call.
inline Context& ctx() {
    static Context c;
    return c;
}

Drawing& NewDrawing();  // ctx().drawing made
inline Drawing& drawing() {  // ctx().drawing, created on first use
    Context& c = ctx();
    return c.drawing ? *c.drawing : NewDrawing();
}

// Counts one allocation of a record or block service; true when it is to fail.
inline bool AllocationFails() {
    Context& c = ctx();
    const uint64_t n = ++c.allocations;
    return c.failAllocation != 0 && (n == c.failAllocation || (c.failLaterAllocations && n > c.failAllocation));
}

}  // namespace wb
