// A character's outline filled as TrueType means it: by the nonzero winding
// rule. An MPOLY is filled even-odd (a contour inside another is a hole),
// which leaves notches where the contours of a glyph overlap (the ring of Å
// over its A, the cedilla of Ç). Such a glyph goes into its MPOLY as the
// union of its contours instead: outer boundaries and holes that do not
// overlap, filled alike by either rule. The union is Clipper's (Debian's
// libpolyclipping), on the contours flattened into polygons.
#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "outline.h"

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// The records of one glyph as the outline walk hands them over (control
// polygons from the previous point on), contour by contour; flattened once
// the glyph's size, and so the tolerance, is known.
struct Record {
    bool spline;
    std::vector<PathPoint> points;
};
struct Collected {
    std::vector<std::vector<Record>> contours{1};
    float lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
    bool finite = true;
};

void CollectRecord(PathRec* record, void* context) {
    Collected& c = *static_cast<Collected*>(context);
    Record r{record->spline != 0, std::vector<PathPoint>(record->count)};
    std::memcpy(r.points.data(), reinterpret_cast<const uint8_t*>(record) + PATH_FIXED, 8u * record->count);
    for (const PathPoint& p : r.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) c.finite = false;
        c.lo[0] = std::fmin(c.lo[0], p.x), c.lo[1] = std::fmin(c.lo[1], p.y);
        c.hi[0] = std::fmax(c.hi[0], p.x), c.hi[1] = std::fmax(c.hi[1], p.y);
    }
    c.contours.back().push_back(std::move(r));
}

void CollectContourEnd(void* context) { static_cast<Collected*>(context)->contours.emplace_back(); }

// The contours as polygons in integer steps of `unit` glyph units from
// `origin`, each quadratic piece flattened to within `tolerance`.
Paths Flatten(const Collected& c, const double origin[2], double unit, double tolerance) {
    Paths out;
    for (const std::vector<Record>& contour : c.contours) {
        Path polygon;
        auto put = [&](double x, double y) {
            IntPoint q(static_cast<cInt>(std::llround((x - origin[0]) / unit)),
                       static_cast<cInt>(std::llround((y - origin[1]) / unit)));
            if (polygon.empty() || polygon.back() != q) polygon.push_back(q);
        };
        for (const Record& r : contour) {
            const std::vector<PathPoint>& p = r.points;
            if (p.empty()) continue;
            if (polygon.empty()) put(p[0].x, p[0].y);
            if (!r.spline || p.size() < 3) {
                for (size_t i = 1; i < p.size(); ++i) put(p[i].x, p[i].y);
                continue;
            }
            // Between two control points an on-curve point lies midway; the
            // last point is on the curve.
            double sx = p[0].x, sy = p[0].y;
            for (size_t i = 1; i + 1 < p.size(); ++i) {
                const double kx = p[i].x, ky = p[i].y;
                const bool last = i + 2 == p.size();
                const double ex = last ? p[i + 1].x : (kx + p[i + 1].x) / 2;
                const double ey = last ? p[i + 1].y : (ky + p[i + 1].y) / 2;
                // A quadratic piece in n chords strays |s - 2k + e| / 4n² from
                // its curve at most.
                const double bend = std::hypot(sx - 2 * kx + ex, sy - 2 * ky + ey);
                const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(bend / (4 * tolerance)))), 1, 64);
                for (int j = 1; j <= steps; ++j) {
                    const double t = static_cast<double>(j) / steps, u = 1 - t;
                    put(u * u * sx + 2 * u * t * kx + t * t * ex, u * u * sy + 2 * u * t * ky + t * t * ey);
                }
                sx = ex, sy = ey;
            }
        }
        if (polygon.size() > 2) out.push_back(std::move(polygon));
    }
    return out;
}

double NetArea(const Paths& paths) {
    double a = 0;
    for (const Path& p : paths) a += ClipperLib::Area(p);
    return a;
}

bool Merge(const uint8_t* buffer, uint32_t size, const float pen[2], PathRec* record, uint32_t capacity,
           PathEmit emit, void* context) {
    Collected c;
    OutlineToPaths(buffer, size, pen, record, capacity, CollectRecord, &c, CollectContourEnd);
    const double extent = std::fmax(c.hi[0] - c.lo[0], c.hi[1] - c.lo[1]);
    if (!c.finite || !(extent > 0) || !std::isfinite(extent)) return false;
    // Flattened to within 1/4000 of the glyph's size, in integer steps 64
    // times finer: the glyph spans some 256,000 steps, well inside the range
    // in which Clipper computes exactly.
    const double tolerance = extent / 4000, unit = tolerance / 64;
    const double origin[2] = {c.lo[0], c.lo[1]};
    Paths contours = Flatten(c, origin, unit, tolerance);
    if (contours.empty()) return false;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(contours, ClipperLib::ptSubject, true);
    Paths nonzero, evenOdd;
    if (!clipper.Execute(ClipperLib::ctUnion, nonzero, ClipperLib::pftNonZero, ClipperLib::pftNonZero) ||
        !clipper.Execute(ClipperLib::ctUnion, evenOdd, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd))
        return false;
    // Both rules fill alike: the outline stays as the font draws it, curves
    // and all.
    const double a = std::fabs(NetArea(nonzero)), b = std::fabs(NetArea(evenOdd));
    if (std::fabs(a - b) <= 1e-6 * std::fmax(a, b)) return false;

    size_t most = 0;
    for (const Path& p : nonzero) most = std::max(most, p.size());
    if (most + 1 > 0xFFFF) return false;  // more points than a path holds
    std::vector<uint8_t> bytes(PathSize(static_cast<uint32_t>(most) + 1));
    PathRec* polygon = reinterpret_cast<PathRec*>(bytes.data());
    std::memcpy(polygon, record, PATH_FIXED);  // the header and fields the caller set
    polygon->spline = 0;
    for (const Path& p : nonzero) {
        if (p.size() < 3) continue;
        const uint32_t n = static_cast<uint32_t>(p.size()) + 1;  // closed: the first point again
        polygon->hdr.size = PathSize(n);
        polygon->count = static_cast<uint16_t>(n);
        polygon->lastIndex = static_cast<float>(n - 1);
        for (uint32_t i = 0; i < n; ++i) {
            const IntPoint& q = p[i % p.size()];
            const PathPoint at = {static_cast<float>(origin[0] + static_cast<double>(q.X) * unit),
                                  static_cast<float>(origin[1] + static_cast<double>(q.Y) * unit)};
            std::memcpy(bytes.data() + PATH_FIXED + 8 * i, &at, sizeof at);
        }
        emit(polygon, context);
    }
    return true;
}

}  // namespace

bool MergedOutlineToPaths(const uint8_t* buffer, uint32_t size, const float pen[2], PathRec* record, uint32_t capacity,
                          PathEmit emit, void* context) {
    try {
        return Merge(buffer, size, pen, record, capacity, emit, context);
    } catch (...) {
        // Out of memory, or coordinates Clipper cannot take: the outline as
        // the font gives it. Nothing was emitted yet: emitting throws nothing.
        return false;
    }
}
