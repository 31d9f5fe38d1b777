// The folder `scriva serve` may read and write drawings in (--files DIR):
// names the page or the module's save-file dialog give are resolved inside
// it, and anything that would lead out of it is refused.
#pragma once

#include <string>
#include <vector>

namespace wb {

class FilesRoot {
public:
    // The folder must exist. False with a message in error.
    bool open(const std::string& dir, std::string& error);
    const std::string& path() const { return root_; }  // absolute, symlinks resolved

    // A name relative to the folder (subfolders with '/'), to its absolute
    // path. Refused: empty and absolute names, "." and ".." parts,
    // backslashes and control characters, a folder that leads out of the
    // root through a symlink, and a last part that is a symlink or no
    // regular file. For reading the file must exist.
    bool resolve(const std::string& name, bool forWriting, std::string& out, std::string& error) const;
    // A name the module writes (a typed export file name, or an absolute path
    // the save-file dialog or the system gave it): a relative name as
    // resolve() takes it for writing, an absolute one only inside the folder.
    bool resolveForModule(const std::string& name, std::string& out, std::string& error) const;

    // The drawing files (by extension, e.g. ".json", ".dxf") directly in the
    // folder, sorted.
    std::vector<std::string> list(const std::vector<std::string>& extensions) const;

private:
    std::string root_;
};

}  // namespace wb
