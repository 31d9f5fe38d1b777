// Curve geometry on the drawing's curve entities: lines, arcs, circles,
// polyline paths and quadratic B-spline paths, parametrised by length. These
// are the host's ECalPt2, ECalTan2, ENearT2, EInfoLength and FindAllInts
// (host_curves.cpp); docs/curves.md gives the parametrisation and how a
// spline path's points are read.
#pragma once

#include <vector>

namespace wb {

struct CurvePoint {
    double x = 0, y = 0;
};

// One piece of a curve with a length above zero.
struct CurvePiece {
    enum Kind { Segment, Arc, Bezier } kind = Segment;
    // Segment: p0 to p1. Bezier: p0, control p1, end p2.
    CurvePoint p0, p1, p2;
    // Arc: centre, radius, start angle and signed extent (radians).
    double cx = 0, cy = 0, r = 0, start = 0, extent = 0;
    double length = 0;
    // Bezier: length from u = 0 to u = k / (table.size() - 1).
    std::vector<double> table;
};

// A curve in double precision. Its parameter t runs from 0 to 1 in
// proportion to length along the pieces in order.
struct Curve {
    std::vector<CurvePiece> pieces;  // pieces of length 0 are left out
    std::vector<double> ends;        // length from the start to each piece's end
    double length = 0;
    bool closed = false;    // a circle, a path ending at its start: parameters outside 0..1 wrap round
    CurvePoint start;       // where a curve of length 0 stands
};

// Reads a line (2), path (3), circle (6) or arc (7) record. False for any
// other record, one too short for its kind, and a path without points.
bool ReadCurve(const void* record, Curve* curve);

// The point and the unit tangent (direction of growing t) at parameter t.
// Outside 0..1 a circle and a closed path wrap round, an arc goes on round
// its circle and lines and open paths go on straight along their end
// tangents. A curve of length
// 0 is its start point, with tangent (0, 0).
CurvePoint PointAt(const Curve& curve, double t);
CurvePoint TangentAt(const Curve& curve, double t);

// The parameter (0..1) of the curve's point nearest to (x, y); the lowest
// one where several are equally near.
double NearestParameter(const Curve& curve, double x, double y);

// The points where the unbounded line through a and b meets the curve, in
// order along the curve, each once. A line of length 0 meets nothing; a
// straight piece lying on the line is not counted.
std::vector<CurvePoint> LineMeets(CurvePoint a, CurvePoint b, const Curve& curve);

// Two points the host holds for the same: each coordinate within 1e-6, absolute
// or relative to the larger (the host's FNSame2).
bool SamePoint(const float* p1, const float* p2);

}  // namespace wb
