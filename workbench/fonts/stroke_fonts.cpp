// The shipped stroke fonts: blocks in the host's stroke-font format, converted
// from the Hershey fonts at build time (tools/hershey2stroke.cpp).
// A font table entry holds its block's address in 32 bits, so the blocks are
// copied once into memory below 4 GiB and kept read-only for the run.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stroke_fonts.h"

#include "base/system.h"

namespace wb::generated {
struct StrokeFontData {
    const char* name;
    const char* source;
    const uint8_t* data;
    size_t size;
};
extern const StrokeFontData kStrokeFonts[];
extern const size_t kStrokeFontCount;
}  // namespace wb::generated

namespace wb {

namespace {

using generated::kStrokeFontCount;
using generated::kStrokeFonts;

// Addresses of the blocks, in the order of kStrokeFonts; all 0 when no low
// memory could be had (the fonts are then unavailable, never misaddressed).
const std::vector<uint32_t>& Blocks() {
    static const std::vector<uint32_t> blocks = [] {
        std::vector<uint32_t> out(kStrokeFontCount, 0);
        size_t total = 0;
        for (size_t i = 0; i < kStrokeFontCount; ++i) total += (kStrokeFonts[i].size + 15) & ~size_t{15};
        if (total == 0) return out;
        uint8_t* base = sys::AllocateLow(total);
        if (!base) return out;
        size_t at = 0;
        for (size_t i = 0; i < kStrokeFontCount; ++i) {
            std::memcpy(base + at, kStrokeFonts[i].data, kStrokeFonts[i].size);
            out[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base + at));
            at += (kStrokeFonts[i].size + 15) & ~size_t{15};
        }
        sys::ProtectLow(base, total);
        return out;
    }();
    return blocks;
}

}  // namespace

uint32_t StrokeFontAddress(const std::string& name) {
    for (size_t i = 0; i < kStrokeFontCount; ++i)
        if (name == kStrokeFonts[i].name) return Blocks()[i];
    return 0;
}

std::string StrokeFontName(uint32_t address) {
    if (address == 0) return {};
    for (size_t i = 0; i < kStrokeFontCount; ++i)
        if (Blocks()[i] == address) return kStrokeFonts[i].name;
    return {};
}

size_t StrokeFontSize(uint32_t address) {
    if (address == 0) return 0;
    for (size_t i = 0; i < kStrokeFontCount; ++i)
        if (Blocks()[i] == address) return kStrokeFonts[i].size;
    return 0;
}

std::vector<std::string> StrokeFontNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < kStrokeFontCount; ++i) names.push_back(kStrokeFonts[i].name);
    return names;
}

const char* DefaultStrokeFont() { return "standard"; }

}  // namespace wb
