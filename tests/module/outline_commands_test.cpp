// TEXPLODE, TEXPLODEMP, TEXPLSYM, TEXPLSYMMP and FONTPURGE through sessions:
// a drawing of texts and fonts in, the exploded geometry, symbols or purged
// font table out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "support/harness.h"
#include "module/host/services.h"
#include "database/text_geometry.h"
#include "support/tiny_ttf.h"

namespace {

using nlohmann::json;

const json kStandardFonts = json::array({
    {{"number", 0}, {"kind", "stroke"}},
    {{"number", 1}, {"kind", "truetype"}, {"face", "Arial"}, {"height", 25}},
});

test::RunOptions Options(const json& entities, const json& fonts = kStandardFonts, const json& header = nullptr) {
    json d = {{"format", "scriva-drawing"}, {"version", 1}, {"fonts", fonts}, {"entities", entities}};
    if (!header.is_null()) d["header"] = header;
    test::RunOptions o;
    o.drawingJson = d.dump();
    return o;
}

json Text(uint32_t id, const std::string& s, int font, int justification = 0, float angle = 0, float wf = 1,
          float x = 10, float y = 20) {
    return {{"kind", "text"}, {"id", id},         {"text", s},   {"x", x},  {"y", y}, {"height", 10},
            {"font", font},   {"justification", justification}, {"angle", angle}, {"widthFactor", wf}};
}

void ExpectRan(const test::RunResult& r) { ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript; }

// Root entities appended by the run: those after the first `before`.
std::vector<wb::Entity*> Added(size_t before) {
    auto all = test::Entities();
    return std::vector<wb::Entity*>(all.begin() + std::min(before, all.size()), all.end());
}

// The geometry inside a container, in order, MPOLY contents included.
void PathsIn(const wb::Entity* container, std::vector<wb::TextPath>& out) {
    if (!container->sub) return;
    for (wb::Entity* e : test::Entities(container->sub.get())) {
        if (e->sub) {
            PathsIn(e, out);
            continue;
        }
        wb::TextPath p;
        if (e->type() == ENT_PATH) {
            const PathRec* r = reinterpret_cast<const PathRec*>(e->rec);
            p.spline = r->spline;
            p.points.resize(r->count);
            std::memcpy(p.points.data(), e->rec + PATH_FIXED, 8u * r->count);
        } else if (e->type() == ENT_LINE) {
            const LineRec* l = reinterpret_cast<const LineRec*>(e->rec);
            p.points = {{l->x1, l->y1}, {l->x2, l->y2}};
        } else {
            ADD_FAILURE() << "unexpected entity type " << int(e->type());
        }
        out.push_back(p);
    }
}

// The same paths point for point, within `tolerance`, `want` moved up by dy.
void ExpectSamePaths(const std::vector<wb::TextPath>& got, const std::vector<wb::TextPath>& want, double tolerance,
                     double dy = 0) {
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].spline, want[i].spline) << i;
        ASSERT_EQ(got[i].points.size(), want[i].points.size()) << i;
        for (size_t k = 0; k < got[i].points.size(); ++k) {
            EXPECT_NEAR(got[i].points[k].x, want[i].points[k].x, tolerance);
            EXPECT_NEAR(got[i].points[k].y, want[i].points[k].y + dy, tolerance);
        }
    }
}

// Extent of points along and across a direction from an origin.
struct Span {
    double lo = 1e300, hi = -1e300;
};
void Project(const std::vector<wb::TextPath>& paths, double x0, double y0, double angle, Span& along, Span& across) {
    double c = std::cos(angle), s = std::sin(angle);
    for (const auto& p : paths)
        for (const auto& q : p.points) {
            double a = (q.x - x0) * c + (q.y - y0) * s, b = -(q.x - x0) * s + (q.y - y0) * c;
            along.lo = std::min(along.lo, a);
            along.hi = std::max(along.hi, a);
            across.lo = std::min(across.lo, b);
            across.hi = std::max(across.hi, b);
        }
}

