/*
 * Assembles a font in memory table by table, then writes a directory and the table bytes behind
 * it. One glyph list, with notdef at index 0, fixes the order of glyf, loca and hmtx and the
 * indices in cmap, so all of them must follow that list. The contours also supply the bounds,
 * maxima and side bearings, even for a glyph whose bytes come from raw.
 */
#include "tiny_ttf.h"

#include <algorithm>
#include <climits>
#include <fstream>

namespace test {

namespace {

// Numbers go out high byte first, as TrueType wants. Negative values keep their low 16 bits in
// two's complement: -200 becomes FF 38.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(int v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(static_cast<int>(v >> 16));
        u16(static_cast<int>(v & 0xFFFF));
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void pad4() {
        while (b.size() % 4) u8(0);
    }
};

struct Box {
    // The inverted start values make the first point set all four limits, and mark a box that has
    // seen no point.
    int xMin = INT_MAX, yMin = INT_MAX, xMax = INT_MIN, yMax = INT_MIN;
    bool empty() const { return xMin > xMax; }
};

Box BoxOf(const TtfGlyph& g) {
    Box box;
    for (const auto& c : g.contours)
        for (const auto& p : c) {
            box.xMin = std::min(box.xMin, p.x);
            box.yMin = std::min(box.yMin, p.y);
            box.xMax = std::max(box.xMax, p.x);
            box.yMax = std::max(box.yMax, p.y);
        }
    return box;
}

// A simple glyph: every coordinate a 16-bit delta, one flag byte per point.
std::vector<uint8_t> GlyfBytes(const TtfGlyph& g) {
    if (!g.raw.empty()) return g.raw;
    Bytes out;
    // A glyph without contours takes no bytes. Its two loca offsets are then equal, which is how
    // TrueType marks a blank glyph.
    if (g.contours.empty()) return {};
    Box box = BoxOf(g);
    out.u16(static_cast<int>(g.contours.size()));
    out.u16(box.xMin);
    out.u16(box.yMin);
    out.u16(box.xMax);
    out.u16(box.yMax);
    // The format stores the index of each contour's last point, hence the start at -1: contours of
    // 4 and 3 points give 3 and 6.
    int end = -1;
    for (const auto& c : g.contours) {
        end += static_cast<int>(c.size());
        out.u16(end);
    }
    out.u16(0);  // no instructions
    for (const auto& c : g.contours)
        for (const auto& p : c) out.u8(p.on ? 1 : 0);
    // The previous coordinate carries over from one contour to the next. For x values 100, 300, 50
    // the deltas are 100, 200, -250.
    int last = 0;
    for (const auto& c : g.contours)
        for (const auto& p : c) {
            out.u16(p.x - last);
            last = p.x;
        }
    last = 0;
    for (const auto& c : g.contours)
        for (const auto& p : c) {
            out.u16(p.y - last);
            last = p.y;
        }
    return out.b;
}

// Widens each byte to one code unit, which suits ASCII and Latin-1; UTF-8 sequences are not
// combined.
std::vector<uint8_t> Utf16Be(const std::string& s) {
    std::vector<uint8_t> out;
    for (unsigned char c : s) {
        out.push_back(0);
        out.push_back(c);
    }
    return out;
}

// Adds big-endian 32-bit words modulo 2^32. A short last word counts as zero-filled, matching the
// padding that follows the table in the font.
uint32_t Checksum(const std::vector<uint8_t>& t) {
    uint32_t sum = 0;
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < t.size() ? t[i + k] : 0);
        sum += v;
    }
    return sum;
}

}  // namespace

