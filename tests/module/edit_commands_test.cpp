// TED, TEDATTR, ATTREXPL and ATTRIB2TXT through sessions: a drawing of texts
// and attributes in, the edited, converted or removed records out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

using nlohmann::json;

// Wraps the bare entity array in the envelope of format name and version, so that each test spells
// out only its entities.
std::string DrawingOf(const json& entities) {
    return json{{"format", "scriva-drawing"}, {"version", 1}, {"entities", entities}}.dump();
}

// The options hold the drawing itself, so several runs given the same options each start from the
// same unedited entities. The undo checks rely on this when they repeat a session with UNDO added.
test::RunOptions Options(const json& entities) {
    test::RunOptions options;
    options.drawingJson = DrawingOf(entities);
    return options;
}

// Builds a loose text entity. The x is fixed at 5, and tests with several texts pass different y
// values to keep them apart.
json Text(uint32_t id, const std::string& text, float y = 0) {
    return {{"kind", "text"}, {"id", id}, {"text", text}, {"x", 5}, {"y", y}};
}

// Builds an attribute whose geometry, colour and layer are fixed, non-zero values, so a conversion
// that loses or mixes up a field shows. A null prompt or value leaves the key out of the JSON,
// which is not the same as passing "": AttrStr reports a missing string as "(none)" and an empty
// one as "".
json Attribute(uint32_t id, const std::string& tag, const char* prompt, const char* value, int flags = 0) {
    json a = {{"kind", "attribute"}, {"id", id}, {"tag", tag}, {"flags", flags}, {"x", 3},
              {"y", 4},          {"height", 2.5}, {"angle", 0.5}, {"justification", 4}, {"colour", 3},
              {"layer", 2}};
    if (prompt) a["prompt"] = prompt;
    if (value) a["value"] = value;
    return a;
}

// The members are taken by value and moved in, so nested calls can build containers inside
// containers.
json Container(const char* kind, uint32_t id, json members) {
    return {{"kind", kind}, {"id", id}, {"members", std::move(members)}};
}

// An insert (id 1) holding attributes 2, 3, ... with values "v1", "v2", ...
json InsertWith(int count) {
    json members = json::array();
    // Ids run one ahead of the numbers in the strings because the insert itself has id 1:
    // attribute 2 holds "v1", and with a count of 9 the last one is attribute 10 holding "v9".
    for (int i = 1; i <= count; ++i) {
        std::string n = std::to_string(i);
        members.push_back(Attribute(static_cast<uint32_t>(i + 1), "TAG" + n, ("Prompt " + n).c_str(),
                                    ("v" + n).c_str()));
    }
    return json::array({Container("insert", 1, members)});
}

// Adds quotes without escaping anything, so the string must not contain a quote itself. An empty
// string becomes "", which a session can still give as an answer.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Prints the error and the transcript when a session fails. A fatal assertion leaves only the
// function it stands in, so the calling test still runs on after a failure here.
void ExpectRan(const test::RunResult& r) { ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript; }

// Looks the entity up in the global drawing, so it answers for the state the latest test::Run left
// behind. Fetch it again after each run instead of keeping the pointer.
wb::Entity* Live(uint32_t id) { return wb::drawing().byId(id); }

// Gives 0 for an id that is not found, so a size comparison fails instead of dereferencing null.
uint32_t SizeOf(uint32_t id) {
    wb::Entity* e = Live(id);
    return e ? e->size() : 0;
}

// Returns null both for an id that is not found and for an entity that is no longer an attribute,
// for example after a conversion to text. The pointer looks straight into the entity's record.
const AttribRec* AttrOf(uint32_t id) {
    wb::Entity* e = Live(id);
    return e && e->type() == ENT_ATTRIB ? reinterpret_cast<const AttribRec*>(e->rec) : nullptr;
}

// An attribute string by the offset stored at `field`; "(none)" for offset 0.
std::string AttrStr(uint32_t id, size_t field) {
    const AttribRec* a = AttrOf(id);
    if (!a) return "(no attribute)";
    // The offset is copied out bytewise because `field` is a plain byte position in the record.
    // The stored offset counts from the start of the record, and the string there ends at its zero
    // byte.
    uint32_t off;
    std::memcpy(&off, reinterpret_cast<const uint8_t*>(a) + field, sizeof off);
    return off ? std::string(reinterpret_cast<const char*>(a) + off) : "(none)";
}
// These three are positions of the offset fields, not of the strings: AttrStr reads the offset
// found there and then follows it.
constexpr size_t TAG = offsetof(AttribRec, tagOffset);
constexpr size_t PROMPT = offsetof(AttribRec, promptOffset);
constexpr size_t VALUE = offsetof(AttribRec, valueOffset);
std::string ValueOf(uint32_t id) { return AttrStr(id, VALUE); }

// Collects the dialog events whose template matches, in event order, so the size of the result
// tells how many times that dialog was opened.
std::vector<json> Dialogs(const test::RunResult& r, const std::string& name) {
    std::vector<json> out;
    for (const json& e : test::EventsOf(r, "dialog"))
        if (e.value("template", "") == name) out.push_back(e);
    return out;
}