// Every justification code of both font kinds, rotated and widened: the
// exploded geometry is the text's drawn geometry, path for path.
TEST(Texplode, ExplodedGeometryIsTheTextAsDrawnForEveryJustification) {
    for (const char* command : {"TEXPLODE", "TEXPLODEMP"})
        for (int font : {1, 0}) {
            SCOPED_TRACE(testing::Message() << command << (font == 1 ? " TrueType" : " stroke"));
            json entities = json::array();
            for (int j = 0; j <= 20; ++j) entities.push_back(Text(j + 1, "Hg8", font, j, 0.5f, 1.5f));
            test::RunOptions options = Options(entities);
            ExpectRan(test::Run("", options));
            std::vector<std::vector<wb::TextPath>> drawn;
            for (int j = 0; j <= 20; ++j) drawn.push_back(wb::TextOutlines(wb::drawing().byId(j + 1)->rec));

            ExpectRan(test::Run(std::string(command) + "\nselect all", options));
            auto containers = Added(0);
            ASSERT_EQ(containers.size(), 21u);
            for (int j = 0; j <= 20; ++j) {
                SCOPED_TRACE(testing::Message() << "justification " << j);
                std::vector<wb::TextPath> got;
                PathsIn(containers[j], got);
                ExpectSamePaths(got, drawn[j], 1e-3);
            }
        }
}

// Left-, centre- and right-justified texts, rotated, width factor 1.5: the
// outlines start at, are centred on, or end at the insertion point; the
// capitals stand on it (bottom row), are centred on it (middle row) or hang
// below it by what the font's ascent has above them (top row).
TEST(Texplode, JustifiedTextsCoverTheirInsertionPointAsDrawn) {
    const float angle = 0.5f, h = 10;
    json entities = json::array();
    for (int j = 0; j <= 8; ++j) entities.push_back(Text(j + 1, "HIH", 1, j, angle, 1.5f));
    test::RunOptions options = Options(entities);
    ExpectRan(test::Run("", options));
    const uint8_t* first = wb::drawing().byId(1)->rec;
    const float length = Tx2Len(first + 0x1c);
    ASSERT_GT(length, 20);  // three capitals at width factor 1.5
    ExpectRan(test::Run("TEXPLODE\nselect all", options));
    auto groups = Added(0);
    ASSERT_EQ(groups.size(), 9u);
    const double side = 0.12 * h * 1.5;  // room for the side bearings of H and I
    for (int j = 0; j <= 8; ++j) {
        SCOPED_TRACE(testing::Message() << "justification " << j);
        std::vector<wb::TextPath> got;
        PathsIn(groups[j], got);
        Span along, across;
        Project(got, 10, 20, angle, along, across);
        double start = -(j % 3) * length / 2.0;
        EXPECT_NEAR(along.lo, start, side);
        EXPECT_NEAR(along.hi, start + length, side);
        // Arial's capitals reach 0.616 h, its ascent 0.811 h.
        const double bottom[3] = {0, -0.308 * h, -0.811 * h};
        EXPECT_NEAR(across.lo, bottom[j / 3], 0.01 * h);
        EXPECT_NEAR(across.hi - across.lo, 0.616 * h, 0.01 * h);
    }
}

// The drawn length the host reports for a text body: stroke advances scaled
// by h/dh (the width factor does not apply), TrueType advances by h·wf/276,
// the longest line of several; SHX and fonts that cannot be followed fail.
TEST(Tx2Len, DrawnLengthByFontKind) {
    json fonts = kStandardFonts;
    fonts.push_back({{"number", 2}, {"kind", "shx"}, {"name", "txt"}});
    ExpectRan(test::Run("", Options(json::array({Text(1, "HH", 0, 0, 0, 2), Text(2, "HH", 1, 0, 0, 2),
                                                Text(3, "HH", 2), Text(4, "", 1), Text(5, "H\nHH", 0, 0, 0, 2),
                                                Text(6, "HH\r\nH\n", 1, 0, 0, 2)}),
                                   fonts)));
    auto length = [](uint32_t id) { return Tx2Len(wb::drawing().byId(id)->rec + 0x1c); };
    EXPECT_FLOAT_EQ(length(1), 2 * 66 * 10.0f / 63);  // H advances 66 of a design height of 63
    // Liberation Sans H: 1479 of 2048 units; cell 250 = 2288 units.
    EXPECT_NEAR(length(2), 2 * std::round(1479 * 250.0 / 2288) * 10 * 2 / 276, 1e-4);
    EXPECT_EQ(length(3), TX2LEN_FAILED);
    EXPECT_EQ(length(4), 0);
    // Several lines: the longest one's.
    EXPECT_FLOAT_EQ(length(5), length(1));
    EXPECT_FLOAT_EQ(length(6), length(2));
    wb::drawing().removeBlock(FONT_TABLE_BLOCK);
    EXPECT_EQ(length(1), TX2LEN_FAILED);
}

