// Annotation through sessions: TBALL's balloons, leaders, ortho and touching
// balloons, and TEXTARC's characters along a curve, with height, spacing,
// flipping and stretch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "support/harness.h"
#include "module/host/records.h"
#include "support/tiny_ttf.h"

namespace {

using json = nlohmann::json;

constexpr double PI = 3.14159265358979323846;
constexpr char kFace[] = "Scriva Annotate Test";

// Every letter and digit of the test font advances 800 of 1000 units, its
// cell (ascent 800, descent 200) one em. At font entry height 25 (a cell of
// 250 device units) that is 200 device units, drawn 200 x h x wf / 276 long:
// 2 at height 2.76, and at height 2.5 with width factor 1.104 "12" is 4 long
// and "12345" 10.
class Annotate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::TtfSpec spec;
        spec.family = kFace;
        for (int c = '0'; c <= '9'; ++c) spec.glyphs[c].advance = 800;
        for (int c = 'A'; c <= 'Z'; ++c) spec.glyphs[c].advance = 800;
        path_ = ::testing::TempDir() + "scriva_annotate_test_" + std::to_string(getpid()) + ".ttf";
        ASSERT_TRUE(test::WriteTtf(spec, path_));
        ASSERT_EQ(pf::RegisterFontFile(path_), pf::FontStatus::Ok);
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }
    static std::string path_;
};
std::string Annotate::path_;

// A drawing on the test font (font 2; font 3 is a shape font nothing can
// measure) with the given header settings and entities.
std::string Drawing(json header, json entities = json::array()) {
    json fonts = {{{"number", 0}, {"kind", "stroke"}},
                  {{"number", 2}, {"kind", "truetype"}, {"face", kFace}, {"height", 25}},
                  {{"number", 3}, {"kind", "shx"}, {"name", "romans"}}};
    if (!header.contains("font")) header["font"] = 2;
    return json{{"format", "scriva-drawing"}, {"version", 1}, {"header", header}, {"fonts", fonts},
                {"entities", entities}}
        .dump();
}

test::RunResult Play(const std::string& session, const std::string& drawing, uint32_t hostVersion = 603) {
    test::RunOptions options;
    options.drawingJson = drawing;
    options.hostVersion = hostVersion;
    test::RunResult r = test::Run(session, options);
    EXPECT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    return r;
}

template <class T>
T Copy(const wb::Entity* e) {
    T v{};
    std::memcpy(&v, e->rec, std::min<size_t>(sizeof v, e->size()));
    return v;
}

// Plain copies of the packed records' fields, for the checks.
struct Circle {
    float cx, cy, r;
};
Circle CircleOf(const wb::Entity* e) {
    CircleRec c = Copy<CircleRec>(e);
    return {c.cx, c.cy, c.r};
}
struct Body {
    int font;
    float x, y, height, widthFactor, angle;
    int style, justification;
};
Body BodyOf(const wb::Entity* e) {
    TextRec t = Copy<TextRec>(e);
    return {t.body.font, t.body.x, t.body.y, t.body.height, t.body.widthFactor, t.body.angle, t.body.style,
            t.body.justification};
}
struct Leader {
    uint32_t size;
    int flag5, spline;
    float lastIndex;
};
Leader LeaderOf(const wb::Entity* e) {
    PathRec p = Copy<PathRec>(e);
    return {p.hdr.size, p.hdr.flag5, p.spline, p.lastIndex};
}

std::vector<PathPoint> PathPoints(const wb::Entity* e) {
    PathRec p = Copy<PathRec>(e);
    std::vector<PathPoint> pts(p.count);
    std::memcpy(pts.data(), e->rec + PATH_FIXED, 8 * pts.size());
    return pts;
}

// The members of the drawing's one group, which must be all it holds.
std::vector<wb::Entity*> GroupMembers() {
    auto top = test::Entities();
    EXPECT_EQ(top.size(), 1u);
    if (top.size() != 1 || top[0]->type() != ENT_GROUP || !top[0]->sub) return {};
    return test::Entities(top[0]->sub.get());
}

std::vector<int> Types(const std::vector<wb::Entity*>& entities) {
    std::vector<int> out;
    for (const wb::Entity* e : entities) out.push_back(e->type());
    return out;
}

