// DXF as one of the drawing file formats: ".dxf" is read in any version and
// written in the kind it was read in (R2000 for a drawing from elsewhere); a
// name ending in ".r12.dxf" is written as R12.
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

std::vector<std::string>& SaveWarnings() {
    static std::vector<std::string> w;
    return w;
}

bool LoadDxf(std::string& bytes, std::unique_ptr<Drawing>& out, std::string& error) {
    Warnings().clear();
    return ReadDxfOwned(std::move(bytes), "", out, Warnings(), error);
}

bool SaveDxf(const Drawing& drawing, std::string& bytes, std::string&) {
    SaveWarnings().clear();
    bytes = DxfBytes(drawing, DXF_AS_READ, &SaveWarnings());
    return true;
}

bool SaveDxfR12(const Drawing& drawing, std::string& bytes, std::string&) {
    SaveWarnings().clear();
    bytes = DxfBytes(drawing, DXF_R12, &SaveWarnings());
    return true;
}

bool StreamDxf(const Drawing& drawing, const PartWriter& write, std::string&) {
    SaveWarnings().clear();
    return WriteDxfTo(drawing, DXF_AS_READ, write, &SaveWarnings());
}

bool StreamDxfR12(const Drawing& drawing, const PartWriter& write, std::string&) {
    SaveWarnings().clear();
    return WriteDxfTo(drawing, DXF_R12, write, &SaveWarnings());
}

const bool registered = [] {
    RegisterDxfFormat();
    return true;
}();

}  // namespace

void RegisterDxfFormat() {
    RegisterDrawingFormat(".dxf", LoadDxf, SaveDxf, StreamDxf);
    RegisterDrawingFormat(".r12.dxf", LoadDxf, SaveDxfR12, StreamDxfR12);
}

const std::vector<std::string>& DxfLoadWarnings() { return Warnings(); }
const std::vector<std::string>& DxfSaveWarnings() { return SaveWarnings(); }

int DxfVersionForPath(const std::string& path) {
    std::string low = path;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low.size() >= 8 && low.ends_with(".r12.dxf") ? DXF_R12 : DXF_AS_READ;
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
    SaveWarnings().clear();
    return WriteDxf(drawing, path, DxfVersionForPath(path), error, &SaveWarnings());
}

}  // namespace wb
