// TFIND, TREPLACE and TREPLACEM through sessions: a drawing of texts in, the
// results list, the selection and the texts out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// Tests fill this by position as {id, text, x, y, layer}, so the member order matters. Trailing
// members may be left out: {1, "door", 10, 20} lands on layer 0.
struct Text {
    uint32_t id;
    std::string text;  // UTF-8
    float x = 0, y = 0;
    int layer = 0;
};

// Layer 3 is hidden; layer 7 has no definition, so no name.
std::string Drawing(const std::vector<Text>& texts, bool withLine = false) {
    // Only layers 0 and 3 get a definition below, whatever layers the texts name. A text may
    // therefore refer to a layer that the drawing doesn't define.
    nlohmann::json entities = nlohmann::json::array();
    for (const Text& t : texts)
        entities.push_back(
            {{"kind", "text"}, {"id", t.id}, {"text", t.text}, {"x", t.x}, {"y", t.y}, {"layer", t.layer}});
    // The optional line is an entity that no text search may touch. Its id 99 stays clear of the
    // ids 1, 2, 3 and so on that Texts gives to short lists, and it shows up in expected
    // selections after "select all".
    if (withLine)
        entities.push_back({{"kind", "line"}, {"id", 99}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 5}});
    // The JSON library turns a braced list of pairs that each start with a string into an object,
    // so these braces give an array of two layer objects.
    nlohmann::json layers = nlohmann::json::array(
        {{{"number", 0}, {"name", "0"}}, {{"number", 3}, {"name", "Hidden"}, {"hidden", true}}});
    return nlohmann::json{{"format", "scriva-drawing"}, {"version", 1}, {"layers", layers}, {"entities", entities}}
        .dump();
}

// The result can go to several runs. Each run starts from this drawing again, so changes made by
// one session don't reach the next.
test::RunOptions Options(const std::vector<Text>& texts, bool withLine = false) {
    test::RunOptions options;
    options.drawingJson = Drawing(texts, withLine);
    return options;
}

// Ids count from 1 in list order and y grows by 10 per text, so the third string becomes id 3 at
// (0, 20) on layer 0. Expected ids in the tests are positions in the list plus one.
std::vector<Text> Texts(const std::vector<std::string>& strings) {
    std::vector<Text> out;
    for (size_t i = 0; i < strings.size(); ++i)
        out.push_back({static_cast<uint32_t>(i + 1), strings[i], 0, 10.0f * static_cast<float>(i)});
    return out;
}

// Nothing inside the string is escaped, so it must not contain a double quote itself.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Mode 0 compares the whole text, 1 finds the pattern in any part of it, and any other value,
// written as 2 in the tests, matches at the beginning.
const char* ModeRadio(int mode) { return mode == 0 ? "1001" : mode == 1 ? "1002" : "1003"; }

// The find dialog filled in and accepted; the results dialog still open.
std::string FindDialog(const std::string& pattern, int mode, bool matchCase, bool onlyVisible = false) {
    // Every setting is written out, even when off, because the commands remember settings from one
    // use to the next. The caller must add what happens in the results dialog, such as "press OK"
    // or "press \"View\"".
    return "TFIND\nset 1000 " + Quoted(pattern) + "\nset " + ModeRadio(mode) + " on\nset \"Match Case\" " +
           (matchCase ? "on" : "off") + "\nset \"Only visible\" " + (onlyVisible ? "on" : "off") + "\npress OK\n";
}

// The texts of the result lines, in list order ("door - 0 - 0.00,0.00" gives "door").
std::vector<std::string> Listed(const test::RunResult& r) {
    // The line is cut at the first " - ", so a test text must not contain that sequence. A line
    // without it is kept whole.
    std::vector<std::string> out;
    for (const auto& e : test::EventsOf(r, "list")) {
        std::string line = e.value("line", "");
        out.push_back(line.substr(0, line.find(" - ")));
    }
    return out;
}

