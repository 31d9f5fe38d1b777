/*
 * Maps file names from callers to full paths under one root folder and lists the files lying
 * directly in it. The root is stored with its links resolved, and the later checks compare against
 * that form, so open has to succeed first; until then every name is refused. The module variant
 * only reduces an absolute path to a relative name, and resolve then applies the same checks to
 * both.
 */
#include "files_root.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "base/system.h"

namespace wb {

namespace {

// Compares text only, so both paths must already be resolved. The added slash keeps /srv/ab from
// counting as inside /srv/a.
bool Inside(const std::string& root, const std::string& path) {
    if (path == root) return true;
    std::string prefix = root == "/" ? "/" : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool FilesRoot::open(const std::string& dir, std::string& error) {
    if (!sys::RealPath(dir, root_) || !sys::IsFolder(root_)) {
        error = "'" + dir + "' is no folder";
        // A failed open also drops a root set earlier, so resolve refuses names from then on.
        root_.clear();
        return false;
    }
    return true;
}

bool FilesRoot::resolve(const std::string& name, bool forWriting, std::string& out, std::string& error) const {
    auto refuse = [&](const std::string& why) {
        error = "'" + name + "': " + why;
        return false;
    };
    if (root_.empty()) return refuse("no files folder");
    if (name.empty()) return refuse("no file name");
    if (name.size() > 1024) return refuse("the name is too long");
    if (name[0] == '/') return refuse("give a name inside the files folder, not an absolute path");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return refuse("the name has a control character");
        if (c == '\\') return refuse("use '/' between folders");
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        start = slash + 1;
        // Doubled and trailing slashes vanish here: "a//b/" gives the parts a and b.
        if (part.empty()) continue;
        if (part == "." || part == "..") return refuse("'.' and '..' are not taken");
        parts.push_back(part);
    }
    if (parts.empty()) return refuse("no file name");
    std::string base = parts.back();
    parts.pop_back();
    std::string folder = root_;
    for (const std::string& p : parts) folder += "/" + p;
    std::string realFolder;
    // Only the folder is resolved, because a file to be written may not exist yet. A linked folder
    // is accepted as long as its target is still inside the root.
    if (!sys::RealPath(folder, realFolder)) return refuse("the folder does not exist");
    if (!Inside(root_, realFolder)) return refuse("the folder lies outside the files folder");
    std::string full = (realFolder == "/" ? "" : realFolder) + "/" + base;
    sys::FileKind kind = sys::KindOf(full);
    if (kind != sys::FileKind::None) {
        if (kind == sys::FileKind::Link) return refuse("a symbolic link is not followed");
        if (kind != sys::FileKind::Regular) return refuse("not a regular file");
    } else if (!forWriting) {
        return refuse("no such file");
    }
    out = full;
    return true;
}

bool FilesRoot::resolveForModule(const std::string& name, std::string& out, std::string& error) const {
    if (name.empty() || name[0] != '/') return resolve(name, true, out, error);
    const std::string prefix = root_ == "/" ? "/" : root_ + "/";
    if (root_.empty() || name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) {
        error = "'" + name + "': the module writes only inside the files folder " + root_;
        return false;
    }
    // With the root /data, "/data/a/b.svg" goes on as "a/b.svg".
    return resolve(name.substr(prefix.size()), true, out, error);
}

std::vector<std::string> FilesRoot::list(const std::vector<std::string>& extensions) const {
    std::vector<std::string> out;
    std::vector<std::string> names;
    std::string why;
    // Bounded: a huge folder lists its first entries only.
    if (!sys::FolderEntries(root_, 100000, names, why)) return out;
    for (const std::string& name : names) {
        if (sys::KindOf(root_ + "/" + name) != sys::FileKind::Regular) continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only the name is lowered, so extensions must come in lower case. A name consisting of
        // just the extension does not match.
        for (const std::string& ext : extensions)
            if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
                out.push_back(name);
                break;
            }
        // The cut comes before the sort, so a long list holds the first 1000 matches found, not
        // the first 1000 by name.
        if (out.size() >= 1000) break;
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace wb