// --- TBALL ---------------------------------------------------------------------

const json kBalloonHeader = {{"height", 2.5}, {"widthFactor", 1.104}};

TEST_F(Annotate, BalloonRadiusFollowsTheTextLengthOrItsHeight) {
    struct Case {
        const char* text;
        int font;
        float r;
    } cases[] = {
        {"12", 2, 3.75f},    // drawn length 4: 1.5 x 2.5
        {"12345", 2, 6.0f},  // drawn length 10: 0.6 x 10
        {"", 2, 3.75f},
        {"12345", 3, 3.75f},  // a font that cannot be measured: the height alone
    };
    for (const Case& c : cases) {
        json header = kBalloonHeader;
        header["font"] = c.font;
        Play(std::string("TBALL; text \"") + c.text + "\"; enter; point 20,10", Drawing(header));
        auto members = GroupMembers();
        ASSERT_EQ(Types(members), (std::vector<int>{ENT_CIRCLE, ENT_TEXT})) << c.text;
        Circle circle = CircleOf(members[0]);
        Body text = BodyOf(members[1]);
        EXPECT_NEAR(circle.r, c.r, 1e-5) << c.text;
        EXPECT_EQ(circle.cx, 20);
        EXPECT_EQ(circle.cy, 10);
        EXPECT_EQ(text.x, 20);
        EXPECT_EQ(text.y, 10);
        EXPECT_EQ(text.justification, 4);
        EXPECT_EQ(text.font, c.font);
        EXPECT_EQ(test::TextOfId(members[1]->id), c.text);
        EXPECT_EQ(members[1]->size(), 61 + std::strlen(c.text));
    }
}

TEST_F(Annotate, LeaderEndsWhereTheCircleTouchesIt) {
    // Height 2 and a short text: r = 3.
    Play("TBALL; text 1; point 0,0; point 10,0; enter", Drawing({{"height", 2}}));
    auto members = GroupMembers();
    ASSERT_EQ(Types(members), (std::vector<int>{ENT_PATH, ENT_TEXT, ENT_CIRCLE}));
    auto leader = PathPoints(members[0]);
    ASSERT_EQ(leader.size(), 2u);
    EXPECT_EQ(leader[1].x, 10);
    EXPECT_EQ(leader[1].y, 0);
    Leader path = LeaderOf(members[0]);
    EXPECT_EQ(path.size, PathSize(2));
    EXPECT_EQ(path.flag5, 1);
    EXPECT_EQ(path.spline, 0);
    EXPECT_EQ(path.lastIndex, 1.0f);
    Circle circle = CircleOf(members[2]);
    EXPECT_FLOAT_EQ(circle.r, 3);
    EXPECT_FLOAT_EQ(circle.cx, 13);
    EXPECT_NEAR(circle.cy, 0, 1e-6);
    Body text = BodyOf(members[1]);
    EXPECT_EQ(text.x, circle.cx);
    EXPECT_EQ(text.y, circle.cy);
}

TEST_F(Annotate, LeaderFollowsItsLastSegmentAcrossCorners) {
    Play("TBALL; text 1; point 0,0; point 0,10; point 10,10; point 10,20; enter", Drawing({{"height", 2}}));
    auto members = GroupMembers();
    ASSERT_EQ(Types(members), (std::vector<int>{ENT_PATH, ENT_TEXT, ENT_CIRCLE}));
    EXPECT_EQ(PathPoints(members[0]).size(), 4u);
    Circle circle = CircleOf(members[2]);
    EXPECT_NEAR(circle.cx, 10, 1e-5);
    EXPECT_NEAR(circle.cy, 23, 1e-5);
}

