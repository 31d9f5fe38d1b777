#include "context.h"

namespace wb {

Context& ctx() {
    static Context c;
    return c;
}

Drawing& drawing() {
    Context& c = ctx();
    if (!c.drawing) c.drawing = std::make_unique<Drawing>();
    return *c.drawing;
}

namespace {

// Faults go to the context, named with the running command; the engine
// reports them.
void RecordFault(const std::string& service, const std::string& what) {
    Context& c = ctx();
    c.faults.push_back(service + ": " + what + (c.command.empty() ? "" : " (in " + c.command + ")"));
}

const bool kFaultsRecorded = (SetFaultHandler(RecordFault), true);

}  // namespace

bool AllocationFails() {
    Context& c = ctx();
    const uint64_t n = ++c.allocations;
    return c.failAllocation != 0 && (n == c.failAllocation || (c.failLaterAllocations && n > c.failAllocation));
}

}  // namespace wb
