// The DXF reader on any bytes. What it accepts must write out as read and in
// both versions, what it writes must read back, and a file written back as
// read must write back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/context.h"
#include "files/dxf_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<wb::Drawing> drawing;
    std::vector<std::string> warnings;
    std::string error;
    if (!wb::ReadDxfBytes(bytes, "fuzz.dxf", drawing, warnings, error)) {
        if (drawing || error.empty()) std::abort();
        wb::ctx().faults.clear();
        return 0;
    }
    for (int version : {wb::DXF_AS_READ, wb::DXF_R2000, wb::DXF_R12}) {
        const std::string written = wb::DxfBytes(*drawing, version, nullptr);
        std::unique_ptr<wb::Drawing> again;
        warnings.clear();
        if (!wb::ReadDxfBytes(written, "written.dxf", again, warnings, error)) {
            std::fprintf(stderr, "written DXF (version %d) does not read back: %s\n", version, error.c_str());
            std::abort();
        }
        // Written back as read, a file is what it was: what the first write
        // mended stays mended and nothing else moves.
        if (version == wb::DXF_AS_READ && wb::DxfBytes(*again, wb::DXF_AS_READ, nullptr) != written) {
            std::fprintf(stderr, "a DXF file written back as read changes when written back again\n");
            std::abort();
        }
    }
    wb::ctx().faults.clear();
    return 0;
}