TEST_F(Annotate, ShiftTogglesOrthoForLeaderPoints) {
    struct Case {
        const char* ortho;
        const char* hold;
        float x, y;    // clicked
        float ex, ey;  // the leader's second point
    } cases[] = {
        {"off", "shift", 10, 3, 10, 0}, {"off", "shift", 3, 10, 0, 10}, {"off", "shift", 5, 5, 5, 0},
        {"on", "none", 10, 3, 10, 0},   {"on", "shift", 10, 3, 10, 3},  {"off", "none", 10, 3, 10, 3},
    };
    for (const Case& c : cases) {
        char session[200];
        std::snprintf(session, sizeof session,
                      "ortho %s; TBALL; text 1; point 0,0; hold %s; point %g,%g; hold none; enter", c.ortho,
                      c.hold, c.x, c.y);
        Play(session, Drawing({{"height", 2}}));
        auto members = GroupMembers();
        ASSERT_FALSE(members.empty()) << session;
        auto leader = PathPoints(members[0]);
        ASSERT_EQ(leader.size(), 2u) << session;
        EXPECT_EQ(leader[1].x, c.ex) << session;
        EXPECT_EQ(leader[1].y, c.ey) << session;
    }
}

TEST_F(Annotate, DragShowsTheRubberBandWithOrtho) {
    auto r = Play("TBALL; text 1; point 0,0; hold shift; move 10,3; hold none; esc", Drawing({{"height", 2}}));
    json band;
    for (const json& s : r.screen)
        if (s.value("call", "") == "DLine2") band = s;
    ASSERT_FALSE(band.is_null());
    EXPECT_EQ(band["x1"], 0);
    EXPECT_EQ(band["y1"], 0);
    EXPECT_EQ(band["x2"], 10);
    EXPECT_EQ(band["y2"], 0);
}

TEST_F(Annotate, BalloonTouchesThePreviousOneIn45DegreeSteps) {
    // Height 4/3 with width factor 1.035: "1" gets r = 2, "12345" r = 3.
    const std::string drawing = Drawing({{"height", 4.0 / 3}, {"widthFactor", 1.035}});
    struct Case {
        const char* hold;
        double cursorDeg;
        double centreDeg;
    } cases[] = {
        {"none", 40, 45}, {"shift", 40, 40}, {"none", 100, 90}, {"none", 350, 360}, {"none", 200, 180},
    };
    for (const Case& c : cases) {
        double a = c.cursorDeg * PI / 180;
        char session[300];
        std::snprintf(session, sizeof session,
                      "TBALL; text 1; enter; point 0,0; TBALL; text 12345; enter; enter; hold %s; point %.6f,%.6f",
                      c.hold, 10 * std::cos(a), 10 * std::sin(a));
        Play(session, drawing);
        auto top = test::Entities();
        ASSERT_EQ(top.size(), 2u) << session;
        auto members = test::Entities(top[1]->sub.get());
        ASSERT_EQ(Types(members), (std::vector<int>{ENT_CIRCLE, ENT_TEXT})) << session;
        Circle circle = CircleOf(members[0]);
        EXPECT_NEAR(circle.r, 3, 1e-5) << session;
        double want = c.centreDeg * PI / 180;
        EXPECT_NEAR(circle.cx, 5 * std::cos(want), 1e-5) << session;
        EXPECT_NEAR(circle.cy, 5 * std::sin(want), 1e-5) << session;
    }
}

