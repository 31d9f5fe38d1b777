// Files the tests read and write whole, and the commands they run.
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
// A folder for what a test leaves for people to look at (pictures of its
// cases): test-output/NAME in the build folder, made if missing.
std::filesystem::path OutputFolder(const std::string& name);
// Runs a shell command: its standard output in `out`, its exit code (-1
// when it did not exit normally).
int Shell(const std::string& command, std::string& out);

}  // namespace test
