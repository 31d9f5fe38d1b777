/*
 * Builds the drawing the robustness tests run their commands on, and copies a loaded drawing into
 * plain bytes so two states can be compared. The fixture is JSON text made once and handed out by
 * reference, so each run can start from the same input. An image is taken from the current drawing
 * of the workbench, so a test has to run its session first and take the image before the next run
 * replaces that state. Comparing two images then reports only the first mismatch, as text for a
 * failure message.
 */
#include "robustness.h"

#include <nlohmann/json.hpp>

#include "database/drawing.h"
#include "support/harness.h"

namespace test {

namespace {

using nlohmann::json;

json Text(uint32_t id, const char* text, float x, float y) {
    return {{"kind", "text"}, {"id", id}, {"text", text}, {"x", x}, {"y", y}};
}

json Attribute(uint32_t id, const char* tag, const char* prompt, const char* value, float x, float y) {
    return {{"kind", "attribute"}, {"id", id}, {"tag", tag}, {"prompt", prompt}, {"value", value},
            {"x", x},            {"y", y},   {"height", 2.5}, {"justification", 4}, {"colour", 3}};
}

// Walks depth first, a parent before its sub-list, so list order and nesting both show in the
// result: group 9 is followed by its members 10 and 11 at depth 1, then insert 12 at depth 0
// again. An entity that is not live is skipped together with its whole sub-list. The bytes are
// copied, so the image outlives the drawing.
void Collect(const wb::List& list, int depth, DrawingImage& out) {
    for (const wb::Entity* e : list.items) {
        if (!e->live()) continue;
        out.records.push_back({e->id, depth, std::vector<uint8_t>(e->rec, e->rec + e->size())});
        if (e->sub) Collect(*e->sub, depth + 1, out);
    }
}

}  // namespace

const std::string& RichDrawing() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::string drawing = [] {
        json spare = Text(2, "A-07", 20, 0);
        spare["font"] = 0;
        spare["size"] = 80;  // 15 spare bytes behind the text
        json turned = Text(4, "Door 9", 0, 20);
        turned["angle"] = 0.5;
        turned["justification"] = 7;
        turned["style"] = 32;
        turned["height"] = 4;
        // Layer 3 has to match the layer marked hidden in the table below.
        json hidden = Text(20, "Hidden 5", 40, 40);
        hidden["layer"] = 3;
        // The ids run from 1 to 22 without repeats, nested members included. Test sessions pick
        // and select by these numbers, so renumbering an entity changes what they act on.
        json entities = json::array({
            Text(1, "Room 12", 0, 0),
            spare,
            Text(3, "12.345 m", 10, 10),
            turned,
            {{"kind", "line"}, {"id", 5}, {"x1", 0}, {"y1", -10}, {"x2", 30}, {"y2", -10}},
            {{"kind", "circle"}, {"id", 6}, {"cx", 60}, {"cy", 0}, {"r", 5}},
            {{"kind", "arc"}, {"id", 7}, {"cx", 50}, {"cy", 50}, {"r", 10}, {"start", 0.2}, {"extent", 2.5}},
            {{"kind", "path"}, {"id", 8}, {"points", {{0, 30}, {5, 35}, {10, 30}}}},
            {{"kind", "group"},
             {"id", 9},
             {"members", {Text(10, "Hall 3", 70, 10), {{"kind", "line"}, {"id", 11}, {"x1", 70}, {"y1", 0},
                                                      {"x2", 80}, {"y2", 0}}}}},
            {{"kind", "insert"},
             {"id", 12},
             {"members", {Attribute(13, "NUM", "Number", "A12", 90, 0), Attribute(14, "DATE", "Date", "2024-05", 90, 5)}}},
            Attribute(15, "NOTE", "Note", "see 4", 100, 10),
            {{"kind", "mpoly"}, {"id", 16}, {"members", {{{"kind", "path"}, {"id", 21}, {"points", {{0, 50}, {5, 55}, {0, 55}}}}}}},
            {{"kind", "symbol"}, {"id", 17}, {"name", "MARK"}, {"max", {1, 1, 0}},
             {"members", {{{"kind", "line"}, {"id", 22}, {"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 1}}}}},
            {{"kind", "other"}, {"id", 18}, {"type", 40}, {"body", "0102030405060708"}},
            Text(19, "Level 2.50", 30, 30),
            hidden,
        });
        // No entity here names font 3. Dropping it could leave FONTPURGE with nothing to change,
        // which the undo test counts as a failure.
        json d = {{"format", "scriva-drawing"},
                  {"version", 1},
                  {"header", {{"height", 2.5}, {"spacing", 150}}},
                  {"layers", {{{"number", 0}, {"name", "0"}}, {{"number", 3}, {"name", "Hidden"}, {"hidden", true}}}},
                  {"fonts",
                   {{{"number", 0}, {"kind", "stroke"}},
                    {{"number", 1}, {"kind", "truetype"}, {"face", "Arial"}},
                    {{"number", 3}, {"kind", "truetype"}, {"face", "DejaVu Sans"}}}},
                  {"entities", entities}};
        return d.dump();
    }();
    return drawing;
}

DrawingImage ImageOfDrawing() {
    DrawingImage image;
    const wb::Drawing& d = wb::drawing();
    Collect(d.root(), 0, image);
    for (int n : d.blockNumbers()) {
        const uint8_t* b = static_cast<const uint8_t*>(d.block(n));
        image.blocks.emplace_back(n, std::vector<uint8_t>(b, b + d.blockSize(n)));
    }
    // The whole header, its extents as the records now stand (as a file
    // written now holds them).
    d.refreshExtents();
    const uint8_t* header = reinterpret_cast<const uint8_t*>(&d.header());
    image.settings.assign(header, header + sizeof(DrawingHeader));
    // The entity properties follow the header bytes, so an offset below sizeof(DrawingHeader) lies
    // in the header.
    image.settings.insert(image.settings.end(), d.currentProps(), d.currentProps() + sizeof(EntRec));
    return image;
}

// Returns an empty string when the images are equal. The checks go from coarse to fine, since each
// makes the next one valid: equal record counts allow indexing both lists, equal sizes allow
// comparing byte by byte. If the second record shrank from 80 to 70 bytes, the result is "record 1
// (id 2): 80 bytes became 70".
std::string FirstDifference(const DrawingImage& before, const DrawingImage& after) {
    if (before.records.size() != after.records.size())
        return std::to_string(before.records.size()) + " records before, " + std::to_string(after.records.size()) +
               " after";
    for (size_t i = 0; i < before.records.size(); ++i) {
        const auto& a = before.records[i];
        const auto& b = after.records[i];
        if (a.id != b.id || a.depth != b.depth)
            return "record " + std::to_string(i) + ": id " + std::to_string(a.id) + " became " + std::to_string(b.id);
        if (a.bytes.size() != b.bytes.size())
            return "record " + std::to_string(i) + " (id " + std::to_string(a.id) + "): " +
                   std::to_string(a.bytes.size()) + " bytes became " + std::to_string(b.bytes.size());
        for (size_t k = 0; k < a.bytes.size(); ++k)
            if (a.bytes[k] != b.bytes[k])
                return "record " + std::to_string(i) + " (id " + std::to_string(a.id) + "): byte " + std::to_string(k) +
                       " changed";
    }
    if (before.blocks != after.blocks) return "the data blocks changed";
    if (before.settings != after.settings) return "the current settings changed";
    return "";
}

}  // namespace test