// Reads the drawing as the latest run left it, in entity order, so call it before starting another
// run. Expected lists must follow the same order.
std::vector<uint32_t> SelectedIds() {
    std::vector<uint32_t> out;
    for (wb::Entity* e : test::Entities())
        if (e->selected) out.push_back(e->id);
    return out;
}

// A fatal assertion leaves only the function it stands in. The calling test therefore goes on
// after a failed session, with the error and transcript already printed.
void ExpectRan(const test::RunResult& r) { ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript; }

// Each row fixes one matching rule. An empty pattern equals only an empty text in whole mode, is
// found only in a non-empty text in part mode, and begins every text in beginning mode. Pattern
// "12" in "312" counts as a part but not as a beginning. Case folding differs by letter and mode:
// "mår" finds "SMÅRE" in part mode, while "é" finds "É" only in whole mode.
TEST(Tfind, ListsTheMatchingTextsInScanOrder) {
    struct Case {
        const char* what;
        std::string pattern;
        int mode;
        bool matchCase;
        std::vector<std::string> texts;
        std::vector<std::string> want;
    } cases[] = {
        {"å is a letter of its own", "mår", 1, false, {"SMÅRE", "småre", "SMARE"}, {"SMÅRE", "småre"}},
        {"whole text, case ignored", "door", 0, false, {"door", "DOOR", "Door 1"}, {"door", "DOOR"}},
        {"whole text, case respected", "Door", 0, true, {"door", "Door", "Door 1"}, {"Door"}},
        {"é folds only in whole mode", "é", 1, false, {"É", "é"}, {"é"}},
        {"é folds only in whole mode", "é", 0, false, {"É", "é"}, {"É", "é"}},
        {"empty pattern, whole", "", 0, false, {"", "a"}, {""}},
        {"empty pattern, part", "", 1, false, {"", "a"}, {"a"}},
        {"empty pattern, beginning", "", 2, false, {"", "a"}, {"", "a"}},
        {"beginning", "12", 2, false, {"123", "12", "312"}, {"123", "12"}},
        {"part", "12", 1, false, {"123", "12", "312"}, {"123", "12", "312"}},
        {"case respected in part mode", "abc", 1, true, {"ABC", "xabc"}, {"xabc"}},
    };
    for (const Case& c : cases) {
        test::RunResult r = test::Run(FindDialog(c.pattern, c.mode, c.matchCase) + "press OK", Options(Texts(c.texts)));
        ExpectRan(r);
        // Comparing whole vectors checks the order and the number of results as well as their
        // texts.
        EXPECT_EQ(Listed(r), c.want) << c.what;
    }
}

TEST(Tfind, ResultLineNamesTheLayerAndThePoint) {
    // The second text sits on layer 7, which has no definition, so its line must say "Undefined"
    // where the first has the layer name "0". The fractions 1.5 and -2.25 are exact in binary, so
    // float storage adds no rounding noise.
    test::RunOptions options = Options({{1, "door", 1.5f, -2.25f, 0}, {2, "door", 3, 4, 7}}, true);
    test::RunResult r = test::Run(FindDialog("door", 1, false) + "press OK", options);
    ExpectRan(r);
    const auto lines = test::EventsOf(r, "list");
    ASSERT_EQ(lines.size(), 2u);  // the line entity is never listed
    // Read after the run, since the header belongs to the drawing that the run loaded. The
    // expected coordinates then follow its setting; with 2 decimals the first point reads
    // "1.50,-2.25".
    const int decimals = wb::drawing().header().decimals;
    auto fixed = [&](double v) {
        // A double can have 309 digits before the point, so the buffer leaves room for the largest
        // value with its sign and a good many decimals.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
        return std::string(buf);
    };
    EXPECT_EQ(lines[0].value("line", ""), "door - 0 - " + fixed(1.5) + "," + fixed(-2.25));
    EXPECT_EQ(lines[1].value("line", ""), "door - Undefined - " + fixed(3) + "," + fixed(4));
    // 2004 is the list control in the results dialog, the same one that "set 2004 2" addresses
    // when a test picks an entry.
    EXPECT_EQ(lines[0].value("control", 0), 2004);
}

