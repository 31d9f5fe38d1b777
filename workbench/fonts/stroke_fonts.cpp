// The shipped stroke fonts: blocks in the host's stroke-font format, converted
// from the Hershey fonts at build time (workbench/tools/hershey2stroke.cpp).
// A font table entry holds its block's address in 32 bits, so the blocks are
// copied once into memory below 4 GiB and kept read-only for the run.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stroke_fonts.h"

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

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// Memory whose every byte has an address below 4 GiB, or null.
uint8_t* MapLow(size_t size) {
#if defined(__x86_64__) && defined(MAP_32BIT)
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) return static_cast<uint8_t*>(p);
#endif
    // Elsewhere: ask for low addresses and keep only what is granted there.
    for (uint64_t hint = 0x10000000; hint + size < kFourGiB; hint += 0x10000000) {
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) continue;
        if (reinterpret_cast<uint64_t>(p) + size <= kFourGiB) return static_cast<uint8_t*>(p);
        munmap(p, size);
    }
    return nullptr;
}

// Addresses of the blocks, in the order of kStrokeFonts; all 0 when no low
// memory could be had (the fonts are then unavailable, never misaddressed).
const std::vector<uint32_t>& Blocks() {
    static const std::vector<uint32_t> blocks = [] {
        std::vector<uint32_t> out(kStrokeFontCount, 0);
        size_t total = 0;
        for (size_t i = 0; i < kStrokeFontCount; ++i) total += (kStrokeFonts[i].size + 15) & ~size_t{15};
        if (total == 0) return out;
        uint8_t* base = MapLow(total);
        if (!base) return out;
        size_t at = 0;
        for (size_t i = 0; i < kStrokeFontCount; ++i) {
            std::memcpy(base + at, kStrokeFonts[i].data, kStrokeFonts[i].size);
            out[i] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base + at));
            at += (kStrokeFonts[i].size + 15) & ~size_t{15};
        }
        mprotect(base, total, PROT_READ);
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
