// Drawing files by extension: .json built in; other formats (.dxf) register
// themselves with RegisterDrawingFormat.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <string>

#include "database/drawing.h"

namespace wb {

// A format reads a file's bytes into a new drawing (it may take them), or
// writes a drawing's bytes; on failure the message says what is wrong (the
// caller adds the path). A format may also write a drawing in parts as it
// makes them, so that the file is never held whole in memory.
using PartWriter = std::function<bool(std::string_view)>;
using DrawingLoadFn = bool (*)(std::string& bytes, std::unique_ptr<Drawing>& out, std::string& error);
using DrawingSaveFn = bool (*)(const Drawing& drawing, std::string& bytes, std::string& error);
using DrawingStreamFn = bool (*)(const Drawing& drawing, const PartWriter& write, std::string& error);

// extension with its dot, any case: ".dxf". A second registration of an
// extension replaces the first.
void RegisterDrawingFormat(const std::string& extension, DrawingLoadFn load, DrawingSaveFn save,
                           DrawingStreamFn stream = nullptr);

// Errors name the path and the reason; `out` is set only on success.
bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>& out, std::string& error);
// Writes a temporary file beside the target and renames it over the target
// on success; on failure the target is untouched and no temporary is left.
bool SaveDrawingFile(const Drawing& drawing, const std::string& path, std::string& error);

// The same safe write for any output file.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string& error);
// The same, the bytes handed to `write` in parts by `make`; nothing at
// `path` changes unless every part was written.
bool WriteFileInParts(const std::string& path, const std::function<bool(const PartWriter& write)>& make,
                      std::string& error);
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace wb
