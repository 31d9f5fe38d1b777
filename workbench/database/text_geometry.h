// Where a text is drawn: the geometry of a text record in drawing
// coordinates, built exactly as TEXPLODE builds its entities, so what the
// workbench shows (screen, pictures, extents, picking) is what an explode
// gives.
//
// The layout of a text:
// - TrueType font (kind 1): the font is created as the explode creates it
//   (lfHeight = 10 x entry height, lfWidth = 10 x entry width, style bits to
//   weight, italic, underline, strike-out); glyph points in device units with
//   the pen advancing by each glyph's cell increment are scaled by
//   (h·wf/276, h/250), h the text height and wf its width factor.
// - Stroke font (kind 0): programs in font units, translated by −baseline and
//   scaled by h/dh (dh the design height) in both directions; the width
//   factor does not apply.
// - Justification (+0x3a): codes 0..8 are row × 3 + column; the column moves
//   the text back along its base line by 0, half or all of its drawn length
//   (left, centre, right); the row puts the insertion point on the base
//   line, at the middle of the text's cell or at its top (bottom, middle,
//   top). A stroke font's cell is its capitals, from the base line up h; a
//   TrueType font's runs from its descent to its ascent (the font's text
//   metrics), so a middle-justified TrueType text stands centred on its
//   insertion point as a stroke-font text does. Codes 9..20 are drawn as
//   their partners of the alternative set (9→3, 10→5, 11→0, 12→0, 13→1,
//   14→2, 15→2, 16→6, 17→6, 18→7, 19→8, 20→8); other codes as 0.
// - Lines: a line feed ends a line (a carriage return right before it belongs
//   to the break); neither draws a glyph. Each line is justified by its own
//   length, and each lies one line step (h × spacing / 100) below the one
//   before; the row moves them all.
// - Then the text is rotated by its angle and moved to its insertion point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace wb {

struct TextPoint {
    float x, y;
};

// One piece of a text's geometry, as one exploded entity would hold it.
struct TextPath {
    // A TrueType curve record as a quadratic B-spline control polygon: the
    // first and last points lie on the outline, the ones between are control
    // points, with an implied on-curve point midway between two consecutive
    // ones. Otherwise a polyline.
    bool spline = false;
    // TrueType: the number of the glyph contour this path belongs to; the
    // paths of one contour follow each other and close it. A text's contours
    // are filled together by the nonzero winding rule, as the font means
    // them (where contours overlap, as the ring and the A of Å do, even-odd
    // would leave them empty).
    // -1: a stroke of a stroke font (a line, or an arc flattened), not filled.
    int contour = -1;
    std::vector<TextPoint> points;
};

// The geometry of a text record (type 5, size at +0); empty for a text
// whose font cannot be drawn (SHX, a missing font table, a font that cannot
// be created, a damaged stroke font) and for anything that is not a text.
std::vector<TextPath> TextOutlines(const uint8_t* textRecord);
// The same geometry in parts of `glyphs` characters each, so that a long text
// is never held whole: `take` gets each part's paths in turn (contours keep
// their numbers across the parts).
void TextOutlinesInParts(const uint8_t* textRecord, size_t glyphs,
                         const std::function<void(std::vector<TextPath>&)>& take);

// The corners of the text's box in drawing coordinates: its longest line's
// drawn length along the base line, from the last line's cell up to the top
// of the first line's, justified like the outlines: lower-left,
// lower-right, upper-right, upper-left of the text.
// False when the font cannot be measured.
bool TextBox(const uint8_t* textRecord, TextPoint corners[4]);

// The drawn length of a text body (the 32 bytes from +0x1c of a text record,
// the text following them) in drawing units, its longest line's for a text of
// several lines; negative when the font cannot be measured. This is the
// host's Tx2Len.
double TextLength(const uint8_t* textBody);

// The grid code a justification code is drawn as (0..8).
int DrawnJustification(int code);

}  // namespace wb