// Reads the count from the first "end" event of the command that carries screen data. A call that
// was not counted and a command without such an event both give 0, so an expected 0 would not tell
// the two apart.
int ScreenCount(const test::RunResult& r, const std::string& command, const std::string& call) {
    for (const json& e : test::EventsOf(r, "end"))
        if (e.value("command", "") == command && e.contains("screen")) return e["screen"].value(call, 0);
    return 0;
}

// ------------------------------------------------------------------ TED

TEST(Ted, EditsEachSelectedTextInTurnAndOneUndoRestoresThemAll) {
    const json entities = json::array({Text(1, "one"), {{"kind", "line"}, {"id", 2}, {"x1", 0}, {"y1", 0}, {"x2", 9}, {"y2", 9}},
                                       Text(3, "two", 10), Text(4, "three", 20)});
    const test::RunOptions options = Options(entities);
    // An empty session only loads the drawing. The snapshot taken after it is the baseline that
    // the undo at the end must reproduce byte for byte.
    test::Run("", options);
    const auto before = test::Snapshot();

    test::RunResult r = test::Run("TED\nselect all\nedit \"uno\"\nedit \"dos\"\nedit \"tres tres\"", options);
    ExpectRan(r);
    const auto dialogs = Dialogs(r, "text");
    ASSERT_EQ(dialogs.size(), 3u);  // the line is not offered
    for (const json& d : dialogs) EXPECT_EQ(d.value("options", 0), 0x11);
    EXPECT_EQ(test::TextOfId(1), "uno");
    EXPECT_EQ(test::TextOfId(3), "dos");
    EXPECT_EQ(test::TextOfId(4), "tres tres");
    // A text record takes 61 bytes plus its characters: "uno" gives 61 + 3 = 64 and "tres tres"
    // gives 61 + 9 = 70. The first replacement is as long as the old text, the last one longer, so
    // both a kept and a grown record are covered.
    EXPECT_EQ(SizeOf(1), 64u);
    EXPECT_EQ(SizeOf(4), 70u);
    // Each text was marked while its dialog was open; no crosshair is left.
    EXPECT_EQ(ScreenCount(r, "TED", "EMark"), 6);
    EXPECT_EQ(test::Entities().size(), 4u);
    // Three texts were edited, but the whole command counts as one undo step.
    EXPECT_EQ(wb::drawing().undoDepth(), 1u);

    // This run starts again from the original drawing, so the single UNDO has all three edits of
    // this session to take back.
    r = test::Run("TED\nselect all\nedit \"uno\"\nedit \"dos\"\nedit \"tres\"\nUNDO", options);
    ExpectRan(r);
    EXPECT_EQ(test::Snapshot(), before);
}

// Cancelling is checked in both forms a session can give it. The first text is accepted, the
// second cancelled and the third never reached, so one run covers an edit that is kept, one that
// is taken back and one that never starts.
TEST(Ted, ACancelRestoresThatTextAndEndsTheEditing) {
    const test::RunOptions options = Options(json::array({Text(1, "one"), Text(2, "two", 10), Text(3, "three", 20)}));
    for (const char* cancel : {"edit cancel", "esc"}) {
        test::Run("", options);
        const auto before = test::Snapshot();
        test::RunResult r = test::Run(std::string("TED\nselect all\nedit \"first\"\n") + cancel, options);
        ExpectRan(r);
        // Two dialogs for three selected texts: the cancel on the second one ends the command
        // before the third opens.
        EXPECT_EQ(Dialogs(r, "text").size(), 2u) << cancel;
        EXPECT_EQ(test::TextOfId(1), "first") << cancel;
        const auto after = test::Snapshot();
        ASSERT_EQ(after.size(), before.size()) << cancel;
        EXPECT_EQ(after[1], before[1]) << cancel;  // restored exactly
        EXPECT_EQ(after[2], before[2]) << cancel;  // never offered
        EXPECT_EQ(test::Entities().size(), 3u) << cancel;
    }
    // The accepted edit is part of the run's one undo step.
    test::Run("", options);
    const auto before = test::Snapshot();
    ExpectRan(test::Run("TED\nselect all\nedit \"first\"\nesc\nUNDO", options));
    EXPECT_EQ(test::Snapshot(), before);
}

