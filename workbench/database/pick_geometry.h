// Where an entity lies, as the input engine needs it for picking at a point
// and for selecting by window. Texts and attributes count as their insertion
// point; containers as their members; lines, circles, arcs and paths as their
// geometry (a spline path as its control polygon).
#pragma once

#include <vector>

#include "drawing.h"

namespace wb {

struct Extent {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool valid = false;
    void add(float x, float y);
    void add(const Extent& e);
};

// What a pick at a point can take from the drawing's top list: live entities
// on shown layers within `aperture` of (x, y), nearest first (in drawing
// order where equally near). Symbol definitions are left out: they are drawn
// only where an insert places them.
std::vector<Entity*> PickCandidates(const Drawing& d, float x, float y, double aperture);
// What a selection window takes: the same kind of entities whose extent lies
// inside the window (corners in any order).
std::vector<Entity*> WindowContents(const Drawing& d, float x1, float y1, float x2, float y2);

// Empty (not valid) for an entity without geometry.
Extent EntityExtent(const Entity& e);
// Distance from (x, y) to the entity; infinity for one without geometry.
double EntityDistance(const Entity& e, float x, float y);

}  // namespace wb
