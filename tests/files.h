// Files the tests read and write whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
// The names in a folder, sorted.
std::vector<std::string> FileNames(const std::filesystem::path& dir);

}  // namespace test