TEST(Tfind, ALongLayerNameFitsTheResultLine) {
    // The line holds the layer's name in full, however long it is.
    const std::string name(300, 'L');
    // Drawing always writes the same two layers, so its output is parsed again to add the layer
    // that the text's number 4 refers to.
    nlohmann::json drawing = nlohmann::json::parse(Drawing({{1, "door", 0, 0, 4}}));
    drawing["layers"].push_back({{"number", 4}, {"name", name}});
    test::RunOptions options;
    options.drawingJson = drawing.dump();
    test::RunResult r = test::Run(FindDialog("door", 1, false) + "press OK", options);
    ExpectRan(r);
    const auto lines = test::EventsOf(r, "list");
    ASSERT_EQ(lines.size(), 1u);
    // The 7 covers "door - " and the 3 the separator after the name, so 310 characters are
    // compared and the coordinates are left out.
    EXPECT_EQ(lines[0].value("line", "").substr(0, 7 + name.size() + 3), "door - " + name + " - ");
}

TEST(Tfind, HiddenLayerTextIsListedOnlyWithOnlyVisibleOff) {
    // Text 1 lies on the hidden layer 3 and text 2 on layer 0, so the two runs below differ only
    // in the "Only visible" setting.
    test::RunOptions options = Options({{1, "door", 0, 0, 3}, {2, "door", 0, 0, 0}});
    test::RunResult all = test::Run(FindDialog("door", 1, false, false) + "press OK", options);
    ExpectRan(all);
    EXPECT_EQ(Listed(all).size(), 2u);
    test::RunResult visible = test::Run(FindDialog("door", 1, false, true) + "press OK", options);
    ExpectRan(visible);
    EXPECT_EQ(Listed(visible).size(), 1u);
    // The count alone would not tell which text was listed. OK selects what was found, so the
    // selection shows it was the one on the visible layer.
    EXPECT_EQ(SelectedIds(), (std::vector<uint32_t>{2}));
}

TEST(Tfind, ViewCentresOnTheChosenTextAndTheScriptsTfindOpensNoDialog) {
    test::RunOptions options =
        Options({{1, "door", 10, 20}, {2, "door", 30, 40}, {3, "door", 55.5f, -7.25f}, {4, "wall", 1, 1}});
    // The list index counts from 0, so 2 picks the third match, id 3 at (55.5, -7.25). "wall" does
    // not match and takes no place in the list.
    test::RunResult r = test::Run(FindDialog("door", 1, false) + "set 2004 2\npress \"View\"", options);
    ExpectRan(r);
    const auto scripts = test::EventsOf(r, "script");
    ASSERT_EQ(scripts.size(), 1u);
    // View works through a script that moves the view and then starts TFIND again. The point is
    // written with five decimals, whatever number the header asks for.
    EXPECT_EQ(scripts[0].value("text", ""), "ZCEN 55.50000,-7.25000;TFIND;");
    const auto views = test::EventsOf(r, "view");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_FLOAT_EQ(views[0].value("x", 0.0f), 55.5f);
    EXPECT_FLOAT_EQ(views[0].value("y", 0.0f), -7.25f);
    // The find dialog and the results, once: the script's TFIND ended at once.
    EXPECT_EQ(test::EventsOf(r, "dialog").size(), 2u);
    // Unlike OK, View leaves the selection alone, so nothing is selected here even though three
    // texts were found.
    EXPECT_TRUE(SelectedIds().empty());

    // The next TFIND opens its dialogs again.
    test::RunResult again = test::Run(FindDialog("wall", 1, false) + "press OK", options);
    ExpectRan(again);
    EXPECT_EQ(Listed(again), (std::vector<std::string>{"wall"}));
}