TEST(Texplode, ReplacesTheTextAndOneUndoBringsItBack) {
    test::RunOptions options =
        Options(json::array({Text(1, "Ab", 1, 2, 0.3f, 1.5f), Text(2, "Cd", 0, 1), Text(3, "x", 1, 7)}));
    ExpectRan(test::Run("", options));
    auto before = test::Snapshot();
    ExpectRan(test::Run("TEXPLODE\nselect all", options));
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(wb::drawing().byId(id), nullptr) << id;
    EXPECT_EQ(test::Entities().size(), 3u);
    EXPECT_EQ(wb::drawing().undoDepth(), 1u);
    ExpectRan(test::Run("TEXPLODE\nselect all\nUNDO", options));
    EXPECT_EQ(test::Snapshot(), before);
}

TEST(Texplode, ContainersOfTexplodeMp) {
    test::RunOptions options = Options(json::array({Text(1, "A B", 1), Text(2, "AB", 0)}));
    ExpectRan(test::Run("TEXPLODEMP\nselect all", options));
    auto made = Added(0);
    ASSERT_EQ(made.size(), 2u);
    // TrueType: a group of one MPOLY per character; the space's is empty.
    ASSERT_EQ(made[0]->type(), ENT_GROUP);
    EXPECT_EQ(made[0]->hdr()->field12, 1);
    auto mpolys = test::Entities(made[0]->sub.get());
    ASSERT_EQ(mpolys.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(mpolys[i]->type(), ENT_MPOLY);
        EXPECT_EQ(mpolys[i]->hdr()->field12, 1);
        size_t members = mpolys[i]->sub ? test::Entities(mpolys[i]->sub.get()).size() : 0;
        if (i == 1) EXPECT_EQ(members, 0u);
        else EXPECT_GT(members, 0u);
    }
    // Stroke: strokes have no area, so no MPOLY: one group holding every line.
    ASSERT_EQ(made[1]->type(), ENT_GROUP);
    auto lines = test::Entities(made[1]->sub.get());
    ASSERT_GT(lines.size(), 5u);
    for (wb::Entity* e : lines) EXPECT_EQ(e->type(), ENT_LINE);
}

TEST(Texplode, EscapedCharactersComeFromTheFontByTheirCode) {
    // Ж (\U+0416) is in the font: drawn through the wide-character glyph
    // call, one MPOLY like any character. 中 (\U+4E2D) is not: left out,
    // and the user is told once.
    test::RunOptions options = Options(json::array({Text(1, "A\\U+0416B", 1), Text(2, "A\\U+4E2D\\U+4E2DB", 1)}));
    test::RunResult r = test::Run("TEXPLODEMP\nselect all", options);
    ExpectRan(r);
    auto made = Added(0);
    ASSERT_EQ(made.size(), 2u);
    auto cyrillic = test::Entities(made[0]->sub.get());
    ASSERT_EQ(cyrillic.size(), 3u);
    for (wb::Entity* m : cyrillic) EXPECT_GT(m->sub ? test::Entities(m->sub.get()).size() : 0u, 0u);
    EXPECT_EQ(test::Entities(made[1]->sub.get()).size(), 2u);
    auto infos = test::EventsOf(r, "info");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0]["text"], "Characters the font does not have were left out: 2");
}

