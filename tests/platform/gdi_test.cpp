// The platform's glyph-outline calls as the module makes them: fonts found by
// face name, outlines in the native buffer layout, sizes, metrics and the
// code page, against glyphs spelled out in a tiny font and installed fonts.
#include <windows.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/font_face.h"
#include "support/tiny_ttf.h"

namespace {

constexpr char kTiny[] = "Scriva Tiny";

// Outline records as plain numbers: whole device units are enough for the
// tiny font, whose glyphs are drawn at one device unit per font unit.
struct Curve {
    int type;
    std::vector<double> xy;
};
struct Contour {
    double x, y;
    std::vector<Curve> curves;
};

double Fx(const uint8_t* p) {
    FIXED f;
    std::memcpy(&f, p, 4);
    return f.value + f.fract / 65536.0;
}

// Walks a native buffer, failing the test on any record that does not fit.
std::vector<Contour> Walk(const std::vector<uint8_t>& buf) {
    std::vector<Contour> out;
    size_t at = 0;
    while (at < buf.size()) {
        TTPOLYGONHEADER h;
        EXPECT_LE(at + sizeof h, buf.size());
        if (at + sizeof h > buf.size()) break;
        std::memcpy(&h, &buf[at], sizeof h);
        EXPECT_EQ(h.dwType, static_cast<DWORD>(TT_POLYGON_TYPE));
        EXPECT_GE(h.cb, sizeof h);
        EXPECT_LE(at + h.cb, buf.size());
        if (h.cb < sizeof h || at + h.cb > buf.size()) break;
        Contour c{Fx(&buf[at + 8]), Fx(&buf[at + 12]), {}};
        size_t r = at + sizeof h;
        while (r < at + h.cb) {
            WORD type, count;
            std::memcpy(&type, &buf[r], 2);
            std::memcpy(&count, &buf[r + 2], 2);
            EXPECT_TRUE(type == TT_PRIM_LINE || type == TT_PRIM_QSPLINE) << type;
            EXPECT_GE(count, 1);
            EXPECT_LE(r + 4 + 8u * count, at + h.cb);
            if (r + 4 + 8u * count > at + h.cb) break;
            Curve curve{type, {}};
            for (int i = 0; i < count; ++i) {
                curve.xy.push_back(Fx(&buf[r + 4 + 8 * i]));
                curve.xy.push_back(Fx(&buf[r + 8 + 8 * i]));
            }
            c.curves.push_back(curve);
            r += 4 + 8u * count;
        }
        EXPECT_EQ(r, at + h.cb);
        out.push_back(c);
        at += h.cb;
    }
    return out;
}

struct Outline {
    DWORD size = 0;
    GLYPHMETRICS gm{};
    std::vector<uint8_t> buf;
};

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// Size first, then the buffer, as the module asks.
Outline Get(HDC dc, UINT code) {
    Outline o;
    o.size = GetGlyphOutlineA(dc, code, GGO_NATIVE, &o.gm, 0, nullptr, &kIdentity);
    if (o.size == 0 || o.size == GDI_ERROR) return o;
    o.buf.assign(o.size, 0xCD);
    DWORD got = GetGlyphOutlineA(dc, code, GGO_NATIVE, &o.gm, o.size, o.buf.data(), &kIdentity);
    EXPECT_EQ(got, o.size);
    return o;
}

LOGFONTA Logfont(const char* face, LONG height, LONG width = 0, LONG weight = FW_NORMAL, BYTE italic = 0) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = weight;
    lf.lfItalic = italic;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
    return lf;
}

// A font selected into a device context of the main window, released after.
struct Selected {
    HFONT font = nullptr;
    HDC dc = nullptr;
    explicit Selected(const LOGFONTA& lf) {
        font = CreateFontIndirectA(&lf);
        dc = GetDC(nullptr);
        if (font) SelectObject(dc, font);
    }
    ~Selected() {
        ReleaseDC(nullptr, dc);
        if (font) DeleteObject(font);
    }
};

