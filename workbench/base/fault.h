// Faults: a host service or platform call that the module made in a way the
// host does not allow ("DLResize: stale entity address"). They are bugs of
// the module, not bad input, and are reported with the running command's
// name; where they go is set by the layer that knows the command.
#pragma once

#include <string>

namespace wb {

using FaultHandler = void (*)(const std::string& service, const std::string& what);

// Until a handler is set, faults are dropped.
void SetFaultHandler(FaultHandler handler);

// Records a fault of the module's use of `service`.
void Fault(const std::string& service, const std::string& what);

}  // namespace wb
