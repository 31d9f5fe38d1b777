// Annotation through sessions: TBALL's balloons, leaders, ortho and touching
// balloons, and TEXTARC's characters along a curve, with height, spacing,
// flipping and stretch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "database/leader.h"
#include "database/text_geometry.h"
#include "module/host/records.h"
#include "module/host/services.h"
#include "pictures/picture.h"
#include "platform/font_face.h"
#include "support/files.h"
#include "support/harness.h"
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

// A drawing on the test font (font 2; font 0 is the standard stroke font,
// font 1 Arial, font 3 a shape font nothing can measure) with the given
// header settings and entities.
std::string Drawing(json header, json entities = json::array()) {
    json fonts = {{{"number", 0}, {"kind", "stroke"}},
                  {{"number", 1}, {"kind", "truetype"}, {"face", "Arial"}, {"height", 25}},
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

// --- what the drawing shows ----------------------------------------------------------

// The drawing as a picture in the test's output folder, for people to look at.
void Picture(const std::string& folder, std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    std::string error;
    wb::PictureOptions options;
    options.width = 800;
    EXPECT_TRUE(wb::SavePicture(wb::drawing(), (test::OutputFolder(folder) / (name + ".png")).string(), options, error))
        << error;
}

// The box around a text's ink, in drawing coordinates.
struct Extent {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};
Extent InkOf(const wb::Entity* text) {
    Extent e;
    for (const wb::TextPath& p : wb::TextOutlines(text->rec))
        for (const wb::TextPoint& q : p.points) {
            e.x0 = std::min<double>(e.x0, q.x), e.x1 = std::max<double>(e.x1, q.x);
            e.y0 = std::min<double>(e.y0, q.y), e.y1 = std::max<double>(e.y1, q.y);
        }
    return e;
}

TEST_F(Annotate, ClickingACornerTwiceKeepsTheBalloonOnTheLeadersLine) {
    struct Case {
        const char* clicks;  // after the arrow end at 0,0
        size_t points;       // the leader's
        float cx, cy;        // the circle's centre, r = 3
    } cases[] = {
        {"point 10,0; point 10,0", 2, 13, 0},
        {"point 10,0; point 10,10; point 10,10", 3, 10, 13},
        {"point 10,0; point 10,0; point 10,10", 3, 10, 13},
        {"point 0,0; point 0,10", 2, 0, 13},  // the arrow end clicked twice
    };
    for (const Case& c : cases) {
        std::string session = std::string("TBALL; text 1; point 0,0; ") + c.clicks + "; enter";
        Play(session, Drawing({{"height", 2}}));
        auto members = GroupMembers();
        ASSERT_EQ(Types(members), (std::vector<int>{ENT_PATH, ENT_TEXT, ENT_CIRCLE})) << session;
        EXPECT_EQ(PathPoints(members[0]).size(), c.points) << session;
        Circle circle = CircleOf(members[2]);
        EXPECT_NEAR(circle.cx, c.cx, 1e-5) << session;
        EXPECT_NEAR(circle.cy, c.cy, 1e-5) << session;
    }
}

// Vertically by its ink, and along its base line by its drawn length (a
// digit's ink need not be centred in its advance), a balloon's number stands
// centred in its circle in a TrueType font as in a stroke font.
TEST_F(Annotate, ABalloonsNumberStandsCentredInItsCircle) {
    struct Case {
        int font;
        const char* text;
    } cases[] = {{1, "1"}, {1, "12"}, {1, "88"}, {1, "7"}, {1, "1234"}, {0, "1"}, {0, "12"}, {0, "88"}, {0, "1234"}};
    for (const Case& c : cases) {
        std::string what = std::string(c.font == 1 ? "Arial " : "stroke ") + c.text;
        Play(std::string("TBALL; text ") + c.text + "; point 0,0; point 10,5; point 20,5; enter",
             Drawing({{"font", c.font}, {"height", 2.5}}));
        auto members = GroupMembers();
        ASSERT_EQ(Types(members), (std::vector<int>{ENT_PATH, ENT_TEXT, ENT_CIRCLE})) << what;
        Circle circle = CircleOf(members[2]);
        Extent ink = InkOf(members[1]);
        wb::TextPoint box[4];
        ASSERT_TRUE(wb::TextBox(members[1]->rec, box)) << what;
        EXPECT_NEAR((ink.y0 + ink.y1) / 2, circle.cy, 0.02 * circle.r) << what;
        EXPECT_NEAR((box[0].x + box[1].x) / 2, circle.cx, 0.02 * circle.r) << what;
        Picture("balloons", what);
    }
}

// The leader TBALL marks for an arrow gets its arrowhead at the arrow end:
// the tip there, pointing away from the leader along its first segment, as
// long as the number is high and a third as wide.
TEST_F(Annotate, TheLeaderCarriesItsArrowheadAtTheArrowEnd) {
    Play("TBALL; text 12; point 3,4; point 11,10; point 20,10; enter", Drawing({{"font", 1}, {"height", 2.5}}));
    auto members = GroupMembers();
    ASSERT_EQ(Types(members), (std::vector<int>{ENT_PATH, ENT_TEXT, ENT_CIRCLE}));
    wb::Arrowhead a;
    ASSERT_TRUE(wb::LeaderArrowhead(wb::drawing(), *members[0], &a));
    EXPECT_DOUBLE_EQ(a.tip.x, 3);
    EXPECT_DOUBLE_EQ(a.tip.y, 4);
    double bx = (a.left.x + a.right.x) / 2, by = (a.left.y + a.right.y) / 2;
    EXPECT_NEAR(std::hypot(bx - 3, by - 4), 2.5, 1e-6);
    EXPECT_NEAR(std::atan2(by - 4, bx - 3), std::atan2(6, 8), 1e-6);
    EXPECT_NEAR(std::hypot(a.left.x - a.right.x, a.left.y - a.right.y), 2.5 / 3, 1e-6);
    Picture("balloons", "arrowhead");
}


// --- TEXTARC -------------------------------------------------------------------

// Entity 1: the upper half of a circle of radius 10 round the origin,
// counter-clockwise. The test font's characters are 2 long at height 2.76:
// outside the arc, where their boxes part toward their tops, consecutive
// characters stand 2 apart along it, 0.2 radians.
json ArcEntities(json more = json::array()) {
    json e = json::array({{{"kind", "arc"}, {"id", 1}, {"cx", 0}, {"cy", 0}, {"r", 10}, {"start", 0}, {"extent", PI}}});
    for (const json& m : more) e.push_back(m);
    return e;
}

struct ArcChar {
    std::string text;
    double radius, polar;  // where it stands: distance from the origin and direction
    Body body;
    const wb::Entity* entity;
};

// The characters of every group the drawing holds, in order.
std::vector<ArcChar> ArcChars() {
    std::vector<ArcChar> out;
    auto top = test::Entities();
    for (const wb::Entity* g : top) {
        if (g->type() != ENT_GROUP || !g->sub) continue;
        for (const wb::Entity* e : test::Entities(g->sub.get())) {
            EXPECT_EQ(e->type(), ENT_TEXT);
            Body b = BodyOf(e);
            out.push_back({test::TextOfId(e->id), std::hypot(b.x, b.y), std::atan2(b.y, b.x), b, e});
            EXPECT_EQ(e->size(), 62u);
        }
    }
    return out;
}

std::string Letters(const std::vector<ArcChar>& chars) {
    std::string s;
    for (const ArcChar& c : chars) s += c.text;
    return s;
}

double Wrapped(double a) { return std::remainder(a, 2 * PI); }

// A character's box as the drawing holds it: its drawn length (the host's
// measure; as wide as high where there is none) along its base line by its
// height, from the base line up, centred on the curve or hanging from it by
// its justification's row.
struct Quad {
    double x[4], y[4];
};
double WidthOf(const ArcChar& c) {
    double w = wb::TextLength(c.entity->rec + 0x1c);
    return w >= 0 ? w : c.body.height * c.body.widthFactor;
}
Quad BoxOf(const ArcChar& c) {
    double w = WidthOf(c), h = c.body.height;
    double bottom = -(wb::DrawnJustification(c.body.justification) / 3) * h / 2;
    const double u[4] = {-w / 2, w / 2, w / 2, -w / 2}, v[4] = {bottom, bottom, bottom + h, bottom + h};
    double cs = std::cos(c.body.angle), sn = std::sin(c.body.angle);
    Quad q;
    for (int k = 0; k < 4; ++k) {
        q.x[k] = c.body.x + u[k] * cs - v[k] * sn;
        q.y[k] = c.body.y + u[k] * sn + v[k] * cs;
    }
    return q;
}
// Two boxes overlap when no side of either separates them (by more than
// `slack` the other way).
bool Overlap(const Quad& a, const Quad& b, double slack = 1e-3) {
    for (const Quad* side : {&a, &b})
        for (int k = 0; k < 2; ++k) {
            double nx = side->y[k] - side->y[k + 1], ny = side->x[k + 1] - side->x[k];
            double aLo = INFINITY, aHi = -INFINITY, bLo = INFINITY, bHi = -INFINITY;
            for (int i = 0; i < 4; ++i) {
                double pa = a.x[i] * nx + a.y[i] * ny, pb = b.x[i] * nx + b.y[i] * ny;
                aLo = std::min(aLo, pa), aHi = std::max(aHi, pa), bLo = std::min(bLo, pb), bHi = std::max(bHi, pb);
            }
            double len = std::hypot(nx, ny);
            if (bLo - aHi > -slack * len || aLo - bHi > -slack * len) return false;
        }
    return true;
}
void ExpectNoOverlap(const std::vector<ArcChar>& chars, const std::string& what) {
    for (size_t i = 0; i < chars.size(); ++i)
        for (size_t j = i + 1; j < chars.size(); ++j)
            EXPECT_FALSE(Overlap(BoxOf(chars[i]), BoxOf(chars[j]))) << what << ": '" << chars[i].text << "' " << i
                                                                     << " and '" << chars[j].text << "' " << j;
}
// Where along the base each character stands, as a parameter.
std::vector<float> ParametersOn(const wb::Entity* base, const std::vector<ArcChar>& chars) {
    std::vector<float> t;
    for (const ArcChar& c : chars) {
        float p = -1;
        ENearT2(base->hdr(), c.body.x, c.body.y, 0, &p);
        t.push_back(p);
    }
    return t;
}
// The gap between consecutive characters along a straight base: their
// centres' distance less half of each one's width.
std::vector<double> GapsAlongALine(const std::vector<ArcChar>& chars) {
    std::vector<double> gaps;
    for (size_t i = 1; i < chars.size(); ++i)
        gaps.push_back(std::hypot(chars[i].body.x - chars[i - 1].body.x, chars[i].body.y - chars[i - 1].body.y) -
                       (WidthOf(chars[i]) + WidthOf(chars[i - 1])) / 2);
    return gaps;
}

TEST_F(Annotate, TextarcPlacesOneTextPerCharacterTurnedToTheTangent) {
    // Outside the arc: flipped, against its direction, 0.2 radians apart.
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point 0,12", Drawing({}, ArcEntities()));
    auto chars = ArcChars();
    ASSERT_EQ(Letters(chars), "ABC");
    for (size_t i = 0; i < chars.size(); ++i) {
        const ArcChar& ch = chars[i];
        EXPECT_NEAR(ch.radius, 10, 1e-4) << i;
        double polar = PI / 2 - 0.2 * static_cast<double>(i);
        EXPECT_NEAR(Wrapped(ch.polar - polar), 0, 1e-4) << i;
        EXPECT_NEAR(Wrapped(ch.body.angle - (polar - PI / 2)), 0, 1e-4) << i;
        EXPECT_FLOAT_EQ(ch.body.height, 2.76f);
        EXPECT_EQ(ch.body.justification, 1);  // bottom centre
    }
    // Inside: along the arc's direction, turned to its tangent.
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point 0,8", Drawing({}, ArcEntities()));
    chars = ArcChars();
    ASSERT_EQ(Letters(chars), "ABC");
    EXPECT_NEAR(Wrapped(chars[0].polar - PI / 2), 0, 1e-4);
    for (size_t i = 0; i < chars.size(); ++i) {
        EXPECT_NEAR(chars[i].radius, 10, 1e-4) << i;
        EXPECT_NEAR(Wrapped(chars[i].body.angle - (chars[i].polar + PI / 2)), 0, 1e-4) << i;
        if (i) {
            EXPECT_GT(chars[i].polar, chars[i - 1].polar + 0.2) << i;  // apart by more than outside
        }
    }
}

// The characters stand on the side of the base where the cursor is, their
// tops toward it, however near the cursor is to the base.
TEST_F(Annotate, TextarcStandsOnTheCursorsSideWithItsTopsTowardIt) {
    json line = json::array({{{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 30}, {"y2", 0}}});
    struct Case {
        json entities;
        const char* cursor;
        int side;  // +1: above the line, or inside the arc; -1: below, outside
    } cases[] = {
        {line, "5,0.3", 1}, {line, "5,-0.3", -1}, {line, "5,0.01", 1}, {line, "5,-0.01", -1},
        {line, "5,8", 1},   {line, "5,-8", -1},   {ArcEntities(), "0,9.7", 1}, {ArcEntities(), "0,10.3", -1},
        {ArcEntities(), "0,0.5", 1}, {ArcEntities(), "-3,20", -1},
    };
    for (const Case& c : cases) {
        bool isLine = c.entities[0]["kind"] == "line";
        Play(std::string("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; point ") + c.cursor,
             Drawing({}, c.entities));
        auto chars = ArcChars();
        ASSERT_EQ(Letters(chars), "ABC") << c.cursor;
        for (const ArcChar& ch : chars) {
            // The middle of the character, half its height up from its point.
            double mx = ch.body.x - std::sin(ch.body.angle) * ch.body.height / 2;
            double my = ch.body.y + std::cos(ch.body.angle) * ch.body.height / 2;
            int side = isLine ? (my > 0 ? 1 : -1) : (std::hypot(mx, my) < 10 ? 1 : -1);
            EXPECT_EQ(side, c.side) << (isLine ? "line, " : "arc, ") << c.cursor << " '" << ch.text << "'";
        }
    }
}

// On the inside of a tight arc, at a polyline's corners and in a spline's
// valley, in a TrueType and a stroke font: every character is placed, in
// order along the base, and no two boxes overlap.
TEST_F(Annotate, TextarcCharactersNeverOverlap) {
    // Round the circle from below, all but a tenth of it.
    json arc = json::array(
        {{{"kind", "arc"}, {"id", 1}, {"cx", 0}, {"cy", 0}, {"r", 6}, {"start", -PI / 2 + 0.1 * PI}, {"extent", 1.8 * PI}}});
    json corner = json::array({{{"kind", "path"}, {"id", 1}, {"points", {{0, 0}, {0, 30}, {30, 30}}}}});
    json valley = json::array({{{"kind", "path"}, {"id", 1}, {"spline", true}, {"points", {{-20, 20}, {0, -20}, {20, 20}}}}});
    struct Case {
        const char* what;
        json entities;
        const char* cursor;
    } cases[] = {
        {"inside a tight arc", arc, "2.5,-3"},
        {"outside a tight arc", arc, "-4,-6"},
        {"inside a polyline corner", corner, "7,28"},
        {"outside a polyline corner", corner, "-1,22"},
        {"in a spline valley", valley, "0,3"},
        {"under a spline valley", valley, "0,-3"},
    };
    for (int font : {1, 0})
        for (const Case& c : cases) {
            std::string what = std::string(c.what) + (font == 1 ? ", Arial" : ", stroke font");
            Play(std::string("TEXTARC; edit \"OVERLAPS\" height=2.5; pick 1; enter; point ") + c.cursor,
                 Drawing({{"font", font}}, c.entities));
            auto chars = ArcChars();
            ASSERT_EQ(Letters(chars), "OVERLAPS") << what;
            ExpectNoOverlap(chars, what);
            std::vector<float> t = ParametersOn(wb::drawing().byId(1), chars);
            bool rising = t[1] > t[0];
            for (size_t i = 1; i < t.size(); ++i) EXPECT_EQ(t[i] > t[i - 1], rising) << what << " " << i;
            Picture("textarc", what);
        }
}

// Shift adds spacing as a length between the characters' boxes: the same
// mouse step adds the same on a short line and on one a hundred times as
// long; moving down never takes it below none.
TEST_F(Annotate, ShiftSpacesCharactersAlikeOnEveryCurveAndNeverBelowNone) {
    auto line = [](double length) {
        return json::array({{{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 0}, {"x2", length}, {"y2", 0}}});
    };
    // "ABCD" in the test font at height 2.76: 8 long, three gaps. Up by a
    // tenth of the view's reference length makes the text a tenth longer
    // (the gaps share 0.8), down by as much as long again as it was.
    struct Case {
        double length;
        const char* moves;  // with Shift held, from 1,1
        double gap;
    } cases[] = {
        {12, "1,11", 0.8 / 3},
        {1200, "1,11", 0.8 / 3},
        {12, "1,11 1,1", 0},
        {1200, "1,21 1,11", 8 * (1.2 / 1.1 - 1) / 3},
        {12, "1,-99 1,-199", 0},
        {1200, "1,-99 1,-199 1,-99", 8.0 / 3},  // back up from the floor at once: twice as long
    };
    for (const Case& c : cases) {
        std::string last = c.moves;
        last = last.substr(last.rfind(' ') + 1);
        std::string session = std::string("TEXTARC; edit \"ABCD\" height=2.76; pick 1; enter; move 1,1; hold shift; move ") +
                  c.moves + "; hold none; point " + last;
        Play(session, Drawing({}, line(c.length)));
        auto chars = ArcChars();
        ASSERT_EQ(Letters(chars), "ABCD") << session;
        for (double g : GapsAlongALine(chars)) EXPECT_NEAR(g, c.gap, 1e-4) << c.length << ": " << session;
        // Still where the cursor was before Shift, and in order.
        EXPECT_NEAR(chars[0].body.x, 1, 1e-5) << session;
        for (size_t i = 1; i < chars.size(); ++i) EXPECT_GT(chars[i].body.x, chars[i - 1].body.x) << session;
    }
}

TEST_F(Annotate, CtrlScalesTheHeightWhileTheTextStays) {
    struct Case {
        const char* keys;  // after the cursor came to 0,12, where the text then stays
        const char* end;   // where the cursor is left and clicks
        uint32_t hostVersion;
        float height;
    } cases[] = {
        // Up by a twentieth of the view's reference length: twice the height.
        {"hold ctrl; move 0,17", "0,17", 603, 5.52f},
        {"hold ctrl; move 0,17", "0,17", 600, 5.52f},
        {"hold ctrl; move 0,17", "0,17", 599, 5.52f},
        {"hold ctrl; move 0,7", "0,7", 603, 1.38f},  // down: half
        {"hold ctrl; move 0,17 0,12", "0,12", 603, 2.76f},
    };
    for (const Case& c : cases) {
        std::string session = std::string("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; move 0,12; ") + c.keys +
                              "; hold none; point " + c.end;
        Play(session, Drawing({}, ArcEntities()), c.hostVersion);
        auto chars = ArcChars();
        ASSERT_EQ(Letters(chars), "ABC") << session;
        for (const ArcChar& ch : chars) EXPECT_NEAR(ch.body.height, c.height, 1e-5) << session << " " << c.hostVersion;
        // Still where the cursor was before Ctrl, outside the arc, and the
        // characters 2 long at every height: 2 / 2.76 of the height apart.
        EXPECT_NEAR(Wrapped(chars[0].polar - PI / 2), 0, 1e-4) << session;
        for (size_t i = 1; i < chars.size(); ++i)
            EXPECT_NEAR(Wrapped(chars[i - 1].polar - chars[i].polar), 0.2 * c.height / 2.76, 1e-4) << session;
    }
}

// Ctrl and Shift moves far beyond the view keep the height and the spacing
// finite and above zero: the drawing's extents stay finite, and the opposite
// move brings the text back.
TEST_F(Annotate, CtrlAndShiftFarAwayKeepTheTextFinite) {
    json line = json::array({{{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 1000}, {"y2", 0}}});
    struct Case {
        const char* what;
        const char* moves;  // from 1,1, then the keys let go and a click at 1,1
        float minHeight, maxHeight;
        const char* letters;
    } cases[] = {
        {"height up far", "hold ctrl; move 1,1e18 1,1e30 1,3e38", 1e19f, 1e21f, "ABC"},
        {"height down far", "hold ctrl; move 1,-3e38 1,3e38 1,-3e38", 1e-21f, 1e-19f, "ABC"},
        {"spacing up far and back", "hold shift; move 1,1e30 1,3e38 1,2.9e38", 2.76f, 2.76f, "ABC"},
    };
    for (const Case& c : cases) {
        std::string session = std::string("TEXTARC; edit \"ABC\" height=2.76; pick 1; enter; move 1,1; ") + c.moves +
                              "; hold none; move 1,1; point 1,1";
        Play(session, Drawing({}, line));
        auto chars = ArcChars();
        EXPECT_EQ(Letters(chars), c.letters) << c.what;
        for (const ArcChar& ch : chars) {
            EXPECT_GE(ch.body.height, c.minHeight) << c.what;
            EXPECT_LE(ch.body.height, c.maxHeight) << c.what;
            EXPECT_TRUE(std::isfinite(ch.body.x)) << c.what;
        }
        wb::drawing().refreshExtents();
        const DrawingHeader& h = wb::drawing().header();
        for (float v : {h.extMinX, h.extMinY, h.extMaxX, h.extMaxY}) EXPECT_TRUE(std::isfinite(v)) << c.what;
    }
}

// A text longer than what its base reaches round before it comes back to
// its start stops where it would print over itself, and says so.
TEST_F(Annotate, ATextLongerThanItsClosedCurveStopsBeforePrintingOverItself) {
    json circle = json::array({{{"kind", "circle"}, {"id", 1}, {"cx", 0}, {"cy", 0}, {"r", 4}}});
    json square = json::array({{{"kind", "path"}, {"id", 1}, {"points", {{0, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}}}}});
    json arc = json::array({{{"kind", "arc"}, {"id", 1}, {"cx", 0}, {"cy", 0}, {"r", 4}, {"start", 0}, {"extent", 1}}});
    struct Case {
        const char* what;
        json entities;
        const char* cursor;
        const char* text;
        bool cut;
    } cases[] = {
        {"circle, inside", circle, "0,3", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", true},
        {"circle, outside", circle, "0,6", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", true},
        {"closed square, outside", square, "4,-1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", true},
        {"arc running on round its circle", arc, "5,1", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", true},
        {"circle, a text that fits", circle, "0,6", "ABCDEF", false},
    };
    for (const Case& c : cases) {
        test::RunResult r = Play(std::string("TEXTARC; edit \"") + c.text + "\" height=2; pick 1; enter; point " + c.cursor,
                                 Drawing({{"font", 1}}, c.entities));
        auto chars = ArcChars();
        std::string typed = c.text;
        ASSERT_FALSE(chars.empty()) << c.what;
        EXPECT_EQ(typed.substr(0, chars.size()), Letters(chars)) << c.what;
        ExpectNoOverlap(chars, c.what);
        std::string said;
        for (const json& e : test::EventsOf(r, "status")) said = e.value("text", "");
        if (c.cut) {
            EXPECT_LT(chars.size(), typed.size()) << c.what;
            EXPECT_EQ(said, "Text longer than the curve: " + std::to_string(chars.size()) + " of " +
                                std::to_string(typed.size()) + " characters placed")
                << c.what;
        } else {
            EXPECT_EQ(chars.size(), typed.size()) << c.what;
            EXPECT_EQ(said.find("longer"), std::string::npos) << c.what;
        }
        Picture("textarc", c.what);
    }
}

// The pick filter takes only a base with a length: a text, a group or a
// line from a point to itself cannot carry the characters.
TEST_F(Annotate, ABaseWithoutLengthIsRefused) {
    json entities = ArcEntities({
        {{"kind", "text"}, {"id", 2}, {"x", 10.5}, {"y", 0}, {"text", "T"}},
        {{"kind", "line"}, {"id", 3}, {"x1", 5}, {"y1", 5}, {"x2", 5}, {"y2", 5}},
        {{"kind", "group"}, {"id", 4}, {"members", {{{"kind", "text"}, {"id", 5}, {"x", 30}, {"y", 30}, {"text", "G"}}}}},
    });
    for (const char* id : {"2", "3", "4"}) {
        test::RunOptions options;
        options.drawingJson = Drawing({}, entities);
        test::RunResult r = test::Run(std::string("TEXTARC; edit \"ABC\"; pick ") + id + "; enter; point 0,8", options);
        EXPECT_EQ(r.exitCode, 2) << id;
        EXPECT_NE(r.error.find("the pick filter refuses entity " + std::string(id)), std::string::npos) << r.error;
    }
    // Picked at a point, the text nearer the point gives way to the arc.
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 10.4,0; enter; point 0,12", Drawing({}, entities));
    auto top = test::Entities();
    ASSERT_EQ(top.size(), 5u);
    ASSERT_TRUE(top[4]->sub);
    std::string placed;
    for (const wb::Entity* e : test::Entities(top[4]->sub.get())) placed += test::TextOfId(e->id);
    EXPECT_EQ(placed, "ABC");
}

// What the cursor last did in one placement is no measure for the next:
// Shift from the first move on leaves an SHX text (which the host cannot
// measure) at the cursor, and a click without a move places at the click.
TEST_F(Annotate, TextarcStartsEachPlacementAtTheCursor) {
    json entities = ArcEntities({{{"kind", "line"}, {"id", 2}, {"x1", 100}, {"y1", 200}, {"x2", 300}, {"y2", 200}}});
    struct Case {
        const char* what;
        int font;
        const char* session;  // after a placement on the line far away
        double x, y;          // where the first character stands
    } cases[] = {
        {"SHX, Shift from the first move", 3, "hold shift; move 0,7 0,8; hold none; point 0,8", 0, 10},
        {"Arial, Shift from the first move", 1, "hold shift; move 0,7 0,8; hold none; point 0,8", 0, 10},
        {"SHX, Ctrl from the first move", 3, "hold ctrl; move 0,7 0,8; hold none; point 0,8", 0, 10},
        {"a click without a move", 1, "point 150,210", 0, 10},
    };
    for (const Case& c : cases) {
        // The first placement leaves the cursor at 150,210 after Shift
        // moves; the second's click there does not move it.
        std::string session = std::string("TEXTARC; edit \"ABC\" height=2; pick 2; enter; move 150,190; hold shift; "
                                          "move 150,250; move 150,210; hold none; point 150,210; TEXTARC; edit \"XYZ\"; "
                                          "pick 1; enter; ") +
                              c.session;
        Play(session, Drawing({{"font", c.font}}, entities));
        auto chars = ArcChars();
        ASSERT_EQ(chars.size(), 6u) << c.what;
        std::vector<ArcChar> second(chars.begin() + 3, chars.end());
        ASSERT_EQ(Letters(second), "XYZ") << c.what;
        if (std::string(c.session).rfind("point", 0) == 0) {
            // The click at 150,210: the arc's point nearest it.
            double a = std::atan2(210.0, 150.0);
            EXPECT_NEAR(second[0].body.x, 10 * std::cos(a), 1e-3) << c.what;
            EXPECT_NEAR(second[0].body.y, 10 * std::sin(a), 1e-3) << c.what;
        } else {
            EXPECT_NEAR(second[0].body.x, c.x, 1e-3) << c.what;
            EXPECT_NEAR(second[0].body.y, c.y, 1e-3) << c.what;
        }
        for (const ArcChar& ch : second) {
            EXPECT_NEAR(ch.radius, 10, 1e-3) << c.what;
            EXPECT_LT(std::hypot(ch.body.x - second[0].body.x, ch.body.y - second[0].body.y), 8) << c.what;
        }
    }
}

TEST_F(Annotate, LineBreaksAreNoCharactersAndAnEmptyTextAddsNothing) {
    struct Case {
        const char* edit;
        const char* letters;
    } cases[] = {
        {"\"AB\\nCD\" multiline", "AB CD"},
        {"\"AB\\r\\nCD\" multiline", "AB CD"},
        {"\"\\nAB\\n\\n\" multiline", "AB"},
        {"\"A B\"", "A B"},
    };
    for (const Case& c : cases) {
        Play(std::string("TEXTARC; edit ") + c.edit + " height=2.76; pick 1; enter; point 0,12", Drawing({}, ArcEntities()));
        EXPECT_EQ(Letters(ArcChars()), c.letters) << c.edit;
    }
    for (const char* edit : {"\"\"", "\"\\n\" multiline"}) {
        Play(std::string("TEXTARC; edit ") + edit + "; pick 1; enter; point 0,12", Drawing({{"height", 2}}, ArcEntities()));
        EXPECT_EQ(test::Entities().size(), 1u) << edit;
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << edit;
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

// Stretched characters reach the stretch curve with their capitals, in a
// TrueType font as in a stroke font, and keep the width they have at the
// text's height with the text's width factor.
TEST_F(Annotate, StretchedCapitalsReachTheStretchCurve) {
    json entities = json::array({
        {{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 40}, {"y2", 0}},
        {{"kind", "line"}, {"id", 2}, {"x1", 0}, {"y1", 6}, {"x2", 40}, {"y2", 6}},
    });
    for (int font : {1, 0}) {
        std::string what = font == 1 ? "Arial" : "stroke font";
        Play("TEXTARC; edit \"HEH\" height=2; pick 1; pick 2; point 5,1", Drawing({{"font", font}, {"widthFactor", 0.8}}, entities));
        auto chars = ArcChars();
        ASSERT_EQ(Letters(chars), "HEH") << what;
        for (const ArcChar& ch : chars) {
            Extent ink = InkOf(ch.entity);
            EXPECT_NEAR(ink.y1, 6, 0.01 * 6) << what << " '" << ch.text << "'";
            EXPECT_NEAR(ink.y0, 0, 0.01 * 6) << what << " '" << ch.text << "'";
            EXPECT_NEAR(ch.body.widthFactor * ch.body.height, 0.8 * 2, 1e-5) << what;
        }
        if (font == 1) {
            // As wide as unstretched: the three stand as far apart.
            Play("TEXTARC; edit \"HEH\" height=2; pick 1; enter; point 5,1", Drawing({{"font", font}, {"widthFactor", 0.8}}, entities));
            auto plain = ArcChars();
            ASSERT_EQ(plain.size(), 3u);
            for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(plain[i].body.x, chars[i].body.x, 1e-4) << i;
        }
        Play("TEXTARC; edit \"HEH\" height=2; pick 1; pick 2; point 5,1", Drawing({{"font", font}, {"widthFactor", 0.8}}, entities));
        Picture("textarc", "stretched, " + what);
    }
}

TEST_F(Annotate, StretchReachesTheStretchEntityStraightAboveEachCharacter) {
    // Flipped (the cursor outside), the characters' up points away from the
    // centre. The stretch arc of radius 13 covers only the first character.
    // The test font has no capitals to measure: it stretches by its height.
    json stretch = {{"kind", "arc"}, {"id", 2}, {"cx", 0}, {"cy", 0}, {"r", 13}, {"start", 1.45}, {"extent", 0.2}};
    Play("TEXTARC; edit \"ABC\" height=2.76; pick 1; pick 2; point 0,12",
         Drawing({{"widthFactor", 0.9}}, ArcEntities({stretch})));
    auto chars = ArcChars();
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_NEAR(chars[0].body.height, 3, 1e-4);
    EXPECT_NEAR(chars[0].body.widthFactor, 0.9 * 2.76 / 3, 1e-5);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FLOAT_EQ(chars[i].body.height, 2.76f) << i;
        EXPECT_FLOAT_EQ(chars[i].body.widthFactor, 0.9f) << i;  // the text's own
    }
    // Stretched, a character keeps its width: still 0.2 x 0.9 radians apart.
    EXPECT_NEAR(Wrapped(chars[1].polar - (PI / 2 - 0.18)), 0, 1e-4);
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

// One UNDO after TEXTARC gives back the drawing as it was, byte for byte,
// and the current text settings its dialog changed, whether or not the
// text was placed.
TEST_F(Annotate, OneUndoAfterTextarcGivesBackTheDrawingAndItsSettings) {
    const std::string drawing = Drawing({{"height", 2}}, ArcEntities());
    Play("", drawing);
    const auto records = test::Snapshot();
    const DrawingHeader header = wb::drawing().header();
    const char* ends[] = {
        "pick 1; enter; point 0,8",  // placed
        "pick 1; enter; esc",        // not placed
        "pick 1; enter; enter",
        "esc",                       // no base
    };
    for (const char* end : ends)
        for (const char* text : {"\"ABC\"", "\"\""}) {
            std::string session = std::string("TEXTARC; edit ") + text + " height=3 just=4 angle=30 style=16; " + end;
            Play(session, drawing);
            EXPECT_FLOAT_EQ(wb::drawing().header().height, 3) << session;
            EXPECT_EQ(wb::drawing().undoDepth(), 1u) << session;
            Play(session + "; UNDO", drawing);
            EXPECT_EQ(test::Snapshot(), records) << session;
            EXPECT_EQ(std::memcmp(&wb::drawing().header(), &header, sizeof header), 0) << session;
            EXPECT_EQ(wb::drawing().undoDepth(), 0u) << session;
        }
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
