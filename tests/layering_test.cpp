// The rooms of the source tree and what each may include. Every room's
// README.md names the rooms it may include ("May include: base, database");
// an include of any other room fails here, with the file, the line and both
// rooms. System headers are included only where the seam to the operating
// system is, and each outside library only in the room that owns it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kTop = SCRIVA_SOURCE_DIR;

// Room names as the READMEs write them, and their folders.
const std::vector<std::pair<std::string, std::string>> kRooms = {
    {"module/host", "module/host"},
    {"module", "module"},
    {"platform/include", "platform/include"},
    {"platform", "platform"},
    {"base", "workbench/base"},
    {"fonts", "workbench/fonts"},
    {"database", "workbench/database"},
    {"files", "workbench/files"},
    {"host", "workbench/host"},
    {"pictures", "workbench/pictures"},
    {"serve", "workbench/serve"},
    {"app", "app"},
};

// The rooms whose README states their rule; module/host and platform/include
// are parts of module and platform that others may include.
const std::vector<std::string> kRuledRooms = {"module", "platform", "base",     "fonts", "database",
                                              "files",  "host",     "pictures", "serve", "app"};

// Where a quoted include is looked for after the including file's folder: the
// include paths of the builds.
const std::vector<std::string> kIncludeRoots = {"", "workbench", "module", "module/host", "platform/include"};

// Headers from outside the project that only some places may include.
struct Foreign {
    std::regex header;
    std::vector<std::string> allowed;  // path prefixes
    const char* why;
};
const std::vector<Foreign>& ForeignHeaders() {
    static const std::vector<Foreign> list = {
        {std::regex(R"(^(unistd|fcntl|dlfcn|dirent|poll|signal|pthread|strings)\.h$|^(sys|netinet|arpa)/)"),
         {"workbench/base/system_", "platform/"},
         "system headers belong behind the seam in workbench/base/system.h"},
        {std::regex(R"(^(ft2build\.h|freetype/|fontconfig/))"), {"platform/"}, "FreeType and fontconfig stay in the platform's font layer"},
        {std::regex(R"(^cairo)"), {"workbench/pictures/"}, "cairo stays in the pictures room"},
        {std::regex(R"(^clipper\.hpp$)"), {"module/outline/"}, "Clipper stays with the outline commands"},
    };
    return list;
}

std::string Rel(const fs::path& p) { return fs::relative(p, kTop).generic_string(); }

// The room a path (relative to the top) lies in, or empty.
std::string RoomOf(const std::string& rel) {
    for (const auto& [name, folder] : kRooms)
        if (rel == folder || rel.starts_with(folder + "/")) return name;
    return "";
}

// The room whose rule applies to a file of `room`.
std::string RuledRoom(const std::string& room) {
    if (room == "module/host") return "module";
    if (room == "platform/include") return "platform";
    return room;
}

std::set<std::string> MayInclude(const std::string& room, std::string& problem) {
    const std::string folder = [&] {
        for (const auto& [name, f] : kRooms)
            if (name == room) return f;
        return std::string();
    }();
    std::ifstream in(kTop / folder / "README.md");
    if (!in) {
        problem = folder + "/README.md is missing";
        return {};
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("May include:")) continue;
        std::set<std::string> out;
        std::stringstream names(line.substr(std::string("May include:").size()));
        std::string name;
        while (std::getline(names, name, ',')) {
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name.empty() || name.front() == '(') continue;
            if (std::none_of(kRooms.begin(), kRooms.end(), [&](const auto& r) { return r.first == name; })) {
                problem = folder + "/README.md names no room '" + name + "'";
                return {};
            }
            out.insert(name);
        }
        return out;
    }
    problem = folder + "/README.md has no 'May include:' line";
    return {};
}

struct Include {
    std::string file;  // relative to the top
    int line;
    std::string target;  // as written
    bool quoted;
};

