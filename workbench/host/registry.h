// The registry file: values under keys below HKEY_CURRENT_USER, kept in a
// file the user names (--registry) so runs can share settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wb {

class Registry {
public:
    // Loads the file; a missing file is an empty registry. False with a
    // message naming the file and line on a malformed one.
    bool load(const std::string& path, std::string& error);
    // Writes through a temporary file renamed over the target.
    bool save(std::string& error) const;
    const std::string& path() const { return path_; }

    std::optional<std::vector<uint8_t>> get(const std::string& key, const std::string& name) const;
    void set(const std::string& key, const std::string& name, const std::vector<uint8_t>& data);

private:
    std::string path_;
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> values_;
};

// The default registry file: $XDG_CONFIG_HOME/scriva/registry (or ~/.config/...).
std::string DefaultRegistryPath();

}  // namespace wb