TEST(Tfind, ViewWithNothingFoundKeepsTheResultsOpen) {
    // The OK after View is the point of this session: it needs a results dialog that is still
    // open. With an empty list there is no point to centre on, so no script may be issued.
    test::RunResult r =
        test::Run(FindDialog("nothing", 1, false) + "press \"View\"\npress OK", Options(Texts({"door"})));
    ExpectRan(r);
    EXPECT_TRUE(test::EventsOf(r, "script").empty());
    EXPECT_TRUE(SelectedIds().empty());
}

TEST(Tfind, OkReplacesTheSelectionByExactlyTheFoundTexts) {
    test::RunOptions options = Options(Texts({"door 1", "window", "door 2", "wall"}), true);
    // The first search selects texts 1 and 3 and the second finds only text 2. Expecting exactly
    // {2} shows that OK clears the old selection before it adds the new one.
    test::RunResult r = test::Run(FindDialog("door", 1, false) + "press OK\n" + FindDialog("window", 1, false) +
                                      "press OK",
                                  options);
    ExpectRan(r);
    EXPECT_EQ(SelectedIds(), (std::vector<uint32_t>{2}));

    // The rule holds for an empty result too: accepting a search that found nothing clears the
    // earlier selection of texts 1 and 3.
    test::RunResult none =
        test::Run(FindDialog("door", 1, false) + "press OK\n" + FindDialog("roof", 1, false) + "press OK", options);
    ExpectRan(none);
    EXPECT_TRUE(SelectedIds().empty());
}

// All 300 texts match and carry the ids 1 to 300. Checking the size together with the first and
// last selected id shows that the list stops after 256 and that the selection covers the same
// texts.
TEST(Tfind, ListsAtMostTheFirst256Matches) {
    std::vector<std::string> strings(300, "door");
    test::RunResult r = test::Run(FindDialog("door", 1, false) + "press OK", Options(Texts(strings)));
    ExpectRan(r);
    EXPECT_EQ(Listed(r).size(), 256u);
    const auto selected = SelectedIds();
    ASSERT_EQ(selected.size(), 256u);
    EXPECT_EQ(selected.front(), 1u);
    EXPECT_EQ(selected.back(), 256u);
}

TEST(Tfind, CancelledFindSearchesNothing) {
    test::RunResult r = test::Run("TFIND\nset 1000 \"door\"\npress Cancel", Options(Texts({"door"})));
    ExpectRan(r);
    EXPECT_TRUE(test::EventsOf(r, "list").empty());
    // The single dialog is the find dialog itself; cancelling it must not bring up the results.
    EXPECT_EQ(test::EventsOf(r, "dialog").size(), 1u);
}

TEST(Tfind, MatchCaseIsRememberedAndSharedWithReplace) {
    test::RunOptions options = Options(Texts({"Door", "door"}));
    // The second TFIND leaves "Match Case" as the first set it; TREPLACE's
    // "Ignore Case" shows the same setting, so its replacement respects case.
    test::RunResult r = test::Run(FindDialog("Door", 1, true) + "press OK\n" +
                                      "TFIND\nset 1000 \"Door\"\npress OK\npress OK\n"
                                      "TREPLACE\nselect all\nset 1009 \"Gate\"\nset \"Prompt\" off\npress \"Replace all\"",
                                  options);
    ExpectRan(r);
    // Each search lists "Door" once. Had the second one fallen back to ignoring case, "door" would
    // have been listed as well.
    EXPECT_EQ(Listed(r), (std::vector<std::string>{"Door", "Door"}));
    // The TREPLACE above never sets control 1000, so its pattern also comes from the preceding
    // TFIND. With case respected, only text 1 is rewritten.
    EXPECT_EQ(test::TextOfId(1), "Gate");
    EXPECT_EQ(test::TextOfId(2), "door");
}

