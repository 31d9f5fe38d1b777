// Where an entity lies, as the input engine needs it for picking at a point
// and for selecting by window. Texts and attributes count as their insertion
// point; containers as their members; lines, circles, arcs and paths as their
// geometry (a spline path as its control polygon).
#pragma once

#include "drawing.h"

namespace wb {

struct Extent {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = false;
    void add(float x, float y);
    void add(const Extent& e);
};

// Empty (not valid) for an entity without geometry.
Extent EntityExtent(const Entity& e);
// Distance from (x, y) to the entity; infinity for one without geometry.
double EntityDistance(const Entity& e, float x, float y);

}  // namespace wb
