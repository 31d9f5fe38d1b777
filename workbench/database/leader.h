// Leaders: paths the module marks (header byte +0x05 set to 1, as TBALL does)
// to carry an arrowhead at their first point, the arrow end. The arrowhead's
// geometry is worked out here once, for every place that shows or writes it
// (pictures, the page's scene, DXF files).
#pragma once

#include "curves.h"
#include "drawing.h"

namespace wb {

// A filled triangle: the tip on the leader's first point, the two barbs
// back along the leader.
struct Arrowhead {
    CurvePoint tip, left, right;
};

// Arrowheads are as long as they are three times wide.
constexpr double ARROWHEAD_WIDTH_RATIO = 1.0 / 3;

// A path record marked as a leader.
bool IsLeader(const void* record);

// The arrowhead of a leader `length` long, pointing away from the leader along
// its first piece of non-zero length (the direction from the first point to
// the next distinct one, also for a spline path), but never longer than the
// distance to that point. False for a record that is no leader, or one whose
// points all coincide, or a length that is not above zero.
bool ArrowheadOf(const void* record, double length, Arrowhead* out);

// The length a leader's arrowhead is drawn: the height of the first text
// standing beside it in its container (a balloon's number), else the
// drawing's current text height.
double ArrowheadLength(const Drawing& drawing, const Entity& leader);

// Both together: the arrowhead as the drawing shows it.
bool LeaderArrowhead(const Drawing& drawing, const Entity& leader, Arrowhead* out);

}  // namespace wb