TEST_F(Annotate, TouchingBeforeAnyBalloonMeasuresFromTheOrigin) {
    Play("TBALL; text 1; enter; enter; point 10,10", Drawing({{"height", 2}}));
    auto members = GroupMembers();
    ASSERT_EQ(Types(members), (std::vector<int>{ENT_CIRCLE, ENT_TEXT}));
    Circle circle = CircleOf(members[0]);
    EXPECT_NEAR(circle.cx, 3 / std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(circle.cy, 3 / std::sqrt(2.0), 1e-5);
}

TEST_F(Annotate, ArrowKeysStepTheBalloonTextAtItsPrompt) {
    struct Case {
        const char* keys;
        const char* text;
        size_t prompts;  // text prompts of the second run
    } cases[] = {
        {"key up", "A13 B7", 2},    {"key down", "A11 B7", 2}, {"key right", "A12 B8", 2},
        {"key left", "A12 B6", 2},  {"key up; key up", "A14 B7", 3},
        {"key b; key tab", "A12 B7", 1},  // letters are typed as text, not recorded; TAB changes nothing
    };
    for (const Case& c : cases) {
        std::string session = std::string("TBALL; text \"A12 B7\"; enter; point 0,0; TBALL; ") + c.keys +
                              "; enter; enter; point 10,0";
        auto r = Play(session, Drawing({{"height", 2}}));
        auto top = test::Entities();
        ASSERT_EQ(top.size(), 2u) << c.keys;
        auto members = test::Entities(top[1]->sub.get());
        ASSERT_EQ(members.size(), 2u) << c.keys;
        EXPECT_EQ(test::TextOfId(members[1]->id), c.text) << c.keys;
        // The prompt comes back showing the stepped text as its default.
        size_t second = r.transcript.find("Command: TBALL", r.transcript.find("Command: TBALL") + 1);
        std::string tail = r.transcript.substr(second);
        size_t prompts = 0;
        for (size_t at = tail.find("Text ["); at != std::string::npos; at = tail.find("Text [", at + 1)) ++prompts;
        EXPECT_EQ(prompts, c.prompts) << r.transcript;
        EXPECT_NE(tail.rfind(std::string("Text [") + c.text + "]: "), std::string::npos) << r.transcript;
    }
}

TEST_F(Annotate, AStepThatWouldOutgrowTheBalloonTextLeavesIt) {
    // 259 characters fill the text buffer; one more would not fit.
    const std::string full = std::string(257, 'A') + "99";
    Play("TBALL; text \"" + full + "\"; enter; point 0,0; TBALL; key up; enter; enter; point 10,0",
         Drawing({{"height", 2}}));
    auto top = test::Entities();
    ASSERT_EQ(top.size(), 2u);
    auto members = test::Entities(top[1]->sub.get());
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(test::TextOfId(members[1]->id), full);
}

TEST_F(Annotate, BalloonCancelledOrLeftShortAddsNothing) {
    const char* sessions[] = {
        "TBALL; esc",
        "TBALL; text 1; esc",
        "TBALL; text 1; point 0,0; enter",  // Enter before the leader has a segment
        "TBALL; text 1; point 0,0; point 10,0; esc",
        "TBALL; text 1; point 0,0; point 10,0; point 10,10; esc",
        "TBALL; text 1; enter; esc",
        "TBALL; text 1; enter; enter; esc",
    };
    for (const char* s : sessions) {
        Play(s, Drawing({{"height", 2}}));
        EXPECT_TRUE(test::Entities().empty()) << s;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << s;
    }
}

TEST_F(Annotate, OneUndoTakesBackTheBalloonAndItsLeader) {
    Play("TBALL; text 1; point 0,0; point 10,0; enter; UNDO", Drawing({{"height", 2}}));
    EXPECT_TRUE(test::Entities().empty());
}

// --- TEXTARC -------------------------------------------------------------------

// Entity 1: the upper half of a circle of radius 10 round the origin,
// counter-clockwise. The test font's characters are 2 long at height 2.76:
// consecutive characters stand 2 apart along the arc, 0.2 radians.
json ArcEntities(json more = json::array()) {
    json e = json::array({{{"kind", "arc"}, {"id", 1}, {"cx", 0}, {"cy", 0}, {"r", 10}, {"start", 0}, {"extent", PI}}});
    for (const json& m : more) e.push_back(m);
    return e;
}

struct ArcChar {
    std::string text;
    double radius, polar;  // where it stands: distance from the origin and direction
    Body body;
};

std::vector<ArcChar> ArcChars() {
    std::vector<ArcChar> out;
    auto top = test::Entities();
    for (const wb::Entity* g : top) {
        if (g->type() != ENT_GROUP || !g->sub) continue;
        for (const wb::Entity* e : test::Entities(g->sub.get())) {
            EXPECT_EQ(e->type(), ENT_TEXT);
            Body b = BodyOf(e);
            out.push_back({test::TextOfId(e->id), std::hypot(b.x, b.y), std::atan2(b.y, b.x), b});
            EXPECT_EQ(e->size(), 62u);
        }
    }
    return out;
}

double Wrapped(double a) { return std::remainder(a, 2 * PI); }

TEST_F(Annotate, TextarcPlacesOneTextPerCharacterTurnedToTheTangent) {
    struct Case {
        const char* cursor;
        double step;   // radians between consecutive characters, along the arc's direction
        double turn;   // the characters' angle against the arc's tangent
    } cases[] = {
        {"0,8", 0.2, 0},    // inside: along the arc's direction
        {"0,12", -0.2, PI}, // outside: flipped, against it
    };
    for (const Case& c : cases) {
        Play(std::string("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point ") + c.cursor,
             Drawing({}, ArcEntities()));
        auto chars = ArcChars();
        ASSERT_EQ(chars.size(), 3u) << c.cursor;
        for (size_t i = 0; i < chars.size(); ++i) {
            const ArcChar& ch = chars[i];
            EXPECT_EQ(ch.text, std::string(1, "ABC"[i]));
            EXPECT_NEAR(ch.radius, 10, 1e-4) << c.cursor << " " << i;
            double polar = PI / 2 + c.step * static_cast<double>(i);
            EXPECT_NEAR(Wrapped(ch.polar - polar), 0, 1e-4) << c.cursor << " " << i;
            EXPECT_NEAR(Wrapped(ch.body.angle - (polar + PI / 2 + c.turn)), 0, 1e-4) << c.cursor << " " << i;
            EXPECT_FLOAT_EQ(ch.body.height, 2.76f);
            EXPECT_EQ(ch.body.justification, 1);  // bottom centre
        }
    }
}

TEST_F(Annotate, TextarcDialogSettingsBecomeCurrent) {
    Play("TEXTARC; edit \"AB\" height=3 just=7 angle=30 style=16; pick 1; enter; point 0,8",
         Drawing({}, ArcEntities()));
    const DrawingHeader& h = wb::drawing().header();
    EXPECT_FLOAT_EQ(h.height, 3);
    EXPECT_EQ(h.justification, 7);
    EXPECT_NEAR(h.angle, PI / 6, 1e-6);
    EXPECT_EQ(h.style, 16);
    auto chars = ArcChars();
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].body.justification, 7);  // a centred code is kept
    EXPECT_EQ(chars[0].body.style, 16);
}

