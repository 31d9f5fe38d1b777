// What a drawing is drawn as: shapes in drawing coordinates, made once for
// the pictures (picture.h) and for the browser's screen, so both show the
// same thing. Texts from the outlines of text_geometry.h; lines, arcs,
// circles and paths; MPOLYs filled; containers as their members; inserts as
// their block's members placed; symbol definitions, invisible attributes,
// erased entities and hidden layers not drawn. Colours are ACI numbers on a
// white background (AciColour, picture.h).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "database/drawing.h"

namespace wb {

struct ShapePoint {
    double x, y;
};

// An affine map: x' = a x + c y + e, y' = b x + d y + f.
struct ShapeAffine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    ShapePoint operator()(ShapePoint p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // this ∘ m: m first, then this.
    ShapeAffine then(const ShapeAffine& m) const {
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
                b * m.e + d * m.f + f};
    }
};

struct ShapeSeg {
    enum Op : uint8_t { MOVE, LINE, CURVE, CLOSE } op;
    ShapePoint p[3];  // LINE and MOVE: p[0]; CURVE: a cubic's two controls and its end
};

struct Shape {
    uint32_t rgb = 0;
    bool fill = false;  // closed chains filled; otherwise stroked
    // A text's glyphs fill by the nonzero rule, as fonts mean them; an MPOLY
    // even-odd, so that a boundary inside another is a hole.
    bool nonzero = false;
    double alpha = 1;   // a pattern hatch is filled with a tint of its colour
    bool selected = false;
    std::vector<ShapeSeg> segs;
};

// Takes the shapes as they are made, in drawing order.
class ShapeSink {
public:
    virtual ~ShapeSink() = default;
    virtual void shape(const Shape& s) = 0;
    // A text record (type 5) drawn through m in colour rgb. A sink that
    // draws texts its own way (glyphs filled by the nonzero rule, strokes
    // stroked) takes it and answers true; false gives the text's outlines as
    // shapes.
    virtual bool text(const uint8_t* /*textRecord*/, const ShapeAffine& /*m*/, uint32_t /*rgb*/, bool /*selected*/) {
        return false;
    }
};

// Walks a drawing's entities into shapes. Holds the drawing's symbol
// definitions by name from its construction on: make a new one after a
// command. Text outlines are read with this drawing as the current one.
class ShapeWalker {
public:
    explicit ShapeWalker(const Drawing& drawing);
    ~ShapeWalker();
    ShapeWalker(const ShapeWalker&) = delete;
    ShapeWalker& operator=(const ShapeWalker&) = delete;

    // The whole drawing.
    void drawing(ShapeSink& sink);
    // One entity of the drawing's top list, as the whole drawing draws it.
    void entity(const Entity& e, ShapeSink& sink);
    // A record outside the drawing (a module's own record it draws), as if
    // it stood at the top of the drawing, not selected; members it has none.
    void record(const uint8_t* rec, ShapeSink& sink);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wb