// TFIND's OK selects the texts it found, also those inside groups: each is
// exploded where it lies, its geometry taking its place in the group, just
// as a text of the drawing's own list is. A selection made anew holds the
// group, whose text stays.
TEST(Texplode, TheTextsTfindSelectedAreExplodedInsideContainersToo) {
    const json group = {{"kind", "group"}, {"id", 3}, {"members", json::array({Text(4, "door b", 1)})}};
    const test::RunOptions options = Options(json::array({Text(1, "door a", 0), group, Text(2, "wall", 1)}));
    const std::string found = "TFIND\nset 1000 door\npress OK\npress OK\n";
    struct Case {
        std::string session;
        bool inGroup;  // text 4 exploded
    } cases[] = {
        {found + "TEXPLODE\nselect current\n", true},
        {found + "TEXPLODEMP\nselect current\n", true},
        {"TEXPLODE\nselect all\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        test::Run("", options);
        const auto before = test::Snapshot();
        ExpectRan(test::Run(c.session, options));
        EXPECT_EQ(wb::drawing().byId(1), nullptr);
        EXPECT_EQ(wb::drawing().byId(2) == nullptr, !c.inGroup);  // `select all` explodes the wall too
        wb::Entity* holder = wb::drawing().byId(3);
        ASSERT_NE(holder, nullptr);
        auto members = test::Entities(holder->sub.get());
        ASSERT_EQ(members.size(), 1u);
        if (c.inGroup) {
            EXPECT_EQ(wb::drawing().byId(4), nullptr);
            ASSERT_EQ(members[0]->type(), ENT_GROUP);
            std::vector<wb::TextPath> got;
            PathsIn(members[0], got);
            EXPECT_GT(got.size(), 5u);
        } else {
            EXPECT_EQ(members[0]->id, 4u);
        }
        ExpectRan(test::Run(c.session + "UNDO", options));
        EXPECT_EQ(test::Snapshot(), before);
    }
}

// What TEXPLODEMP makes keeps the exploded text's header: colour, layer and
// the other properties, whatever the current settings are (here colour 5 on
// layer 4, which is hidden).
TEST(Texplode, TheExplosionKeepsTheTextsProperties) {
    json layers = json::array({{{"number", 0}, {"name", "0"}},
                               {{"number", 3}, {"name", "Red"}},
                               {{"number", 4}, {"name", "Off"}, {"hidden", true}}});
    for (const char* command : {"TEXPLODE", "TEXPLODEMP"})
        for (int font : {1, 0}) {
            SCOPED_TRACE(testing::Message() << command << (font == 1 ? " TrueType" : " stroke"));
            json text = Text(1, "Ab", font);
            text["colour"] = 1;
            text["layer"] = 3;
            json d = {{"format", "scriva-drawing"}, {"version", 1},       {"fonts", kStandardFonts},
                      {"layers", layers},           {"entities", {text}}, {"header", {{"colour", 5}, {"layer", 4}}}};
            test::RunOptions options;
            options.drawingJson = d.dump();
            ExpectRan(test::Run(std::string(command) + "\nselect all", options));
            auto made = Added(0);
            ASSERT_EQ(made.size(), 1u);
            size_t seen = 0;
            std::function<void(const wb::Entity*)> check = [&](const wb::Entity* e) {
                ++seen;
                EXPECT_EQ(e->hdr()->colour, 1) << "type " << int(e->type());
                EXPECT_EQ(e->hdr()->layer, 3) << "type " << int(e->type());
                if (e->sub)
                    for (const wb::Entity* m : test::Entities(e->sub.get())) check(m);
            };
            check(made[0]);
            EXPECT_GT(seen, 4u);
        }
}

// A text of several lines explodes as the texts of its lines would, each
// placed one line step (height × spacing / 100) below the one before and
// justified by its own length; a line feed, and a carriage return before it,
// make no geometry.
TEST(Texplode, LinesExplodeOneLineStepApart) {
    const float angle = 0.5f, spacing = 150, step = 10 * spacing / 100;
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"two lines", "Hg8\nAB", {"Hg8", "AB"}},
        {"CR LF", "Hg8\r\nAB", {"Hg8", "AB"}},
        {"an empty line between", "x\n\nHHH", {"x", "", "HHH"}},
        {"a line feed at the end", "Hg\n", {"Hg"}},
    };
    for (const char* command : {"TEXPLODE", "TEXPLODEMP"})
        for (int font : {1, 0})
            for (int j : {0, 1, 2, 4, 8, 13})
                for (const Case& c : cases) {
                    SCOPED_TRACE(testing::Message() << command << (font == 1 ? " TrueType" : " stroke") << ", j " << j
                                                    << ", " << c.what);
                    json whole = Text(1, c.text, font, j, angle);
                    whole["spacing"] = spacing;
                    json apart = json::array();
                    for (size_t k = 0; k < c.lines.size(); ++k) {
                        // Down along the text's up direction.
                        float x = 10 + std::sin(angle) * step * k, y = 20 - std::cos(angle) * step * k;
                        apart.push_back(Text(static_cast<uint32_t>(k + 1), c.lines[k], font, j, angle, 1, x, y));
                    }
                    std::vector<wb::TextPath> got, want;
                    ExpectRan(test::Run(std::string(command) + "\nselect all", Options(json::array({whole}))));
                    for (const wb::Entity* e : Added(0)) PathsIn(e, got);
                    ExpectRan(test::Run(std::string(command) + "\nselect all", Options(apart)));
                    for (const wb::Entity* e : Added(0)) PathsIn(e, want);
                    ExpectSamePaths(got, want, 2e-3);
                }
}

