// The JSON drawing format, "scriva-drawing" version 1 (docs/drawing-format.md).
#pragma once

#include <memory>
#include <string>

#include "database/drawing.h"

namespace wb {

// Reads a whole drawing. On failure `error` names the entity (index and id)
// or the table and the field, and `out` is left as it was.
bool ParseDrawingJson(const std::string& text, std::unique_ptr<Drawing>& out, std::string& error);

// The drawing's live entities, header, layers, fonts and data blocks; one
// entity per line, every float exact, uninterpreted bytes kept.
std::string DrawingToJson(const Drawing& drawing);

}  // namespace wb
