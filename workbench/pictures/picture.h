// Pictures of a drawing, SVG or PNG, drawn with cairo from one code path.
//
// What is drawn: texts and attributes from the outlines of text_geometry.h
// (TrueType glyphs filled by the nonzero rule as fonts mean them, stroke fonts
// as their strokes, so a text and its explosion look the same; texts of
// several lines on several lines); lines, arcs, circles; polyline and
// quadratic B-spline paths; MPOLYs with their closed boundaries filled
// even-odd (holes stay holes) and open pieces stroked; the members of groups
// and MPOLYs, and inserts as their block's members, recursively. Symbol
// definitions are drawn only where an insert places them; invisible
// attributes, erased entities and entities on hidden layers are not drawn.
// Colours are ACI numbers on a white background (7 is black; 0, by layer,
// takes the layer's colour). Selected entities get a highlight under them.
//
// ".svg" and ".png" are registered as drawing file formats that can only be
// written, so every drawing output (`scriva run -o out.png`) can be a picture.
#pragma once

#include <cstdint>
#include <string>

#include "database/drawing.h"

namespace wb {

enum class PictureKind { SVG, PNG };

struct PictureOptions {
    // The part of the drawing shown, x1, y1, x2, y2 in drawing units; without
    // it the extents of what is drawn, with a margin.
    bool hasWindow = false;
    double window[4] = {0, 0, 0, 0};
    int width = 1200;  // pixels (SVG: px units); the height follows the window
};

// The window shown and the picture's size: drawing point (x, y) lands on
// pixel ((x - x0) * scale, (y1 - y) * scale).
struct PictureFrame {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double scale = 1;
    int width = 0, height = 0;
};

constexpr int PICTURE_MAX_SIDE = 16384;

// The frame a picture of the drawing gets; false with a message for a bad
// window or size.
bool PictureFrameFor(const Drawing& drawing, const PictureOptions& options, PictureFrame& frame, std::string& error);

// The picture's file bytes. Texts take their fonts from this drawing's font
// table.
bool RenderPicture(const Drawing& drawing, PictureKind kind, const PictureOptions& options, std::string& bytes,
                   std::string& error);

// By the path's extension (.svg or .png, any case); false for anything else.
bool PictureKindForPath(const std::string& path, PictureKind& kind);

// Renders and writes through a temporary file renamed over `path` on
// success; errors name the path.
bool SavePicture(const Drawing& drawing, const std::string& path, const PictureOptions& options, std::string& error);

// The colour an ACI number is drawn in on the white background, 0xRRGGBB:
// 1..9 the standard colours (7 black instead of white), 10..249 24 hues of 5
// shades each in full and half saturation, 250..255 greys. 0 (by block, by
// layer) and numbers out of range give black.
uint32_t AciColour(int aci);

// Registers ".svg" and ".png" with the drawing file formats; done once at
// start-up by a static registration, callable again.
void RegisterPictureFormats();

}  // namespace wb
