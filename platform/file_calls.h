// The workbench side of the platform's file calls (CreateFileA, WriteFile,
// ReplaceFileA, ...), with which the module writes its export file. A host
// that confines the module's files (`scriva serve` to its files folder)
// gives every name the module hands over to a filter first.
#pragma once

#include <functional>
#include <string>

namespace wb::filecalls {

// Turns a name the module gave into the path to use; false with the reason
// when the module may not touch that file (the call then fails with
// ERROR_ACCESS_DENIED).
using NameFilter = std::function<bool(const std::string& name, std::string& path, std::string& why)>;
// An empty filter lets every name through as it is.
void SetNameFilter(NameFilter filter);

}  // namespace wb::filecalls