// Each limit is tested at its last accepted length and one character beyond. For "short" the limit
// is 256, so 256 characters pass and 257 fail; for the 300-character text the limit is 300, so an
// existing long text can be replaced by one of equal length.
TEST(Ted, OffersTheLongerOfTheStringAnd256AndSizesTheRecordExactly) {
    const std::string long300(300, 'x');
    struct Case {
        std::string text;
        std::string edit;
        bool fits;
    } cases[] = {
        {"short", std::string(256, 'a'), true},
        {"short", std::string(257, 'a'), false},
        {long300, std::string(300, 'b'), true},
        {long300, std::string(301, 'b'), false},
        {long300, "y", true},
        {"hello", "", true},  // an emptied text stays a text
    };
    for (const Case& c : cases) {
        test::RunResult r = test::Run("TED\nselect all\nedit " + Quoted(c.edit), Options(json::array({Text(1, c.text)})));
        // A string that is too long makes the whole run fail rather than being cut, and the error
        // names the limit worked out from the text's old length.
        if (!c.fits) {
            EXPECT_NE(r.exitCode, 0) << c.text.size() << " " << c.edit.size();
            const size_t limit = c.text.size() > 256 ? c.text.size() : 256;
            EXPECT_NE(r.error.find("at most " + std::to_string(limit)), std::string::npos) << r.error;
            continue;
        }
        ExpectRan(r);
        EXPECT_EQ(test::TextOfId(1), c.edit);
        // The size follows the new string in both directions: replacing 300 characters by "y"
        // leaves 62 bytes, and the empty text still takes 61.
        EXPECT_EQ(SizeOf(1), 61 + c.edit.size());
        EXPECT_EQ(Live(1)->type(), ENT_TEXT);
    }
}

// Accepting a text as it is shown counts as no change. Only an answer that alters a string creates
// an undo step, and a later cancel does not remove the step of an earlier edit.
TEST(Ted, TextsLeftAsTheyWereStaySelectedAndARunThatChangedNothingLeavesNoUndoStep) {
    const test::RunOptions options = Options(json::array({Text(1, "one"), Text(2, "two", 10), Text(3, "three", 20)}));
    struct Case {
        const char* answers;
        std::vector<std::string> texts;
        size_t undoSteps;
    } cases[] = {
        {"edit cancel", {"one", "two", "three"}, 0},
        {"enter\nedit cancel", {"one", "two", "three"}, 0},    // accepted as shown, then cancelled
        {"enter\nenter\nenter", {"one", "two", "three"}, 0},  // every text accepted as shown
        {"edit \"uno\"\nedit cancel", {"uno", "two", "three"}, 1},
        {"enter\nedit \"dos\"\nenter", {"one", "dos", "three"}, 1},
    };
    for (const Case& c : cases) {
        test::Run("", options);
        const auto before = test::Snapshot();
        ExpectRan(test::Run(std::string("TED\nselect all\n") + c.answers, options));
        EXPECT_EQ((std::vector<std::string>{test::TextOfId(1), test::TextOfId(2), test::TextOfId(3)}), c.texts)
            << c.answers;
        // The selection flag must survive each way through the dialogs: accepted unchanged,
        // edited, cancelled or never offered.
        for (uint32_t id : {1u, 2u, 3u}) EXPECT_TRUE(Live(id)->selected) << c.answers << ": text " << id;
        EXPECT_EQ(wb::drawing().undoDepth(), c.undoSteps) << c.answers;
        // Without an undo step nothing could restore the drawing, so in these cases the records
        // themselves must be untouched.
        if (c.undoSteps == 0) {
            EXPECT_EQ(test::Snapshot(), before) << c.answers;
        }
    }
}

// TFIND's OK selects the texts it found, also those inside groups: TED offers
// every one of them, in TFIND's order, and edits them where they lie. A
// selection made anew holds the group, whose texts are not offered.
TEST(Ted, TheTextsTfindSelectedAreOfferedInsideContainersToo) {
    // Text 4 lies one level deep in the group and text 6 two levels deep, in an MPOLY inside that
    // group. The loose text 2 follows the group and does not contain "door", so the search passes
    // it over.
    const json group = Container("group", 3, json::array({Text(4, "door b", 10),
                                                          Container("mpoly", 5, json::array({Text(6, "door c", 20)}))}));
    const test::RunOptions options = Options(json::array({Text(1, "door a"), group, Text(2, "wall", 30)}));
    const std::string found = "TFIND\nset 1000 door\npress OK\npress OK\n";
    struct Case {
        std::string session;
        std::vector<std::string> offered;
        std::vector<std::string> texts;  // 1, 4, 6, 2
    } cases[] = {
        {found + "TED\nselect current\nedit A\nedit B\nedit C\n", {"door a", "door b", "door c"},
         {"A", "B", "C", "wall"}},
        {found + "TED\nselect current\nenter\nedit B\nedit cancel\n", {"door a", "door b", "door c"},
         {"door a", "B", "door c", "wall"}},
        {"TED\nselect all\nedit A\nedit W\n", {"door a", "wall"}, {"A", "door b", "door c", "W"}},
    };
    for (const Case& c : cases) {
        test::Run("", options);
        const auto before = test::Snapshot();
        test::RunResult r = test::Run(c.session, options);
        ExpectRan(r);
        // The transcript names the text each dialog opened on.
        std::vector<std::string> offered;
        const std::string opened = "[Dialog] Text \"";
        // Each search resumes one character after the last hit, and the name runs from the opening
        // quote to the next one. This works because no text in this drawing contains a quote.
        for (size_t at = r.transcript.find(opened); at != std::string::npos; at = r.transcript.find(opened, at + 1)) {
            const size_t from = at + opened.size();
            offered.push_back(r.transcript.substr(from, r.transcript.find('"', from) - from));
        }
        EXPECT_EQ(offered, c.offered) << c.session;
        EXPECT_EQ((std::vector<std::string>{test::TextOfId(1), test::TextOfId(4), test::TextOfId(6), test::TextOfId(2)}),
                  c.texts)
            << c.session;
        // An edited text must stay in the sub-list it came from: text 4 still belongs to group 3,
        // and text 6 to MPOLY 5.
        EXPECT_EQ(Live(4)->parent->owner->id, 3u) << c.session;
        EXPECT_EQ(Live(6)->parent->owner->id, 5u) << c.session;
        // Each session ends with a line break, so the appended UNDO is read as a statement of its
        // own.
        ExpectRan(test::Run(c.session + "UNDO", options));
        EXPECT_EQ(test::Snapshot(), before) << c.session;
    }
}