// TREPLACE's dialog: pattern, replacement, mode and case; "Replace all".
std::string ReplaceDialog(const std::string& find, const std::string& replace, int mode, bool ignoreCase,
                          bool prompt = false, const char* button = "\"Replace all\"") {
    // "select all" answers the selection step that comes before the dialog. A button name with a
    // space must bring its own quotes, as the default does. The closing newline lets callers
    // append answers or further commands directly.
    return "TREPLACE\nselect all\nset 1000 " + Quoted(find) + "\nset 1009 " + Quoted(replace) + "\nset " +
           ModeRadio(mode) + " on\nset \"Ignore Case\" " + (ignoreCase ? "on" : "off") + "\nset \"Prompt\" " +
           (prompt ? "on" : "off") + "\npress " + button + "\n";
}

// An unknown id gives 0 instead of following a null pointer, so a lost entity shows up as a size
// mismatch.
uint32_t RecordSize(uint32_t id) {
    wb::Entity* e = wb::drawing().byId(id);
    return e ? e->size() : 0;
}

// Matches are taken left to right without overlap, and the scan goes on behind the inserted text:
// "aaaa" with "aa" to "a" gives "aa", not "a". An empty pattern matches before each character but
// not at the end, so "abc" becomes "-a-b-c".
TEST(Treplace, RewritesEveryOccurrenceOnceAndSizesTheRecordExactly) {
    struct Case {
        std::string find, replace;
        int mode;
        bool ignoreCase;
        std::string text, want;
    } cases[] = {
        {"ab", "x", 1, true, "abcab", "xcx"},
        {"ab", "abab", 1, true, "abcab", "ababcabab"},  // the replacement is not searched again
        {"a", "aa", 1, true, "a", "aa"},                // nor is the clone visited again
        {"aa", "a", 1, true, "aaaa", "aa"},
        {"", "-", 1, true, "abc", "-a-b-c"},
        {"12", "A", 2, true, "123", "A3"},
        {"12", "A", 2, true, "312", "312"},
        {"door", "Gate", 0, true, "DOOR", "Gate"},
        {"door", "Gate", 0, false, "DOOR", "DOOR"},
        {"ö", "o", 1, true, "Ööö", "ooo"},
        {"ab", "", 1, true, "xabyab", "xy"},
        {"AB", "c", 1, false, "abAB", "abc"},
    };
    for (const Case& c : cases) {
        test::RunResult r = test::Run(ReplaceDialog(c.find, c.replace, c.mode, c.ignoreCase), Options(Texts({c.text})));
        ExpectRan(r);
        const std::string got = test::TextOfId(1);
        EXPECT_EQ(got, c.want) << c.find << " -> " << c.replace << " in " << c.text;
        // Built records are exactly 61 + length; every substitution resizes by
        // the change in length, so the record still is.
        test::Run("", Options(Texts({c.want})));
        // The expected size comes from a text loaded with the final content, not from a formula.
        // For "abcab" to "xcx" the record must shrink from 61 + 5 = 66 to 61 + 3 = 64.
        const uint32_t wantSize = RecordSize(1);
        // The replacement is run once more because the reference drawing has taken the place of
        // the first result.
        test::Run(ReplaceDialog(c.find, c.replace, c.mode, c.ignoreCase), Options(Texts({c.text})));
        EXPECT_EQ(RecordSize(1), wantSize) << c.find << " -> " << c.replace << " in " << c.text;
    }
}

TEST(Treplace, ReplaceOneChangesOnlyTheFirstMatchingText) {
    // "wall" comes first so that the first matching text, id 2, is not simply the first text in
    // the drawing.
    test::RunOptions options = Options(Texts({"wall", "door 1", "door 2", "door 3"}));
    test::RunResult r = test::Run(ReplaceDialog("door", "gate", 1, true, false, "\"Replace one\""), options);
    ExpectRan(r);
    EXPECT_EQ(test::TextOfId(2), "gate 1");
    EXPECT_EQ(test::TextOfId(3), "door 2");
    EXPECT_EQ(test::TextOfId(4), "door 3");

    // Declining the first ends the run all the same.
    test::RunResult declined =
        test::Run(ReplaceDialog("door", "gate", 1, true, true, "\"Replace one\"") + "answer no", options);
    ExpectRan(declined);
    // One question, not three: after a "no" the command does not move on to the next match.
    EXPECT_EQ(test::EventsOf(declined, "question").size(), 1u);
    for (uint32_t id : {2u, 3u, 4u}) EXPECT_EQ(test::TextOfId(id).substr(0, 4), "door");
}

