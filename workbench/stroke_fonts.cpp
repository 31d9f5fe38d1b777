// Placeholder until the stroke fonts are built in.
#include "fonts.h"

namespace wb {
uint32_t StrokeFontAddress(const std::string&) { return 0; }
std::string StrokeFontName(uint32_t) { return {}; }
std::vector<std::string> StrokeFontNames() { return {}; }
const char* DefaultStrokeFont() { return "standard"; }
}  // namespace wb
