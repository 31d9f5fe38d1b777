// The JSON drawing format, "scriva-drawing" version 1 (docs/drawing-format.md).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "database/drawing.h"
#include "json_stream.h"

namespace wb {

// Reads a whole drawing from its text. On failure `error` names the entity
// (index and id) or the table and the field, or the line and column, and
// `out` is left as it was. `chunk` > 0 hands the reader the text that many
// bytes at a time, as a file is read (for tests).
bool ParseDrawingJson(const std::string& text, std::unique_ptr<Drawing>& out, std::string& error,
                      size_t chunk = 0);
// The same from an open file, read in pieces: the file is never in memory
// whole. A file that cannot be read twice (a pipe) is read whole first.
bool ReadDrawingJson(std::FILE* file, std::unique_ptr<Drawing>& out, std::string& error);

// The drawing's live entities, header, layers, fonts and data blocks; one
// entity per line, every float exact, uninterpreted bytes kept.
std::string DrawingToJson(const Drawing& drawing);
// The same handed to `sink` a megabyte at a time; false once the sink failed.
bool WriteDrawingJson(const Drawing& drawing, JsonOut::Sink sink, void* context);

}  // namespace wb
