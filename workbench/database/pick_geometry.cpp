/*
 * Measures how far a drawing's entities lie from a point and what box they fill, and picks or
 * window-selects from the top list by those measures. Both selections run the same filter first,
 * then measure each entity that passes. Measuring decodes fields straight from the record bytes at
 * offsets that depend on the entity's type, and descends through sub-lists, so a container is
 * measured by its members. Nothing here changes the drawing, and the pointers handed back are the
 * drawing's own entities.
 */
#include "pick_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace wb {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double TWO_PI = 6.283185307179586;

// Copies a field out by memcpy because offsets such as 0x1e are not aligned for a float. A field
// that would reach past the record's end reads as zero.
template <class T>
T Read(const Entity& e, uint32_t offset) {
    T v{};
    if (offset + sizeof(T) <= e.size()) std::memcpy(&v, e.rec + offset, sizeof(T));
    return v;
}

// Projects the point onto the segment's line and clamps the foot to the segment. For (0,0)-(10,0)
// and point (13,4), t is 1.3, clamped to 1, so the distance is 5. A segment of zero length has t =
// 0 and is measured as its first point.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Whether angle a lies on the arc from start over extent (counter-clockwise).
bool OnArc(double a, double start, double extent) {
    // A clockwise arc becomes the same arc run from its other end: start 1, extent -0.5 turns into
    // start 0.5, extent 0.5.
    if (extent < 0) {
        start += extent;
        extent = -extent;
    }
    if (extent >= TWO_PI) return true;
    double d = std::fmod(a - start, TWO_PI);
    // fmod keeps the sign of its dividend, so a = -3 against start = 3 gives -6, which must become
    // about 0.28 before it is compared.
    if (d < 0) d += TWO_PI;
    return d <= extent;
}

// True means x and y are set and the entity counts as that single point; on false they are left
// untouched.
bool Anchor(const Entity& e, float& x, float& y) {
    switch (e.type()) {
        case ENT_TEXT:
            x = Read<float>(e, 0x1e);
            y = Read<float>(e, 0x22);
            return true;
        case ENT_ATTRIB:
            x = Read<float>(e, 0x2c);
            y = Read<float>(e, 0x30);
            return true;
        default:
            return false;
    }
}

uint32_t PathCount(const Entity& e) {
    uint32_t n = Read<uint16_t>(e, 0x26);
    // Points take 8 bytes each, so the stored count is capped by what the record can hold: 20
    // bytes after the fixed part give 2 points even if the count says 5. The size test keeps the
    // unsigned subtraction from wrapping.
    uint32_t fit = e.size() > PATH_FIXED ? (e.size() - PATH_FIXED) / 8 : 0;
    return std::min(n, fit);
}

// Whether a point pick or a window may take it at all.
bool Pickable(const Drawing& d, const Entity& e) {
    if (!e.live() || e.type() == ENT_SYMBOL) return false;
    const Layer* layer = d.layer(e.hdr()->layer);
    // An entity whose layer isn't found counts as shown.
    return !(layer && layer->hidden);
}

}  // namespace

