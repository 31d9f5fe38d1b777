/*
 * Decodes the scene bytes in one forward pass, with a single cursor that both the number reader
 * and the skips advance. Values the struct has no place for are still read, since their sizes
 * decide where the next field starts.
 */
#include "scene_reader.h"

#include <cstring>

namespace test {

SceneDelta ReadScene(const std::string& b) {
    SceneDelta d;
    size_t p = 0;
    auto u32 = [&] {
        uint32_t v = 0;
        // A number past the end reads as zero but still moves the cursor, so the final comparison
        // notices it.
        if (p + 4 <= b.size()) std::memcpy(&v, b.data() + p, 4);
        p += 4;
        return v;
    };
    if (b.compare(0, 4, "SCN1") != 0) return d;
    p = 4;
    d.revision = u32(), d.from = u32();
    for (uint32_t n = u32(); n--;) d.removed.push_back(u32());
    d.glyphs = u32();
    for (size_t g = 0; g < d.glyphs; ++g) {
        u32();
        for (uint32_t paths = u32(); paths--;) {
            u32(), u32();
            p += 8 * size_t(u32());
        }
    }
    for (uint32_t n = u32(); n--;) {
        SceneDelta::Entity e{};
        e.id = u32();
        u32();
        e.kind = u32();
        e.selected = u32() & 1;
        p += 16;
        uint32_t len = u32();
        e.text = b.substr(p, len);
        // Text is padded to four bytes: a length of 5 moves the cursor by 8.
        p += (len + 3) & ~3u;
        e.items = u32();
        for (size_t i = 0; i < e.items; ++i) {
            if (u32() == 1) {
                u32(), u32(), u32();
                uint32_t segs = u32();
                std::vector<uint8_t> ops(b.begin() + p, b.begin() + p + segs);
                p += (segs + 3) & ~3u;
                for (uint8_t op : ops) p += op == 2 ? 24 : op == 3 ? 0 : 8;
            } else {
                p += 4 * 12;
                uint32_t glyphs = u32();
                e.glyphRefs += glyphs;
                p += 8 * size_t(glyphs);
            }
        }
        d.entities.push_back(e);
    }
    d.ok = p == b.size();
    return d;
}


}  // namespace test
