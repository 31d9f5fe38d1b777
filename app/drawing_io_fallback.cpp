/*
 * Weak definitions of the two drawing file functions: a strong definition elsewhere in the link
 * replaces them, otherwise both fail with an error.
 */
#include "drawing_io.h"

namespace wb {

__attribute__((weak)) bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>&, std::string& error) {
    error = path + ": drawing files are not supported in this build";
    return false;
}

__attribute__((weak)) bool SaveDrawingFile(const Drawing&, const std::string& path, std::string& error) {
    error = path + ": drawing files are not supported in this build";
    return false;
}

}  // namespace wb
