// Text records for the benchmarks' drawings.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/drawing.h"

// The fields a benchmark sets; the rest of the record is zero.
struct TextFields {
    int16_t font = 0;
    float x = 0, y = 0, height = 0, widthFactor = 0, angle = 0, spacing = 0;
    uint16_t style = 0;
    int16_t justification = 0;
    int16_t layer = 0;
    uint8_t colour = 0;
};

// Appends a text record sized exactly for `text`.
wb::Entity* AppendText(wb::Drawing& d, wb::List& list, std::string_view text, const TextFields& f);
