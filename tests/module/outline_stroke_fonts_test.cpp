// The shipped stroke fonts: blocks the module can follow safely, below 4 GiB,
// with the Hershey glyphs placed on the block's baseline and cap line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fonts/stroke_fonts.h"
#include "module/host/records.h"

namespace {

// The address is 32 bits wide, so it is widened to uintptr_t before it becomes a pointer.
const uint8_t* BlockOf(uint32_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t{address}); }

// Copies the two bytes out, since nothing here promises that the offset is aligned for an int16_t
// read.
int16_t S16(const uint8_t* b, uint32_t at) {
    int16_t v;
    std::memcpy(&v, b + at, 2);
    return v;
}

TEST(StrokeFonts, EveryShippedBlockIsWellFormed) {
    auto names = wb::StrokeFontNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), wb::DefaultStrokeFont());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        uint32_t address = wb::StrokeFontAddress(name);
        ASSERT_NE(address, 0u);
        EXPECT_EQ(wb::StrokeFontName(address), name);
        size_t size = wb::StrokeFontSize(address);
        ASSERT_GT(size, STROKE_DATA);
        const uint8_t* b = BlockOf(address);
        // This byte is also entry 0 of the width table that b[code] reads below, which is why code
        // 0 expects 2 there while the other codes outside 0x20..0x7F expect 0.
        EXPECT_EQ(b[0], 2);
        EXPECT_EQ(S16(b, STROKE_HEIGHT), 63);
        EXPECT_EQ(S16(b, STROKE_BASELINE), 36);
        EXPECT_EQ(S16(b, STROKE_SPACING), 0);
        // Every program ends inside the block and stays within 0..127.
        for (int code = 0; code < 256; ++code) {
            uint16_t at;
            std::memcpy(&at, b + STROKE_PROGRAMS + 2 * code, 2);
            ASSERT_GE(at, STROKE_DATA) << code;
            size_t p = at;
            // Programs are pairs of x and y, and 0xFF ends one only where an x is due. An 0xFF in
            // a y position fails the high-bit check instead of ending the walk.
            while (p < size && b[p] != 0xFF) {
                ASSERT_LT(p + 1, size) << code;
                EXPECT_EQ(b[p + 1] & 0x80, 0) << "no arcs in Hershey data, code " << code;
                p += 2;
            }
            ASSERT_LT(p, size) << "program of code " << code << " runs off the block";
            if (code < 0x20 || code > 0x7F) {
                EXPECT_EQ(static_cast<int8_t>(b[code]), code == 0 ? 2 : 0);
            }
        }
    }
    EXPECT_EQ(wb::StrokeFontAddress("no such font"), 0u);
    EXPECT_EQ(wb::StrokeFontName(0), "");
}

TEST(StrokeFonts, StandardLetterHSitsOnBaselineAndCapLine) {
    const uint8_t* b = BlockOf(wb::StrokeFontAddress(wb::DefaultStrokeFont()));
    uint16_t at;
    std::memcpy(&at, b + STROKE_PROGRAMS + 2 * 'H', 2);
    // Two uprights and a bar: move, line; move, line; move, line.
    const uint8_t want[] = {12, 99, 0x80 | 12, 36, 54, 99, 0x80 | 54, 36, 12, 69, 0x80 | 54, 69, 0xFF};
    // The letter runs from y 36, the baseline, to 99, which is 36 plus the height of 63. The high
    // bit on x marks a line, and its absence a move.
    EXPECT_EQ(std::memcmp(b + at, want, sizeof want), 0);
    // The uprights stand at 12 and 54, so a width of 66 leaves 12 units on both sides.
    EXPECT_EQ(b['H'], 66);
    EXPECT_EQ(b[' '], 48);
}

}  // namespace