std::vector<Entity*> PickCandidates(const Drawing& d, float x, float y, double aperture) {
    std::vector<std::pair<double, Entity*>> near;
    for (Entity* e : d.root().items) {
        if (!Pickable(d, *e)) continue;
        double dist = EntityDistance(*e, x, y);
        // An entity without geometry has infinite distance, so no finite aperture takes it.
        if (dist <= aperture) near.push_back({dist, e});
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Entity*> out;
    for (auto& [dist, e] : near) out.push_back(e);
    return out;
}

std::vector<Entity*> WindowContents(const Drawing& d, float x1, float y1, float x2, float y2) {
    float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
    std::vector<Entity*> out;
    for (Entity* e : d.root().items) {
        if (!Pickable(d, *e)) continue;
        Extent ext = EntityExtent(*e);
        // The whole extent must fit, edges included. Without the valid test, an empty extent's
        // zeros would pass for a point at the origin.
        if (ext.valid && ext.x0 >= lx && ext.x1 <= hx && ext.y0 >= ly && ext.y1 <= hy) out.push_back(e);
    }
    return out;
}

void Extent::add(float x, float y) {
    // The first point sets both corners; otherwise the initial zeros would stretch the box to the
    // origin.
    if (!valid) {
        x0 = x1 = x;
        y0 = y1 = y;
        valid = true;
        return;
    }
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
}

void Extent::add(const Extent& e) {
    if (!e.valid) return;
    add(e.x0, e.y0);
    add(e.x1, e.y1);
}

Extent EntityExtent(const Entity& e) {
    Extent out;
    float x, y;
    if (Anchor(e, x, y)) {
        out.add(x, y);
        return out;
    }
    switch (e.type()) {
        case ENT_LINE:
            out.add(Read<float>(e, 0x1c), Read<float>(e, 0x20));
            out.add(Read<float>(e, 0x24), Read<float>(e, 0x28));
            break;
        case ENT_CIRCLE: {
            float cx = Read<float>(e, 0x1c), cy = Read<float>(e, 0x20), r = std::fabs(Read<float>(e, 0x24));
            out.add(cx - r, cy - r);
            out.add(cx + r, cy + r);
            break;
        }
        case ENT_ARC: {
            double cx = Read<float>(e, 0x1c), cy = Read<float>(e, 0x20), r = std::fabs(Read<float>(e, 0x24));
            double start = Read<float>(e, 0x28), extent = Read<float>(e, 0x2c);
            out.add(static_cast<float>(cx + r * std::cos(start)), static_cast<float>(cy + r * std::sin(start)));
            double end = start + extent;
            out.add(static_cast<float>(cx + r * std::cos(end)), static_cast<float>(cy + r * std::sin(end)));
            // An arc can bulge past its end points where it crosses an axis direction. From 45 to
            // 135 degrees both ends lie at 0.707 r above the centre, and only the point at 90
            // degrees raises the top to r.
            for (int q = 0; q < 4; ++q) {
                double a = q * TWO_PI / 4;
                if (OnArc(a, start, extent))
                    out.add(static_cast<float>(cx + r * std::cos(a)), static_cast<float>(cy + r * std::sin(a)));
            }
            break;
        }
        case ENT_PATH: {
            uint32_t n = PathCount(e);
            for (uint32_t i = 0; i < n; ++i)
                out.add(Read<float>(e, PATH_FIXED + 8 * i), Read<float>(e, PATH_FIXED + 8 * i + 4));
            break;
        }
        default:
            break;
    }
    // Erased and deleted members stay in the list, so they are skipped here. With no live member
    // that has geometry, the box stays invalid.
    if (e.sub)
        for (const Entity* m : e.sub->items)
            if (m->live()) out.add(EntityExtent(*m));
    return out;
}

double EntityDistance(const Entity& e, float px, float py) {
    double best = INF;
    float x, y;
    if (Anchor(e, x, y)) return std::hypot(px - x, py - y);
    switch (e.type()) {
        case ENT_LINE:
            best = SegmentDistance(px, py, Read<float>(e, 0x1c), Read<float>(e, 0x20), Read<float>(e, 0x24),
                                   Read<float>(e, 0x28));
            break;
        case ENT_CIRCLE:
            // Measured to the curve, not the disc: with radius 5, a point 3 from the centre is 2
            // away.
            best = std::fabs(std::hypot(px - Read<float>(e, 0x1c), py - Read<float>(e, 0x20)) -
                             std::fabs(Read<float>(e, 0x24)));
            break;
        case ENT_ARC: {
            double cx = Read<float>(e, 0x1c), cy = Read<float>(e, 0x20), r = std::fabs(Read<float>(e, 0x24));
            double start = Read<float>(e, 0x28), extent = Read<float>(e, 0x2c);
            double a = std::atan2(py - cy, px - cx);
            if (OnArc(a, start, extent)) {
                best = std::fabs(std::hypot(px - cx, py - cy) - r);
            } else {
                // Off the arc's sweep, the nearest point of the arc is one of its two ends.
                double end = start + extent;
                best = std::min(std::hypot(px - (cx + r * std::cos(start)), py - (cy + r * std::sin(start))),
                                std::hypot(px - (cx + r * std::cos(end)), py - (cy + r * std::sin(end))));
            }
            break;
        }
        case ENT_PATH: {
            uint32_t n = PathCount(e);
            // Written as i + 1 < n because n - 1 would wrap around for an empty path.
            for (uint32_t i = 0; i + 1 < n; ++i)
                best = std::min(best, SegmentDistance(px, py, Read<float>(e, PATH_FIXED + 8 * i),
                                                      Read<float>(e, PATH_FIXED + 8 * i + 4),
                                                      Read<float>(e, PATH_FIXED + 8 * i + 8),
                                                      Read<float>(e, PATH_FIXED + 8 * i + 12)));
            // A single point makes no segment, so the loop above leaves the distance infinite.
            if (n == 1)
                best = std::hypot(px - Read<float>(e, PATH_FIXED), py - Read<float>(e, PATH_FIXED + 4));
            break;
        }
        default:
            break;
    }
    if (e.sub)
        for (const Entity* m : e.sub->items)
            if (m->live()) best = std::min(best, EntityDistance(*m, px, py));
    return best;
}

}  // namespace wb