// A record of the text type that holds no whole text (too short for the
// text header, or a string without its end) is not offered, as the other
// commands pass it over: an OK on it would have rewritten it as a text.
TEST(Ted, ARecordHoldingNoWholeTextIsNotOffered) {
    // The first body is far too short to hold a text. The second ends in a long run of the digit 4
    // with no zero among them, so its string has no terminator. Only the third entity is a proper
    // text.
    const json entities = json::array({{{"kind", "other"}, {"id", 1}, {"type", 5}, {"body", std::string(20, '0')}},
                                       {{"kind", "other"}, {"id", 2}, {"type", 5},
                                        {"body", "0100" + std::string(60, '0') + std::string(80, '4')}},
                                       Text(3, "whole")});
    const test::RunOptions options = Options(entities);
    test::Run("", options);
    const auto before = test::Snapshot();
    // A single "enter" is enough because only the whole text opens a dialog. It accepts that text
    // unchanged, so neither the snapshot nor the undo depth may move.
    test::RunResult r = test::Run("TED\nselect all\nenter", options);
    ExpectRan(r);
    EXPECT_EQ(Dialogs(r, "text").size(), 1u);
    EXPECT_EQ(test::Snapshot(), before);
    EXPECT_EQ(wb::drawing().undoDepth(), 0u);
}

// The escape answers the selection prompt here, not a dialog, so the command ends before any text
// is offered.
TEST(Ted, CancelledSelectionChangesNothing) {
    test::RunResult r = test::Run("TED\nesc", Options(json::array({Text(1, "one")})));
    ExpectRan(r);
    EXPECT_TRUE(Dialogs(r, "text").empty());
    EXPECT_EQ(wb::drawing().undoDepth(), 0u);
}

// -------------------------------------------------------------- TEDATTR

// The control lines the dialog shows as it opens: "1096 label \"...\"" ...
std::vector<std::string> OpenedControls(const test::RunResult& r) {
    // Finds the first opening of the dialog in the transcript and takes the lines indented by two
    // spaces after it, without the indent. The first line that is not indented ends the list. Only
    // the first page as it opened is seen, not the pages turned to later. The tests that call this
    // run with Verbose.
    std::vector<std::string> out;
    size_t at = r.transcript.find("(IDD_DLGATTRIB)");
    if (at == std::string::npos) return out;
    at = r.transcript.find('\n', at);
    while (at != std::string::npos && r.transcript.compare(at + 1, 2, "  ") == 0) {
        size_t end = r.transcript.find('\n', at + 1);
        // `at` is the line break before the entry, so the text starts 3 further on, past the break
        // and the two spaces. For a last line without a break `end` is npos: substr then takes the
        // rest, and the loop stops.
        out.push_back(r.transcript.substr(at + 3, end - at - 3));
        at = end;
    }
    return out;
}

// Compares whole lines, so a control expected without "(disabled)" must really be enabled, and a
// bare "1104 label" must really have no text.
bool Shows(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

test::RunOptions Verbose(test::RunOptions options) {
    options.verbose = true;
    return options;
}

// Rows use consecutive label and edit ids: 1098 and 1099 for the second row, 1100 and 1101 for the
// third. The first row breaks the pattern with label 1096 and edit 1000. Four attributes fill rows
// one to four, so 1104 and 1105 belong to the first empty row.
TEST(TedAttr, ShowsTheAttributesOfAnInsertInSubListOrder) {
    json members = json::array({Attribute(2, "FIRST", "First prompt", "a"), Attribute(3, "SECOND", nullptr, "b"),
                                Attribute(4, "THIRD", "Third prompt", "c"), Attribute(5, "FOURTH", "", "d")});
    test::RunResult r =
        test::Run("TEDATTR\nselect all\nset 1099 \"bee\"\npress OK", Verbose(Options(json::array({Container("insert", 1, members)}))));
    ExpectRan(r);
    const auto lines = OpenedControls(r);
    EXPECT_TRUE(Shows(lines, "1096 label \"First prompt\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1000 edit \"a\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1098 label \"SECOND\"")) << r.transcript;  // no prompt: the tag name
    EXPECT_TRUE(Shows(lines, "1099 edit \"b\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1100 label \"Third prompt\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1101 edit \"c\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1102 label \"FOURTH\"")) << r.transcript;  // an empty prompt: the tag name
    EXPECT_TRUE(Shows(lines, "1103 edit \"d\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1104 label")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1105 edit \"\" (disabled)")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1112 button \"---->\" (disabled)")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1113 button \"<----\" (disabled)")) << r.transcript;
    EXPECT_EQ(ValueOf(2), "a");
    EXPECT_EQ(ValueOf(3), "bee");
    EXPECT_EQ(ValueOf(4), "c");
    EXPECT_EQ(ScreenCount(r, "TEDATTR", "EUndraw"), 1);  // the insert, once for its page
    // Three of the four values were confirmed as shown and one was changed, which together make
    // one undo step.
    EXPECT_EQ(wb::drawing().undoDepth(), 1u);
}