test::TtfGlyph Square(int x0, int y0, int x1, int y1, bool clockwise, int advance = 700) {
    std::vector<test::TtfPoint> c = {{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}};
    if (!clockwise) c = {{x0, y0, true}, {x1, y0, true}, {x1, y1, true}, {x0, y1, true}};
    test::TtfGlyph g;
    g.contours.push_back(c);
    g.advance = advance;
    return g;
}

// The tiny font: each glyph shows one way outlines are laid out.
test::TtfSpec TinySpec() {
    test::TtfSpec spec;
    spec.family = kTiny;
    spec.defaultChar = 0x21;  // ANSI range then starts at 0x20
    spec.notdef = Square(50, 0, 450, 700, true, 500);
    spec.glyphs[' '].advance = 250;
    // A: square with a square hole, all on-curve.
    test::TtfGlyph a = Square(0, 0, 600, 700, true);
    a.contours.push_back(Square(100, 100, 500, 600, false).contours[0]);
    spec.glyphs['A'] = a;
    // B: two consecutive off-curve points (an implied on-curve point between).
    test::TtfGlyph b;
    b.contours.push_back({{0, 0, true}, {0, 500, false}, {500, 500, false}, {500, 0, true}});
    b.advance = 600;
    spec.glyphs['B'] = b;
    // C: starts off-curve, ends on-curve: starts at its last point.
    test::TtfGlyph c;
    c.contours.push_back({{0, 600, false}, {300, 600, true}, {300, 0, true}, {0, 0, true}});
    spec.glyphs['C'] = c;
    // D: off-curve points only: starts at the middle of the last and first.
    test::TtfGlyph d;
    d.contours.push_back({{0, 300, false}, {300, 600, false}, {600, 300, false}, {300, 0, false}});
    spec.glyphs['D'] = d;
    // F: a lone point (dropped) and a triangle.
    test::TtfGlyph f;
    f.contours.push_back({{50, 50, true}});
    f.contours.push_back({{0, 0, true}, {200, 400, true}, {400, 0, true}});
    spec.glyphs['F'] = f;
    // E: a glyph whose data claim more than they hold.
    test::TtfGlyph e;
    e.raw = {0x00, 0x05, 0, 0, 0, 0, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF};
    spec.glyphs['E'] = e;
    // The euro sign sits at 0x80 in Windows-1252.
    spec.glyphs[0x20AC] = Square(0, 0, 100, 100, true, 300);
    return spec;
}

class GdiTiny : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = ::testing::TempDir() + "scriva_tiny_" + std::to_string(getpid()) + ".ttf";
        ASSERT_TRUE(test::WriteTtf(TinySpec(), path_));
        ASSERT_EQ(pf::RegisterFontFile(path_), pf::FontStatus::Ok);
    }
    static void TearDownTestSuite() { std::remove(path_.c_str()); }
    static std::string path_;
};
std::string GdiTiny::path_;

TEST_F(GdiTiny, FaceNameFindsTheRegisteredFont) {
    pf::FontMatch m;
    ASSERT_EQ(pf::MatchFont(kTiny, FW_NORMAL, false, 0, &m), pf::FontStatus::Ok);
    EXPECT_EQ(m.file, path_);
    EXPECT_EQ(m.family, kTiny);
    EXPECT_FALSE(m.substituted);
}