TEST(Texplode, WhatIsLeftAlone) {
    json fonts = kStandardFonts;
    fonts.push_back({{"number", 2}, {"kind", "shx"}, {"name", "txt"}});
    json line = {{"kind", "line"}, {"id", 4}, {"x1", 0}, {"y1", 0}, {"x2", 5}, {"y2", 5}};
    test::RunOptions options =
        Options(json::array({Text(1, "shx", 2), Text(2, "", 1), Text(3, "lost", 9), line}), fonts);
    ExpectRan(test::Run("TEXPLODE\nselect all", options));
    // The SHX text and the line stay, deselected.
    for (uint32_t id : {1u, 4u}) {
        wb::Entity* e = wb::drawing().byId(id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_FALSE(e->selected) << id;
    }
    // An empty text becomes an empty group; a text in a font not in the
    // table is exploded in the table's first font (the stroke font).
    EXPECT_EQ(wb::drawing().byId(2), nullptr);
    EXPECT_EQ(wb::drawing().byId(3), nullptr);
    auto made = Added(2);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(test::Entities(made[0]->sub.get()).empty());
    auto members = test::Entities(made[1]->sub.get());
    ASSERT_FALSE(members.empty());
    EXPECT_EQ(members[0]->type(), ENT_LINE);

    // A cancelled selection changes nothing and marks no undo step.
    ExpectRan(test::Run("TEXPLODE\nesc", options));
    EXPECT_EQ(wb::drawing().undoDepth(), 0u);
    EXPECT_EQ(test::Entities().size(), 4u);
}

TEST(Texplode, BoldTextsExplodeFromTheBoldFace) {
    json regular = Text(1, "a", 1), bold = Text(2, "a", 1);
    bold["style"] = 0x10;
    test::RunOptions options = Options(json::array({regular, bold}));
    ExpectRan(test::Run("TEXPLODE\nselect all", options));
    auto made = Added(0);
    ASSERT_EQ(made.size(), 2u);
    std::vector<wb::TextPath> a, b;
    PathsIn(made[0], a);
    PathsIn(made[1], b);
    bool same = a.size() == b.size();
    for (size_t i = 0; same && i < a.size(); ++i) {
        same = a[i].points.size() == b[i].points.size();
        for (size_t k = 0; same && k < a[i].points.size(); ++k)
            same = a[i].points[k].x == b[i].points[k].x && a[i].points[k].y == b[i].points[k].y;
    }
    EXPECT_FALSE(same) << "the bold text exploded from the regular face";
}

// A face the platform does not have is drawn and exploded in the face its
// font mapper falls back to: Arial's (Liberation Sans here), not whatever
// font is the machine's default.
TEST(Texplode, AFaceThatIsNotInstalledIsArials) {
    json fonts = kStandardFonts;
    fonts.push_back({{"number", 2}, {"kind", "truetype"}, {"face", "No Such Face"}, {"height", 25}});
    test::RunOptions options = Options(json::array({Text(1, "Rag", 1), Text(2, "Rag", 2, 0, 0, 1, 10, 40)}), fonts);
    ExpectRan(test::Run("TEXPLODE\nselect all", options));
    auto made = Added(0);
    ASSERT_EQ(made.size(), 2u);
    std::vector<wb::TextPath> arial, other;
    PathsIn(made[0], arial);
    PathsIn(made[1], other);
    ExpectSamePaths(other, arial, 1e-3, 20);
}

TEST(Texplode, AMalformedFontTableIsNotFollowed) {
    // A table whose only entry claims to run far beyond the block.
    std::vector<uint8_t> t(FONT_TABLE_FIRST + sizeof(FontEntry) + 4, 0);
    uint32_t total = static_cast<uint32_t>(t.size()), length = 0x7FFF0000;
    std::memcpy(t.data(), &total, 4);
    std::memcpy(t.data() + FONT_TABLE_FIRST, &length, 4);
    std::string hex;
    for (uint8_t b : t) {
        char x[3];
        std::snprintf(x, sizeof x, "%02x", b);
        hex += x;
    }
    json d = {{"format", "scriva-drawing"}, {"version", 1}, {"fontTableHex", hex},
              {"entities", json::array({Text(1, "A", 1)})}};
    test::RunOptions options;
    options.drawingJson = d.dump();
    ExpectRan(test::Run("TEXPLODE\nselect all\nFONTPURGE", options));
    EXPECT_NE(wb::drawing().byId(1), nullptr);
    const uint8_t* after = static_cast<const uint8_t*>(wb::drawing().block(FONT_TABLE_BLOCK));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(std::memcmp(after + FONT_TABLE_FIRST, t.data() + FONT_TABLE_FIRST, t.size() - FONT_TABLE_FIRST), 0);
}

// A font for the symbol commands: codes 32..255, a square with a hole at A,
// a box for every code without a glyph, nothing at the space.
class Texplsym : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        test::TtfSpec spec;
        spec.family = "Scriva Symbol Test";
        spec.defaultChar = 0x21;
        spec.notdef.contours = {{{100, 0, true}, {100, 500, true}, {400, 500, true}, {400, 0, true}}};
        spec.glyphs[' '].advance = 250;
        spec.glyphs['A'].contours = {{{0, 0, true}, {0, 700, true}, {600, 700, true}, {600, 0, true}},
                                     {{100, 100, true}, {500, 100, true}, {500, 600, true}, {100, 600, true}}};
        path_ = ::testing::TempDir() + "scriva_symbol_test_" + std::to_string(getpid()) + ".ttf";
        ASSERT_TRUE(test::WriteTtf(spec, path_));
        ASSERT_EQ(pf::RegisterFontFile(path_), pf::FontStatus::Ok);
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }
    static std::string path_;
    static test::RunOptions SymbolOptions(int currentFont = 2) {
        json fonts = kStandardFonts;
        fonts.push_back({{"number", 2}, {"kind", "truetype"}, {"face", "Scriva Symbol Test"}, {"height", 100}});
        return Options(json::array(), fonts, {{"font", currentFont}});
    }
};