// Nine attributes make one full page and one with a single row. The control ids are reused on each
// page: 1000 is attribute 2 on the first page and, after 1112, attribute 10 on the second.
TEST(TedAttr, PagesEightAtATime) {
    const test::RunOptions options = Options(InsertWith(9));
    test::RunResult r = test::Run("TEDATTR\nselect all\npress 1112\nset 1000 \"nine\"\npress OK", Verbose(options));
    ExpectRan(r);
    const auto lines = OpenedControls(r);
    EXPECT_TRUE(Shows(lines, "1111 edit \"v8\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1112 button \"---->\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1113 button \"<----\" (disabled)")) << r.transcript;
    EXPECT_EQ(ValueOf(10), "nine");

    // On the last page: one row, "---->" and the empty rows disabled.
    struct Refused {
        const char* statement;
        const char* error;
    } refused[] = {
        {"press 1113", "button 1113 is disabled"},  // on the first page
        {"press 1112\npress 1112", "button 1112 is disabled"},
        {"press 1112\nset 1099 x", "control 1099 is disabled"},
    };
    // The expected errors show that a disabled control refuses the session's statement and fails
    // the run, instead of being ignored.
    for (const Refused& c : refused) {
        r = test::Run(std::string("TEDATTR\nselect all\n") + c.statement + "\npress OK", options);
        EXPECT_NE(r.exitCode, 0) << c.statement;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.statement << ": " << r.error;
    }
    // Back to the first page: its rows are filled again.
    ExpectRan(test::Run("TEDATTR\nselect all\npress 1112\npress 1113\nset 1111 \"eight\"\npress OK", options));
    // 1111 is the edit field of the eighth row, which on the first page belongs to attribute 9.
    EXPECT_EQ(ValueOf(9), "eight");
}

// Turning the page stores what was typed on it, while Cancel drops only the input of the page on
// display. So "changed" stays in attribute 2, and "lost" never reaches attribute 10.
TEST(TedAttr, APageLeftIsStoredAndSurvivesACancelLater) {
    const test::RunOptions options = Options(InsertWith(9));
    test::Run("", options);
    const auto before = test::Snapshot();
    test::RunResult r =
        test::Run("TEDATTR\nselect all\nset 1000 \"changed\"\npress 1112\nset 1000 \"lost\"\npress Cancel", options);
    ExpectRan(r);
    EXPECT_EQ(ValueOf(2), "changed");
    EXPECT_EQ(ValueOf(10), "v9");
    EXPECT_EQ(wb::drawing().undoDepth(), 1u);

    // The page stored before the Cancel is an ordinary undoable change, so one UNDO brings back
    // the original records.
    r = test::Run("TEDATTR\nselect all\nset 1000 \"changed\"\npress 1112\npress Cancel\nUNDO", options);
    ExpectRan(r);
    EXPECT_EQ(test::Snapshot(), before);
}

// Strings stored value first, so the tag and the prompt lie behind it.
json ValueFirstAttribute(uint32_t id) {
    // "VAL\0TAG\0PR\0" over the 11 bytes the fields lay out as "TAG\0PR\0VAL\0".
    json a = Attribute(id, "TAG", "PR", "VAL");
    // Each pair is a position in the record and the hex bytes written there. The strings start at
    // 0x4a; "VAL" with its zero byte takes 4 bytes, so the tag starts at 0x4e and the prompt at
    // 0x52. The offsets written at 0x1e must agree with that layout, so change both together.
    a["raw"] = json::array({json::array({0x1e, "4e000000" "52000000" "4a000000"}),
                            json::array({0x4a, "56414c00" "54414700" "505200"})});
    return a;
}

