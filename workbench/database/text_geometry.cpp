// Text geometry in drawing coordinates, the same construction TEXPLODE makes
// (module/outline), from the same font layer GDI answers from.
#include "text_geometry.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>

#include "context.h"
#include "curves.h"
#include "drawing.h"
#include "platform/font_face.h"
#include "fonts/stroke_fonts.h"
#include "module/host/records.h"

namespace wb {

namespace {

// Reads one FontEntry of the drawing's font table: the entry numbered n, else
// the first one, as the explode chooses. The walk stays inside the block: an
// entry of length 0, one too short to be an entry or one reaching past the
// block's end ends it.
struct FontChoice {
    const uint8_t* entry = nullptr;
    uint32_t length = 0;
};

FontChoice FindFont(int16_t number) {
    Drawing& d = drawing();
    const uint8_t* table = static_cast<const uint8_t*>(d.block(FONT_TABLE_BLOCK));
    uint32_t have = d.blockSize(FONT_TABLE_BLOCK);
    if (!table || have < FONT_TABLE_FIRST) return {};
    uint32_t total;
    std::memcpy(&total, table, 4);
    total = std::min(total, have);
    FontChoice first;
    for (uint32_t at = FONT_TABLE_FIRST; at + 8 <= total;) {
        uint32_t len;
        std::memcpy(&len, table + at, 4);
        if (len < 8 || len > total - at) break;
        uint16_t n;
        std::memcpy(&n, table + at + 4, 2);
        if (!first.entry) first = {table + at, len};
        if (static_cast<int16_t>(n) == number) return {table + at, len};
        at += len;
    }
    return first;
}

uint16_t U16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
int32_t S32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr int kAltJustify[21] = {11, 13, 15, 9, 4, 10, 16, 18, 20, 3, 5, 0, 0, 1, 2, 2, 6, 6, 7, 8, 8};

// A text's font ready to lay out.
struct Font {
    int kind = -1;  // FONT_KIND_STROKE or FONT_KIND_TRUETYPE; -1 none
    pf::SizedFont tt;
    const uint8_t* block = nullptr;  // stroke font block
    size_t blockSize = 0;
};

Font FontFor(const TextSpecs& body) {
    Font f;
    FontChoice c = FindFont(body.font);
    if (!c.entry) return f;
    uint16_t kind = U16(c.entry + 6);
    if (kind == FONT_KIND_TRUETYPE && c.length >= 0x3a) {
        LOGFONTA lf{};
        lf.lfHeight = 10 * S32(c.entry + 0x30);
        lf.lfWidth = 10 * S32(c.entry + 0x34);
        lf.lfWeight = (body.style & STYLE_BOLD) ? FW_BOLD : FW_NORMAL;
        lf.lfItalic = (body.style & STYLE_ITALIC) ? 1 : 0;
        lf.lfUnderline = (body.style & STYLE_UNDERLINE) ? 1 : 0;
        lf.lfStrikeOut = (body.style & STYLE_STRIKEOUT) ? 1 : 0;
        lf.lfCharSet = c.entry[0x38];
        lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
        lf.lfPitchAndFamily = c.entry[0x39];
        std::memcpy(lf.lfFaceName, c.entry + 8, 31);
        lf.lfFaceName[31] = '\0';
        if (pf::CreateSizedFont(lf, &f.tt) == pf::FontStatus::Ok) f.kind = FONT_KIND_TRUETYPE;
    } else if (kind == FONT_KIND_STROKE && c.length >= 0x3c) {
        uint32_t address;
        std::memcpy(&address, c.entry + 0x38, 4);
        // Only blocks we shipped are followed: their size bounds every read.
        size_t size = StrokeFontSize(address);
        const uint8_t* block = reinterpret_cast<const uint8_t*>(uintptr_t{address});
        if (size > STROKE_DATA && block[0] == 2) {
            f.kind = FONT_KIND_STROKE;
            f.block = block;
            f.blockSize = size;
        }
    }
    return f;
}

// Scales from glyph units to drawing units along and across the base line.
void Scales(const Font& f, const TextSpecs& body, double* kx, double* ky) {
    double h = body.height;
    if (f.kind == FONT_KIND_TRUETYPE) {
        *kx = h / 276.0 * body.widthFactor;
        *ky = h / 250.0;
    } else {
        int16_t dh = S16(f.block + STROKE_HEIGHT);
        *kx = *ky = dh != 0 ? h / dh : 0.0;
    }
}

// Total advance of the text in glyph units, as the explode sums it.
double Advance(const Font& f, const unsigned char* text, size_t len) {
    float pen = 0;
    for (size_t i = 0; i < len; ++i) {
        if (f.kind == FONT_KIND_TRUETYPE) {
            int inc = 0;
            pf::CellIncrement(f.tt, text[i], &inc);
            pen += static_cast<float>(inc);
        } else {
            pen += static_cast<float>(static_cast<int8_t>(f.block[text[i]]) + S16(f.block + STROKE_SPACING));
        }
    }
    return pen;
}

// Glyph units (after the font's own offset) to drawing coordinates.
struct Placement {
    double kx, ky, dx, dy;  // scale, then the justification shift in text space
    double c, s, x0, y0;    // rotation and insertion point
    TextPoint operator()(double x, double y) const {
        double tx = x * kx + dx, ty = y * ky + dy;
        return {static_cast<float>(x0 + tx * c - ty * s), static_cast<float>(y0 + tx * s + ty * c)};
    }
};

// The text's cell across its base line in glyph units: from `bottom` (below
// the base line, negative) to `top`. A stroke font's cell is its capitals,
// from the base line up; a TrueType font's reaches from its descent to its
// ascent, which is where its glyphs stand.
struct Cell {
    double bottom, top;
};

Cell CellOf(const Font& f, const TextSpecs& body, double ky) {
    if (f.kind == FONT_KIND_TRUETYPE) {
        TEXTMETRICA tm;
        if (pf::TextMetrics(f.tt, &tm) == pf::FontStatus::Ok) return {-double(tm.tmDescent), double(tm.tmAscent)};
    }
    return {0, ky != 0 ? body.height / ky : 0};
}

// The placement of line `line` (0 the first) of a text, `advance` its own
// advance in glyph units: justified by its own length, one line step below
// the line before.
Placement PlacementFor(const TextSpecs& body, const Cell& cell, double kx, double ky, double advance, size_t line) {
    int j = DrawnJustification(body.justification);
    Placement p;
    p.kx = kx;
    p.ky = ky;
    p.dx = -(j % 3) * advance * kx / 2;
    // The rows put the insertion point on the base line, at the middle of
    // the cell or at its top; the lines follow one line step apart.
    int row = j / 3;
    p.dy = row == 0 ? 0 : row == 1 ? -(cell.bottom + cell.top) / 2 * ky : -cell.top * ky;
    p.dy -= static_cast<double>(line) * body.height * body.spacing / 100.0;
    p.c = std::cos(static_cast<double>(body.angle));
    p.s = std::sin(static_cast<double>(body.angle));
    p.x0 = body.x;
    p.y0 = body.y;
    return p;
}

struct Text {
    TextSpecs body;
    const unsigned char* chars;
    size_t len;
};

// One line of a text: the characters drawn, up to a line feed (a carriage
// return right before it belongs to the break and draws nothing either).
struct Line {
    const unsigned char* chars;
    size_t len;
};

std::vector<Line> LinesOf(const unsigned char* chars, size_t len) {
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && chars[i] != '\n') continue;
        size_t end = i;
        if (i < len && end > start && chars[end - 1] == '\r') --end;
        lines.push_back({chars + start, end - start});
        start = i + 1;
    }
    return lines;
}

