/*
 * Keeps one process-wide handler and calls it directly, on the thread reporting the fault.
 */
#include "fault.h"

namespace wb {

namespace {
FaultHandler g_handler = nullptr;
}

void SetFaultHandler(FaultHandler handler) { g_handler = handler; }

void Fault(const std::string& service, const std::string& what) {
    if (g_handler) g_handler(service, what);
}

}  // namespace wb
