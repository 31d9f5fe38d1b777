// TEXPORT, TEXPORTM and TEXPORTMI through sessions: a drawing of texts in, the
// export file, the selection and the registry out.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

struct Text {
    uint32_t id;
    std::string text;
    float x = 0, y = 0;
    int layer = 0;
    int colour = 0;
};

std::string Drawing(const std::vector<Text>& texts, bool withLine = false) {
    nlohmann::json entities = nlohmann::json::array();
    for (const Text& t : texts)
        entities.push_back({{"kind", "text"},
                            {"id", t.id},
                            {"text", t.text},
                            {"x", t.x},
                            {"y", t.y},
                            {"layer", t.layer},
                            {"colour", t.colour}});
    if (withLine)
        entities.push_back({{"kind", "line"}, {"id", 99}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 5}});
    return nlohmann::json{{"format", "scriva-drawing"}, {"version", 1}, {"entities", entities}}.dump();
}

test::RunOptions Options(const std::vector<Text>& texts, bool withLine = false) {
    test::RunOptions options;
    options.drawingJson = Drawing(texts, withLine);
    return options;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

std::vector<std::string> Errors(const test::RunResult& r) {
    std::vector<std::string> out;
    for (const auto& e : test::EventsOf(r, "error")) out.push_back(e.value("text", ""));
    return out;
}

void ExpectRan(const test::RunResult& r) { ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript; }
// A run that showed an error box ends with exit code 1.
void ExpectRanWithError(const test::RunResult& r) {
    ASSERT_EQ(r.exitCode, 1) << r.error << "\n" << r.transcript;
    EXPECT_EQ(r.error, "");
}

class ExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-export-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        out = dir / "out.txt";
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // TEXPORTM with a typed export type, to the file given.
    std::string Macro(int type, const fs::path& file) const {
        return "TEXPORTM\nselect all\nint " + std::to_string(type) + "\ntext \"" + file.string() + "\"";
    }
    std::string Macro(int type) const { return Macro(type, out); }

    fs::path dir, out;
};

TEST_F(ExportTest, SortOrdersAndReverseFlags) {
    // Scan order R, L, T, B: right and left at the same height, a top and a bottom.
    const std::vector<Text> plan = {{1, "R", 10, 0}, {2, "L", 0, 0}, {3, "T", 5, 10}, {4, "B", 5, -10}};
    // Layers: layer 2 before layer 5 whatever the reverse flags; ties by height.
    const std::vector<Text> layers = {{1, "five", 0, 0, 5}, {2, "two", 0, 0, 2}, {3, "two top", 9, 10, 2}};
    // Colours ascend as layers do; ties by position.
    const std::vector<Text> colours = {{1, "nine", 0, 0, 0, 9}, {2, "one right", 5, 0, 0, 1},
                                       {3, "one left", 1, 5, 0, 1}};
    // Equal in every key: scan order, whatever the sort.
    const std::vector<Text> equal = {{1, "c", 1, 1, 1, 1}, {2, "a", 1, 1, 1, 1}, {3, "b", 1, 1, 1, 1}};
    struct Case {
        const std::vector<Text>* texts;
        int type;
        std::vector<std::string> want;
    } cases[] = {
        {&plan, 0, {"R", "L", "T", "B"}},
        {&plan, 1, {"T", "L", "R", "B"}},
        {&plan, 11, {"B", "L", "R", "T"}},
        {&plan, 101, {"T", "R", "L", "B"}},
        {&plan, 111, {"B", "R", "L", "T"}},
        {&plan, 2, {"L", "T", "B", "R"}},
        {&plan, 12, {"L", "B", "T", "R"}},
        {&plan, 102, {"R", "T", "B", "L"}},
        {&plan, 200, {"R", "L", "T", "B"}},  // database order, reverse left-right
        {&plan, 7, {"R", "L", "T", "B"}},    // outside 0..6: scan order
        {&plan, 9, {"R", "L", "T", "B"}},
        {&layers, 3, {"two top", "two", "five"}},
        {&layers, 113, {"two", "two top", "five"}},
        {&layers, 4, {"two", "two top", "five"}},
        {&layers, 104, {"two top", "two", "five"}},
        {&colours, 5, {"one left", "one right", "nine"}},
        {&colours, 116, {"one right", "one left", "nine"}},
        {&equal, 1, {"c", "a", "b"}},
        {&equal, 112, {"c", "a", "b"}},
        {&equal, 3, {"c", "a", "b"}},
        {&equal, 6, {"c", "a", "b"}},
    };
    for (const Case& c : cases) {
        test::RunResult r = test::Run(Macro(c.type), Options(*c.texts));
        ExpectRan(r);
        EXPECT_EQ(test::ReadFile(out), CrLfLines(c.want)) << "type " << c.type;
    }
}

TEST_F(ExportTest, TextsAreWrittenAsStoredWithCrLf) {
    test::RunResult r = test::Run(Macro(0), Options({{1, "two\nlines"}, {2, ""}, {3, " café; \"q\" "}}));
    ExpectRan(r);
    EXPECT_EQ(test::ReadFile(out), "two\r\nlines\r\n\r\n caf\xE9; \"q\" \r\n");
}

TEST_F(ExportTest, SortedExportDeselectsWhatItVisitsDatabaseOrderDoesNot) {
    const test::RunOptions options = Options({{1, "a", 0, 0}, {2, "b", 0, 5}}, true);
    test::RunResult sorted = test::Run(Macro(1), options);
    ExpectRan(sorted);
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"b", "a"}));
    for (wb::Entity* e : test::Entities()) EXPECT_FALSE(e->selected) << e->id;

    test::RunResult plain = test::Run(Macro(0), options);
    ExpectRan(plain);
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"a", "b"}));
    for (wb::Entity* e : test::Entities()) EXPECT_TRUE(e->selected) << e->id;
}

