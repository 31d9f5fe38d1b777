// What the robustness tests share: a drawing that holds every kind of entity
// the commands work on, and a byte image of a whole drawing for checks that a
// run, or its undo, gave back exactly what was there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// Texts in both font kinds (numbers, decimals, spare record bytes, a turned
// and justified one, one on a hidden layer), a line, a circle, an arc (id 7),
// a path, a group with a text and a line, an insert with two attributes, an
// attribute of its own, an MPOLY, a symbol and a record of a kind the
// workbench does not model. Text 1 reads "Room 12".
const std::string& RichDrawing();

// Every live record (sub-lists included) with its id and list depth, every
// data block and the header's text and entity settings.
struct DrawingImage {
    struct Record {
        uint32_t id;
        int depth;
        std::vector<uint8_t> bytes;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> records;
    std::vector<std::pair<int, std::vector<uint8_t>>> blocks;
    std::vector<uint8_t> settings;  // the header's decimals and text settings, the current properties
    bool operator==(const DrawingImage&) const = default;
};
DrawingImage ImageOfDrawing();
// The first difference between two images, for a failure message.
std::string FirstDifference(const DrawingImage& before, const DrawingImage& after);

}  // namespace test
