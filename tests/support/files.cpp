/*
 * File and shell helpers shared by the tests. Reading and writing are binary, so line ends reach a
 * test unchanged.
 */
#include "files.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::vector<std::string> FileNames(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::filesystem::path OutputFolder(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(SCRIVA_TEST_OUTPUT) / name;
    // Passing an error code keeps a failure from throwing; the path is returned even if the folder
    // could not be made.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

int Shell(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    // A shell ended by a signal has no exit code, so it gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test
