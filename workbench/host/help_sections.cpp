#include "help_sections.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "module_loader.h"

namespace wb {

namespace {

// File names compared as the host's file system does: without regard to case.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

const std::vector<HelpSection>& HelpSections() {
    static const std::vector<HelpSection> sections = {
        {1000, "scriva"},   // TEXHELP: the whole document
        {1001, "explode"},  // TEXPLODE, TEXPLODEMP
        {1002, "insert"},   // TEX, TEXM, TEXML, NUMBER and their placement
        {1003, "ted"},      // TED
        {1004, "texedit"},  // TEXEDIT, TEXCOPY
        {1005, "tinc"},     // TINC
        {1007, "replace"},  // TREPLACE
        {1008, "export"},   // TEXPORT, TEXPORTM, TEXPORTMI and the export dialog
    };
    return sections;
}

const char* HelpSectionFor(int context) {
    for (const HelpSection& s : HelpSections())
        if (s.context == context) return s.id;
    return nullptr;
}

std::string HelpDocumentPath(const std::string& name) {
    namespace fs = std::filesystem;
    if (name.empty() || name.find('/') != std::string::npos) return "";
    std::vector<fs::path> folders;
    if (const Module* m = CurrentModule(); m && !m->path().empty()) folders.push_back(fs::path(m->path()).parent_path());
    folders.push_back(fs::path(DefaultModulePath()).parent_path());
    for (const fs::path& folder : folders) {
        std::error_code ec;
        for (const fs::directory_entry& f : fs::directory_iterator(folder.empty() ? "." : folder, ec))
            if (SameName(f.path().filename().string(), name) && f.is_regular_file(ec))
                return fs::absolute(f.path(), ec).string();
    }
    return "";
}

}  // namespace wb