TEST(TedAttr, AValueGrowsOrShrinksTheRecordAndTheStringsBehindItAreStillFound) {
    struct Case {
        const char* value;
    } cases[] = {{"A much longer value"}, {"V"}, {""}, {"VAL"}};
    // The cases cover a longer, a shorter, an empty and an unchanged value. Because the tag and
    // the prompt lie behind the value, their offsets must move by the same amount as the record
    // size.
    for (const Case& c : cases) {
        const test::RunOptions options = Options(json::array({Container("insert", 1, json::array({ValueFirstAttribute(2)}))}));
        test::Run("", options);
        const uint32_t size = SizeOf(2);
        ASSERT_EQ(ValueOf(2), "VAL");
        ASSERT_EQ(AttrStr(2, TAG), "TAG");
        ExpectRan(test::Run(std::string("TEDATTR\nselect all\nset 1000 ") + Quoted(c.value) + "\npress OK", options));
        EXPECT_EQ(ValueOf(2), c.value);
        // Only the difference from the 3 characters of "VAL" counts: "A much longer value" has 19
        // and adds 16 bytes, while "V" removes 2.
        EXPECT_EQ(SizeOf(2), size + std::strlen(c.value) - 3) << c.value;
        EXPECT_EQ(AttrStr(2, TAG), "TAG") << c.value;
        EXPECT_EQ(AttrStr(2, PROMPT), "PR") << c.value;
        // For the empty value this also shows that the value offset stays set: AttrStr would give
        // "(none)" if it had become 0.
        EXPECT_EQ(AttrStr(2, VALUE), c.value) << c.value;
    }
    // Stored in the usual order: nothing lies behind the value.
    const test::RunOptions options = Options(json::array({Attribute(1, "TAG", "PR", "VAL")}));
    ExpectRan(test::Run("TEDATTR\nselect all\nset 1000 \"value\"\npress OK", options));
    EXPECT_EQ(ValueOf(1), "value");
    EXPECT_EQ(AttrStr(1, TAG), "TAG");
    EXPECT_EQ(AttrStr(1, PROMPT), "PR");
    // The strings start at 0x4a and each takes its length plus a zero byte: 4 for "TAG", 3 for
    // "PR" and 6 for "value".
    EXPECT_EQ(SizeOf(1), 0x4au + 4 + 3 + 6);
}

// The edit field shows only the first 63 of the 80 characters. Writing back an untouched field
// would cut 17 characters off the value, so a row may be stored only if its text was changed. In
// the same way, an untouched empty field must not give a value to an attribute that has none.
TEST(TedAttr, LongValuesAreKeptUnlessEditedAndAMissingValueTakesWhatIsTyped) {
    const std::string long80 = std::string(70, 'L') + "0123456789";
    const json entities = json::array({Container(
        "insert", 1, json::array({Attribute(2, "LONG", nullptr, long80.c_str()), Attribute(3, "NONE", "Prompt", nullptr),
                                  Attribute(4, "ALSO", nullptr, long80.c_str())}))});
    const test::RunOptions options = Options(entities);
    test::Run("", options);
    const auto before = test::Snapshot();
    const uint32_t noneSize = SizeOf(3);

    test::RunResult r = test::Run("TEDATTR\nselect all\npress OK", Verbose(options));
    ExpectRan(r);
    const auto lines = OpenedControls(r);
    EXPECT_TRUE(Shows(lines, "1000 edit " + Quoted(long80.substr(0, 63)))) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1099 edit \"\"")) << r.transcript;  // enabled: a value may be typed
    EXPECT_EQ(test::Snapshot(), before);  // nothing cut, nothing given a value

    r = test::Run("TEDATTR\nselect all\nset 1000 \"short\"\nset 1099 \"typed\"\npress OK", options);
    ExpectRan(r);
    EXPECT_EQ(ValueOf(2), "short");
    // Attribute 4 stood on the same page as the two edited rows and was shown cut, yet it keeps
    // its full value because nobody typed in it.
    EXPECT_EQ(ValueOf(4), long80);
    // The attribute without a value takes the typed one behind its strings,
    // which stay where they were.
    EXPECT_EQ(ValueOf(3), "typed");
    // The record grows by the 5 characters of "typed" and their zero byte.
    EXPECT_EQ(SizeOf(3), noneSize + 6);
    EXPECT_EQ(AttrStr(3, TAG), "NONE");
    EXPECT_EQ(AttrStr(3, PROMPT), "Prompt");
    // Shown in the next run, and ATTREXPL now turns it into a text.
    r = test::Run("TEDATTR\nselect all\nset 1099 \"typed\"\npress OK\nTEDATTR\nselect all\npress OK", Verbose(options));
    ExpectRan(r);
    EXPECT_NE(r.transcript.find("1099 edit \"typed\""), std::string::npos) << r.transcript;
    ExpectRan(test::Run("TEDATTR\nselect all\nset 1000 v\npress OK\nATTREXPL\nselect all",
                        Options(json::array({Attribute(1, "NONE", nullptr, nullptr)}))));
    EXPECT_EQ(test::TextOfId(1), "v");
    // One undo takes the value away again.
    r = test::Run("TEDATTR\nselect all\nset 1099 \"typed\"\npress OK\nUNDO", options);
    // The undo must bring back an attribute with no value at all, not one with an empty value.
    // Comparing the snapshots tells these apart.
    ExpectRan(r);
    EXPECT_EQ(test::Snapshot(), before);
}