TEST(Treplace, PromptAsksForEachTextWithTheCrosshairShown) {
    test::RunOptions options = Options(Texts({"door 1", "door 2", "door 3", "door 4"}), true);
    test::Run("", options);
    const size_t before = test::Entities().size();
    // Three answers serve four matching texts. "no" skips the first, "yes" changes the second, and
    // "cancel" at the third ends the run, so the fourth is never asked about. The change already
    // accepted stays.
    test::RunResult r =
        test::Run(ReplaceDialog("door", "gate", 1, true, true) + "answer no\nanswer yes\nanswer cancel", options);
    ExpectRan(r);
    const auto questions = test::EventsOf(r, "question");
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[0].value("text", ""), "Replace this text?");
    EXPECT_EQ(test::TextOfId(1), "door 1");
    EXPECT_EQ(test::TextOfId(2), "gate 2");
    EXPECT_EQ(test::TextOfId(3), "door 3");
    EXPECT_EQ(test::TextOfId(4), "door 4");
    // The crosshair lines are gone again.
    EXPECT_EQ(test::Entities().size(), before);
}

TEST(Treplace, OneUndoRestoresEveryTextOfTheRun) {
    test::RunOptions options = Options(Texts({"door 1", "door 2", "wall", "door 3"}), true);
    test::Run("", options);
    const auto before = test::Snapshot();
    // The replacement is longer than the pattern and contains it, so all three records grow. A
    // single UNDO must still bring back the exact snapshot, which means the run forms one undo
    // step.
    test::RunResult r = test::Run(ReplaceDialog("door", "entrance door", 1, true) + "UNDO", options);
    ExpectRan(r);
    EXPECT_EQ(test::Snapshot(), before);
}

TEST(Treplace, NonTextsAndCancelsChangeNothing) {
    test::RunOptions options = Options(Texts({"door"}), true);
    test::Run("", options);
    const auto before = test::Snapshot();
    const size_t depth = wb::drawing().undoDepth();
    // The four sessions leave at different points: at the selection, in the dialog with everything
    // filled in, at the first text prompt and at the second. None may change the drawing or add an
    // undo step.
    for (const char* session : {"TREPLACE\nesc",
                                "TREPLACE\nselect all\nset 1000 \"door\"\nset 1009 \"x\"\npress Cancel",
                                "TREPLACEM\nselect all\nesc",
                                "TREPLACEM\nselect all\ntext \"door\"\nesc"}) {
        test::RunResult r = test::Run(session, options);
        ExpectRan(r);
        EXPECT_EQ(test::Snapshot(), before) << session;
        EXPECT_EQ(wb::drawing().undoDepth(), depth) << session;
    }
}

