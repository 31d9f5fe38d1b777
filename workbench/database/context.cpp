#include "context.h"

namespace wb {

Drawing& NewDrawing() {
    Context& c = ctx();
    c.drawing = std::make_unique<Drawing>();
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


}  // namespace wb