TEST(TedAttr, AtMost99AttributesAreOffered) {
    // Attributes 2..101 in one insert: the 100th (id 101) is never shown.
    const test::RunOptions options = Options(InsertWith(100));
    std::string pages;
    // Twelve page turns skip 12 * 8 = 96 attributes, so the last page holds the 97th to the 99th.
    // Its third row, edit 1101, is the 99th attribute with id 100, and the fourth row, 1103, is
    // empty and disabled although the insert has one more attribute.
    for (int i = 0; i < 12; ++i) pages += "press 1112\n";
    test::RunResult r = test::Run("TEDATTR\nselect all\n" + pages + "set 1101 \"last\"\npress OK", options);
    ExpectRan(r);
    EXPECT_EQ(ValueOf(100), "last");  // the 99th
    r = test::Run("TEDATTR\nselect all\n" + pages + "set 1103 x\npress OK", options);
    EXPECT_NE(r.error.find("control 1103 is disabled"), std::string::npos) << r.error;
}

// The order on the page follows the nesting: the group's own attribute, then the one in the insert
// inside the group, then the loose attribute after the group. The text takes no row, so the fourth
// row stays disabled.
TEST(TedAttr, CollectsFromNestedContainersMembersFirst) {
    // A group holding an insert holding one attribute, next to a loose
    // attribute and a text: the attributes come in collection order.
    const json entities = json::array(
        {Container("group", 1,
                   json::array({Attribute(2, "G1", nullptr, "g1"),
                                Container("insert", 3, json::array({Attribute(4, "I1", nullptr, "i1")}))})),
         Attribute(5, "LOOSE", nullptr, "loose"), Text(6, "text")});
    test::RunResult r = test::Run("TEDATTR\nselect all\npress OK", Verbose(Options(entities)));
    ExpectRan(r);
    const auto lines = OpenedControls(r);
    EXPECT_TRUE(Shows(lines, "1000 edit \"g1\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1099 edit \"i1\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1101 edit \"loose\"")) << r.transcript;
    EXPECT_TRUE(Shows(lines, "1103 edit \"\" (disabled)")) << r.transcript;
    EXPECT_FALSE(Live(6)->selected);  // what is no attribute is unselected
    EXPECT_TRUE(Live(5)->selected);
}

// A selection without attributes and a cancelled selection both end the command before the dialog
// opens, and neither leaves an undo step.
TEST(TedAttr, NoAttributeOrNoSelectionEndsWithoutChange) {
    for (const char* session : {"TEDATTR\nselect all", "TEDATTR\nesc"}) {
        test::RunResult r = test::Run(session, Options(json::array({Text(1, "text")})));
        ExpectRan(r);
        EXPECT_TRUE(Dialogs(r, "IDD_DLGATTRIB").empty()) << session;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << session;
    }
}

// ------------------------------------------------- ATTREXPL, ATTRIB2TXT

struct Converted {
    std::string text;
    uint32_t size;
};