std::string Texplsym::path_;

const SymbolRec* Symbol(const wb::Entity* e) {
    return e->type() == ENT_SYMBOL ? reinterpret_cast<const SymbolRec*>(e->rec) : nullptr;
}

TEST_F(Texplsym, OneCentredSymbolPerCode) {
    ExpectRan(test::Run("TEXPLSYM\ntext A", SymbolOptions()));
    auto symbols = test::Entities();
    ASSERT_EQ(symbols.size(), 224u);
    for (size_t i = 0; i < symbols.size(); ++i) {
        const SymbolRec* s = Symbol(symbols[i]);
        ASSERT_NE(s, nullptr);
        int code = 32 + static_cast<int>(i);
        EXPECT_EQ(std::string(s->name), "A_" + std::to_string(code));
        if (code == ' ') {
            EXPECT_TRUE(test::Entities(symbols[i]->sub.get()).empty());
            continue;
        }
        EXPECT_NEAR(s->min[0], -s->max[0], 1e-3) << code;
        EXPECT_NEAR(s->min[1], -s->max[1], 1e-3) << code;
        EXPECT_GT(s->max[0], 0) << code;
    }
    // A: two contours of four corners, each closed by a straight path,
    // 600 by 700 font units centred on the origin.
    const wb::Entity* a = symbols['A' - 32];
    auto paths = test::Entities(a->sub.get());
    EXPECT_EQ(paths.size(), 4u);
    EXPECT_FLOAT_EQ(Symbol(a)->max[0], 300);
    EXPECT_FLOAT_EQ(Symbol(a)->max[1], 350);
}

TEST_F(Texplsym, MpolyAndThePrefix) {
    ExpectRan(test::Run("TEXPLSYMMP\ntext " + std::string(40, 'P'), SymbolOptions()));
    auto symbols = test::Entities();
    ASSERT_EQ(symbols.size(), 224u);
    EXPECT_EQ(std::string(Symbol(symbols[0])->name), std::string(26, 'P') + "_32");
    auto inner = test::Entities(symbols['A' - 32]->sub.get());
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]->type(), ENT_MPOLY);
    EXPECT_EQ(test::Entities(inner[0]->sub.get()).size(), 4u);

    // Enter without a prefix makes nothing.
    ExpectRan(test::Run("TEXPLSYM\nenter", SymbolOptions()));
    EXPECT_TRUE(test::Entities().empty());
}

// The current font is checked before the prefix is asked for: a font that
// cannot be converted is refused at once, and no prefix is typed in vain.
TEST_F(Texplsym, ACurrentFontThatIsNoTrueTypeFontIsRefusedBeforeThePrefix) {
    json fonts = kStandardFonts;
    fonts.push_back({{"number", 2}, {"kind", "shx"}, {"name", "txt"}});
    for (int current : {0, 2}) {
        SCOPED_TRACE(current == 0 ? "stroke font" : "SHX font");
        test::RunResult r = test::Run("TEXPLSYMMP", Options(json::array(), fonts, {{"font", current}}));
        ExpectRan(r);
        auto infos = test::EventsOf(r, "info");
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0]["text"], "Only TTF-fonts are supported. Please change the current font");
        EXPECT_EQ(r.transcript.find("Prefix for symbols"), std::string::npos) << r.transcript;
        EXPECT_TRUE(test::Entities().empty());
        EXPECT_EQ(wb::drawing().undoDepth(), 0u);
    }
}

