// A builder of minimal TrueType fonts whose glyphs a test spells out point by
// point, so that outline code can be checked against known contours.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test {

struct TtfPoint {
    int x, y;
    bool on;  // on the outline; off = quadratic control point
};

struct TtfGlyph {
    std::vector<std::vector<TtfPoint>> contours;
    int advance = 500;
    std::vector<uint8_t> raw;  // when not empty: the glyph's glyf bytes as they stand
};

struct TtfSpec {
    std::string family = "Scriva Tiny";
    int unitsPerEm = 1000;
    int ascent = 800;   // hhea and OS/2 win ascent
    int descent = 200;  // positive: below the baseline
    int avgWidth = 500;
    int weight = 400;
    uint16_t firstChar = 0x20, lastChar = 0xFF;  // OS/2 usFirst/LastCharIndex
    uint16_t defaultChar = 0, breakChar = 0x20;
    TtfGlyph notdef;                    // glyph 0
    std::map<uint32_t, TtfGlyph> glyphs;  // by Unicode code point
};

std::vector<uint8_t> BuildTtf(const TtfSpec& spec);
// Writes the font to a file; false when it cannot.
bool WriteTtf(const TtfSpec& spec, const std::string& path);

}  // namespace test