TEST(Treplacem, AlwaysPartModeIgnoringCaseAndLeavesThoseSettings) {
    test::RunOptions options = Options(Texts({"Ööö", "SMÅRE x", "door"}));
    // A replace dialog leaves whole-text mode with case respected and Prompt on.
    test::RunResult r = test::Run(ReplaceDialog("zzz", "y", 0, false, true) +
                                      "TREPLACEM\nselect all\ntext \"ö\"\ntext \"o\"\n"
                                      "TREPLACEM\nselect all\ntext \"mår\"\ntext \"mor\"\n" +
                                      "TFIND\nset 1000 \"DOO\"\npress OK\npress OK",
                                  options);
    ExpectRan(r);
    std::vector<std::string> prompts;
    for (const auto& e : test::EventsOf(r, "prompt")) prompts.push_back(e.value("text", ""));
    EXPECT_NE(std::find(prompts.begin(), prompts.end(), "Sök efter: "), prompts.end());
    EXPECT_NE(std::find(prompts.begin(), prompts.end(), "Ersätt med: "), prompts.end());
    // Prompt was left on by the dialog, so the absence of questions shows that TREPLACEM replaces
    // without asking.
    EXPECT_TRUE(test::EventsOf(r, "question").empty());
    EXPECT_EQ(test::TextOfId(1), "ooo");
    // Only the matched letters change: "MÅR" in "SMÅRE x" becomes "mor" as typed, while the S and
    // E around it keep their case.
    EXPECT_EQ(test::TextOfId(2), "SmorE x");
    // TFIND now searches parts, ignoring case.
    EXPECT_EQ(Listed(r), (std::vector<std::string>{"door"}));
}

TEST(Treplace, ReplaceAllSaysHowManyTextsItChanged) {
    const test::RunOptions options = Options(Texts({"door 1", "wall", "door 2", "door 3"}), true);
    // The number counts texts that really changed, not matches. Replacing "door" by "door" counts
    // 0, declined texts are left out, and a cancel still reports the changes accepted before it.
    // "Replace one" shows no status at all, hence its empty list.
    struct Case {
        std::string session;
        std::vector<std::string> status;  // what the status line showed
    } cases[] = {
        {ReplaceDialog("door", "gate", 1, true), {"3 texts replaced"}},
        {ReplaceDialog("wall", "gate", 1, true), {"1 text replaced"}},
        {ReplaceDialog("roof", "gate", 1, true), {"0 texts replaced"}},
        {ReplaceDialog("door", "door", 1, true), {"0 texts replaced"}},  // the same texts again
        {ReplaceDialog("door", "gate", 1, true, true) + "answer no\nanswer yes\nanswer cancel", {"1 text replaced"}},
        {ReplaceDialog("door", "gate", 1, true, true) + "answer no\nanswer no\nanswer no", {"0 texts replaced"}},
        {"TREPLACEM\nselect all\ntext \"door\"\ntext \"gate\"", {"3 texts replaced"}},
        {ReplaceDialog("door", "gate", 1, true, false, "\"Replace one\""), {}},
    };
    for (const Case& c : cases) {
        test::RunResult r = test::Run(c.session, options);
        ExpectRan(r);
        std::vector<std::string> status;
        for (const auto& e : test::EventsOf(r, "status")) status.push_back(e.value("text", ""));
        EXPECT_EQ(status, c.status) << c.session;
    }
}

TEST(Treplace, ARunThatChangedNothingLeavesNoUndoStepAndTheTextsSelected) {
    const test::RunOptions options = Options(Texts({"door 1", "wall", "door 2"}), true);
    // The sessions reach "nothing changed" by different ways: no match, every text declined,
    // cancel at the first question, a declined single replacement, and a match whose replacement
    // equals the text.
    for (const std::string& session : {ReplaceDialog("roof", "gate", 1, true),
                                       ReplaceDialog("door", "gate", 1, true, true) + "answer no\nanswer no",
                                       ReplaceDialog("door", "gate", 1, true, true) + "answer cancel",
                                       ReplaceDialog("door", "gate", 1, true, true, "\"Replace one\"") + "answer no",
                                       ReplaceDialog("DOOR", "door", 1, true),  // found, and given back as it was
                                       std::string("TREPLACEM\nselect all\ntext \"roof\"\ntext \"x\"")}) {
        test::Run("", options);
        const auto before = test::Snapshot();
        ExpectRan(test::Run(session, options));
        EXPECT_EQ(test::Snapshot(), before) << session;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << session;
        // "select all" also took the line, so 99 belongs to the expected selection. A run that
        // changed nothing must hand the selection back in full.
        EXPECT_EQ(SelectedIds(), (std::vector<uint32_t>{1, 2, 3, 99})) << session;
    }
}

