// The JSON drawing loader on any bytes. What it accepts must write out and
// read back to the same text, and reading the bytes in small pieces (as a
// file is read) must give the same drawing or the same refusal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "database/context.h"
#include "files/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<wb::Drawing> drawing, pieces;
    std::string error, piecesError;
    const bool read = wb::ParseDrawingJson(text, drawing, error);
    const size_t chunk = 1 + (size ? data[size - 1] % 13 : 0);
    if (wb::ParseDrawingJson(text, pieces, piecesError, chunk) != read || piecesError != error) {
        std::fprintf(stderr, "read in pieces of %zu: %s / whole: %s\n", chunk, piecesError.c_str(), error.c_str());
        std::abort();
    }
    if (!read) {
        if (drawing || error.empty()) std::abort();
        wb::ctx().faults.clear();
        return 0;
    }
    const std::string written = wb::DrawingToJson(*drawing);
    if (wb::DrawingToJson(*pieces) != written) {
        std::fprintf(stderr, "read in pieces of %zu, the drawing differs\n", chunk);
        std::abort();
    }
    std::unique_ptr<wb::Drawing> again;
    if (!wb::ParseDrawingJson(written, again, error)) {
        std::fprintf(stderr, "written drawing does not read back: %s\n", error.c_str());
        std::abort();
    }
    if (wb::DrawingToJson(*again) != written) {
        std::fprintf(stderr, "written drawing reads back different\n");
        std::abort();
    }
    wb::ctx().faults.clear();
    return 0;
}