// Symbol names name one definition each: a prefix whose names the drawing
// has already (in any case) is refused with a message and nothing is made.
TEST_F(Texplsym, APrefixWhoseNamesExistIsRefused) {
    auto symbol = [](const char* name) {
        return json{{"kind", "symbol"}, {"name", name}, {"members", json::array({Text(90, "x", 1)})}};
    };
    struct Case {
        const char* have;
        const char* prefix;
        const char* message;  // null: the symbols are made
    } cases[] = {
        {"A_65", "A", "Symbol A_65 exists already. Please choose another prefix"},
        {"a_255", "A", "Symbol a_255 exists already. Please choose another prefix"},
        {"Pre_fix_40", "pre_FIX", "Symbol Pre_fix_40 exists already. Please choose another prefix"},
        {"A_300", "A", nullptr},  // no code of the font
        {"A_065", "A", nullptr},  // not a name the command makes
        {"AB_65", "A", nullptr},
        {"A_65", "B", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.have << " and prefix " << c.prefix);
        test::RunOptions options = SymbolOptions();
        json d = json::parse(options.drawingJson);
        d["entities"] = json::array({symbol(c.have)});
        options.drawingJson = d.dump();
        test::RunResult r = test::Run(std::string("TEXPLSYM\ntext ") + c.prefix, options);
        ExpectRan(r);
        auto infos = test::EventsOf(r, "info");
        if (c.message) {
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0]["text"], c.message);
            EXPECT_EQ(test::Entities().size(), 1u);
            EXPECT_EQ(wb::drawing().undoDepth(), 0u);
        } else {
            EXPECT_TRUE(infos.empty());
            EXPECT_EQ(test::Entities().size(), 225u);
        }
    }
    // The same prefix twice: the second run is refused.
    test::RunResult r = test::Run("TEXPLSYM\ntext A\nTEXPLSYMMP\ntext a", SymbolOptions());
    ExpectRan(r);
    ASSERT_EQ(test::EventsOf(r, "info").size(), 1u);
    EXPECT_EQ(test::Entities().size(), 224u);
}

// FONTPURGE: the font numbers left in the table and the next free number.
struct Purged {
    std::vector<int> numbers;
    int next = -1;
};

Purged TableAfterPurge(const json& fonts, const json& entities, int currentFont = 0) {
    Purged p;
    test::RunResult r = test::Run("FONTPURGE", Options(entities, fonts, {{"font", currentFont}}));
    EXPECT_EQ(r.exitCode, 0) << r.error;
    if (r.exitCode != 0) return p;
    const uint8_t* t = static_cast<const uint8_t*>(wb::drawing().block(FONT_TABLE_BLOCK));
    if (!t) return p;
    uint32_t total;
    std::memcpy(&total, t, 4);
    EXPECT_EQ(total, wb::drawing().blockSize(FONT_TABLE_BLOCK));
    uint16_t next;
    std::memcpy(&next, t + FONT_TABLE_NEXT, 2);
    p.next = next;
    for (uint32_t at = FONT_TABLE_FIRST; at + 8 <= total;) {
        uint32_t len;
        std::memcpy(&len, t + at, 4);
        if (len == 0) break;
        uint16_t n;
        std::memcpy(&n, t + at + 4, 2);
        p.numbers.push_back(n);
        at += len;
    }
    return p;
}

json Fonts(std::vector<int> numbers) {
    json f = json::array();
    for (int n : numbers) {
        if (n % 3 == 0) f.push_back({{"number", n}, {"kind", "stroke"}});
        else if (n % 3 == 1) f.push_back({{"number", n}, {"kind", "truetype"}, {"face", "Arial"}});
        else f.push_back({{"number", n}, {"kind", "shx"}, {"name", "simplex"}});
    }
    return f;
}

