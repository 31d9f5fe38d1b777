/*
 * Picks a file format by how the file name ends and loads or saves a drawing through the functions
 * registered for it. One process-wide list holds an entry per extension, with JSON there from the
 * start, so a format has to be registered before its files are opened. Loading and saving look up
 * the entry first and prefer the streaming pair of functions to the pair that works on whole
 * bytes. Those functions give a bare reason and the path is put in front of it here, as in
 * "'a.json': reason".
 */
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

// `load` and `save` work on all the bytes in memory, `read` and `write` on the open file. A null
// pointer marks a direction the format does not support, and loading or saving then ends with an
// error.
struct Format {
    std::string extension;  // lower case, with the dot
    DrawingLoadFn load = nullptr;
    DrawingSaveFn save = nullptr;
    DrawingReadFn read = nullptr;
    DrawingWriteFn write = nullptr;
};

// The lambda captures nothing, so it can pass as a plain function; the file travels through the
// void pointer. The message stays empty on failure, which SaveDrawingFile takes as a failure of
// the file itself.
bool WriteJson(const Drawing& d, sys::ReplacingFile& file, std::string&) {
    return WriteDrawingJson(
        d, [](void* f, const char* data, size_t size) { return static_cast<sys::ReplacingFile*>(f)->write(data, size); },
        &file);
}

// Built on first use, so a format can register during static initialisation in any order. Adding
// an entry may move the others: a pointer from FormatFor holds only until then.
std::vector<Format>& Formats() {
    static std::vector<Format> formats{{".json", nullptr, nullptr, ReadDrawingJson, WriteJson}};
    return formats;
}


std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// A dot in a folder name does not count: "a.b/plan" gives "", "a.b/plan.DXF" gives ".dxf".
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
    // The name must be longer than the extension, so a file called just ".json" has no type.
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

// An existing entry is reset as a whole, so functions of the other pair do not survive a new
// registration and take precedence over it.
Format& Registered(const std::string& extension) {
    std::string ext = Lower(extension);
    if (ext.empty() || ext[0] != '.') ext = "." + ext;
    std::vector<Format>& formats = Formats();
    for (Format& f : formats)
        if (f.extension == ext) return f = Format{ext};
    formats.push_back(Format{ext});
    return formats.back();
}

}  // namespace

void RegisterDrawingFormat(const std::string& extension, DrawingLoadFn load, DrawingSaveFn save) {
    Format& f = Registered(extension);
    f.load = load;
    f.save = save;
}

void RegisterDrawingFormat(const std::string& extension, DrawingReadFn read, DrawingWriteFn write) {
    Format& f = Registered(extension);
    f.read = read;
    f.write = write;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + Quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string data;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    bool bad = std::ferror(f);
    // Taken before fclose, which may change errno.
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
    std::string why;
    if (!sys::ReplaceFile(path, bytes, 0666, ".tmp-", why)) {
        error = "cannot write " + Quoted(path) + ": " + why;
        return false;
    }
    return true;
}

bool LoadDrawingFile(const std::string& path, std::unique_ptr<Drawing>& out, std::string& error) {
    const Format* f = FormatFor(path, error);
    if (!f) return false;
    if (!f->load && !f->read) {
        error = Quoted(path) + ": drawings of type '" + f->extension + "' cannot be read";
        return false;
    }
    if (f->read) {
        // On some systems a folder opens for reading and only the first read fails; testing here
        // gives a clear reason instead.
        if (sys::IsFolder(path)) {
            error = "cannot read " + Quoted(path) + ": " + std::strerror(EISDIR);
            return false;
        }
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            error = "cannot read " + Quoted(path) + ": " + std::strerror(errno);
            return false;
        }
        std::string why;
        bool ok = f->read(file, out, why);
        std::fclose(file);
        if (!ok) error = Quoted(path) + ": " + why;
        return ok;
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
    // The header's extents as the records now stand (after an UNDO, say).
    drawing.refreshExtents();
    if (!f->save && !f->write) {
        error = Quoted(path) + ": drawings of type '" + f->extension + "' cannot be written";
        return false;
    }
    if (f->write) {
        sys::ReplacingFile file;
        std::string why;
        if (!file.open(path, sys::NewFileMode(), ".tmp-", why)) {
            error = "cannot write " + Quoted(path) + ": " + why;
            return false;
        }
        // Only a failure with a message ends here. With an empty one the file itself failed, and
        // commit is left to report it.
        if (!f->write(drawing, file, why) && !why.empty()) {
            file.abandon();
            error = Quoted(path) + ": " + why;
            return false;
        }
        if (!file.commit(why)) {
            error = "cannot write " + Quoted(path) + ": " + why;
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
