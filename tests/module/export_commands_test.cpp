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

// The entities keep the order of the vector, and the tests take that order as the drawing's scan
// order. The optional line goes last under id 99, so no text in such a drawing may use that id.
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

// A failed ASSERT in a helper leaves the helper and not the test that called it, so the checks
// after an ExpectRan still run. It also obliges the helper to return void.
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
        // A test may have taken the write permission from the folder, and entries cannot be
        // removed from a folder its owner may not write. The permissions therefore come back
        // before remove_all.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // TEXPORTM with a typed export type, to the file given.
    std::string Macro(int type, const fs::path& file) const {
        // The typed number packs three settings: the sort type in the units, 10 more for reverse
        // up-down and 100 more for reverse left-right. So 12 is sort type 2 with up-down reversed,
        // and 111 is sort type 1 with both reversed. The session answers the prompts in their
        // order: selection, type, file name.
        return "TEXPORTM\nselect all\nint " + std::to_string(type) + "\ntext \"" + file.string() + "\"";
    }
    std::string Macro(int type) const { return Macro(type, out); }

    fs::path dir, out;
};

// Type 1 sorts by height from the top, then from the left: T at 10, L and R at 0, B at -10. Adding
// 10 turns the heights round and leaves L before R; adding 100 swaps L and R and leaves the
// heights. Type 2 takes x first: L at 0, then T above B at 5, then R at 10.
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
    // The cases point at the drawings above instead of copying them. Type 3 settles ties within a
    // layer by height, so "two top" at 10 comes first; type 4 settles them by x, so "two" at 0
    // comes before "two top" at 9. The reverse flags turn just these ties: 113 still ends with
    // "five".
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

// A line break inside a text is written as CR LF, an empty text as an empty line, and outer spaces
// and quotes stay. The drawing's JSON holds é as UTF-8, while the file must hold it as the single
// byte E9.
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
    // This looks at the drawing as the sorted run left it, so it has to stand before the next run.
    // The line with id 99 is checked too, although it is not exported.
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

// Three runs share one registry file: the first stores its choices when OK is pressed, the second
// must open its dialog with them, and the third must sort by them without a dialog.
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
    // Dropping the spaces keeps the search independent of the line's spacing. Each setting is a
    // four-byte integer, low byte first, so sort type 2 reads 02000000.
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

