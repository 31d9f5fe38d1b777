// The fonts the workbench offers: the shipped stroke fonts (blocks in the
// host's stroke-font format) and text measuring for every font kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wb {

// The block of a shipped stroke font as a 32-bit address (blocks live below
// 4 GiB so a font table entry can hold them); 0 for an unknown name.
uint32_t StrokeFontAddress(const std::string& name);
// The name of the stroke font at that address; empty when none.
std::string StrokeFontName(uint32_t address);
// Bytes of the shipped block at that address; 0 when it is none of ours.
size_t StrokeFontSize(uint32_t address);
std::vector<std::string> StrokeFontNames();
const char* DefaultStrokeFont();

}  // namespace wb
