// Drawing files as the app uses them. Until the drawing file reader lands,
// weak stand-ins (drawing_io_fallback.cpp) refuse every file.
#pragma once

#include <memory>
#include <string>

#include "drawing.h"

namespace wb {
bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>& out, std::string& error);
bool SaveDrawingFile(const Drawing& drawing, const std::string& path, std::string& error);
}  // namespace wb