std::vector<uint8_t> BuildTtf(const TtfSpec& spec) {
    std::vector<const TtfGlyph*> glyphs{&spec.notdef};
    std::vector<std::pair<uint32_t, int>> cmap;  // code point, glyph index
    // The map yields ascending code points, the order a format 4 cmap needs for its segments.
    for (const auto& [code, g] : spec.glyphs) {
        cmap.push_back({code, static_cast<int>(glyphs.size())});
        glyphs.push_back(&g);
    }
    int numGlyphs = static_cast<int>(glyphs.size());

    Bytes glyf, loca;
    Box all;
    int maxPoints = 0, maxContours = 0, maxAdvance = 0;
    for (const TtfGlyph* g : glyphs) {
        // The offset is taken before the glyph's bytes are appended, so it marks their start.
        loca.u32(static_cast<uint32_t>(glyf.b.size()));
        auto bytes = GlyfBytes(*g);
        glyf.b.insert(glyf.b.end(), bytes.begin(), bytes.end());
        glyf.pad4();
        Box b = BoxOf(*g);
        if (!b.empty()) {
            all.xMin = std::min(all.xMin, b.xMin);
            all.yMin = std::min(all.yMin, b.yMin);
            all.xMax = std::max(all.xMax, b.xMax);
            all.yMax = std::max(all.yMax, b.yMax);
        }
        int points = 0;
        for (const auto& c : g->contours) points += static_cast<int>(c.size());
        maxPoints = std::max(maxPoints, points);
        maxContours = std::max(maxContours, static_cast<int>(g->contours.size()));
        maxAdvance = std::max(maxAdvance, g->advance);
    }
    // One entry more than there are glyphs: a reader gets the last glyph's length from the
    // difference.
    loca.u32(static_cast<uint32_t>(glyf.b.size()));
    // Without any point the sentinels would otherwise reach the head and hhea bounds.
    if (all.empty()) all = {0, 0, 0, 0};

    Bytes head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0);  // checksum adjustment, not checked by readers we use
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    head.u16(spec.unitsPerEm);
    head.zeros(16);  // created, modified
    head.u16(all.xMin);
    head.u16(all.yMin);
    head.u16(all.xMax);
    head.u16(all.yMax);
    head.u16(spec.weight >= 700 ? 1 : 0);  // macStyle
    head.u16(8);
    head.u16(2);
    head.u16(1);  // long loca offsets
    head.u16(0);

    Bytes hhea;
    hhea.u32(0x00010000);
    hhea.u16(spec.ascent);
    // The spec holds descent as a positive depth; here and in the OS/2 typographic field it is
    // negative, while the OS/2 win descent stays positive.
    hhea.u16(-spec.descent);
    hhea.u16(0);
    hhea.u16(maxAdvance);
    hhea.u16(all.xMin);
    hhea.u16(0);
    hhea.u16(all.xMax);
    hhea.u16(1);
    hhea.u16(0);
    hhea.u16(0);
    hhea.zeros(8);
    hhea.u16(0);
    // Every glyph has its own advance and bearing pair in hmtx, so the metric count equals the
    // glyph count.
    hhea.u16(numGlyphs);

    Bytes maxp;
    maxp.u32(0x00010000);
    maxp.u16(numGlyphs);
    maxp.u16(maxPoints);
    maxp.u16(maxContours);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    maxp.zeros(16);

    Bytes hmtx;
    for (const TtfGlyph* g : glyphs) {
        hmtx.u16(g->advance);
        Box b = BoxOf(*g);
        hmtx.u16(b.empty() ? 0 : b.xMin);
    }

    // cmap: platform 3 encoding 1, format 4, one segment per code point.
    Bytes sub;
    // The extra segment is the closing 0xFFFF one that format 4 requires.
    int segCount = static_cast<int>(cmap.size()) + 1;
    int searchRange = 2, entrySelector = 0;
    // Finds the largest power of two within twice the segment count. Six segments give 12, so the
    // range is 8, the selector 2 and the remaining shift 4.
    while (searchRange * 2 <= segCount * 2) {
        searchRange *= 2;
        ++entrySelector;
    }
    sub.u16(4);
    sub.u16(16 + 8 * segCount);
    sub.u16(0);
    sub.u16(segCount * 2);
    sub.u16(searchRange);
    sub.u16(entrySelector);
    sub.u16(segCount * 2 - searchRange);
    for (auto& [code, gid] : cmap) sub.u16(static_cast<int>(code));
    sub.u16(0xFFFF);
    sub.u16(0);
    for (auto& [code, gid] : cmap) sub.u16(static_cast<int>(code));
    sub.u16(0xFFFF);
    // A reader adds this delta to the code modulo 65536. Code 0x41 with glyph 1 stores 0xFFC0, and
    // 0x41 + 0xFFC0 wraps to 1.
    for (auto& [code, gid] : cmap) sub.u16((gid - static_cast<int>(code)) & 0xFFFF);
    // Maps the closing 0xFFFF to glyph 0 by the same wrap.
    sub.u16(1);
    // Zero range offsets tell the reader to use the deltas alone.
    for (int i = 0; i < segCount; ++i) sub.u16(0);
    Bytes cmapT;
    cmapT.u16(0);
    cmapT.u16(1);
    cmapT.u16(3);
    cmapT.u16(1);
    cmapT.u32(12);
    cmapT.b.insert(cmapT.b.end(), sub.b.begin(), sub.b.end());

    Bytes os2;
    os2.u16(4);
    os2.u16(spec.avgWidth);
    os2.u16(spec.weight);
    os2.u16(5);
    os2.u16(0);
    os2.zeros(20);
    os2.u16(0);
    os2.zeros(10);  // panose
    os2.u32(1);     // Basic Latin
    os2.zeros(12);
    os2.b.insert(os2.b.end(), {'N', 'O', 'N', 'E'});
    os2.u16(spec.weight >= 700 ? 0x20 : 0x40);
    os2.u16(spec.firstChar);
    os2.u16(spec.lastChar);
    os2.u16(spec.ascent);
    os2.u16(-spec.descent);
    os2.u16(0);
    os2.u16(spec.ascent);
    os2.u16(spec.descent);
    os2.u32(1);  // Latin 1 code page
    os2.u32(0);
    os2.u16(500);
    os2.u16(700);
    os2.u16(spec.defaultChar);
    os2.u16(spec.breakChar);
    os2.u16(1);

    std::string style = spec.weight >= 700 ? "Bold" : "Regular";
    std::vector<std::pair<int, std::string>> names = {
        {1, spec.family}, {2, style}, {4, spec.family + " " + style}, {6, "ScrivaTiny-" + style}};
    Bytes name, strings;
    name.u16(0);
    name.u16(static_cast<int>(names.size()));
    name.u16(6 + 12 * static_cast<int>(names.size()));
    for (auto& [id, text] : names) {
        auto s = Utf16Be(text);
        name.u16(3);
        name.u16(1);
        name.u16(0x409);
        name.u16(id);
        name.u16(static_cast<int>(s.size()));
        // Offsets count from the start of the string storage, so this must precede the append.
        name.u16(static_cast<int>(strings.b.size()));
        strings.b.insert(strings.b.end(), s.begin(), s.end());
    }
    name.b.insert(name.b.end(), strings.b.begin(), strings.b.end());

    Bytes post;
    post.u32(0x00030000);
    post.u32(0);
    post.u16(-100);
    post.u16(50);
    post.u32(0);
    post.zeros(16);

    // Table directory, tags in ascending order.
    std::vector<std::pair<std::string, std::vector<uint8_t>*>> tables = {
        {"OS/2", &os2.b}, {"cmap", &cmapT.b}, {"glyf", &glyf.b}, {"head", &head.b}, {"hhea", &hhea.b},
        {"hmtx", &hmtx.b}, {"loca", &loca.b}, {"maxp", &maxp.b}, {"name", &name.b}, {"post", &post.b}};
    Bytes font;
    int n = static_cast<int>(tables.size());
    int range = 1, selector = 0;
    // Ten tables give range 8 and selector 3, stored as 128, 3 and a shift of 32.
    while (range * 2 <= n) {
        range *= 2;
        ++selector;
    }
    font.u32(0x00010000);
    font.u16(n);
    font.u16(range * 16);
    font.u16(selector);
    font.u16(n * 16 - range * 16);
    // Table data starts after the 12-byte header and 16 bytes per entry: 172 for ten tables.
    uint32_t offset = 12 + 16 * n;
    for (auto& [tag, data] : tables) {
        font.b.insert(font.b.end(), tag.begin(), tag.end());
        font.u32(Checksum(*data));
        font.u32(offset);
        font.u32(static_cast<uint32_t>(data->size()));
        // The entry keeps the unpadded length, but the offset advances by the padded one. The loop
        // below must write the tables in this order with the same padding, or the offsets miss
        // their data.
        offset += static_cast<uint32_t>((data->size() + 3) & ~size_t{3});
    }
    for (auto& [tag, data] : tables) {
        font.b.insert(font.b.end(), data->begin(), data->end());
        font.pad4();
    }
    return font.b;
}

bool WriteTtf(const TtfSpec& spec, const std::string& path) {
    auto bytes = BuildTtf(spec);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace test
