#include "files_root.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace wb {

namespace {

bool RealPath(const std::string& path, std::string& out) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    out = buf;
    return true;
}

bool Inside(const std::string& root, const std::string& path) {
    if (path == root) return true;
    std::string prefix = root == "/" ? "/" : root + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool FilesRoot::open(const std::string& dir, std::string& error) {
    struct stat st {};
    if (!RealPath(dir, root_) || stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "'" + dir + "' is no folder";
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
    if (!RealPath(folder, realFolder)) return refuse("the folder does not exist");
    if (!Inside(root_, realFolder)) return refuse("the folder lies outside the files folder");
    std::string full = (realFolder == "/" ? "" : realFolder) + "/" + base;
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return refuse("a symbolic link is not followed");
        if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    } else if (!forWriting) {
        return refuse("no such file");
    }
    out = full;
    return true;
}

std::vector<std::string> FilesRoot::list(const std::vector<std::string>& extensions) const {
    std::vector<std::string> out;
    DIR* d = opendir(root_.c_str());
    if (!d) return out;
    // Bounded: a huge folder lists its first entries only.
    for (int n = 0; n < 100000; ++n) {
        dirent* e = readdir(d);
        if (!e) break;
        std::string name = e->d_name;
        struct stat st {};
        if (lstat((root_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string& ext : extensions)
            if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) {
                out.push_back(name);
                break;
            }
        if (out.size() >= 1000) break;
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace wb
