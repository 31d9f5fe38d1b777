// PNG files decoded for the tests that look at pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct Png {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row from the top
};

// False when the bytes are no PNG cairo can read.
bool DecodePng(const std::string& bytes, Png& out);

}  // namespace test