// Without write permission on the folder, no temporary file can be made beside the target, but the
// target itself can still be written. The old contents are longer than the new, so a missing
// truncation would show as a tail after "a".
TEST_F(ExportTest, AFileInAFolderThatTakesNoNewFileIsWrittenInPlace) {
    test::WriteFile(out, "an old export, longer than the new one\r\n");
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    // The mode bits do not stop a privileged user such as root, so the situation cannot be set up
    // for one.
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
    // Each point places one more text, and the escape after the loop ends NUMBER. At over 100
    // characters apiece, the 40 texts come to more than 4,000 bytes against a limit of 512.
    for (int i = 0; i < 40; ++i) session += "point 0," + std::to_string(i) + "\n";
    session += "esc\n" + Macro(0);
    const test::RunOptions options;

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Lowering the soft limit alone leaves the hard limit where it was, which is what allows an
    // ordinary process to raise the soft one again afterwards.
    struct rlimit limited = saved;
    limited.rlim_cur = 512;
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error instead, which is the failure wanted here.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    test::RunResult r = test::Run(session, options);
    // The limit and the signal handling belong to the whole test process, so both are restored
    // straight after the run, before an assertion can leave the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_EQ(test::Entities().size(), 40u);

    ExpectRanWithError(r);
    EXPECT_EQ(Errors(r), std::vector<std::string>{"Unable to write file " + out.string() + ": File too large"});
    EXPECT_EQ(test::ReadFile(out), old);
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

// The settings key of the workbench's host.
const std::string kSettingsKey = "Software\\Quillet\\Quillet 6\\XP\\Norvane\\Scriva (Quillet)\\";

std::string RegistryWith(const std::string& exportOpt) {
    return "[" + kSettingsKey + "]\nExportOpt = " + exportOpt + "\n";
}

// The "ExportOpt" line of a registry file: its bytes, "" when there is none.
std::string StoredExportOpt(const std::string& registry) {
    const std::string text = fs::exists(registry) ? test::ReadFile(registry) : "";
    const size_t at = text.find("ExportOpt =");
    if (at == std::string::npos) return "";
    const size_t from = at + std::string("ExportOpt =").size();
    std::string bytes = text.substr(from, text.find('\n', from) - from);
    // For a value with no bytes, find_first_not_of gives npos and erase clears the lot, so the
    // result is "" here too, the same as for a missing value.
    bytes.erase(0, bytes.find_first_not_of(' '));
    return bytes;
}

// The sort button and the two check boxes the export dialog opened with.
struct DialogShown {
    std::string sortButton;  // the id of the radio button that is on, "" for none
    bool reverseUpDown, reverseLeftRight;
    bool operator==(const DialogShown&) const = default;
};
// gtest prints both sides of a failed EXPECT_EQ through this operator. It is found by
// argument-dependent lookup, so it has to stay in the namespace of DialogShown.
std::ostream& operator<<(std::ostream& out, const DialogShown& d) {
    return out << "{" << d.sortButton << ", " << d.reverseUpDown << ", " << d.reverseLeftRight << "}";
}

// rfind picks the last export dialog of the run. When there is none, the result is no button and
// both boxes off. Both tests that call this turn options.verbose on.
DialogShown ExportDialogShown(const test::RunResult& r) {
    DialogShown shown{"", false, false};
    size_t at = r.transcript.rfind("(IDD_DLGEXPORT)");
    if (at == std::string::npos) return shown;
    const std::string dialog = r.transcript.substr(at, r.transcript.find("[Dialog closed]", at) - at);
    // The ids do not stand in numeric order but by sort type: the cases below tie 1019 to type 0,
    // 1015 to 1, 1016 to 2, 1014 to 4 and 1017 to 5. If two buttons were on, the later one in the
    // list would win.
    for (const char* id : {"1019", "1015", "1016", "1013", "1014", "1017", "1018"})
        if (dialog.find(std::string("  ") + id + " radio on") != std::string::npos) shown.sortButton = id;
    shown.reverseUpDown = dialog.find("1020 check on") != std::string::npos;
    shown.reverseLeftRight = dialog.find("1021 check on") != std::string::npos;
    return shown;
}

// Settings of a finished macro last for the session without being stored, and a cancelled one must
// not disturb them. In the second case code 12 is exported, then 111 is typed and abandoned, so
// the dialog must open on button 1016 with just up-down on.
TEST_F(ExportTest, ACancelledMacroLeavesTheSettingsAsTheyWere) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options = Options({{1, "R", 10, 0}, {2, "L", 0, 0}, {3, "T", 5, 10}});
    options.registryPath = registry;
    options.verbose = true;
    const std::string earlier = (dir / "earlier.txt").string();
    struct Case {
        std::string before;  // a run that leaves settings behind, or nothing
        std::string cancelled;
        DialogShown shown;
        std::string stored;  // after OK in that dialog
    } cases[] = {
        {"", "TEXPORTM\nselect all\nint 111\nesc", {"1019", false, false}, "00 00 00 00 00 00 00 00 00 00 00 00"},
        {Macro(12, earlier), "TEXPORTM\nselect all\nint 111\nesc", {"1016", true, false},
         "02 00 00 00 01 00 00 00 00 00 00 00"},
        {Macro(111, earlier), "TEXPORTMI\nesc", {"1015", true, true}, "01 00 00 00 01 00 00 00 01 00 00 00"},
        {Macro(104, earlier), "TEXPORTMI\nesc\nTEXPORTM\nselect all\nint 6\nesc", {"1014", false, true},
         "04 00 00 00 00 00 00 00 01 00 00 00"},
    };
    for (const Case& c : cases) {
        fs::remove(registry);
        const std::string session = c.before + "\n" + c.cancelled + "\n";
        // The same commands run twice. This run stops after the cancelled macro, to show that the
        // registry is still without the value; the second adds TEXPORT, whose OK stores the
        // settings the dialog opened with.
        ExpectRan(test::Run(session, options));
        EXPECT_EQ(StoredExportOpt(registry), "") << c.cancelled;  // neither macro stores anything
        test::RunResult r = test::Run(session + "TEXPORT\nselect all\nsave " + out.string() + "\npress OK", options);
        ExpectRan(r);
        EXPECT_EQ(ExportDialogShown(r), c.shown) << c.before << " / " << c.cancelled;
        EXPECT_EQ(StoredExportOpt(registry), c.stored) << c.before << " / " << c.cancelled;
    }
}