bool ReadText(const uint8_t* rec, Text* t) {
    if (!rec || RecType(rec) != ENT_TEXT) return false;
    uint32_t size = RecSize(rec);
    if (size <= TEXT_HEADER_SIZE) return false;
    std::memcpy(&t->body, rec + 0x1c, sizeof t->body);
    t->chars = rec + TEXT_HEADER_SIZE;
    t->len = strnlen(reinterpret_cast<const char*>(t->chars), size - TEXT_HEADER_SIZE);
    return true;
}

// Where the outlines go: gathered, and handed over every `glyphs` characters.
struct Parts {
    size_t glyphs;
    const std::function<void(std::vector<TextPath>&)>& take;
    std::vector<TextPath> out;
    size_t inPart = 0;

    void glyphDone() {
        if (++inPart < glyphs) return;
        handOver();
    }
    void handOver() {
        if (!out.empty()) take(out);
        out.clear();
        inPart = 0;
    }
};

void TrueTypeOutlines(const Line& t, const Font& f, const Placement& at, int& contourNo, Parts& parts) {
    std::vector<TextPath>& out = parts.out;
    float penX = 0;
    auto fx = [](int32_t v) {  // the module's FixedToFloat
        return static_cast<float>(static_cast<int16_t>(static_cast<uint32_t>(v) >> 16) +
                                  (static_cast<uint32_t>(v) & 0xFFFF) / 65536.0);
    };
    for (size_t i = 0; i < t.len; ++i) {
        const pf::CachedGlyph* glyph = nullptr;
        if (pf::GlyphOf(f.tt, t.chars[i], &glyph) != pf::FontStatus::Ok) continue;
        const pf::GlyphShape& shape = glyph->shape;
        for (const auto& contour : shape.contours) {
            float sx = fx(contour.startX) + penX, sy = fx(contour.startY);
            float px = sx, py = sy;
            for (const auto& curve : contour.curves) {
                TextPath path;
                path.spline = curve.type == TT_PRIM_QSPLINE;
                path.contour = contourNo;
                path.points.push_back(at(px, py));
                for (size_t k = 0; k + 1 < curve.xy.size(); k += 2) {
                    px = fx(curve.xy[k]) + penX;
                    py = fx(curve.xy[k + 1]);
                    path.points.push_back(at(px, py));
                }
                out.push_back(std::move(path));
            }
            float a[2] = {px, py}, b[2] = {sx, sy};
            if (!SamePoint(a, b)) {
                TextPath close;
                close.contour = contourNo;
                close.points = {at(px, py), at(sx, sy)};
                out.push_back(std::move(close));
            }
            ++contourNo;
        }
        penX += static_cast<float>(shape.metrics.gmCellIncX);
        parts.glyphDone();
    }
}