std::vector<Include> IncludesOf(const fs::path& file) {
    static const std::regex re(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<Include> out;
    std::ifstream in(file);
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        std::smatch m;
        if (std::regex_search(line, m, re)) out.push_back({Rel(file), no, m[2], m[1] == "\""});
    }
    return out;
}

// The project file a quoted include names, relative to the top; empty when it
// names none (a generated source).
std::string Resolve(const Include& inc) {
    fs::path here = (kTop / inc.file).parent_path();
    if (fs::exists(here / inc.target)) return Rel(fs::weakly_canonical(here / inc.target));
    for (const std::string& root : kIncludeRoots) {
        fs::path p = kTop / root / inc.target;
        if (fs::exists(p)) return Rel(fs::weakly_canonical(p));
    }
    return "";
}

std::vector<fs::path> SourceFiles() {
    std::vector<fs::path> out;
    for (const auto& [name, folder] : kRooms) {
        if (name == "module/host" || name == "platform/include") continue;  // inside their rooms
        for (auto it = fs::recursive_directory_iterator(kTop / folder); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->is_directory() && it->path().filename() == "node_modules") {
                it.disable_recursion_pending();
                continue;
            }
            std::string ext = it->path().extension().string();
            if (it->is_regular_file() && (ext == ".cpp" || ext == ".h")) out.push_back(it->path());
        }
    }
    return out;
}

// The offences of one include, or nothing.
std::vector<std::string> Check(const Include& inc, const std::map<std::string, std::set<std::string>>& rules) {
    std::vector<std::string> out;
    const std::string where = inc.file + ":" + std::to_string(inc.line) + ": ";
    const std::string from = RoomOf(inc.file);
    if (!inc.quoted) {
        if (inc.target == "windows.h") {
            const auto& may = rules.at(RuledRoom(from));
            if (RuledRoom(from) != "platform" && !may.count("platform/include") && !may.count("platform"))
                out.push_back(where + "<windows.h>: room '" + from + "' may not include platform/include");
            return out;
        }
        for (const Foreign& f : ForeignHeaders())
            if (std::regex_search(inc.target, f.header) &&
                std::none_of(f.allowed.begin(), f.allowed.end(),
                             [&](const std::string& prefix) { return inc.file.starts_with(prefix); }))
                out.push_back(where + "<" + inc.target + ">: " + f.why);
        return out;
    }
    const std::string target = Resolve(inc);
    if (target.empty()) return out;  // generated at build time
    const std::string to = RoomOf(target);
    if (to.empty()) {
        out.push_back(where + "\"" + inc.target + "\" lies in no room (" + target + ")");
        return out;
    }
    const std::string ruled = RuledRoom(from);
    if (RuledRoom(to) == ruled) return out;  // inside its own room
    // A room named whole includes its parts (platform: platform/include).
    if (!rules.at(ruled).count(to) && !rules.at(ruled).count(RuledRoom(to)))
        out.push_back(where + "\"" + inc.target + "\": room '" + from + "' may not include room '" + to + "'");
    return out;
}

TEST(Layering, EveryRoomStatesWhatItMayInclude) {
    for (const std::string& room : kRuledRooms) {
        std::string problem;
        MayInclude(room, problem);
        EXPECT_EQ(problem, "") << room;
    }
}

TEST(Layering, NoIncludeRunsAgainstTheLayers) {
    std::map<std::string, std::set<std::string>> rules;
    for (const std::string& room : kRuledRooms) {
        std::string problem;
        rules[room] = MayInclude(room, problem);
        ASSERT_EQ(problem, "");
    }
    std::vector<std::string> offences;
    size_t includes = 0;
    for (const fs::path& file : SourceFiles())
        for (const Include& inc : IncludesOf(file)) {
            ++includes;
            for (std::string& o : Check(inc, rules)) offences.push_back(std::move(o));
        }
    EXPECT_GT(includes, 100u) << "the source tree was not found at " << kTop;
    std::string all;
    for (const std::string& o : offences) all += o + "\n";
    EXPECT_TRUE(offences.empty()) << all;
}

}  // namespace
