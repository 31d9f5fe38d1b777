// Pictures: drawings in, pixels out. Each check looks where a fault would
// show: a text's ink inside its box and nowhere else, a hole left unfilled,
// a hidden layer left out, the colour of a fill, a spline drawn as a curve
// rather than its control polygon, an insert drawn where it places its block.
#include <gtest/gtest.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "database/context.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "support/harness.h"
#include "files/json_file.h"
#include "pictures/picture.h"
#include "platform/font_face.h"
#include "database/text_geometry.h"
#include "support/files.h"
#include "support/png.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A decoded PNG with the frame it was drawn in.
struct Picture {
    wb::PictureFrame frame;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB

    uint32_t px(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFF;
        return pixels[static_cast<size_t>(y) * width + x];
    }
    // The pixel under a drawing point.
    uint32_t at(double x, double y) const {
        return px(static_cast<int>(std::floor((x - frame.x0) * frame.scale)),
                  static_cast<int>(std::floor((frame.y1 - y) * frame.scale)));
    }
};

bool Ink(uint32_t rgb) {
    int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
    return std::min({r, g, b}) < 200;
}

bool Decode(const std::string& png, Picture& p) {
    test::Png decoded;
    if (!test::DecodePng(png, decoded)) return false;
    p.width = decoded.width;
    p.height = decoded.height;
    p.pixels = std::move(decoded.pixels);
    return true;
}

// Draws the drawing (made the current one) into a PNG of the window
// (0, 0)-(80, 60) at 10 pixels a unit, unless told otherwise.
Picture Draw(const wb::Drawing& d, wb::PictureOptions o = {}) {
    if (!o.hasWindow) {
        o.hasWindow = true;
        double w[4] = {0, 0, 80, 60};
        std::copy(w, w + 4, o.window);
        o.width = 800;
    }
    Picture p;
    std::string png, error;
    EXPECT_TRUE(wb::PictureFrameFor(d, o, p.frame, error)) << error;
    EXPECT_TRUE(wb::RenderPicture(d, wb::PictureKind::PNG, o, png, error)) << error;
    EXPECT_TRUE(Decode(png, p));
    EXPECT_EQ(p.width, p.frame.width);
    EXPECT_EQ(p.height, p.frame.height);
    return p;
}

// Loads a drawing from JSON entities (and layers) as the current drawing.
wb::Drawing& Load(const std::vector<json>& entities, const json& layers = nullptr) {
    json d = {{"format", "scriva-drawing"}, {"version", 1}, {"entities", json(entities)}};
    if (!layers.is_null()) d["layers"] = layers;
    std::unique_ptr<wb::Drawing> drawing;
    std::string error;
    EXPECT_TRUE(wb::ParseDrawingJson(d.dump(), drawing, error)) << error;
    if (!drawing) drawing = std::make_unique<wb::Drawing>();
    wb::ctx().drawing = std::move(drawing);
    return wb::drawing();
}

json Square(double x0, double y0, double x1, double y1) {
    return {{"kind", "path"}, {"points", {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}}};
}

json FilledSquare(int colour, int layer = 0) {
    return {{"kind", "mpoly"}, {"colour", colour}, {"layer", layer}, {"members", json::array({Square(10, 10, 50, 50)})}};
}

// Distance from p to the convex quadrilateral q (0 inside).
double DistanceToQuad(double x, double y, const wb::TextPoint q[4]) {
    bool inside = true;
    double best = 1e300;
    double turn = 0;
    for (int i = 0; i < 4; ++i) {
        const wb::TextPoint &a = q[i], &b = q[(i + 1) % 4];
        double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        if (turn == 0) turn = cross;
        if (cross * turn < 0) inside = false;
        double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(x - (a.x + t * dx), y - (a.y + t * dy)));
    }
    return inside ? 0 : best;
}