TEST_F(Annotate, CtrlScalesTheHeightAndShiftTheSpacingWhileTheTextStays) {
    struct Case {
        const char* keys;  // after the cursor came to 0,8, where the text then stays
        const char* end;   // where the cursor is left and clicks
        uint32_t hostVersion;
        float height;
        double step;  // radians between characters
    } cases[] = {
        // Up by a twentieth of the view's reference length: twice the height.
        {"hold ctrl; move 0,13", "0,13", 603, 5.52f, 0.4},
        {"hold ctrl; move 0,13", "0,13", 600, 5.52f, 0.4},
        {"hold ctrl; move 0,13", "0,13", 599, 5.52f, 0.4},
        {"hold ctrl; move 0,3", "0,3", 603, 1.38f, 0.1},  // down: half
        {"hold ctrl; move 0,13 0,8", "0,8", 603, 2.76f, 0.2},
        // Shift: up by a tenth of the reference length adds a tenth of the
        // arc's length between characters.
        {"hold shift; move 0,18", "0,18", 603, 2.76f, 0.2 + 0.1 * PI},
    };
    for (const Case& c : cases) {
        std::string session = std::string("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; move 0,8; ") + c.keys +
                              "; hold none; point " + c.end;
        Play(session, Drawing({}, ArcEntities()), c.hostVersion);
        auto chars = ArcChars();
        ASSERT_EQ(chars.size(), 3u) << session;
        for (size_t i = 0; i < chars.size(); ++i) {
            EXPECT_NEAR(chars[i].body.height, c.height, 1e-5) << session << " " << c.hostVersion;
            // Still where the cursor was before the keys, and not flipped.
            EXPECT_NEAR(Wrapped(chars[i].polar - (PI / 2 + c.step * static_cast<double>(i))), 0, 1e-4)
                << session << " " << c.hostVersion << " " << i;
        }
    }
}

TEST_F(Annotate, StretchReachesTheStretchEntityStraightAboveEachCharacter) {
    // Flipped (the cursor outside), the characters' up points away from the
    // centre. The stretch arc of radius 13 covers only the first character.
    json stretch = {{"kind", "arc"}, {"id", 2}, {"cx", 0}, {"cy", 0}, {"r", 13}, {"start", 1.45}, {"extent", 0.2}};
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 1; pick 2; point 0,12", Drawing({}, ArcEntities({stretch})));
    auto chars = ArcChars();
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_NEAR(chars[0].body.height, 3, 1e-4);
    EXPECT_NEAR(chars[0].body.widthFactor, 2.76 / 3, 1e-5);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FLOAT_EQ(chars[i].body.height, 2.76f) << i;
        EXPECT_FLOAT_EQ(chars[i].body.widthFactor, 1) << i;
    }
    // Stretched, a character keeps its width: still 0.2 radians apart.
    EXPECT_NEAR(Wrapped(chars[1].polar - (PI / 2 - 0.2)), 0, 1e-4);
}

