// Drawing files by extension: .json built in; other formats (.dxf) register
// themselves with RegisterDrawingFormat.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "database/drawing.h"

namespace wb {

namespace sys {
class ReplacingFile;
}

// A format reads a file's bytes into a new drawing, or writes a drawing's
// bytes; on failure the message says what is wrong (the caller adds the path).
using DrawingLoadFn = bool (*)(const std::string& bytes, std::unique_ptr<Drawing>& out, std::string& error);
using DrawingSaveFn = bool (*)(const Drawing& drawing, std::string& bytes, std::string& error);
// Or in pieces: from the open file as it reads, and into the file being
// replaced as it writes, so that neither the file nor its bytes are ever in
// memory whole. A write that fails in the file itself returns false with
// `error` empty (the file then tells why).
using DrawingReadFn = bool (*)(std::FILE* file, std::unique_ptr<Drawing>& out, std::string& error);
using DrawingWriteFn = bool (*)(const Drawing& drawing, sys::ReplacingFile& file, std::string& error);

// extension with its dot, any case: ".dxf". A second registration of an
// extension replaces the first.
void RegisterDrawingFormat(const std::string& extension, DrawingLoadFn load, DrawingSaveFn save);
void RegisterDrawingFormat(const std::string& extension, DrawingReadFn read, DrawingWriteFn write);

// Errors name the path and the reason; `out` is set only on success.
bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>& out, std::string& error);
// Writes a temporary file beside the target and renames it over the target
// on success; on failure the target is untouched and no temporary is left.
bool SaveDrawingFile(const Drawing& drawing, const std::string& path, std::string& error);

// The same safe write for any output file.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string& error);
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

}  // namespace wb