TEST(Picture, TextInkLiesInsideItsBox) {
    const struct {
        const char* name;
        int font, justification;
        double angleDeg;
    } cases[] = {
        {"TrueType, bottom-left", 1, 0, 0},
        {"TrueType, middle-centre", 1, 4, 0},
        {"TrueType, top-right, turned 30°", 1, 8, 30},
        {"TrueType, alternative code 13 (bottom-centre)", 1, 13, 0},
        {"stroke font, bottom-left", 0, 0, 0},
        {"stroke font, middle-right, turned -45°", 0, 5, -45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wb::Drawing& d = Load({{{"kind", "text"}, {"x", 40}, {"y", 30}, {"text", "HEX8"}, {"height", 8},
                                {"font", c.font}, {"justification", c.justification},
                                {"angle", c.angleDeg * std::numbers::pi / 180}}});
        wb::TextPoint box[4];
        ASSERT_TRUE(wb::TextBox(d.root().items[0]->rec, box));
        Picture p = Draw(d);
        int inside = 0, outside = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                if (!Ink(p.px(x, y))) continue;
                double dx = p.frame.x0 + (x + 0.5) / p.frame.scale, dy = p.frame.y1 - (y + 0.5) / p.frame.scale;
                double off = DistanceToQuad(dx, dy, box) * p.frame.scale;
                if (off == 0) ++inside;
                else if (off > 2) ++outside;
            }
        EXPECT_GT(inside, 300);
        EXPECT_EQ(outside, 0);
    }
}

// A leader (a path whose header byte +0x05 is 1) is drawn with a filled
// arrowhead at its first point, as long as the text in its group is high
// and a third as wide; a path without the mark gets none.
TEST(Picture, ALeaderHasItsArrowheadFilledAtItsArrowEnd) {
    json leader = {{"kind", "path"}, {"points", {{10, 30}, {60, 30}}}, {"raw", {{5, "01"}}}};
    json plain = {{"kind", "path"}, {"points", {{10, 10}, {60, 10}}}};
    json text = {{"kind", "text"}, {"x", 65}, {"y", 30}, {"text", "1"}, {"height", 6}};
    wb::Drawing& d = Load({{{"kind", "group"}, {"members", {leader, text}}}, plain});
    Picture p = Draw(d);
    // Inside the triangle (tip at 10,30, base 6 along at 16,30, 2 wide),
    // well off the line itself.
    for (double along : {3.0, 4.5, 5.5})
        for (double across : {-0.1 * along, 0.1 * along}) {
            EXPECT_TRUE(Ink(p.at(10 + along, 30 + across))) << along << ", " << across;
            EXPECT_FALSE(Ink(p.at(10 + along, 10 + across))) << along << ", " << across;
        }
    EXPECT_FALSE(Ink(p.at(9.5, 30)));    // nothing before the tip
    EXPECT_FALSE(Ink(p.at(12, 31.5)));   // nor beside the barbs
    EXPECT_FALSE(Ink(p.at(17, 30.6)));   // nor past the base
}

// Pixels that differ clearly between two pictures of one frame, against the
// ink of the first.
struct Difference {
    int inked = 0, differ = 0;
};
Difference Compare(const Picture& before, const Picture& after) {
    Difference d;
    for (size_t i = 0; i < before.pixels.size() && i < after.pixels.size(); ++i) {
        d.inked += Ink(before.pixels[i]);
        uint32_t a = before.pixels[i], b = after.pixels[i];
        for (int shift : {0, 8, 16})
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 64) {
                ++d.differ;
                break;
            }
    }
    return d;
}