// A stored sort type outside 0 to 6 opens the dialog on type 0, and OK then stores 0. The flags
// count as on for numbers other than 1 too: in the case with -1 (FF FF FF FF), flags 5 and 2 tick
// both boxes and are stored back as 1 and 1.
TEST_F(ExportTest, StoredSettingsOpenTheDialogOnAValidChoice) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options = Options({{1, "a"}});
    options.registryPath = registry;
    options.verbose = true;
    struct Case {
        // The bytes put in the registry before the run. They may be fewer than 12: "02" fills just
        // the lowest byte of the sort type, and as the other bytes are 0, that gives type 2.
        std::string stored;
        DialogShown shown;
        std::string storedAfter;  // after OK
        bool tooLong;
    } cases[] = {
        {"05 00 00 00 01 00 00 00 00 00 00 00", {"1017", true, false}, "05 00 00 00 01 00 00 00 00 00 00 00", false},
        // A combined code, another number outside 0-6, a negative one.
        {"6F 00 00 00 00 00 00 00 00 00 00 00", {"1019", false, false}, "00 00 00 00 00 00 00 00 00 00 00 00", false},
        {"07 00 00 00 01 00 00 00 00 00 00 00", {"1019", true, false}, "00 00 00 00 01 00 00 00 00 00 00 00", false},
        {"FF FF FF FF 05 00 00 00 02 00 00 00", {"1019", true, true}, "00 00 00 00 01 00 00 00 01 00 00 00", false},
        // Shorter values fill the first bytes and leave the rest as they were.
        {"05 00 00 00", {"1017", false, false}, "05 00 00 00 00 00 00 00 00 00 00 00", false},
        {"02", {"1016", false, false}, "02 00 00 00 00 00 00 00 00 00 00 00", false},
        {"", {"1019", false, false}, "00 00 00 00 00 00 00 00 00 00 00 00", false},
        // A longer one is not read, and the user is told.
        {"03 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00", {"1019", false, false},
         "00 00 00 00 00 00 00 00 00 00 00 00", true},
    };
    for (const Case& c : cases) {
        test::WriteFile(registry, RegistryWith(c.stored));
        test::RunResult r = test::Run("TEXPORT\nselect all\nsave " + out.string() + "\npress OK", options);
        ExpectRan(r);
        EXPECT_EQ(ExportDialogShown(r), c.shown) << c.stored;
        EXPECT_EQ(StoredExportOpt(registry), c.storedAfter) << c.stored;
        const std::string note = "[Registry] " + kSettingsKey + "ExportOpt in " + registry +
                                 " holds 16 bytes, more than the 12 the module reads: not used";
        // Checked both ways: the note must appear for the value that is too long and must be
        // absent for the others.
        EXPECT_EQ(r.transcript.find(note) != std::string::npos, c.tooLong) << r.transcript;
    }
}

// 6F is 111. Read as a typed code, it would sort the heights 0, 5 and 10 from the bottom and give
// low, left, high, so the expected order tells the two readings apart. Unlike OK in the dialog,
// TEXPORTMI leaves the number in the registry as it is.
TEST_F(ExportTest, TexportmiWithAStoredCodeOutsideTheSortTypesExportsInDatabaseOrder) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options = Options({{1, "low", 0, 0}, {2, "high", 0, 10}, {3, "left", -5, 5}});
    options.registryPath = registry;
    // A combined code stored as the sort type is no code: the texts come out
    // in database order, not sorted by what 111 once stood for.
    test::WriteFile(registry, RegistryWith("6F 00 00 00 00 00 00 00 01 00 00 00"));
    ExpectRan(test::Run("TEXPORTMI\ntext \"" + out.string() + "\"", options));
    EXPECT_EQ(test::ReadFile(out), CrLfLines({"low", "high", "left"}));
    EXPECT_EQ(StoredExportOpt(registry), "6F 00 00 00 00 00 00 00 01 00 00 00");  // read, not written
}

