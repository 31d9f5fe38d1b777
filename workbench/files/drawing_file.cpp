#include "drawing_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/system.h"
#include "json_file.h"

namespace wb {

namespace {

struct Format {
    std::string extension;  // lower case, with the dot
    DrawingLoadFn load;
    DrawingSaveFn save;
    DrawingStreamFn stream = nullptr;
};

bool LoadJson(std::string& bytes, std::unique_ptr<Drawing>& out, std::string& error) {
    return ParseDrawingJson(bytes, out, error);
}

bool SaveJson(const Drawing& d, std::string& bytes, std::string&) {
    bytes = DrawingToJson(d);
    return true;
}

std::vector<Format>& Formats() {
    static std::vector<Format> formats{{".json", LoadJson, SaveJson}};
    return formats;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ExtensionOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(path.substr(dot));
}

// The longest registered extension the name ends with, so ".r12.dxf" can
// stand beside ".dxf".
const Format* FormatFor(const std::string& path, std::string& error) {
    std::string ext = ExtensionOf(path);
    std::string name = Lower(path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1));
    const Format* best = nullptr;
    for (const Format& f : Formats())
        if (name.size() > f.extension.size() && name.ends_with(f.extension) &&
            (!best || f.extension.size() > best->extension.size()))
            best = &f;
    if (best) return best;
    std::string known;
    for (const Format& f : Formats()) known += (known.empty() ? "" : ", ") + f.extension;
    error = "'" + path + "': unknown drawing file type '" + ext + "' (known: " + known + ")";
    return nullptr;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

void RegisterDrawingFormat(const std::string& extension, DrawingLoadFn load, DrawingSaveFn save,
                           DrawingStreamFn stream) {
    std::string ext = Lower(extension);
    if (ext.empty() || ext[0] != '.') ext = "." + ext;
    std::vector<Format>& formats = Formats();
    for (Format& f : formats)
        if (f.extension == ext) {
            f.load = load;
            f.save = save;
            f.stream = stream;
            return;
        }
    formats.push_back(Format{ext, load, save, stream});
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + Quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string data;
    // Read at once into room for the whole file, not grown and copied chunk by chunk.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size > 0) data.resize(static_cast<size_t>(size));
        std::rewind(f);
    }
    size_t got = data.empty() ? 0 : std::fread(data.data(), 1, data.size(), f);
    data.resize(got);
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = std::ferror(f);
    int err = errno;
    std::fclose(f);
    if (bad) {
        error = "cannot read " + Quoted(path) + ": " + std::strerror(err);
        return false;
    }
    bytes = std::move(data);
    return true;
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes, std::string& error) {
    // A drawing gets the usual permissions of a new file.
    std::string why;
    if (!sys::ReplaceFile(path, bytes, sys::NewFileMode(), ".tmp-", why)) {
        error = "cannot write " + Quoted(path) + ": " + why;
        return false;
    }
    return true;
}

bool WriteFileInParts(const std::string& path, const std::function<bool(const PartWriter& write)>& make,
                      std::string& error) {
    std::string why;
    sys::ReplacingFile file;
    if (!file.open(path, sys::NewFileMode(), ".tmp-", why)) {
        error = "cannot write " + Quoted(path) + ": " + why;
        return false;
    }
    bool writeFailed = false;
    const bool made = make([&](std::string_view part) {
        if (!file.write(part.data(), part.size())) writeFailed = true;
        return !writeFailed;
    });
    if (!made) {
        // commit() tells why a write failed, and renames nothing then.
        if (!writeFailed || file.commit(why)) why = "the drawing could not be written";
        file.abandon();
        error = "cannot write " + Quoted(path) + ": " + why;
        return false;
    }
    if (!file.commit(why)) {
        error = "cannot write " + Quoted(path) + ": " + why;
        return false;
    }
    return true;
}

bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>& out, std::string& error) {
    const Format* f = FormatFor(path, error);
    if (!f) return false;
    if (!f->load) {
        error = Quoted(path) + ": drawings of type '" + f->extension + "' cannot be read";
        return false;
    }
    std::string bytes;
    if (!ReadWholeFile(path, bytes, error)) return false;
    std::string why;
    if (!f->load(bytes, out, why)) {
        error = Quoted(path) + ": " + why;
        return false;
    }
    return true;
}

bool SaveDrawingFile(const Drawing& drawing, const std::string& path, std::string& error) {
    const Format* f = FormatFor(path, error);
    if (!f) return false;
    if (!f->save) {
        error = Quoted(path) + ": drawings of type '" + f->extension + "' cannot be written";
        return false;
    }
    if (f->stream) {
        std::string why;
        bool made = true;
        if (!WriteFileInParts(path, [&](const PartWriter& write) { return made = f->stream(drawing, write, why); },
                              error)) {
            if (!made && !why.empty()) error = Quoted(path) + ": " + why;
            return false;
        }
        return true;
    }
    std::string bytes, why;
    if (!f->save(drawing, bytes, why)) {
        error = Quoted(path) + ": " + why;
        return false;
    }
    return WriteFileReplacing(path, bytes, error);
}

}  // namespace wb