// TEXPLODEMP draws as the text did: TrueType glyphs as filled MPOLYs, stroke
// letters as their strokes (an O, an 8 or a % stays open), every line where
// the text had it.
TEST(Picture, ATextAndItsMpolyExplosionLookTheSame) {
    const struct {
        const char* what;
        const char* text;
        int font;
    } cases[] = {
        {"TrueType", "Bag 08", 1},
        {"stroke font", "O8%o B", 0},
        {"TrueType, two lines", "Bag\n08", 1},
        {"stroke font, two lines", "O8\r\n%o", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json text = {{"kind", "text"}, {"id", 1},         {"x", 5},       {"y", 35},
                     {"text", c.text}, {"height", 12},    {"font", c.font}, {"justification", 1}};
        json d = {{"format", "scriva-drawing"}, {"version", 1}, {"entities", json::array({text})}};
        Picture before = Draw(Load({text}));

        test::RunOptions o;
        o.drawingJson = d.dump();
        test::RunResult r = test::Run("TEXPLODEMP\nselect all", o);
        ASSERT_EQ(r.exitCode, 0) << r.error;
        ASSERT_EQ(wb::drawing().root().items.size(), 2u);  // the erased text and the group
        Difference diff = Compare(before, Draw(wb::drawing()));
        EXPECT_GT(diff.inked, 1000);
        EXPECT_LT(diff.differ, diff.inked / 100) << diff.differ << " of " << diff.inked << " pixels differ";
    }
}

// A text of several lines is drawn as its lines would be as texts of their
// own, one line step (height × spacing / 100) apart and each justified by
// its own length; a line feed draws nothing (no box of a missing glyph).
TEST(Picture, TextsOfSeveralLinesAreDrawnLineByLine) {
    const double h = 6, spacing = 160, step = h * spacing / 100;
    const struct {
        const char* what;
        const char* text;
        std::vector<const char*> lines;
        int font, justification;
    } cases[] = {
        {"TrueType, bottom-left", "Line 1\nLonger line 2", {"Line 1", "Longer line 2"}, 1, 0},
        {"TrueType, middle-centre, CR LF", "AB\r\nCDEFG\r\nH", {"AB", "CDEFG", "H"}, 1, 4},
        {"stroke font, top-right", "12\n345", {"12", "345"}, 0, 8},
        {"a line feed at the end", "Door\n", {"Door"}, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto text = [&](const char* s, double y) {
            return json{{"kind", "text"}, {"x", 40},       {"y", y},          {"text", s},
                        {"height", h},    {"font", c.font}, {"spacing", spacing}, {"justification", c.justification}};
        };
        Picture whole = Draw(Load({text(c.text, 45)}));
        std::vector<json> apart;
        for (size_t k = 0; k < c.lines.size(); ++k) apart.push_back(text(c.lines[k], 45 - step * k));
        Difference diff = Compare(whole, Draw(Load(apart)));
        EXPECT_GT(diff.inked, 300);
        EXPECT_LT(diff.differ, 5) << diff.differ << " of " << diff.inked << " pixels differ";
    }
}

TEST(Picture, ErasedTextsAreNotDrawnAndGroupsShowTheirOutlines) {
    json text = {{"kind", "text"}, {"x", 5}, {"y", 20}, {"text", "HIM"}, {"height", 25}, {"font", 1}};
    json d = {{"format", "scriva-drawing"}, {"version", 1}, {"entities", json::array({text})}};
    auto inkOf = [](const Picture& p) { return std::count_if(p.pixels.begin(), p.pixels.end(), Ink); };
    long filled = inkOf(Draw(Load({text})));

    test::RunOptions o;
    o.drawingJson = d.dump();
    ASSERT_EQ(test::Run("TEXPLODE\nselect all", o).exitCode, 0);
    long outlined = inkOf(Draw(wb::drawing()));
    // Thick capitals drawn as outlines only: far less ink, but some.
    EXPECT_GT(outlined, 500);
    EXPECT_LT(outlined, filled * 6 / 10) << outlined << " vs " << filled;
}

// One character of an installed TrueType face as FreeType itself renders it,
// in the frame of a picture: coverage 0..255 per pixel. The glyph is sized
// as the font table's height 25 creates it (lfHeight 250) and mapped into
// the drawing by (kx, ky) drawing units per device unit, its origin at (x, y)
// less `centre` device units. FreeType fills TrueType outlines by the
// nonzero rule.
struct FreeTypeGlyph {
    std::vector<uint8_t> coverage;
    double centre[2] = {0, 0};  // the middle of the glyph's extents, device units
};
FreeTypeGlyph RenderWithFreeType(const char* face, unsigned char code, double x, double y, double kx, double ky,
                                 bool centred, const wb::PictureFrame& f) {
    FreeTypeGlyph out;
    LOGFONTA lf{};
    lf.lfHeight = 250;
    std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", face);
    pf::SizedFont sized;
    EXPECT_EQ(pf::CreateSizedFont(lf, &sized), pf::FontStatus::Ok);
    FT_Library library;
    FT_Face ft;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, sized.match.file.c_str(), sized.match.index, &ft), 0);
    EXPECT_EQ(FT_Load_Glyph(ft, FT_Get_Char_Index(ft, code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    FT_Outline* outline = &ft->glyph->outline;
    FT_BBox box;
    FT_Outline_Get_BBox(outline, &box);
    if (centred) {
        out.centre[0] = (box.xMin + box.xMax) / 2.0 * sized.sx;
        out.centre[1] = (box.yMin + box.yMax) / 2.0 * sized.sy;
    }
    // Font units to 26.6 pixels, y up from the bitmap's lower edge.
    const double px = sized.sx * kx * f.scale, py = sized.sy * ky * f.scale;
    FT_Matrix m = {static_cast<FT_Fixed>(std::llround(px * 64 * 65536)), 0, 0,
                   static_cast<FT_Fixed>(std::llround(py * 64 * 65536))};
    FT_Outline_Transform(outline, &m);
    const double bottom = f.y1 - f.height / f.scale;
    FT_Outline_Translate(outline, std::llround((x - out.centre[0] * kx - f.x0) * f.scale * 64),
                         std::llround((y - out.centre[1] * ky - bottom) * f.scale * 64));
    out.coverage.assign(static_cast<size_t>(f.width) * f.height, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = static_cast<unsigned>(f.height);
    bitmap.width = static_cast<unsigned>(f.width);
    bitmap.pitch = f.width;
    bitmap.buffer = out.coverage.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    EXPECT_EQ(FT_Outline_Get_Bitmap(library, outline, &bitmap), 0);
    FT_Done_Face(ft);
    FT_Done_FreeType(library);
    return out;
}

std::string Cp1252(unsigned char code) {
    if (code < 0x80) return std::string(1, static_cast<char>(code));
    return {static_cast<char>(0xC0 | code >> 6), static_cast<char>(0x80 | (code & 0x3F))};  // Latin-1 range
}

// Glyphs whose contours overlap (the ring over the A of Å, the cedillas of Ç
// and ç) fill solid as FreeType renders them: in the text's own picture,
// after TEXPLODEMP and in a symbol of TEXPLSYMMP placed by an insert.
// Compared pixel by pixel: where FreeType covers a pixel (nearly) fully the
// picture must be inked, where it leaves one (nearly) empty it must be white.
TEST(Picture, GlyphsFillAsFreeTypeRendersThem) {
    const double h = 10, kx = h / 276, ky = h / 250;
    json fonts = {{{"number", 0}, {"kind", "stroke"}},
                  {{"number", 1}, {"kind", "truetype"}, {"face", "Arial"}, {"height", 25}},
                  {{"number", 2}, {"kind", "truetype"}, {"face", "Times New Roman"}, {"height", 25}}};
    wb::PictureOptions window;
    window.hasWindow = true;
    double w[4] = {0, 0, 10, 15};
    std::copy(w, w + 4, window.window);
    window.width = 400;
    for (int font : {1, 2}) {
        const char* face = font == 1 ? "Arial" : "Times New Roman";
        json drawing = {{"format", "scriva-drawing"}, {"version", 1}, {"fonts", fonts}, {"header", {{"font", font}}}};
        test::RunOptions symbols;
        drawing["entities"] = json::array();
        symbols.drawingJson = drawing.dump();
        for (unsigned char code : {0xC5, 0xC7, 0xE7, 0x41})
            for (const char* source : {"text", "TEXPLODEMP", "TEXPLSYMMP"}) {
                SCOPED_TRACE(testing::Message() << face << " " << int(code) << ", " << source);
                const std::string how = source;
                double x = 2, y = 3;
                if (how == "TEXPLSYMMP") {
                    ASSERT_EQ(test::Run("TEXPLSYMMP\ntext S", symbols).exitCode, 0);
                    // The symbol placed at (5, 7), scaled as a text of height h.
                    std::string name = "S_" + std::to_string(code);
                    std::vector<uint8_t> ins(wb::INSERT_FIXED + name.size(), 0);
                    wb::InsertRec r{};
                    r.hdr.size = static_cast<uint32_t>(ins.size());
                    r.hdr.type = ENT_INSERT;
                    r.x = 5, r.y = 7;
                    r.scaleX = static_cast<float>(kx), r.scaleY = static_cast<float>(ky), r.scaleZ = 1;
                    r.columns = r.rows = 1;
                    std::memcpy(ins.data(), &r, offsetof(wb::InsertRec, name));
                    std::memcpy(ins.data() + offsetof(wb::InsertRec, name), name.c_str(), name.size() + 1);
                    wb::drawing().append(wb::drawing().root(), ins.data());
                    x = 5, y = 7;
                } else {
                    json text = {{"kind", "text"}, {"x", x}, {"y", y}, {"text", Cp1252(code)}, {"height", h}, {"font", font}};
                    drawing["entities"] = json::array({text});
                    test::RunOptions o;
                    o.drawingJson = drawing.dump();
                    ASSERT_EQ(test::Run(how == "text" ? "" : "TEXPLODEMP\nselect all", o).exitCode, 0);
                }
                Picture p = Draw(wb::drawing(), window);
                FreeTypeGlyph ft = RenderWithFreeType(face, code, x, y, kx, ky, how == "TEXPLSYMMP", p.frame);
                int inside = 0, holes = 0, spill = 0;
                for (size_t i = 0; i < p.pixels.size(); ++i) {
                    uint32_t rgb = p.pixels[i];
                    int ink = 255 - std::min({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF});
                    if (ft.coverage[i] >= 230) {
                        ++inside;
                        holes += ink <= 25;
                    } else if (ft.coverage[i] <= 25) {
                        spill += ink >= 230;
                    }
                }
                EXPECT_GT(inside, 3000);
                EXPECT_EQ(holes, 0) << "of " << inside << " pixels FreeType fills";
                EXPECT_EQ(spill, 0);
            }
    }
}

TEST(Picture, MpolyHolesStayHoles) {
    wb::Drawing& d = Load({{{"kind", "mpoly"},
                            {"colour", 3},
                            {"members", {Square(10, 10, 50, 50), Square(20, 20, 40, 40)}}}});
    Picture p = Draw(d);
    EXPECT_EQ(p.at(15, 15), 0x00FF00u);  // in the ring
    EXPECT_EQ(p.at(45, 30), 0x00FF00u);
    EXPECT_EQ(p.at(30, 30), 0xFFFFFFu);  // in the hole
    EXPECT_EQ(p.at(60, 30), 0xFFFFFFu);  // outside
}

// Groups nested far deeper than the machine's stack would follow, around a
// line, and an MPOLY whose square lies as deep inside groups.
wb::Drawing& DeeplyNested(int depth) {
    auto d = std::make_unique<wb::Drawing>();
    auto nest = [&](uint8_t outerType, uint32_t outerSize) {
        std::vector<uint8_t> record(outerSize, 0);
        EntRec* outer = reinterpret_cast<EntRec*>(record.data());
        outer->size = outerSize;
        outer->type = outerType;
        outer->colour = 1;
        wb::Entity* e = d->append(d->root(), record.data());
        wb::List* list = d->makeSubList(e);
        GroupRec group{};
        group.hdr.size = sizeof group;
        group.hdr.type = ENT_GROUP;
        for (int i = 0; i < depth; ++i) list = d->makeSubList(d->append(*list, &group));
        return list;
    };
    LineRec line{};
    line.hdr.size = sizeof line;
    line.hdr.type = ENT_LINE;
    line.hdr.colour = 5;
    line.x1 = 5, line.y1 = 5, line.x2 = 75, line.y2 = 5;
    d->append(*nest(ENT_GROUP, sizeof(GroupRec)), &line);
    wb::List* square = nest(ENT_MPOLY, sizeof(MpolyRec));
    const float corners[5][2] = {{10, 10}, {50, 10}, {50, 50}, {10, 50}, {10, 10}};
    std::vector<uint8_t> path(PathSize(5), 0);
    PathRec* r = reinterpret_cast<PathRec*>(path.data());
    r->hdr.size = PathSize(5);
    r->hdr.type = ENT_PATH;
    r->count = 5;
    std::memcpy(path.data() + PATH_FIXED, corners, sizeof corners);
    d->append(*square, path.data());
    wb::ctx().drawing = std::move(d);
    return wb::drawing();
}

TEST(Picture, DeepGroupNestingIsDrawn) {
    wb::Drawing& d = DeeplyNested(100000);
    Picture p = Draw(d);
    EXPECT_TRUE(Ink(p.at(40, 5)));  // the line
    EXPECT_EQ(p.at(30, 30), 0xFF0000u);  // inside the square
    EXPECT_EQ(p.at(60, 30), 0xFFFFFFu);
    std::string svg, error;
    EXPECT_TRUE(wb::RenderPicture(d, wb::PictureKind::SVG, {}, svg, error)) << error;
    EXPECT_NE(svg.find("<path"), std::string::npos);
}

TEST(Picture, ColoursByAciNumber) {
    const struct {
        int aci;
        uint32_t rgb;
    } cases[] = {
        {1, 0xFF0000}, {2, 0xFFFF00}, {3, 0x00FF00}, {4, 0x00FFFF}, {5, 0x0000FF},
        {6, 0xFF00FF}, {7, 0x000000}, {8, 0x808080}, {9, 0xC0C0C0},  // 7 is black on white
        {0, 0x000000},                                               // by layer: layer colour 7
        {10, 0xFF0000}, {11, 0xFF7F7F}, {12, 0xA50000}, {20, 0xFF3F00}, {21, 0xFF9F7F},
        {30, 0xFF7F00}, {41, 0xFFDF7F}, {140, 0x00BFFF}, {250, 0x333333}, {255, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aci);
        EXPECT_EQ(wb::AciColour(c.aci), c.rgb);
        EXPECT_EQ(Draw(Load({FilledSquare(c.aci)})).at(30, 30), c.rgb);
    }
}

TEST(Picture, HiddenLayersAreNotDrawn) {
    json layers = {{{"number", 0}, {"name", "0"}},
                   {{"number", 1}, {"name", "Shown"}},
                   {{"number", 2}, {"name", "Hidden"}, {"hidden", true}}};
    EXPECT_EQ(Draw(Load({FilledSquare(5, 1)}, layers)).at(30, 30), 0x0000FFu);
    EXPECT_EQ(Draw(Load({FilledSquare(5, 2)}, layers)).at(30, 30), 0xFFFFFFu);
    // A member on a hidden layer is left out of its group too.
    json group = {{"kind", "group"}, {"layer", 1}, {"members", json::array({FilledSquare(5, 2)})}};
    EXPECT_EQ(Draw(Load({group}, layers)).at(30, 30), 0xFFFFFFu);
}

TEST(Picture, SelectedEntitiesAreHighlighted) {
    json line = {{"kind", "line"}, {"x1", 10}, {"y1", 30.05}, {"x2", 70}, {"y2", 30.05}};
    Picture plain = Draw(Load({line}));
    line["selected"] = true;
    Picture chosen = Draw(Load({line}));
    EXPECT_EQ(plain.at(40, 30.05), 0x000000u);
    EXPECT_EQ(chosen.at(40, 30.05), 0x000000u);   // the entity itself on top
    EXPECT_EQ(plain.at(40, 30.3), 0xFFFFFFu);      // 2.5 pixels beside it
    uint32_t halo = chosen.at(40, 30.3);
    EXPECT_GT(halo & 0xFF, halo >> 16 & 0xFF) << std::hex << halo;  // bluish
    EXPECT_NE(halo, 0xFFFFFFu);
}

TEST(Picture, SplinePathsAreCurvesNotTheirControlPolygons) {
    Picture p = Draw(Load({{{"kind", "path"}, {"spline", true}, {"points", {{10, 10}, {30, 50}, {50, 10}}}}}));
    // The curve's top is halfway to the control point.
    EXPECT_TRUE(Ink(p.at(30, 30.02)));
    EXPECT_FALSE(Ink(p.at(27.5, 45)));
    EXPECT_FALSE(Ink(p.at(30, 49.8)));
    // As a polyline the same points run through the control point.
    Picture poly = Draw(Load({{{"kind", "path"}, {"points", {{10, 10}, {30, 50}, {50, 10}}}}}));
    EXPECT_TRUE(Ink(poly.at(27.5, 45)));
}

TEST(Picture, InsertsDrawTheirBlockWherePlacedAndTheirAttributes) {
    auto d = std::make_unique<wb::Drawing>();
    // Block BOX: a line from (0, 0) to (10, 0) and an attribute definition.
    std::vector<uint8_t> sym(sizeof(SymbolRec), 0);
    SymbolRec s{};
    s.hdr.size = sizeof s;
    s.hdr.type = ENT_SYMBOL;
    std::strcpy(s.name, "box");
    std::memcpy(sym.data(), &s, sizeof s);
    wb::Entity* block = d->append(d->root(), sym.data());
    d->makeSubList(block);
    LineRec l{};
    l.hdr.size = sizeof l;
    l.hdr.type = ENT_LINE;
    l.hdr.colour = 1;
    l.x2 = 10;
    d->append(*block->sub, &l);
    // Placed at (30, 20), scaled 2 and turned 90°: the line runs up to (30, 40).
    std::string name = "BOX";
    std::vector<uint8_t> ins(wb::INSERT_FIXED + name.size(), 0);
    wb::InsertRec r{};
    r.hdr.size = static_cast<uint32_t>(ins.size());
    r.hdr.type = ENT_INSERT;
    r.x = 30, r.y = 20;
    r.scaleX = r.scaleY = r.scaleZ = 2;
    r.rotation = static_cast<float>(std::numbers::pi / 2);
    r.columns = r.rows = 1;
    std::memcpy(ins.data(), &r, offsetof(wb::InsertRec, name));
    std::memcpy(ins.data() + offsetof(wb::InsertRec, name), name.c_str(), name.size() + 1);
    wb::Entity* insert = d->append(d->root(), ins.data());
    d->makeSubList(insert);
    // Its attributes: a visible one with a value at (50, 45), an invisible one at (10, 45).
    auto attribute = [&](float x, uint16_t flags) {
        std::string tag = "T", value = "WWW";
        std::vector<uint8_t> rec(sizeof(AttribRec) + tag.size() + value.size() + 2, 0);
        AttribRec a{};
        a.hdr.size = static_cast<uint32_t>(rec.size());
        a.hdr.type = ENT_ATTRIB;
        a.flags = flags;
        a.tagOffset = sizeof a;
        a.valueOffset = static_cast<uint32_t>(sizeof a + tag.size() + 1);
        a.body.font = 1;
        a.body.x = x, a.body.y = 45;
        a.body.height = 8;
        a.body.widthFactor = 1;
        std::memcpy(rec.data(), &a, sizeof a);
        std::memcpy(rec.data() + a.tagOffset, tag.c_str(), tag.size() + 1);
        std::memcpy(rec.data() + a.valueOffset, value.c_str(), value.size() + 1);
        d->append(*insert->sub, rec.data());
    };
    attribute(50, 0);
    attribute(10, ATTR_INVISIBLE);
    wb::ctx().drawing = std::move(d);
    Picture p = Draw(wb::drawing());
    uint32_t line = p.at(30.02, 30);  // the block's line where the insert puts it
    EXPECT_TRUE(line >> 16 == 0xFF && (line >> 8 & 0xFF) < 0xC0) << std::hex << line;
    EXPECT_EQ(p.at(5, 0.02), 0xFFFFFFu);    // not at the definition's own place
    auto inkIn = [&](double x0, double y0, double x1, double y1) {
        int n = 0;
        for (double y = y0; y < y1; y += 0.1)
            for (double x = x0; x < x1; x += 0.1) n += Ink(p.at(x, y));
        return n;
    };
    EXPECT_GT(inkIn(50, 45, 70, 52), 50);  // the visible attribute's value
    EXPECT_EQ(inkIn(10, 45, 30, 52), 0);   // the invisible one
}

TEST(Picture, WindowAndSize) {
    wb::Drawing& d = Load({{{"kind", "line"}, {"x1", 0}, {"y1", 0}, {"x2", 100}, {"y2", 50}}});
    wb::PictureFrame f;
    std::string error;
    // Without a window: the extents of what is drawn and a margin.
    ASSERT_TRUE(wb::PictureFrameFor(d, wb::PictureOptions{}, f, error)) << error;
    EXPECT_EQ(f.width, 1200);
    EXPECT_LT(f.x0, 0);
    EXPECT_GT(f.x1, 100);
    EXPECT_LT(f.y0, 0);
    EXPECT_GT(f.y1, 50);
    EXPECT_NEAR(f.height, f.width * (f.y1 - f.y0) / (f.x1 - f.x0), 1);

    const struct {
        double window[4];
        int width;
        const char* message;
    } bad[] = {
        {{0, 0, 0, 10}, 100, "the window is empty"},
        {{0, 0, 10, 10}, 0, "the width must be 1 to 16384"},
        {{0, 0, 1, 1000}, 1000, "pixels high"},
    };
    for (const auto& b : bad) {
        wb::PictureOptions o;
        o.hasWindow = true;
        std::copy(b.window, b.window + 4, o.window);
        o.width = b.width;
        std::string bytes;
        EXPECT_FALSE(wb::RenderPicture(d, wb::PictureKind::PNG, o, bytes, error));
        EXPECT_NE(error.find(b.message), std::string::npos) << error;
    }

    // An empty drawing is an empty sheet; an SVG says its size in pixels.
    std::string svg;
    wb::Drawing empty;
    wb::PictureOptions o;
    o.width = 300;
    ASSERT_TRUE(wb::RenderPicture(empty, wb::PictureKind::SVG, o, svg, error)) << error;
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("width=\"300px\""), std::string::npos);
}

TEST(Picture, DxfFixturesRender) {
    int files = 0;
    for (const auto& f : fs::directory_iterator(fs::path(SCRIVA_TEST_DATA) / "dxf")) {
        if (f.path().extension() != ".dxf") continue;
        SCOPED_TRACE(f.path().filename().string());
        ++files;
        std::unique_ptr<wb::Drawing> d;
        std::string error;
        ASSERT_TRUE(wb::LoadDrawingFile(f.path().string(), d, error)) << error;
        wb::PictureOptions o;
        o.width = 400;
        std::string png;
        ASSERT_TRUE(wb::RenderPicture(*d, wb::PictureKind::PNG, o, png, error)) << error;
        Picture p;
        ASSERT_TRUE(Decode(png, p));
        EXPECT_EQ(p.width, 400);
        // Ink wherever the file has something drawn (some hold only entities
        // kept as they are, or none).
        bool drawable = std::any_of(d->root().items.begin(), d->root().items.end(), [](const wb::Entity* e) {
            return e->live() && e->type() != wb::DXF_OTHER && e->type() != ENT_SYMBOL;
        });
        if (drawable) {
            EXPECT_GT(std::count_if(p.pixels.begin(), p.pixels.end(), Ink), 20);
        }
    }
    EXPECT_GE(files, 12);
}

// The command line: `scriva render` and `scriva run -o` with a picture.
class PictureCli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-picture-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(Path("plan.json"))
            << R"({"format": "scriva-drawing", "version": 1, "entities": [
                   {"kind": "text", "x": 0, "y": 0, "text": "Room 12"},
                   {"kind": "circle", "cx": 30, "cy": 0, "r": 5}]})";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& leaf) const { return dir + "/" + leaf; }
    int Scriva(const std::string& args, std::string* err = nullptr) {
        std::string cmd = std::string("'") + SCRIVA_BIN + "' " + args + " >/dev/null 2>'" + Path("stderr") + "'";
        int status = std::system(cmd.c_str());
        if (err) *err = test::ReadFile(Path("stderr"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Head(const std::string& leaf, size_t n) {
        std::ifstream in(Path(leaf), std::ios::binary);
        std::string s(n, '\0');
        in.read(s.data(), static_cast<std::streamsize>(n));
        s.resize(static_cast<size_t>(in.gcount()));
        return s;
    }
    std::string dir;
};

TEST_F(PictureCli, RenderAndRunWritePictures) {
    std::string plan = "'" + Path("plan.json") + "'";
    ASSERT_EQ(Scriva("render " + plan + " -o '" + Path("a.png") + "'"), 0);
    EXPECT_EQ(Head("a.png", 8), "\x89PNG\r\n\x1a\n");
    ASSERT_EQ(Scriva("render " + plan + " -o '" + Path("b.svg") + "' --window -10,-10,40,10 --width 500"), 0);
    std::string svg = Head("b.svg", 400);
    EXPECT_NE(svg.find("width=\"500px\" height=\"200px\""), std::string::npos) << svg;
    ASSERT_EQ(Scriva("run -d " + plan + " -o '" + Path("c.png") + "' -c 'TINC; select all; text 1'"), 0);
    EXPECT_EQ(Head("c.png", 4), "\x89PNG");
    // Pictures are written, never read.
    std::string err;
    EXPECT_EQ(Scriva("run -d '" + Path("c.png") + "'", &err), 2);
    EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
}

TEST_F(PictureCli, BadRendersWriteNothing) {
    std::string plan = "'" + Path("plan.json") + "'";
    const struct {
        std::string args;
        const char* message;
    } cases[] = {
        {"render " + plan + " -o '" + Path("out.txt") + "'", "must end in .svg or .png"},
        {"render " + plan + " -o '" + Path("out.png") + "' --window 1,1,1,5", "the window is empty"},
        {"render " + plan + " -o '" + Path("out.png") + "' --window 1,2,3", "--window needs X1,Y1,X2,Y2"},
        {"render " + plan + " -o '" + Path("out.png") + "' --width 0", "--width needs a whole number"},
        {"render '" + Path("missing.json") + "' -o '" + Path("out.png") + "'", "missing.json"},
        {"render " + plan, "no output given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(Scriva(c.args, &err), 2);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(Path("out.png")));
        EXPECT_FALSE(fs::exists(Path("out.txt")));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // plan.json, stderr
}

}  // namespace