// A group holding a text, an MPOLY with a text and a text that is not
// found, then a text of its own: TFIND lists them container first.
std::string NestedDrawing() {
    // The y values passed in fall from 30 to 0 and the ids rise, so the listing order below can
    // only come from the nesting and not from the position on the drawing.
    auto text = [](uint32_t id, const char* s, float y) {
        return nlohmann::json{{"kind", "text"}, {"id", id}, {"text", s}, {"x", 0}, {"y", y}};
    };
    nlohmann::json mpoly = {{"kind", "mpoly"}, {"id", 3}, {"members", nlohmann::json::array({text(4, "door c", 20)})}};
    // The group holds text 2, the MPOLY 3 with text 4 inside it, and text 5; text 6 stands on its
    // own. A search for "door" therefore meets 2, 4 and 6 in that order.
    nlohmann::json group = {{"kind", "group"},
                            {"id", 1},
                            {"members", nlohmann::json::array({text(2, "door b", 30), mpoly, text(5, "wall", 10)})}};
    return nlohmann::json{{"format", "scriva-drawing"},
                          {"version", 1},
                          {"entities", nlohmann::json::array({group, text(6, "door a", 0)})}}
        .dump();
}

TEST(Treplace, TheTextsTfindSelectedAreReplacedInsideContainersToo) {
    test::RunOptions options;
    options.drawingJson = NestedDrawing();
    const std::string found = FindDialog("door", 1, false) + "press OK\n";
    // "current" works on the selection that TFIND's OK left, which can hold members of containers;
    // "all" selects afresh. Case is not set here and stays ignored, as the preceding FindDialog
    // left it.
    auto replace = [](const char* select, const char* button, bool prompt) {
        return std::string("TREPLACE\nselect ") + select + "\nset 1000 \"door\"\nset 1009 \"gate\"\nset 1002 on\n" +
               "set \"Prompt\" " + (prompt ? "on" : "off") + "\npress " + button + "\n";
    };
    // With a prompt, the answers go to texts 2, 4 and 6 in turn, so "no, yes, yes" keeps "door b"
    // and changes the other two. With "select all" only text 6 changes, because the group is
    // selected as one entity.
    struct Case {
        std::string session;
        std::vector<std::string> want;  // texts 2, 4, 5, 6
    } cases[] = {
        {found + replace("current", "\"Replace all\"", false), {"gate b", "gate c", "wall", "gate a"}},
        {found + "TREPLACEM\nselect current\ntext \"door\"\ntext \"gate\"\n", {"gate b", "gate c", "wall", "gate a"}},
        // In the order TFIND listed them: the member of the group comes first.
        {found + replace("current", "\"Replace one\"", false), {"gate b", "door c", "wall", "door a"}},
        {found + replace("current", "\"Replace all\"", true) + "answer no\nanswer yes\nanswer yes\n",
         {"door b", "gate c", "wall", "gate a"}},
        // A selection made anew holds the group, not its members.
        {found + replace("all", "\"Replace all\"", false), {"door b", "door c", "wall", "gate a"}},
    };
    for (const Case& c : cases) {
        test::Run("", options);
        const auto before = test::Snapshot();
        test::RunResult r = test::Run(c.session, options);
        ExpectRan(r);
        EXPECT_EQ((std::vector<std::string>{test::TextOfId(2), test::TextOfId(4), test::TextOfId(5), test::TextOfId(6)}),
                  c.want)
            << c.session;
        // The replaced texts stay in their containers.
        EXPECT_EQ(wb::drawing().byId(4)->parent->owner->id, 3u) << c.session;
        // The session is run again with UNDO added, as the checks above needed the replaced state.
        // One step must restore texts at every nesting depth.
        ExpectRan(test::Run(c.session + "UNDO", options));
        EXPECT_EQ(test::Snapshot(), before) << c.session;
    }
}

}  // namespace