// The live texts of the drawing, sub-lists included, in order.
std::vector<Converted> TextsIn(wb::List* list = nullptr) {
    std::vector<Converted> out;
    for (wb::Entity* e : test::Entities(list)) {
        if (e->type() == ENT_TEXT) out.push_back({TextOf(e->rec), e->size()});
        if (e->sub) {
            auto inner = TextsIn(e->sub.get());
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// Counts attributes at every depth, so one that a command passed over inside a container still
// shows up in the result.
int AttributesIn(wb::List* list = nullptr) {
    int n = 0;
    for (wb::Entity* e : test::Entities(list)) {
        if (e->type() == ENT_ATTRIB) ++n;
        if (e->sub) n += AttributesIn(e->sub.get());
    }
    return n;
}

TEST(AttrExpl, TurnsASelectedAttributeIntoAnExactTextAtItsPlace) {
    const test::RunOptions options = Options(json::array({Attribute(1, "NUM", "Number", "A12")}));
    test::Run("", options);
    // A copy of the attribute's bytes is kept here, because the next run replaces the drawing and
    // the same id then holds a text.
    const std::vector<uint8_t> attribute = test::Snapshot().at(0);
    ExpectRan(test::Run("ATTREXPL\nselect all", options));
    wb::Entity* e = Live(1);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->type(), ENT_TEXT);
    EXPECT_STREQ(TextOf(e->rec), "A12");
    EXPECT_EQ(e->size(), 64u);
    // The attribute's header (colour 3, layer 2, ...) and its text body
    // (point 3,4, height 2.5, angle 0.5, justification 4) carry over.
    EXPECT_TRUE(std::equal(e->rec + 5, e->rec + 0x1c, attribute.begin() + 5));
    // The 32 bytes of text body sit at 0x1c in a text but at 0x2a in an attribute, where they end
    // at 0x4a, just before the strings.
    EXPECT_TRUE(std::equal(e->rec + 0x1c, e->rec + 0x3c, attribute.begin() + 0x2a));
    float x, y;
    // These read the point from its place in the text record and compare it with the x and y that
    // Attribute always writes, which checks the result without relying on the copied attribute.
    std::memcpy(&x, e->rec + 0x1e, 4);
    std::memcpy(&y, e->rec + 0x22, 4);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 4.0f);
}

// Each row gives the outcome of both commands on the same entities. ATTREXPL converts only
// attributes selected directly, ignores the flags and removes one that has no value. ATTRIB2TXT
// also goes into groups and MPOLYs but not into inserts, makes an empty text of a missing value,
// leaves flag 0x02 attributes alone and uses the tag instead of the value for flag 0x04.
TEST(AttrExpl, ConvertsOrRemovesAttributesAsEachCommandSays) {
    struct Case {
        const char* what;
        json entities;
        std::vector<std::string> explTexts;  // after ATTREXPL
        int explAttributes;
        std::vector<std::string> toTextTexts;  // after ATTRIB2TXT
        int toTextAttributes;
    } cases[] = {
        {"no value", json::array({Attribute(1, "T", "P", nullptr)}), {}, 0, {""}, 0},
        {"flag 0x02", json::array({Attribute(1, "T", "P", "v", 0x02)}), {"v"}, 0, {}, 1},
        {"flag 0x04", json::array({Attribute(1, "TAGNAME", "P", "v", 0x04)}), {"v"}, 0, {"TAGNAME"}, 0},
        {"flag 0x04, empty tag", json::array({Attribute(1, "", "P", "v", 0x04)}), {"v"}, 0, {""}, 0},
        {"group", json::array({Container("group", 1, json::array({Attribute(2, "A", nullptr, "a"),
                                                                  Attribute(3, "B", nullptr, "b")}))}),
         {}, 2, {"a", "b"}, 0},
        {"MPOLY in a group",
         json::array({Container("group", 1, json::array({Container("mpoly", 2, json::array({Attribute(3, "A", nullptr, "deep")}))}))}),
         {}, 1, {"deep"}, 0},
        {"insert", json::array({Container("insert", 1, json::array({Attribute(2, "A", nullptr, "a")}))}), {}, 1, {}, 1},
        {"text", json::array({Text(1, "plain")}), {"plain"}, 0, {"plain"}, 0},
    };
    for (const Case& c : cases) {
        // Both commands run on a freshly loaded drawing, so the result of one cannot affect the
        // other.
        for (const char* command : {"ATTREXPL", "ATTRIB2TXT"}) {
            const bool expl = std::strcmp(command, "ATTREXPL") == 0;
            const test::RunOptions options = Options(c.entities);
            test::Run("", options);
            const auto before = test::Snapshot();
            ExpectRan(test::Run(std::string(command) + "\nselect all", options));
            std::vector<std::string> texts;
            for (const Converted& t : TextsIn()) texts.push_back(t.text);
            // The list of texts and the count of attributes are needed together: an attribute that
            // was removed and one that was left alone both give no text, and only the count tells
            // them apart.
            EXPECT_EQ(texts, expl ? c.explTexts : c.toTextTexts) << c.what << ", " << command;
            EXPECT_EQ(AttributesIn(), expl ? c.explAttributes : c.toTextAttributes) << c.what << ", " << command;
            // One undo brings every attribute back.
            ExpectRan(test::Run(std::string(command) + "\nselect all\nUNDO", options));
            EXPECT_EQ(test::Snapshot(), before) << c.what << ", " << command;
        }
    }
}

// Unlike ATTREXPL, which leaves a record of exactly 61 bytes plus the string, ATTRIB2TXT keeps the
// size the attribute had, with or without a value. The size of such a text therefore says nothing
// about the length of its string.
TEST(AttrExpl, Attrib2TxtKeepsTheAttributesRecordSize) {
    const json entities = json::array({Attribute(1, "TAG", "Prompt", "value"), Attribute(2, "TAG", "Prompt", nullptr)});
    const test::RunOptions options = Options(entities);
    test::Run("", options);
    const uint32_t withValue = SizeOf(1), without = SizeOf(2);
    ExpectRan(test::Run("ATTRIB2TXT\nselect all", options));
    EXPECT_EQ(test::TextOfId(1), "value");
    EXPECT_EQ(SizeOf(1), withValue);
    EXPECT_EQ(test::TextOfId(2), "");
    EXPECT_EQ(SizeOf(2), without);
}

// The attribute has a value and no flags, so either command would convert it if the escape did not
// end the selection first.
TEST(AttrExpl, CancelledSelectionChangesNothing) {
    for (const char* command : {"ATTREXPL", "ATTRIB2TXT"}) {
        ExpectRan(test::Run(std::string(command) + "\nesc", Options(json::array({Attribute(1, "T", nullptr, "v")}))));
        EXPECT_EQ(AttributesIn(), 1) << command;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << command;
    }
}

}  // namespace