void StrokeOutlines(const Line& t, const Font& f, const Placement& at, Parts& parts) {
    std::vector<TextPath>& out = parts.out;
    const uint8_t* b = f.block;
    size_t size = f.blockSize;
    double baseline = S16(b + STROKE_BASELINE);
    float penX = 0;
    for (size_t i = 0; i < t.len; ++i) {
        unsigned code = t.chars[i];
        size_t p = U16(b + STROKE_PROGRAMS + 2 * code);
        double cx = 0, cy = baseline;
        while (p + 1 < size && b[p] != 0xFF) {
            uint8_t b1 = b[p], b2 = b[p + 1];
            p += 2;
            if (b2 & 0x80) {
                if (p + 3 > size) break;
                double r = b[p] & 0x7F;
                int units = b[p + 2] - b[p + 1];
                if (units < 0) units += 256;
                double start = b[p + 1] * std::numbers::pi / 128, extent = units * std::numbers::pi / 128;
                p += 3;
                double ox = (b1 & 0x7F) + penX, oy = b2 & 0x7F;
                int steps = std::max(2, static_cast<int>(std::ceil(extent / (std::numbers::pi / 16))));
                TextPath arc;
                for (int k = 0; k <= steps; ++k) {
                    double ang = start + extent * k / steps;
                    arc.points.push_back(at(ox + r * std::cos(ang), oy + r * std::sin(ang) - baseline));
                }
                out.push_back(std::move(arc));
            } else if (b1 & 0x80) {
                TextPath line;
                line.points = {at(cx + penX, cy - baseline), at((b1 & 0x7F) + penX, b2 - baseline)};
                out.push_back(std::move(line));
            }
            cx = b1 & 0x7F;
            cy = b2 & 0x7F;
        }
        penX += static_cast<float>(static_cast<int8_t>(b[code]) + S16(b + STROKE_SPACING));
        parts.glyphDone();
    }
}

}  // namespace

