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

void Fault(const std::string& service, const std::string& what) {
    Context& c = ctx();
    c.faults.push_back(service + ": " + what + (c.command.empty() ? "" : " (in " + c.command + ")"));
}

bool AllocationFails() {
    Context& c = ctx();
    const uint64_t n = ++c.allocations;
    return c.failAllocation != 0 && (n == c.failAllocation || (c.failLaterAllocations && n > c.failAllocation));
}

}  // namespace wb