TEST_F(GdiTiny, OutlinesAreTheGlyphsAsDrawn) {
    Selected s(Logfont(kTiny, 1000));  // cell 1000 = em 1000: one device unit per font unit
    ASSERT_TRUE(s.font);
    struct Case {
        char code;
        std::vector<Contour> want;
    } cases[] = {
        // Line contours are left open: the reader closes them.
        {'A',
         {{0, 0, {{TT_PRIM_LINE, {0, 700, 600, 700, 600, 0}}}},
          {100, 100, {{TT_PRIM_LINE, {500, 100, 500, 600, 100, 600}}}}}},
        {'B', {{0, 0, {{TT_PRIM_QSPLINE, {0, 500, 500, 500, 500, 0}}}}}},
        {'C', {{0, 0, {{TT_PRIM_QSPLINE, {0, 600, 300, 600}}, {TT_PRIM_LINE, {300, 0}}}}}},
        // A contour ending in a spline repeats its start point.
        {'D', {{150, 150, {{TT_PRIM_QSPLINE, {0, 300, 300, 600, 600, 300, 300, 0, 150, 150}}}}}},
        {'F', {{0, 0, {{TT_PRIM_LINE, {200, 400, 400, 0}}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Outline o = Get(s.dc, static_cast<unsigned char>(c.code));
        ASSERT_NE(o.size, GDI_ERROR);
        auto got = Walk(o.buf);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.want[i].x);
            EXPECT_EQ(got[i].y, c.want[i].y);
            ASSERT_EQ(got[i].curves.size(), c.want[i].curves.size()) << "contour " << i;
            for (size_t k = 0; k < got[i].curves.size(); ++k) {
                EXPECT_EQ(got[i].curves[k].type, c.want[i].curves[k].type);
                EXPECT_EQ(got[i].curves[k].xy, c.want[i].curves[k].xy);
            }
        }
    }
    Outline a = Get(s.dc, 'A');
    EXPECT_EQ(a.gm.gmCellIncX, 700);
    EXPECT_EQ(a.gm.gmCellIncY, 0);
    EXPECT_EQ(a.gm.gmBlackBoxX, 600u);
    EXPECT_EQ(a.gm.gmBlackBoxY, 700u);
    EXPECT_EQ(a.gm.gmptGlyphOrigin.y, 700);
}

TEST_F(GdiTiny, NoOutlineAndFailures) {
    Selected s(Logfont(kTiny, 1000));
    ASSERT_TRUE(s.font);
    // A space has no outline but advances.
    Outline space = Get(s.dc, ' ');
    EXPECT_EQ(space.size, 0u);
    EXPECT_EQ(space.gm.gmCellIncX, 250);
    // Damaged glyph data fail, and the font goes on working.
    GLYPHMETRICS gm{};
    EXPECT_EQ(GetGlyphOutlineA(s.dc, 'E', GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(Walk(Get(s.dc, 'A').buf).size(), 2u);
    // A buffer too small, no matrix, no metrics, a code beyond a byte.
    std::vector<uint8_t> small(8);
    EXPECT_EQ(GetGlyphOutlineA(s.dc, 'A', GGO_NATIVE, &gm, 8, small.data(), &kIdentity), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(s.dc, 'A', GGO_NATIVE, &gm, 0, nullptr, nullptr), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(s.dc, 'A', GGO_NATIVE, nullptr, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(GetGlyphOutlineA(s.dc, 0x141, GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    // A font still selected cannot be deleted; a released context is gone.
    EXPECT_FALSE(DeleteObject(s.font));
    HDC gone = GetDC(nullptr);
    EXPECT_EQ(ReleaseDC(nullptr, gone), 1);
    EXPECT_EQ(GetGlyphOutlineA(gone, 'A', GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    EXPECT_EQ(ReleaseDC(nullptr, gone), 0);
}

TEST_F(GdiTiny, HeightAndWidthFollowThePlatform) {
    struct Case {
        LONG height, width;
        double sx, sy;  // expected device units per font unit
    } cases[] = {
        {1000, 0, 1.0, 1.0},     // positive: cell height (ascent 800 + descent 200)
        {500, 0, 0.5, 0.5},
        {-500, 0, 0.5, 0.5},     // negative: em height (1000 units)
        {1000, 1000, 2.0, 1.0},  // width: average character width (500 units)
        {1000, 250, 0.5, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " x " << c.width);
        Selected s(Logfont(kTiny, c.height, c.width));
        ASSERT_TRUE(s.font);
        auto got = Walk(Get(s.dc, 'A').buf);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_DOUBLE_EQ(got[0].curves[0].xy[2], 600 * c.sx);
        EXPECT_DOUBLE_EQ(got[0].curves[0].xy[3], 700 * c.sy);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(s.dc, &tm));
        EXPECT_EQ(tm.tmAscent, std::lround(800 * c.sy));
        EXPECT_EQ(tm.tmHeight, std::lround(1000 * c.sy));
        EXPECT_EQ(tm.tmAveCharWidth, std::lround(500 * c.sx));
    }
}

TEST_F(GdiTiny, HighCodesGoThroughWindows1252) {
    Selected s(Logfont(kTiny, 1000));
    ASSERT_TRUE(s.font);
    auto euro = Walk(Get(s.dc, 0x80).buf);
    ASSERT_EQ(euro.size(), 1u);
    EXPECT_EQ(euro[0].curves[0].xy, (std::vector<double>{0, 100, 100, 100, 100, 0}));
    // 0x81 has no character; 'G' is not in the font: both give the default glyph.
    for (UINT code : {0x81u, static_cast<UINT>('G')}) {
        Outline o = Get(s.dc, code);
        auto got = Walk(o.buf);
        ASSERT_EQ(got.size(), 1u) << code;
        EXPECT_EQ(got[0].x, 50);
        EXPECT_EQ(o.gm.gmCellIncX, 500);
    }
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(s.dc, &tm));
    EXPECT_EQ(tm.tmFirstChar, 0x20);
    EXPECT_EQ(tm.tmLastChar, 0xFF);
    EXPECT_EQ(tm.tmDefaultChar, 0x21);
    EXPECT_EQ(tm.tmBreakChar, 0x20);
}

TEST(GdiFontFiles, BrokenFilesFailCleanly) {
    std::string broken = std::string(SCRIVA_TEST_DATA) + "/fonts/broken.ttf";
    pf::FontFace* face = nullptr;
    EXPECT_EQ(pf::OpenFace(broken, 0, &face), pf::FontStatus::NotAFont);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(pf::OpenFace(broken, 0, &face), pf::FontStatus::NotAFont);  // remembered
    EXPECT_EQ(pf::RegisterFontFile(broken), pf::FontStatus::NotAFont);
    EXPECT_EQ(pf::OpenFace("/nonexistent/font.ttf", 0, &face), pf::FontStatus::FileUnreadable);
    EXPECT_EQ(pf::RegisterFontFile("/nonexistent/font.ttf"), pf::FontStatus::FileUnreadable);
    EXPECT_EQ(pf::OpenFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 7, &face),
              pf::FontStatus::BadFaceIndex);
    pf::SizedFont sized;
    EXPECT_EQ(pf::SizeFace(nullptr, 100, 0, false, &sized), pf::FontStatus::BadHandle);
}

// Face names the platform has find their metric-compatible stand-ins; a face
// it does not have falls back as its font mapper does, by the family the
// request names (Arial for any other), not to whatever font happens to be
// the machine's default.
TEST(GdiInstalledFonts, FaceNamesFindTheFontThePlatformWouldUse) {
    struct Case {
        const char* face;
        LONG weight;
        BYTE italic;
        BYTE pitchAndFamily;
        const char* family;
        const char* style;
        bool substituted;
    } cases[] = {
        {"Arial", FW_NORMAL, 0, 0, "Liberation Sans", "Regular", true},
        {"Arial", FW_BOLD, 0, 0, "Liberation Sans", "Bold", true},
        {"Arial", FW_NORMAL, 1, 0, "Liberation Sans", "Italic", true},
        {"Times New Roman", FW_NORMAL, 0, 0, "Liberation Serif", "Regular", true},
        {"Courier New", FW_BOLD, 1, 0, "Liberation Mono", "Bold Italic", true},
        {"DejaVu Sans", FW_NORMAL, 0, 0, "DejaVu Sans", "Book", false},
        {"No Such Face", FW_NORMAL, 0, 0, "Liberation Sans", "Regular", true},
        {"Verdana", FW_BOLD, 0, 0x22, "Liberation Sans", "Bold", true},            // FF_SWISS
        {"No Such Serif", FW_NORMAL, 1, 0x12, "Liberation Serif", "Italic", true},  // FF_ROMAN
        {"No Such Mono", FW_NORMAL, 0, 0x31, "Liberation Mono", "Regular", true},   // FF_MODERN, fixed pitch
        {"No Such Mono", FW_NORMAL, 0, 0x01, "Liberation Mono", "Regular", true},   // fixed pitch
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.face << " " << c.weight << (c.italic ? " italic" : "") << " 0x" << std::hex
                                        << int(c.pitchAndFamily));
        pf::FontMatch m;
        ASSERT_EQ(pf::MatchFont(c.face, c.weight, c.italic, c.pitchAndFamily, &m), pf::FontStatus::Ok);
        EXPECT_EQ(m.family, c.family);
        EXPECT_EQ(m.style, c.style);
        EXPECT_EQ(m.substituted, c.substituted);
    }
}

// The family and italic flag GetTextMetricsA reports, as the platform does:
// the family in the high nibble of tmPitchAndFamily with TMPF_TRUETYPE,
// TMPF_VECTOR and the bit the platform sets for variable pitch; tmItalic 255.
TEST(GdiInstalledFonts, TextMetricsCarryFamilyAndItalic) {
    struct Case {
        const char* face;
        BYTE italic;
        BYTE pitchAndFamily, tmItalic;
    } cases[] = {
        {"Arial", 0, 0x27, 0},           {"Arial", 1, 0x27, 255},         {"Times New Roman", 0, 0x17, 0},
        {"Courier New", 1, 0x36, 255},   {"DejaVu Sans", 0, 0x27, 0},     {"DejaVu Serif", 0, 0x17, 0},
        {"DejaVu Sans Mono", 0, 0x36, 0}, {"No Such Face", 0, 0x27, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.face << (c.italic ? " italic" : ""));
        Selected s(Logfont(c.face, 250, 0, FW_NORMAL, c.italic));
        ASSERT_TRUE(s.font);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(s.dc, &tm));
        EXPECT_EQ(tm.tmPitchAndFamily, c.pitchAndFamily);
        EXPECT_EQ(tm.tmItalic, c.tmItalic);
    }
}

TEST(GdiInstalledFonts, KnownGlyphsWalkCleanly) {
    // At an em of 2048 device units DejaVu Sans is drawn in its own units.
    Selected s(Logfont("DejaVu Sans", -2048));
    ASSERT_TRUE(s.font);
    struct Case {
        char code;
        size_t contours;
        int advance;
    } cases[] = {{'A', 2, 1401}, {'B', 3, 1405}, {'o', 2, 1253}, {'i', 2, 569}, {'8', 3, 1303}, {'S', 1, 1300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Outline o = Get(s.dc, static_cast<unsigned char>(c.code));
        ASSERT_GT(o.size, 0u);
        ASSERT_NE(o.size, GDI_ERROR);
        auto got = Walk(o.buf);
        EXPECT_EQ(got.size(), c.contours);
        EXPECT_EQ(o.gm.gmCellIncX, c.advance);
        // Every point lies in the black box the metrics report.
        const GLYPHMETRICS& gm = o.gm;
        for (const auto& contour : got)
            for (const auto& curve : contour.curves)
                for (size_t i = 0; i + 1 < curve.xy.size(); i += 2) {
                    EXPECT_GE(curve.xy[i], gm.gmptGlyphOrigin.x);
                    EXPECT_LE(curve.xy[i], gm.gmptGlyphOrigin.x + static_cast<double>(gm.gmBlackBoxX));
                    EXPECT_LE(curve.xy[i + 1], gm.gmptGlyphOrigin.y);
                    EXPECT_GE(curve.xy[i + 1], gm.gmptGlyphOrigin.y - static_cast<double>(gm.gmBlackBoxY));
                }
    }
    // Every character of the code page walks cleanly.
    for (UINT code = 0x21; code <= 0xFF; ++code) {
        Outline o = Get(s.dc, code);
        ASSERT_NE(o.size, GDI_ERROR) << code;
        if (o.size) Walk(o.buf);
    }
}

TEST(GdiInstalledFonts, AnsiRangeOfTextMetrics) {
    for (const char* face : {"DejaVu Sans", "Arial", "Times New Roman"}) {
        SCOPED_TRACE(face);
        Selected s(Logfont(face, 250));
        ASSERT_TRUE(s.font);
        TEXTMETRICA tm{};
        ASSERT_TRUE(GetTextMetricsA(s.dc, &tm));
        EXPECT_EQ(tm.tmFirstChar, 0x1E);
        EXPECT_EQ(tm.tmLastChar, 0xFF);
        EXPECT_EQ(tm.tmDefaultChar, 0x1F);
        EXPECT_EQ(tm.tmBreakChar, 0x20);
        EXPECT_EQ(tm.tmHeight, 250);
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, 250);
    }
}

}  // namespace