// Texts inside a group, and inside a group in that group, between two texts
// of the drawing's own; a line that is no text.
std::string NestedDrawing() {
    // All texts lie at x 0, so height alone decides a sorted order: "in group" at 30, "bottom" at
    // 20, "deep" at 10, "top" at 0. The words do not follow the heights.
    auto text = [](uint32_t id, const char* s, float y) {
        return nlohmann::json{{"kind", "text"}, {"id", id}, {"text", s}, {"x", 0}, {"y", y}};
    };
    nlohmann::json inner = {{"kind", "group"}, {"id", 4}, {"members", nlohmann::json::array({text(5, "deep", 10)})}};
    // The ids run from 1 to 7 without a gap over texts, groups and the line; the last loop of the
    // test below relies on that.
    nlohmann::json outer = {
        {"kind", "group"},
        {"id", 2},
        {"members", nlohmann::json::array({text(3, "in group", 30), inner,
                                           {{"kind", "line"}, {"id", 6}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 5}}})}};
    return nlohmann::json{{"format", "scriva-drawing"},
                          {"version", 1},
                          {"entities", nlohmann::json::array({text(1, "top", 0), outer, text(7, "bottom", 20)})}}
        .dump();
}

// TEXPORTMI walks into groups where they stand, so its unsorted order is top, in group, deep,
// bottom. TEXPORTM takes the selection as given: "select all" yields the group as one entity and
// its texts stay out, while TFIND can select texts inside it. Searching "o" finds all but "deep",
// and "e" finds just "deep".
TEST_F(ExportTest, EveryTextOfTheDrawingIncludingThoseInGroups) {
    const std::string registry = (dir / "registry").string();
    test::RunOptions options;
    options.drawingJson = NestedDrawing();
    options.registryPath = registry;
    const std::string file = " \"" + out.string() + "\"";
    struct Case {
        std::string stored;  // "ExportOpt", or nothing
        std::string session;
        std::vector<std::string> want;
    } cases[] = {
        {"", "TEXPORTMI\ntext" + file, {"top", "in group", "deep", "bottom"}},  // the drawing's order
        {"01 00 00 00 00 00 00 00 00 00 00 00", "TEXPORTMI\ntext" + file, {"in group", "bottom", "deep", "top"}},
        {"01 00 00 00 01 00 00 00 00 00 00 00", "TEXPORTMI\ntext" + file, {"top", "deep", "bottom", "in group"}},
        // The texts TFIND selected, wherever they lie.
        {"", "TFIND\nset 1000 \"o\"\npress OK\npress OK\nTEXPORTM\nselect current\nint 0\ntext" + file,
         {"top", "in group", "bottom"}},
        {"", "TFIND\nset 1000 \"e\"\npress OK\npress OK\nTEXPORTM\nselect current\nint 1\ntext" + file,
         {"deep"}},
        // A selection of the drawing's own entities holds the group, not its texts.
        {"", "TEXPORTM\nselect all\nint 0\ntext" + file, {"top", "bottom"}},
    };
    for (const Case& c : cases) {
        fs::remove(registry);
        // With no settings given there is no registry file at all, so TEXPORTMI works from its
        // defaults.
        if (!c.stored.empty()) test::WriteFile(registry, RegistryWith(c.stored));
        test::RunResult r = test::Run(c.session, options);
        ExpectRan(r);
        EXPECT_EQ(test::ReadFile(out), CrLfLines(c.want)) << c.stored << " " << c.session;
        EXPECT_EQ(StoredExportOpt(registry), c.stored) << c.session;
    }
    // A cancelled TEXPORTMI leaves every entity selected, at every depth.
    ExpectRan(test::Run("TEXPORTMI\nesc", options));
    for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(wb::drawing().byId(id)->selected) << id;
}

}  // namespace