TEST_F(ExportTest, ASelectionWithoutTextsGivesAnEmptyFile) {
    for (int type : {0, 1}) {
        test::WriteFile(out, "old contents\r\n");
        test::RunResult r = test::Run(Macro(type), Options({}, true));
        ExpectRan(r);
        ASSERT_TRUE(fs::exists(out));
        EXPECT_EQ(fs::file_size(out), 0u) << type;
    }
}

TEST_F(ExportTest, TexportOptionsComeBackInTheNextRunAndTheRegistry) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options = Options({{1, "R", 10, 0}, {2, "L", 0, 0}, {3, "T", 5, 10}, {4, "B", 5, -10}});
    options.registryPath = registry;
    test::RunResult first = test::Run(
        "TEXPORT\nselect all\nsave " + out.string() + "\nset 1016 on\nset \"Reverse Up-Down\" on\npress OK",
        options);
    ExpectRan(first);
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"L", "B", "T", "R"}));
    // 12 bytes: sort type 2, reverse up-down 1, reverse left-right 0.
    std::string stored = test::ReadFile(registry);
    stored.erase(std::remove(stored.begin(), stored.end(), ' '), stored.end());
    EXPECT_NE(stored.find("ExportOpt=020000000100000000000000"), std::string::npos) << stored;

    // The next dialog opens with them: OK alone exports in the same order.
    fs::remove(out);
    test::RunResult second = test::Run("TEXPORT\nselect all\nsave " + out.string() + "\npress OK", options);
    ExpectRan(second);
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"L", "B", "T", "R"}));

    // TEXPORTMI exports every text with them, asking only for the file.
    fs::remove(out);
    test::RunResult all = test::Run("TEXPORTMI\ntext \"" + out.string() + "\"", options);
    ExpectRan(all);
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"L", "B", "T", "R"}));
}

TEST_F(ExportTest, TexportmLeavesTheRegistryAlone) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options = Options({{1, "a"}});
    options.registryPath = registry;
    test::RunResult r = test::Run(Macro(111), options);
    ExpectRan(r);
    EXPECT_TRUE(test::EventsOf(r, "registry").empty());
    EXPECT_EQ(test::ReadFile(registry).find("ExportOpt"), std::string::npos);
}

TEST_F(ExportTest, CancelsWriteNothing) {
    const test::RunOptions options = Options({{1, "a"}, {2, "b"}}, true);
    const std::vector<std::string> sessions = {
        "TEXPORT\nesc",
        "TEXPORT\nselect all\nsave cancel",
        "TEXPORT\nselect all\nsave " + out.string() + "\npress Cancel",
        "TEXPORTM\nesc",
        "TEXPORTM\nselect all\nesc",
        "TEXPORTM\nselect all\nint 1\nesc",
    };
    for (const std::string& session : sessions) {
        test::RunResult r = test::Run(session, options);
        ExpectRan(r);
        EXPECT_FALSE(fs::exists(out)) << session;
    }
}

TEST_F(ExportTest, CancelledTexportmiLeavesEveryEntitySelected) {
    test::RunResult r = test::Run("TEXPORTMI\nesc", Options({{1, "a"}, {2, "b"}}, true));
    ExpectRan(r);
    const auto entities = test::Entities();
    ASSERT_EQ(entities.size(), 3u);
    for (wb::Entity* e : entities) EXPECT_TRUE(e->selected) << e->id;
}

TEST_F(ExportTest, AFileThatCannotBeOpenedIsReported) {
    test::RunResult r = test::Run(Macro(0, dir / "missing" / "out.txt"), Options({{1, "a"}}));
    ExpectRanWithError(r);
    EXPECT_EQ(Errors(r), std::vector<std::string>{"Unable to open file"});
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{});
}

TEST_F(ExportTest, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    test::WriteFile(out, "an old export, longer than the new one\r\n");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    if (access(dir.c_str(), W_OK) == 0) {
        fs::permissions(dir, fs::perms::owner_all);
        GTEST_SKIP() << "this user can write any directory";
    }
    test::RunResult r = test::Run(Macro(0), Options({{1, "a"}}));
    fs::permissions(dir, fs::perms::owner_all);
    ExpectRan(r);
    EXPECT_EQ(test::ReadFile(out), "a\r\n");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportTest, AFolderOfThatNameCannotBeOpened) {
    fs::create_directory(out);
    test::WriteFile(out / "inside", "kept");
    test::RunResult r = test::Run(Macro(1), Options({{1, "a"}, {2, "b"}}));
    ExpectRanWithError(r);
    EXPECT_EQ(Errors(r), std::vector<std::string>{"Unable to open file"});
    EXPECT_EQ(test::FileNames(out), std::vector<std::string>{"inside"});
    EXPECT_EQ(test::ReadFile(out / "inside"), "kept");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportTest, AFullFileSystemKeepsTheOldFile) {
    // A file size limit makes every write past it fail as a full disk does.
    const std::string old(200, 'o');
    test::WriteFile(out, old);
    // The texts are placed by the session itself: the run writes no drawing
    // file of its own under the limit, and the export is far larger than it.
    std::string session = "NUMBER\ntext \"" + std::string(100, 'n') + " 1\"\n";
    for (int i = 0; i < 40; ++i) session += "point 0," + std::to_string(i) + "\n";
    session += "esc\n" + Macro(0);
    const test::RunOptions options;

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 512;
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    test::RunResult r = test::Run(session, options);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(test::Entities().size(), 40u);

    ExpectRanWithError(r);
    EXPECT_EQ(Errors(r), std::vector<std::string>{"Unable to write file " + out.string() + ": File too large"});
    EXPECT_EQ(test::ReadFile(out), old);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

}  // namespace
