// The DXF reader on any bytes. What it accepts must write out in both
// versions, and what it writes must read back.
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
    for (int version : {wb::DXF_R2000, wb::DXF_R12}) {
        const std::string written = wb::DxfBytes(*drawing, version, nullptr);
        std::unique_ptr<wb::Drawing> again;
        warnings.clear();
        if (!wb::ReadDxfBytes(written, "written.dxf", again, warnings, error)) {
            std::fprintf(stderr, "written DXF (version %d) does not read back: %s\n", version, error.c_str());
            std::abort();
        }
    }
    wb::ctx().faults.clear();
    return 0;
}