TEST(FontPurge, KeepsFontsInUseAndZeroAndOne) {
    json nested = {{"kind", "group"}, {"members", json::array({{{"kind", "group"}, {"members", json::array({Text(1, "x", 7)})}}})}};
    json attribute = {{"kind", "attribute"}, {"tag", "T"}, {"value", "v"}, {"font", 6}, {"x", 0}, {"y", 0}};
    struct Case {
        const char* what;
        std::vector<int> fonts;
        json entities;
        std::vector<int> left;
        int next;
        int current = 0;
    } cases[] = {
        {"only 4 used", {0, 1, 4, 7}, json::array({Text(1, "x", 4)}), {0, 1, 4}, 5},
        {"used inside a group inside a group", {0, 1, 5, 7}, json::array({nested}), {0, 1, 7}, 8},
        {"used by an attribute only", {0, 1, 6, 8}, json::array({attribute}), {0, 1, 6}, 7},
        {"every font used", {0, 1, 2, 3}, json::array({Text(1, "a", 2), Text(2, "b", 3)}), {0, 1, 2, 3}, 4},
        {"no entities: every kind goes alike", {0, 1, 2, 3, 4, 5}, json::array(), {0, 1}, 2},
        {"out of order", {9, 0, 3, 1, 2}, json::array({Text(1, "a", 2)}), {0, 1, 2}, 3},
        // The next text is set up in the current font.
        {"the current font, used by nothing", {0, 1, 5, 6}, json::array(), {0, 1, 5}, 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Purged p = TableAfterPurge(Fonts(c.fonts), c.entities, c.current);
        EXPECT_EQ(p.numbers, c.left);
        EXPECT_EQ(p.next, c.next);
    }
}

// The purge as first designed: a pass over the table that removes the first
// unused entry above 1 and starts again, the highest kept number carried
// across passes. The one-pass purge must leave the same table.
Purged RepeatedPassPurge(std::vector<int> numbers, const std::set<int>& used) {
    int highest = 0;
    for (bool removed = true; removed;) {
        removed = false;
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (!used.count(numbers[i]) && numbers[i] > 1) {
                numbers.erase(numbers.begin() + static_cast<long>(i));
                removed = true;
                break;
            }
            highest = std::max(highest, numbers[i]);
        }
    }
    return {numbers, highest + 1};
}

// The purge is one undo step: UNDO gives the table back byte for byte, and a
// second UNDO then the exploded text in its font. A purge that removes
// nothing leaves no step.
TEST(FontPurge, UndoGivesTheFontsBack) {
    json fonts = Fonts({0, 1, 4});
    fonts[2] = {{"number", 4}, {"kind", "truetype"}, {"face", "Times New Roman"}};
    test::RunOptions options = Options(json::array({Text(1, "Ab", 4)}), fonts);
    ExpectRan(test::Run("", options));
    const auto records = test::Snapshot();
    auto table = [] {
        const uint8_t* t = static_cast<const uint8_t*>(wb::drawing().block(FONT_TABLE_BLOCK));
        return std::vector<uint8_t>(t, t + wb::drawing().blockSize(FONT_TABLE_BLOCK));
    };
    const std::vector<uint8_t> start = table();

    ExpectRan(test::Run("TEXPLODE\nselect all\nFONTPURGE", options));
    EXPECT_LT(table().size(), start.size()) << "font 4 is used by nothing once the text is exploded";
    EXPECT_EQ(wb::drawing().undoDepth(), 2u);
    ExpectRan(test::Run("TEXPLODE\nselect all\nFONTPURGE\nUNDO", options));
    EXPECT_EQ(table(), start);
    EXPECT_EQ(wb::drawing().byId(1), nullptr);
    test::RunResult r = test::Run("TEXPLODE\nselect all\nFONTPURGE\nUNDO\nUNDO", options);
    ExpectRan(r);
    EXPECT_EQ(table(), start);
    EXPECT_EQ(test::Snapshot(), records);
    ASSERT_NE(wb::drawing().byId(1), nullptr);
    // The text is drawn in its own font again.
    EXPECT_FALSE(wb::TextOutlines(wb::drawing().byId(1)->rec).empty());

    r = test::Run("FONTPURGE\nUNDO", options);
    ExpectRan(r);
    EXPECT_EQ(table(), start);
    EXPECT_NE(r.transcript.find("Nothing to undo"), std::string::npos) << r.transcript;
}

TEST(FontPurge, LeavesTheTableOfTheRepeatedPassPurge) {
    std::mt19937 random(6);
    for (int round = 0; round < 12; ++round) {
        std::vector<int> numbers;
        for (int n = 0; n < 14; ++n)
            if (random() % 3) numbers.push_back(n);
        std::shuffle(numbers.begin(), numbers.end(), random);
        std::set<int> used;
        json entities = json::array();
        uint32_t id = 1;
        for (int n : numbers) {
            if (random() % 2) continue;
            used.insert(n);
            json text = Text(id++, "t", n);
            // Some uses hide inside groups.
            if (random() % 2) text = {{"kind", "group"}, {"members", json::array({text})}};
            entities.push_back(text);
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << json(numbers).dump() << " used "
                                        << json(used).dump());
        Purged want = RepeatedPassPurge(numbers, used);
        Purged got = TableAfterPurge(Fonts(numbers), entities);
        EXPECT_EQ(got.numbers, want.numbers);
        EXPECT_EQ(got.next, want.next);
    }
}

}  // namespace