TEST_F(Annotate, StretchFindsAMeetingPointAboveAcrossAngleZero) {
    // A base line running down, its characters' up pointing east at an angle
    // a hair below 2 pi, while the meeting point with the stretch line 0.4 to
    // the east comes out at angle 0.
    json entities = json::array({
        {{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 10}, {"x2", -1e-5}, {"y2", -10}},
        {{"kind", "line"}, {"id", 2}, {"x1", 0.4}, {"y1", -20}, {"x2", 0.4}, {"y2", 20}},
    });
    Play("TEXTARC; edit \"A\" height=2.76; pick 1; pick 2; point 5,-5", Drawing({}, entities));
    auto chars = ArcChars();
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_NEAR(chars[0].body.height, 0.4, 1e-5);
}

TEST_F(Annotate, DegenerateLayoutsKeepFiniteTexts) {
    json arc = ArcEntities();
    json point = json::array({{{"kind", "line"}, {"id", 1}, {"x1", 5}, {"y1", 5}, {"x2", 5}, {"y2", 5}}});
    // A base line running down, crossed at (0, -5) by a stretch line.
    json crossed = json::array({
        {{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 10}, {"x2", 0}, {"y2", -10}},
        {{"kind", "line"}, {"id", 2}, {"x1", -3}, {"y1", -8}, {"x2", 3}, {"y2", -2}},
    });
    struct Case {
        const char* what;
        std::string drawing;
        const char* session;
        float height;
    } cases[] = {
        {"a base of length 0", Drawing({}, point), "TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point 6,6", 2.76f},
        {"a font that cannot be measured", Drawing({{"font", 3}}, arc),
         "TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point 0,8", 2.76f},
        {"no reference length", Drawing({}, arc),
         "view 0,0 0; TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; move 0,8; hold ctrl; move 0,13; hold shift; "
         "move 0,18; hold none; point 0,18",
         2.76f},
        {"a stretch entity meeting the base at the character", Drawing({}, crossed),
         "TEXTARC; edit \"A\" height=2.76; pick 1; pick 2; point 5,-5", 2.76f},
    };
    for (const Case& c : cases) {
        Play(c.session, c.drawing);
        auto chars = ArcChars();
        ASSERT_FALSE(chars.empty()) << c.what;
        for (const ArcChar& ch : chars) {
            EXPECT_TRUE(std::isfinite(ch.body.x) && std::isfinite(ch.body.y)) << c.what;
            EXPECT_FLOAT_EQ(ch.body.height, c.height) << c.what;
            EXPECT_FLOAT_EQ(ch.body.widthFactor, 1) << c.what;
        }
    }
}

TEST_F(Annotate, OneUndoRemovesTheArcText) {
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point 0,8; UNDO", Drawing({}, ArcEntities()));
    auto top = test::Entities();
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0]->type(), ENT_ARC);
}

TEST_F(Annotate, TextarcEndsWithoutAChangeWhenNotPlaced) {
    const char* sessions[] = {
        "TEXTARC; esc",
        "TEXTARC; edit \"ABC\"; esc",
        "TEXTARC; edit \"ABC\"; pick 1; enter; move 0,8; enter",
        "TEXTARC; edit \"ABC\"; pick 1; enter; move 0,8; esc",
    };
    for (const char* s : sessions) {
        Play(s, Drawing({{"height", 2}}, ArcEntities()));
        EXPECT_EQ(test::Entities().size(), 1u) << s;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << s;
    }
    // A cancelled dialog leaves the current settings.
    Play("TEXTARC; esc", Drawing({{"height", 2}}, ArcEntities()));
    EXPECT_FLOAT_EQ(wb::drawing().header().height, 2);
}

}  // namespace
