// The browser's scene as the page reads it (workbench/serve/page_state.h):
// what it holds, not how it is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct SceneDelta {
    bool ok = false;
    uint32_t revision = 0, from = 0;
    std::vector<uint32_t> removed;
    size_t glyphs = 0;
    struct Entity {
        uint32_t id, kind;
        bool selected;
        std::string text;
        size_t items = 0, glyphRefs = 0;
    };
    std::vector<Entity> entities;
};

// ok: every byte was read, no more and no less.
SceneDelta ReadScene(const std::string& bytes);

}  // namespace test
