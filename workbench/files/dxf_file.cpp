// DXF as one of the drawing file formats: ".dxf" is read in any version and
// written in the kind it was read in (R2000 for a drawing from elsewhere); a
// name ending in ".r12.dxf" is written as R12.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system.h"
#include "drawing_file.h"
#include "dxf_format.h"
#include "dxf_internal.h"

namespace wb {

namespace {

// Ties the DXF reader and writer to the drawing format registry. Both name endings share one read
// function, and their write functions differ only in the version they hand to Write. The warnings
// of the last read and the last write sit in two function-local statics, each cleared when its
// operation starts. They are handed out by reference, so a caller who holds one sees it change
// with the next load or save.
std::vector<std::string>& Warnings() {
    static std::vector<std::string> w;
    return w;
}

std::vector<std::string>& SaveWarnings() {
    static std::vector<std::string> w;
    return w;
}

// The whole file into room for it, taken by the reader (the drawing keeps
// the file's bytes).
bool ReadDxfFile(std::FILE* file, std::unique_ptr<Drawing>& out, std::string& error) {
    Warnings().clear();
    std::string bytes;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const long size = std::ftell(file);
        if (size > 0) bytes.resize(static_cast<size_t>(size));
        std::rewind(file);
    }
    // The size from ftell is only a first guess. The string is cut to what fread delivered, and
    // the loop below fetches whatever lies beyond it, or the whole stream when it cannot be
    // seeked.
    bytes.resize(bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file));
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
    if (std::ferror(file)) {
        error = std::string("cannot read the file: ") + std::strerror(errno);
        return false;
    }
    return ReadDxfOwned(std::move(bytes), "", out, Warnings(), error);
}

bool Write(const Drawing& drawing, int version, sys::ReplacingFile& file) {
    SaveWarnings().clear();
    return WriteDxfTo(
        drawing, version, [&](std::string_view part) { return file.write(part.data(), part.size()); }, &SaveWarnings());
}

bool WriteDxfFile(const Drawing& drawing, sys::ReplacingFile& file, std::string&) {
    return Write(drawing, DXF_AS_READ, file);
}

bool WriteDxfR12File(const Drawing& drawing, sys::ReplacingFile& file, std::string&) {
    return Write(drawing, DXF_R12, file);
}

// The initialiser runs with the program's other statics, so both endings are registered without a
// call from elsewhere.
const bool registered = [] {
    RegisterDxfFormat();
    return true;
}();

}  // namespace

void RegisterDxfFormat() {
    RegisterDrawingFormat(".dxf", ReadDxfFile, WriteDxfFile);
    RegisterDrawingFormat(".r12.dxf", ReadDxfFile, WriteDxfR12File);
}

const std::vector<std::string>& DxfLoadWarnings() { return Warnings(); }
const std::vector<std::string>& DxfSaveWarnings() { return SaveWarnings(); }

int DxfVersionForPath(const std::string& path) {
    std::string low = path;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "plan.R12.DXF" gives DXF_R12, "plan.dxf" gives DXF_AS_READ.
    return low.size() >= 8 && low.ends_with(".r12.dxf") ? DXF_R12 : DXF_AS_READ;
}

// The kept LAYER records hold names and no layer numbers, so the layer is matched by its name in
// upper case. A stored colour of -5, a layer that is switched off, gives 5; a 0 or 256 gives 7.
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
