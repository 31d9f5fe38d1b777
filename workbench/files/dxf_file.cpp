// DXF as one of the drawing file formats: ".dxf" is read in any version and
// written as R2000; a name ending in ".r12.dxf" is written as R12 by
// SaveDxfFile.
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "drawing_file.h"
#include "dxf_format.h"
#include "dxf_internal.h"

namespace wb {

namespace {

std::vector<std::string>& Warnings() {
    static std::vector<std::string> w;
    return w;
}

bool LoadDxf(const std::string& bytes, std::unique_ptr<Drawing>& out, std::string& error) {
    Warnings().clear();
    return ReadDxfBytes(bytes, "", out, Warnings(), error);
}

bool SaveDxf(const Drawing& drawing, std::string& bytes, std::string&) {
    bytes = DxfBytes(drawing, DXF_R2000, nullptr);
    return true;
}

bool SaveDxfR12(const Drawing& drawing, std::string& bytes, std::string&) {
    bytes = DxfBytes(drawing, DXF_R12, nullptr);
    return true;
}

const bool registered = [] {
    RegisterDxfFormat();
    return true;
}();

}  // namespace

void RegisterDxfFormat() {
    RegisterDrawingFormat(".dxf", LoadDxf, SaveDxf);
    RegisterDrawingFormat(".r12.dxf", LoadDxf, SaveDxfR12);
}

const std::vector<std::string>& DxfLoadWarnings() { return Warnings(); }

int DxfVersionForPath(const std::string& path) {
    std::string low = path;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low.size() >= 8 && low.ends_with(".r12.dxf") ? DXF_R12 : DXF_R2000;
}

int DxfLayerColour(const Drawing& drawing, int16_t layer) {
    const Layer* l = drawing.layer(layer);
    if (!l || !l->name) return 7;
    std::string want = *l->name;
    for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const dxf::TableRecord& r : dxf::ParseTables(drawing.block(DXF_TABLES_BLOCK),
                                                      drawing.blockSize(DXF_TABLES_BLOCK))) {
        if (r.type != "LAYER") continue;
        std::string name;
        int colour = 7;
        for (auto& [code, value] : r.pairs) {
            if (code == 2) name = value;
            if (code == 62) colour = std::abs(std::atoi(value.c_str()));
        }
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name == want) return colour >= 1 && colour <= 255 ? colour : 7;
    }
    return 7;
}

bool SaveDxfFile(const Drawing& drawing, const std::string& path, std::string& error) {
    return WriteDxf(drawing, path, DxfVersionForPath(path), error);
}

}  // namespace wb
