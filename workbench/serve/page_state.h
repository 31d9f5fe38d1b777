// What the page of `scriva serve` shows, made on the engine's thread while
// the engine waits for its next statement: the scene (the drawing as the
// pictures draw it, sent once and then only what changed), the history of the
// command line, and the state of the pending request, the modal dialog or box
// and the drag preview.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "database/drawing.h"

namespace wb {

class Engine;
class Transcript;

// The drawing as the page draws it, by revision. Every entity of the
// drawing's top list is one record of what it is drawn as (the shapes of
// pictures/shapes.h; texts as references to glyphs, each glyph's outline
// sent once per font and code); a revision names what changed, so the page
// asks for the changes since the revision it has. update() runs on the
// engine's thread, encode() on any thread.
//
// The encoding (little-endian, every field on a 4-byte boundary):
//   "SCN1", u32 revision, u32 from (0: the whole scene; the page drops
//   what it had), u32 count of removed ids, u32 ids...,
//   u32 count of glyphs, each: u32 glyph id, u32 paths, each path: u32
//   flags (1 spline), i32 contour (-1 a stroke), u32 points, f32 x, y ...;
//   u32 count of entities, each: u32 id, u32 order (its place in the
//   drawing order), u32 kind (the record type), u32 flags (1 selected),
//   f32 box x0, y0, x1, y1 of what is drawn (NaN when nothing is), u32 text
//   bytes, the text (UTF-8, texts and attributes), padded; u32 items, each
//   item:
//     u32 1 (a shape), u32 flags (1 fill, 2 selected, 4 nonzero rule, else
//       even-odd), u32 rgb, f32 alpha,
//       u32 segments, u8 ops (0 move, 1 line, 2 cubic, 3 close) padded,
//       f32 points (move, line: 1; cubic: 3);
//     u32 2 (a line of a text: contours filled by the nonzero rule, strokes
//       stroked), u32 flags (2 selected), u32 rgb, f32 a, b, c, d (the
//       glyphs' linear map to the drawing), f32 box x0, y0, x1, y1, f32 x, y
//       (where the pen starts), u32 glyphs, each: u32 glyph id, f32 pen (in
//       the font's units along the base line: the glyph's origin goes to
//       x + pen a, y + pen b).
class Scene {
public:
    // Brings the scene up to the drawing; true when anything changed.
    bool update(const Drawing& drawing);
    // Forgets everything: the next update makes every entity anew (another
    // drawing was opened).
    void reset();
    uint32_t revision() const;
    // The changes since revision `from` (0, or a revision older than the
    // oldest one kept apart: the whole scene).
    std::string encode(uint32_t from) const;

private:
    struct Entry {
        uint64_t fingerprint = 0;
        uint32_t revision = 0;
        uint32_t order = 0;
        std::string bytes;
        // What it was before its last change: an UNDO brings it back as it was.
        uint64_t before = 0;
        std::string bytesBefore;
    };
    struct Glyph {
        uint32_t revision = 0;
        bool empty = false;
        float box[4] = {0, 0, 0, 0};
        std::string bytes;
    };
    class Encoder;

    mutable std::mutex m_;
    uint32_t revision_ = 0;
    uint32_t full_ = 0;      // changes before this revision are only in the whole scene
    uint64_t global_ = 0;    // what every entity's drawing depends on: fonts, layers, blocks
    std::unordered_map<uint32_t, Entry> entries_;
    std::unordered_map<uint32_t, uint32_t> removed_;  // id -> revision it went at
    std::unordered_map<std::string, std::vector<uint32_t>> fonts_;  // font name -> index in glyphs_ by code
    std::vector<Glyph> glyphs_;
};

// The command line's history as the user sees it: commands, prompts with
// their answers, messages and notes, made from the transcript's events;
// keys given to the module while a text hangs on the cursor and the page's
// view reports are left out.
class History {
public:
    // Takes the events from where it stopped.
    void update(const Transcript& transcript);
    size_t end() const { return start_ + lines_.size(); }
    // The lines from `from` on, as a JSON array (older lines are dropped).
    nlohmann::json since(size_t from) const;

private:
    void add(std::string line);
    size_t events_ = 0;
    size_t start_ = 0;
    std::vector<std::string> lines_;
    std::string prompt_;  // the prompt waiting for its answer
    bool open_ = false;
};

// The page's state. engine may be null (before the start or after the end).
// "waiting" is one of command, point, text, int, select, pick, dialog, text,
// question, save; "request" describes the pending request, "modal" the
// dialog or box, "undrawn" the ids of entities the command took off the
// screen for the time being, "preview" what the last drag step drew ({"shapes": [...],
// "band": [x1, y1, x2, y2] or null}), "events" the transcript's events from
// eventsFrom on that the page acts on (messages, help, views ZCEN moved to),
// each with its "index".
nlohmann::json StateJson(const Engine* engine, const Transcript* transcript, size_t eventsFrom);

// The shapes of the drag step's images, as the state's "preview" holds them.
nlohmann::json PreviewJson(const Engine& engine, const Drawing& drawing);

}  // namespace wb
