// The JSON drawing loader on any bytes. What it accepts must write out and
// read back to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "database/context.h"
#include "files/json_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<wb::Drawing> drawing;
    std::string error;
    if (!wb::ParseDrawingJson(text, drawing, error)) {
        if (drawing || error.empty()) std::abort();
        wb::ctx().faults.clear();
        return 0;
    }
    const std::string written = wb::DrawingToJson(*drawing);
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
