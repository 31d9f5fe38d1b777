// Interactive text placement through sessions: TEX, TEXM, TEXML, NUMBER,
// TEXEDIT and TEXCOPY with the keys, the drag modes and typed numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/harness.h"
#include "module/host/records.h"
#include "platform/ui.h"

namespace {

// A drawing whose current text settings give height 2 and line spacing 150,
// holding 'Room 12' as entity 1.
const char* const RoomDrawing =
    R"({"format":"scriva-drawing","version":1,"header":{"height":2,"spacing":150},)"
    R"("entities":[{"kind":"text","id":1,"text":"Room 12","x":5,"y":5,"height":2.5,)"
    R"("angle":0.5,"justification":7,"style":32}]})";
// Has the same current settings as RoomDrawing, so a line step is 2 * 150 / 100 = 3 units here
// too.
const char* const EmptyDrawing =
    R"({"format":"scriva-drawing","version":1,"header":{"height":2,"spacing":150},"entities":[]})";

// Holds copies of the record's fields, so a test can keep one and compare it after a later Play
// has loaded the drawing again.
struct Placed {
    std::string text;
    float x, y;
    float height;
    float angle;
    int justification;
    unsigned style;
    uint32_t size;
};

// Lists the texts in the order the entity list gives them. The tests index the result by insertion
// order and take back() as the newest text, so this must not sort.
std::vector<Placed> Texts() {
    std::vector<Placed> out;
    for (wb::Entity* e : test::Entities()) {
        if (e->type() != ENT_TEXT) continue;
        const auto* t = reinterpret_cast<const TextRec*>(e->rec);
        out.push_back({TextOf(e->rec), t->body.x, t->body.y, t->body.height, t->body.angle,
                       t->body.justification, t->body.style, t->hdr.size});
    }
    return out;
}

std::vector<std::string> Strings() {
    std::vector<std::string> out;
    for (const Placed& p : Texts()) out.push_back(p.text);
    return out;
}

// Runs a session on the given drawing and leaves the result in wb::drawing(), where Texts, Strings
// and Snapshot read it. Calls do not build on each other: the drawing is given anew, so a test
// that wants to check UNDO replays the whole session with UNDO appended. An empty session just
// loads the drawing for a baseline. A failed run is reported with its transcript, but the test
// goes on.
test::RunResult Play(const std::string& session, const char* drawing = EmptyDrawing,
                     uint32_t hostVersion = 603) {
    test::RunOptions options;
    options.drawingJson = drawing;
    options.hostVersion = hostVersion;
    test::RunResult r = test::Run(session, options);
    EXPECT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    return r;
}

float Degrees(float radians) { return radians * 180 / 3.14159265f; }

TEST(Tex, PlacesTheSameTextAtEveryClickAndEscapeKeepsThem) {
    Play("TEX; edit \"Room 12\"; point 10,20; point 30,40; point 50,60; esc");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    for (const Placed& p : texts) {
        EXPECT_EQ(p.text, "Room 12");
        // A text record is 61 bytes plus its characters, and 'Room 12' has 7.
        EXPECT_EQ(p.size, 61u + 7);
    }
    EXPECT_FLOAT_EQ(texts[1].x, 30);
    EXPECT_FLOAT_EQ(texts[1].y, 40);
}

// Three insertions share one undo step, so a single UNDO has to leave no text at all.
TEST(Tex, OneUndoRemovesTheWholeRun) {
    Play("TEX; edit \"A\"; point 0,0; point 1,1; point 2,2; esc; UNDO");
    EXPECT_TRUE(Texts().empty());
}

// Up and down step the first number of the text, right and left the last one. 'A1 B7' tells them
// apart: up twice gives 'A3 B7', right once gives 'A1 B8'. With a single number, as in 'Room 12',
// both pairs act on the same digits.
TEST(Tex, ArrowKeysStepTheNumbersOfTheText) {
    struct Case {
        const char* text;
        const char* keys;
        const char* placed;
    } cases[] = {
        {"Room 12", "key up", "Room 13"},
        {"Room 12", "key down", "Room 11"},
        {"Room 12", "key right", "Room 13"},
        {"A1 B7", "key right", "A1 B8"},
        {"A1 B7", "key left", "A1 B6"},
        {"A1 B7", "key up; key up", "A3 B7"},
        {"A9", "key up", "A10"},
        {"Hall", "key up", "Hall"},
        {"Room 12", "key up x3", "Room 15"},  // a press and two auto-repeats
        {"Room 12", "key up; release up", "Room 13"},
        // On the digits as written, of any length, signs and decimals included.
        {"NR 20240517001", "key up", "NR 20240517002"},
        {"X 2147483647", "key up", "X 2147483648"},
        {"EL -0.5", "key up", "EL 0.5"},
        {"EL 0.5", "key down", "EL -0.5"},
        {"+1", "key down; key down", "-1"},
        {"+3.20", "key down x2", "+1.20"},
        {"Rm - 5", "key up", "Rm - 6"},
        {"L 1.5", "key right", "L 1.6"},  // the last field is the digits after the point
    };
    for (const Case& c : cases) {
        Play(std::string("TEX; edit \"") + c.text + "\"; " + c.keys + "; point 1,1; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.text << " " << c.keys;
        EXPECT_EQ(texts[0].text, c.placed) << c.text << " " << c.keys;
        // The record has to be resized with the text: 'A9' takes 63 bytes, and after the step to
        // 'A10' it takes 64.
        EXPECT_EQ(texts[0].size, 61 + std::string(c.placed).size()) << c.text << " " << c.keys;
    }
}

// The step changes the text being placed from then on, but a click does not step it again, so
// 'Room 13' appears twice. Stepping after a click is what NUMBER does.
TEST(Tex, UpThenClickPlacesTheNextNumberAndKeepsIt) {
    Play("TEX; edit \"Room 12\"; point 0,0; key up; point 10,0; point 20,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"Room 12", "Room 13", "Room 13"}));
}

// The first Enter accepts the default 1, and the clicks place 1, 2 and 3. The value reached but
// not placed, 4, has to survive the Escape and become the default of the second command.
TEST(NumberCommand, StepsAfterEveryClickAndProposesTheNextNumber) {
    auto r = Play("NUMBER; enter; point 0,0; point 10,0; point 20,0; esc; NUMBER; enter; point 30,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_NE(r.transcript.find("Number [4]: "), std::string::npos) << r.transcript;
}

// The number in 'A-01' is read as -1, so a step up gives 0 and both the sign and the padding zero
// go. A hyphen followed by a space is different, as 'Rm - 5' shows in the arrow key cases.
TEST(NumberCommand, AHyphenBeforeTheDigitsIsAMinusSign) {
    Play("NUMBER; text \"A-01\"; point 0,0; point 10,0; point 20,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"A-01", "A0", "A1"}));
}

// There is nothing to step, yet the text is still kept as the default: the second NUMBER places
// 'Hall' again on a bare Enter.
TEST(NumberCommand, ATextWithoutDigitsIsPlacedUnchanged) {
    Play("NUMBER; text \"Hall\"; point 0,0; point 10,0; esc; NUMBER; enter; point 20,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"Hall", "Hall", "Hall"}));
}

// Looks for an exact match among the status events. An event without a text counts as empty, so it
// does not throw.
bool StatusShown(const test::RunResult& r, const std::string& text) {
    for (const auto& e : test::EventsOf(r, "status"))
        if (e.value("text", "") == text) return true;
    return false;
}

TEST(NumberCommand, ALabelWhoseNextNumberCannotBeTheDefaultSaysSo) {
    // 255 characters would step to 256, one more than the 256-byte default holds.
    const std::string label = std::string(253, 'A') + "99";
    auto r = Play("NUMBER; text \"" + label + "\"; point 0,0; move 5,5; point 10,0; esc; NUMBER; enter; point 20,0; esc");
    // The label stays as it is for the second click and also as the default of the next command:
    // 253 letters and '99' make 255 characters, and '100' would make 256.
    EXPECT_EQ(Strings(), (std::vector<std::string>{label, label, label}));
    EXPECT_TRUE(StatusShown(r, "Next number not kept: the label would be longer than 255 characters")) << r.transcript;
    // The message stays while the text is moved (only a readout is cleared),
    // until the next click.
    std::vector<std::string> seen;
    // Statuses and inputs go into one list in event order, because the check is about what comes
    // between the message and the next click.
    for (const auto& e : r.events)
        if (e.value("event", "") == "status" || e.value("event", "") == "input") seen.push_back(e.value("text", ""));
    auto shown = std::find(seen.begin(), seen.end(), "Next number not kept: the label would be longer than 255 characters");
    // Must stop the test on failure, since the next line dereferences the entry after the one
    // found.
    ASSERT_NE(shown, seen.end());
    // If the move to 5,5 had cleared or replaced the message, that status would stand here instead
    // of the click's input.
    EXPECT_EQ(*(shown + 1), "10,0") << r.transcript;
}

// In the later commands the first Enter accepts the proposed label and the second places it below
// the previous text. The y values run 20, 17, 14, 11, and the last prompt proposes 'Room 5', which
// shows that a label placed by Enter also steps the default.
TEST(NumberCommand, EnterPlacesTheNextLabelOneLineBelowAndKeepsTheOneAfter) {
    // Height 2, spacing 150: one line is 3 units.
    auto r = Play("NUMBER; text \"Room 1\"; point 10,20; point 10,17; esc; "
                  "NUMBER; enter; enter; NUMBER; enter; enter; NUMBER; esc");
    auto texts = Texts();
    ASSERT_EQ(Strings(), (std::vector<std::string>{"Room 1", "Room 2", "Room 3", "Room 4"}));
    EXPECT_FLOAT_EQ(texts[2].x, 10);
    EXPECT_FLOAT_EQ(texts[2].y, 14);
    EXPECT_FLOAT_EQ(texts[3].y, 11);
    EXPECT_NE(r.transcript.find("Number [Room 5]: "), std::string::npos) << r.transcript;
}

// The arrow key comes before the first click, so the step must already apply to the text just
// typed.
TEST(Texm, TakesTheTextFromTheCommandLine) {
    Play("TEXM; text \"Door 3\"; key up; point 0,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"Door 4"}));
}

// An empty answer places no empty text: TEXM ends as TEX does with an empty
// dialog, NUMBER takes its default as Enter does and keeps the series.
TEST(Texm, AnEmptyAnswerPlacesNoEmptyText) {
    struct Case {
        const char* session;
        std::vector<std::string> texts;
    } cases[] = {
        {"TEXM; text \"\"", {}},
        {"NUMBER; text \"Room 7\"; point 0,0; esc; NUMBER; text \"\"; point 0,5; esc; NUMBER; enter; point 0,9; esc",
         {"Room 7", "Room 8", "Room 9"}},
    };
    for (const Case& c : cases) {
        // In the NUMBER session the empty answer takes 'Room 8', and the bare Enter after it must
        // find 'Room 9'. An empty answer stored as the default would break the series at that
        // point.
        Play(c.session);
        EXPECT_EQ(Strings(), c.texts) << c.session;
    }
}

TEST(Texm, AStepThatWouldOutgrowThePlacementRecordLeavesTheText) {
    // The record holds 260 text bytes: 258 characters may grow to 259, 259 may not grow.
    for (size_t length : {258u, 259u}) {
        // Ends in 99 so that one step adds a digit and makes the text a character longer.
        const std::string label = std::string(length - 2, 'A') + "99";
        Play("TEXM; text \"" + label + "\"; key up; point 0,0; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << length;
        // At 258 characters, 256 letters and '99' become 256 letters and '100'. At 259 the key has
        // no effect and the label is placed with its 99.
        EXPECT_EQ(texts[0].text, length == 258 ? std::string(256, 'A') + "100" : label);
        EXPECT_EQ(texts[0].size, 61 + texts[0].text.size());
    }
}

TEST(Tex, EnterAtTheFirstPromptPlacesOneLineBelowThePriorText) {
    // Height 2, spacing 150: a line step of 3; two lines go two steps down,
    // and the next Enter goes on from there.
    Play("TEX; edit \"A\"; point 10,20; esc; "
         "TEX; edit \"Line 1\\nLine 2\" multiline; enter; "
         "TEX; edit \"B\"; enter");
    // The y values are 20 for 'A', 20 - 2 * 3 = 14 for the two-line text and 14 - 3 = 11 for 'B'.
    // The x of the first click carries through.
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].text, "Line 1\nLine 2");
    EXPECT_FLOAT_EQ(texts[1].x, 10);
    EXPECT_FLOAT_EQ(texts[1].y, 14);
    EXPECT_FLOAT_EQ(texts[2].x, 10);
    EXPECT_FLOAT_EQ(texts[2].y, 11);
}

TEST(Tex, EnterAfterTheFirstInsertionEndsTheCommand) {
    const char* const sessions[] = {
        "TEX; edit \"Room 12\"; point 20,20; enter",
        "TEXM; text \"Room 12\"; point 20,20; key up; enter",
        "NUMBER; text \"Room 12\"; point 20,20; enter",
        "TEXEDIT; pick 1; edit \"Room 12\"; point 20,20; enter",
        "TEXCOPY; pick 1; edit \"Room 12\"; point 20,20; enter",
    };
    for (const char* session : sessions) {
        // The extra TEXM shows that Enter really ended the command before it: the run must report
        // two end events, one for the command under test and one for TEXM.
        auto r = Play(std::string(session) + "; TEXM; esc", RoomDrawing);
        auto texts = Texts();
        ASSERT_FALSE(texts.empty()) << session;
        // The newest text still stands at the click. Had Enter placed another one a line below,
        // the count in the next check would be off.
        EXPECT_FLOAT_EQ(texts.back().x, 20) << session;
        // TEXEDIT replaces 'Room 12' and leaves one text, while the other commands add theirs
        // beside it and leave two.
        EXPECT_EQ(texts.size(), std::string(session).rfind("TEXEDIT", 0) == 0 ? 1u : 2u) << session;
        EXPECT_EQ(test::EventsOf(r, "end").size(), 2u) << r.transcript;
    }
}

// K and a typed 4 make the text's settings the current ones; one UNDO takes
// them back with the command, also when nothing was inserted.
TEST(Tex, KeptTextSettingsAreUndoneWithTheCommand) {
    const char* const sessions[] = {
        "TEX; edit \"A\" height=4 just=5; key k; esc",
        "TEX; edit \"A\" height=4; number 4; esc",
        "TEX; edit \"A\" height=4 angle=30; key k; point 1,1; key up; point 2,2; esc",
        "NUMBER; text \"7\"; number -9; key k; enter",
        "TEXEDIT; pick 1; edit \"Room 14\"; key k; esc",
        "TEXEDIT; pick 1; edit \"Room 14\"; key k; point 30,30; esc",
        "TEXCOPY; pick 1; edit \"Room 14\"; number 4; esc",
    };
    // Returns the raw bytes of the header, so a setting that UNDO fails to restore shows up
    // whichever field it is in. The extents are brought up to date first, otherwise stale ones
    // could make two equal drawings differ.
    auto header = [] {
        wb::drawing().refreshExtents();
        const DrawingHeader& h = wb::drawing().header();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
        return std::vector<uint8_t>(bytes, bytes + sizeof h);
    };
    Play("", RoomDrawing);
    const auto records = test::Snapshot();
    const auto settings = header();
    for (const char* session : sessions) {
        Play(session, RoomDrawing);
        // The settings must differ before UNDO is tried, or the comparison after it would pass
        // without proving anything.
        EXPECT_NE(header(), settings) << session;
        // The changed settings and the insertions have to form one step. With two, the single UNDO
        // below would take back just the later one.
        EXPECT_EQ(wb::drawing().undoDepth(), 1u) << session;
        Play(std::string(session) + "; UNDO", RoomDrawing);
        EXPECT_EQ(header(), settings) << session;
        EXPECT_EQ(test::Snapshot(), records) << session;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << session;
    }
}

// A positive number picks a justification one lower than its whole part: 3.9 is cut to 3 and gives
// 2. A negative number sets the height, so -3.5 gives 3.5 and keeps justification 3. The 7 is
// outside the choices and changes neither. Starting from just=3 makes an untouched justification
// visible.
TEST(Tex, TypedNumbersSetTheJustificationOrTheHeight) {
    struct Case {
        const char* number;
        int justification;
        float height;
    } cases[] = {
        {"1", 0, 2}, {"2", 1, 2}, {"3.9", 2, 2}, {"-3.5", 3, 3.5f}, {"7", 3, 2},
    };
    for (const Case& c : cases) {
        Play(std::string("TEX; edit \"A\" just=3; number ") + c.number + "; point 0,0; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.number;
        EXPECT_EQ(texts[0].justification, c.justification) << c.number;
        EXPECT_FLOAT_EQ(texts[0].height, c.height) << c.number;
    }
}

// The plain codes 0 to 8 form a grid, three times the row plus the column: B, M and T choose row
// 0, 1 or 2, and L, C and R column 0, 1 or 2. So M then R from 0 goes to 3 and on to 5. F switches
// to the alternative code of a cell and N back to the plain one. From 5, F gives 10, and B then
// moves to the bottom row but stays in the alternative set, giving 15 and not 2.
TEST(Tex, LetterKeysChangeJustificationAndStyle) {
    // The style letters toggle one bit apiece: S is 0x10, I 0x20, U 0x40 and O 0x100. Pressing S
    // twice therefore ends at 0 again.
    struct Case {
        int start;
        const char* keys;
        int justification;
        unsigned style;
    } cases[] = {
        {0, "key m; key r", 5, 0},
        {5, "key f", 10, 0},
        {5, "key f; key b", 15, 0},
        {10, "key n", 5, 0},
        {4, "key f", 4, 0},
        {4, "key f; key b", 1, 0},  // 4 has no alternative, so B sees a plain 4
        {8, "key l", 6, 0},
        {2, "key t; key c", 7, 0},
        {0, "key s; key i; key u; key o", 0, 0x10 | 0x20 | 0x40 | 0x100},
        {0, "key s; key s", 0, 0},
        // Keys other than the justification keys keep every code, also those
        // alternative codes whose plain cell leads back to another one.
        {12, "key s", 12, 0x10},
        {14, "key up", 14, 0},
        {17, "key i", 17, 0x20},
        {19, "key tab; esc", 19, 0},
    };
    for (const Case& c : cases) {
        Play("TEX; edit \"A\" just=" + std::to_string(c.start) + "; " + c.keys + "; point 0,0; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.keys;
        EXPECT_EQ(texts[0].justification, c.justification) << c.start << " " << c.keys;
        EXPECT_EQ(texts[0].style, c.style) << c.start << " " << c.keys;
    }
}

TEST(Tex, KStoresTheTextSettingsAndDReloadsThem) {
    // K (and a typed 4) keeps the text's own justification, an alternative
    // code too; D gives the text the drawing's, whichever set either is in.
    const char* const altCurrent =
        R"({"format":"scriva-drawing","version":1,"header":{"height":2,"spacing":150,"justification":10}})";
    struct Case {
        const char* session;
        const char* drawing;
        float kept;  // the current height afterwards
        int keptJustification;
    } keeps[] = {
        {"TEX; edit \"A\" height=4 just=5; key k; esc", EmptyDrawing, 4, 5},
        {"TEX; edit \"A\" just=5; key f; key k; esc", EmptyDrawing, 2, 10},
        {"TEX; edit \"A\" just=5; key f; number 4; esc", EmptyDrawing, 2, 10},
    };
    // Reads the drawing's header and not a text, because these sessions end without placing one.
    for (const Case& c : keeps) {
        Play(c.session, c.drawing);
        const DrawingHeader& h = wb::drawing().header();
        EXPECT_FLOAT_EQ(h.height, c.kept) << c.session;
        EXPECT_EQ(h.justification, c.keptJustification) << c.session;
    }
    // These cases go the other way, from the drawing to the text. A typed 5 acts like D: after -7
    // has set the height to 7, it brings back 2 along with the drawing's justification.
    struct Reload {
        const char* session;
        const char* drawing;
        float height;
        int justification;
    } reloads[] = {
        {"TEX; edit \"A\"; number -7; key d; point 0,0; esc", EmptyDrawing, 2, 0},
        {"TEX; edit \"A\" just=16; key d; point 0,0; esc", altCurrent, 2, 10},
        {"TEX; edit \"A\" just=5; key f; key d; point 0,0; esc", EmptyDrawing, 2, 0},
        {"TEX; edit \"A\"; number -7; number 5; point 0,0; esc", altCurrent, 2, 10},
    };
    for (const Reload& c : reloads) {
        Play(c.session, c.drawing);
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.session;
        EXPECT_FLOAT_EQ(texts[0].height, c.height) << c.session;  // back to the drawing's current height
        EXPECT_EQ(texts[0].justification, c.justification) << c.session;
    }
}

// TAB leads from 45 to 90 degrees, then to 0, then to 90 again. The Escape after a TAB is used up
// by the turn; the last one follows a click and ends the command.
TEST(Tex, TabTogglesBetweenZeroAndNinetyDegrees) {
    // TAB posts no Escape; the user's Escape then applies it and placing goes on.
    Play("TEX; edit \"A\" angle=45; key tab; esc; point 0,0; key tab; esc; point 5,0; "
         "key tab; esc; point 10,0; esc");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_FLOAT_EQ(Degrees(texts[0].angle), 90);
    EXPECT_FLOAT_EQ(texts[1].angle, 0);
    EXPECT_FLOAT_EQ(Degrees(texts[2].angle), 90);
}

// The angle goes to the nearest multiple of 15: 50 / 15 is 3.33 and gives 45, 53 / 15 is 3.53 and
// gives 60. 7 and 8 lie on either side of the first halfway point, 7.5.
TEST(PlacementDrag, ShiftTurnsInFifteenDegreeSteps) {
    struct Case {
        float direction;
        float snapped;
    } cases[] = {{50, 45}, {53, 60}, {7, 0}, {8, 15}};
    for (const Case& c : cases) {
        float a = c.direction * 3.14159265f / 180;
        // Ten units from 0,0, the point the text turns about in these sessions, so the cursor's
        // direction from there is the angle under test.
        std::string to = std::to_string(10 * std::cos(a)) + "," + std::to_string(10 * std::sin(a));
        auto r = Play("TEX; edit \"A\"; hold none; move 3,3 0,0; hold shift; move " + to + "; point " + to +
                      "; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NEAR(Degrees(texts[0].angle), c.snapped, 1e-3) << c.direction;
        bool shown = false;
        char expected[32];
        // The two escaped bytes are the degree sign in UTF-8.
        std::snprintf(expected, sizeof expected, "Angle %.1f\xC2\xB0", c.snapped);
        for (const auto& e : test::EventsOf(r, "status"))
            if (e.value("text", "") == expected) shown = true;
        EXPECT_TRUE(shown) << expected << "\n" << r.transcript;
    }
}

// 355 / 15 is 23.67 and rounds to 24 steps, a full 360 degrees. That has to wrap to exactly 0, in
// the stored angle as well as in the readout.
TEST(PlacementDrag, ADirectionJustBelowAFullTurnSnapsToZero) {
    const float a = 355 * 3.14159265f / 180;
    const std::string to = std::to_string(10 * std::cos(a)) + "," + std::to_string(10 * std::sin(a));
    auto r = Play("TEX; edit \"A\"; move 3,3 0,0; hold shift; move " + to + "; point " + to + "; esc");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].angle, 0.0f);
    EXPECT_TRUE(StatusShown(r, "Angle 0.0\xC2\xB0")) << r.transcript;
    EXPECT_FALSE(StatusShown(r, "Angle 360.0\xC2\xB0")) << r.transcript;
}

// Turned or scaled, the text stands at the anchor, and a click puts it
// there, not under the cursor.
TEST(PlacementDrag, AClickPlacesTheTextWhereItsPreviewStands) {
    // With a view of 100, five units up doubles the height, hence 4 in the ctrl case. In
    // 'released' the keys go up but the cursor stays, so the text remains at 10,10; in 'moved on'
    // the next move takes it along, still turned by 90 degrees. With Shift held and no earlier
    // cursor position, the click itself sets the place.
    struct Case {
        const char* name;
        const char* moves;  // after the text is given
        float x, y, degrees, height;
    } cases[] = {
        {"plain", "move 10,10; move 20,30; point 20,30", 20, 30, 0, 2},
        {"shift", "move 10,10; hold shift; move 17.0711,17.0711; point 17.0711,17.0711", 10, 10, 45, 2},
        {"shift+ctrl", "move 10,10; hold shift+ctrl; move 10,20; point 10,20", 10, 10, 90, 2},
        {"ctrl", "move 10,10; hold ctrl; move 10,15; point 10,15", 10, 10, 0, 4},
        {"released", "move 10,10; hold shift; move 10,20; hold none; point 10,20", 10, 10, 90, 2},
        {"moved on", "move 10,10; hold shift; move 10,20; hold none; move 30,30; point 30,30", 30, 30, 90, 2},
        {"click at once", "hold shift; point 40,40", 40, 40, 0, 2},
    };
    for (const Case& c : cases) {
        Play(std::string("TEX; edit \"Room 12\"; view 0,0 100; ") + c.moves + "; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_NEAR(texts[0].x, c.x, 1e-4) << c.name;
        EXPECT_NEAR(texts[0].y, c.y, 1e-4) << c.name;
        EXPECT_NEAR(Degrees(texts[0].angle), c.degrees, 1e-3) << c.name;
        EXPECT_FLOAT_EQ(texts[0].height, c.height) << c.name;
    }
}

// Each placement turns about its own text, whatever an earlier command left.
TEST(PlacementDrag, EachPlacementTurnsAboutItsOwnText) {
    // Leaves an earlier placement at 50,50. If a later command still turned about that point, the
    // direction to 5,15 would not be 90 degrees and the text would stand in the wrong place.
    const std::string before = "TEX; edit \"A\"; move 50,50; point 50,50; esc; ";
    struct Case {
        const char* name;
        std::string session;
        float x, y;
    } cases[] = {
        // The picked 'Room 12' stands at 5,5: straight above it is 90 degrees.
        {"TEXEDIT", before + "TEXEDIT; pick 1; edit \"Room 14\"; hold shift; move 5,15; point 5,15; esc", 5, 5},
        {"TEXCOPY", before + "TEXCOPY; pick 1; edit \"Room 14\"; hold shift; move 5,15; point 5,15; esc", 5, 5},
        // An insertion command: about the first cursor position.
        {"TEX", before + "TEX; edit \"Room 14\"; move 10,10; hold shift; move 10,20; point 10,20; esc", 10, 10},
    };
    for (const Case& c : cases) {
        Play(c.session, RoomDrawing);
        auto texts = Texts();
        ASSERT_FALSE(texts.empty()) << c.name;
        // For TEXEDIT this is the picked text itself, now changed; for the other two commands it
        // is the one added last.
        const Placed& placed = texts.back();
        EXPECT_EQ(placed.text, "Room 14") << c.name;
        EXPECT_NEAR(Degrees(placed.angle), 90, 1e-3) << c.name;
        EXPECT_NEAR(placed.x, c.x, 1e-4) << c.name;
        EXPECT_NEAR(placed.y, c.y, 1e-4) << c.name;
    }
}

// However far Ctrl scales, or however large a typed height, the text stays
// drawable and the drawing's extents finite.
TEST(PlacementDrag, HeightsStayWithinTheFloatRange) {
    // A view of 0.001 makes the doubling distance 0.00005 units, so one move of 1000 covers twenty
    // million of them, far past what a float can hold. The typed 3e38 does fit, but a few
    // character widths of it would not, which is why the extents are checked too.
    struct Case {
        const char* name;
        const char* steps;
        bool large;
    } cases[] = {
        {"scaled up", "view 0,0 0.001; move 0,0; hold ctrl; move 0,1000; move 0,2000; move 0,3000; move 0,4000; "
                      "point 0,4000", true},
        {"scaled down", "view 0,0 0.001; move 0,0; hold ctrl; move 0,-1000; move 0,-2000; move 0,-3000; "
                        "move 0,-4000; move 0,-5000; move 0,-6000; point 0,-6000", false},
        {"typed", "number -3e38; point 0,0", true},
    };
    for (const Case& c : cases) {
        Play(std::string("TEX; edit \"Room 12\"; ") + c.steps + "; esc");
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 1u) << c.name;
        EXPECT_TRUE(std::isfinite(texts[0].height)) << c.name;
        EXPECT_GT(texts[0].height, 0) << c.name;
        // Both ends of the range need a check: the height must really have become huge when scaled
        // up or typed, and when scaled down it must be small without reaching zero.
        EXPECT_EQ(texts[0].height > 1e10f, c.large) << c.name << " " << texts[0].height;
        wb::drawing().refreshExtents();
        const DrawingHeader& h = wb::drawing().header();
        for (float v : {h.extMinX, h.extMinY, h.extMaxX, h.extMaxY}) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

// The cursor lies at 53 degrees from 0,0, which Shift alone would snap to 60. The tolerance is
// wider here because the coordinates are given to three decimals.
TEST(PlacementDrag, ShiftAndCtrlTurnFreely) {
    Play("TEX; edit \"A\"; hold none; move 3,3 0,0; hold shift+ctrl; move 6.018,7.986; point 6.018,7.986; esc");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NEAR(Degrees(texts[0].angle), 53, 1e-2);
}

TEST(PlacementDrag, CtrlScalesByVerticalMovementOverTheReferenceLength) {
    // Reference length 100: r/20 = 5 units up doubles, the same down halves.
    for (uint32_t hostVersion : {599u, 600u, 603u}) {
        auto r = Play("TEX; edit \"A\"; view 0,0 100; hold none; move 0,0; hold ctrl; move 0,5; point 0,5; "
                      "move 0,0; point 0,0; move 7,0; point 7,0; esc",
                      EmptyDrawing, hostVersion);
        auto texts = Texts();
        ASSERT_EQ(texts.size(), 3u) << hostVersion;
        // The height follows the cursor's distance from where the drag began, not the last click:
        // 5 up gives 4, back at 0 it is 2 again, and 7 to the side changes nothing.
        EXPECT_FLOAT_EQ(texts[0].height, 4) << hostVersion;
        EXPECT_FLOAT_EQ(texts[1].height, 2) << hostVersion;
        EXPECT_FLOAT_EQ(texts[2].height, 2) << hostVersion;  // sideways only
        bool shown = false;
        for (const auto& e : test::EventsOf(r, "status"))
            if (e.value("text", "") == "Height 4.000") shown = true;
        EXPECT_TRUE(shown) << r.transcript;
    }
}

// The doubling distance is a twentieth of the reference length, so a length of 0 would mean
// dividing by zero. The drag is then expected to leave the height at 2.
TEST(PlacementDrag, AZeroReferenceLengthLeavesTheHeight) {
    Play("TEX; edit \"A\"; view 0,0 0; hold none; move 0,0; hold ctrl; move 0,5; point 0,5; esc");
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FLOAT_EQ(texts[0].height, 2);
}

TEST(Texml, SwitchesTheTextDialogToMultiLineModeOnceItHasTheFocus) {
    struct Case {
        const char* delays;
        bool multiLine;
    } cases[] = {
        {"", true},
        {"set focusdelay 35; ", true},  // the timer looks again every 10 ms until then
        {"set answerdelay 5; ", false},  // closed before the timer fired: nothing comes later
    };
    for (const Case& c : cases) {
        // The closing wait of 50 gives a late timer tick time to show itself, in particular when
        // the dialog was answered after 5 ms.
        auto r = Play(std::string(c.delays) + "TEXML; edit \"A\"; point 0,0; esc; wait 50");
        auto dialogs = test::EventsOf(r, "dialog");
        ASSERT_EQ(dialogs.size(), 1u) << c.delays;
        // The fallback is the opposite of the expected value, so an event that lacks the field
        // fails the check.
        EXPECT_EQ(dialogs[0].value("multiline", !c.multiLine), c.multiLine) << c.delays << r.transcript;
        EXPECT_EQ(r.transcript.find("(multi-line mode)") != std::string::npos, c.multiLine) << r.transcript;
        // The timer must be gone after the command, also when the dialog closed before it fired.
        EXPECT_EQ(wb::ui::TimerCount(), 0u) << c.delays;
    }
    Play("TEXML; edit \"A\\nB\"; point 0,0; esc");
    EXPECT_EQ(Strings(), (std::vector<std::string>{"A\nB"}));
}

TEST(Texedit, EnterPutsTheEditedTextInThePlaceOfTheOldOne) {
    // Loads the drawing without a command, which gives the records and the old text to compare
    // with.
    Play("", RoomDrawing);
    const auto before = test::Snapshot();
    const Placed old = Texts().at(0);

    Play("TEXEDIT; pick 1; edit \"Room 14\"; enter", RoomDrawing);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "Room 14");
    // Compared exactly, not within a tolerance: the place and settings have to be carried over
    // unchanged, since Enter involves no new position.
    EXPECT_EQ(texts[0].x, old.x);
    EXPECT_EQ(texts[0].y, old.y);
    EXPECT_EQ(texts[0].height, old.height);
    EXPECT_EQ(texts[0].angle, old.angle);
    EXPECT_EQ(texts[0].justification, old.justification);
    EXPECT_EQ(texts[0].style, old.style);

    Play("TEXEDIT; pick 1; edit \"Room 14\"; enter; UNDO", RoomDrawing);
    EXPECT_EQ(test::Snapshot(), before);
}

TEST(Texedit, EscapeOrCancelBeforeThePlacementLeavesTheDrawingAsItWas) {
    Play("", RoomDrawing);
    const auto before = test::Snapshot();
    const size_t depth = wb::drawing().undoDepth();
    // The first session also steps the number before Escape, so a change to the text in hand must
    // not reach the picked entity either. An abandoned edit must not leave an undo step behind, or
    // the user's next UNDO would appear to do nothing.
    for (const char* session : {"TEXEDIT; pick 1; edit \"Room 14\"; key up; esc", "TEXEDIT; pick 1; edit cancel"}) {
        Play(session, RoomDrawing);
        EXPECT_EQ(test::Snapshot(), before) << session;
        EXPECT_EQ(wb::drawing().undoDepth(), depth) << session;
    }
}

// The first click moves the edited original to 20,20 and the second adds a copy at 40,40, so two
// texts remain and not three. The copy takes height 2.5 and angle 0.5 from the picked text, not
// the drawing's current settings.
TEST(Texedit, ClicksPlaceTheEditedTextAndCopiesAndOneUndoTakesThemBack) {
    Play("", RoomDrawing);
    const auto before = test::Snapshot();
    Play("TEXEDIT; pick 1; edit \"Room 14\"; point 20,20; point 40,40; esc", RoomDrawing);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "Room 14");
    EXPECT_FLOAT_EQ(texts[0].x, 20);
    EXPECT_FLOAT_EQ(texts[1].x, 40);
    EXPECT_FLOAT_EQ(texts[1].height, 2.5f);
    EXPECT_FLOAT_EQ(texts[1].angle, 0.5f);
    Play("TEXEDIT; pick 1; edit \"Room 14\"; point 20,20; point 40,40; esc; UNDO", RoomDrawing);
    EXPECT_EQ(test::Snapshot(), before);
}

// Unlike TEXEDIT, the picked text stays at 5,5 and the click adds a second one with its angle and
// justification. Cancelling the dialog adds nothing.
TEST(Texcopy, PlacesCopiesWithThePickedSettingsAndLeavesTheOriginal) {
    Play("TEXCOPY; pick 1; edit \"Room 12\"; point 20,20; esc", RoomDrawing);
    auto texts = Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_FLOAT_EQ(texts[0].x, 5);
    EXPECT_FLOAT_EQ(texts[1].x, 20);
    EXPECT_FLOAT_EQ(texts[1].angle, 0.5f);
    EXPECT_EQ(texts[1].justification, 7);
    Play("TEXCOPY; pick 1; edit cancel", RoomDrawing);
    EXPECT_EQ(Texts().size(), 1u);
}

TEST(Texcopy, OnlyTextsUnder256BytesCanBePicked) {
    // With 61 bytes before the characters, 194 of them make a record of 255 bytes and 195 make one
    // of 256, the first size that is refused.
    for (size_t length : {194u, 195u}) {
        std::string drawing = R"({"format":"scriva-drawing","version":1,"entities":[{"kind":"text","id":1,"text":")" +
                              std::string(length, 'x') + R"(","x":5,"y":5}]})";
        test::RunOptions options;
        options.drawingJson = drawing;
        // Calls Run directly because Play reports a nonzero exit code as a failure, and the longer
        // text is expected to produce one.
        auto r = test::Run("TEXCOPY; pick 1; edit \"copy\"; point 20,20; esc", options);
        if (length == 194) {
            EXPECT_EQ(r.exitCode, 0) << r.error;
            EXPECT_EQ(Texts().size(), 2u);
        } else {
            EXPECT_NE(r.exitCode, 0) << r.transcript;
            EXPECT_EQ(Texts().size(), 1u);
        }
    }
}

}  // namespace