int DrawnJustification(int code) {
    if (code >= 9 && code <= 20) return kAltJustify[code];
    return code >= 0 && code <= 8 ? code : 0;
}

std::vector<TextPath> TextOutlines(const uint8_t* textRecord) {
    std::vector<TextPath> out;
    TextOutlinesInParts(textRecord, SIZE_MAX, [&](std::vector<TextPath>& part) { out = std::move(part); });
    return out;
}

void TextOutlinesInParts(const uint8_t* textRecord, size_t glyphs,
                         const std::function<void(std::vector<TextPath>&)>& take) {
    Text t;
    if (!ReadText(textRecord, &t)) return;
    Font f = FontFor(t.body);
    if (f.kind < 0) return;
    double kx, ky;
    Scales(f, t.body, &kx, &ky);
    int contourNo = 0;
    const Cell cell = CellOf(f, t.body, ky);
    std::vector<Line> lines = LinesOf(t.chars, t.len);
    Parts parts{glyphs == 0 ? 1 : glyphs, take, {}, 0};
    for (size_t i = 0; i < lines.size(); ++i) {
        Placement at = PlacementFor(t.body, cell, kx, ky, Advance(f, lines[i].chars, lines[i].len), i);
        if (f.kind == FONT_KIND_TRUETYPE) TrueTypeOutlines(lines[i], f, at, contourNo, parts);
        else StrokeOutlines(lines[i], f, at, parts);
    }
    parts.handOver();
}

namespace {

// The advance of a text's longest line in glyph units, and its line count.
double LongestLine(const Font& f, const unsigned char* chars, size_t len, size_t* count) {
    std::vector<Line> lines = LinesOf(chars, len);
    double longest = 0;
    for (const Line& l : lines) longest = std::max(longest, Advance(f, l.chars, l.len));
    *count = lines.size();
    return longest;
}

}  // namespace

bool TextBox(const uint8_t* textRecord, TextPoint corners[4]) {
    Text t;
    if (!ReadText(textRecord, &t)) return false;
    Font f = FontFor(t.body);
    if (f.kind < 0) return false;
    double kx, ky;
    Scales(f, t.body, &kx, &ky);
    size_t lines;
    double advance = LongestLine(f, t.chars, t.len, &lines);
    const Cell cell = CellOf(f, t.body, ky);
    Placement at = PlacementFor(t.body, cell, kx, ky, advance, lines - 1);
    // The box in text space, in drawing units: the longest line's length,
    // from the last line's cell up to the top of the first line's.
    at.ky = 1;
    double down = static_cast<double>(lines - 1) * t.body.height * t.body.spacing / 100.0;
    double bottom = cell.bottom * ky, top = cell.top * ky + down;
    corners[0] = at(0, bottom);
    corners[1] = at(advance, bottom);
    corners[2] = at(advance, top);
    corners[3] = at(0, top);
    return true;
}

double TextLength(const uint8_t* textBody) {
    if (!textBody) return -1.0;
    TextSpecs body;
    std::memcpy(&body, textBody, sizeof body);
    const unsigned char* text = textBody + sizeof body;
    Font f = FontFor(body);
    if (f.kind < 0) return -1.0;
    double kx, ky;
    Scales(f, body, &kx, &ky);
    size_t lines;
    return LongestLine(f, text, std::strlen(reinterpret_cast<const char*>(text)), &lines) * kx;
}

}  // namespace wb
