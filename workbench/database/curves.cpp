// Curve geometry in double precision on the records' float coordinates.
#include "curves.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/host/records.h"

namespace wb {

namespace {

constexpr double TWO_PI = 2 * M_PI;
// Intervals of a Bezier piece's length table. Each is integrated with five
// Gauss-Legendre nodes, split where the speed is lowest, so the table is
// exact to rounding for any quadratic piece but a turning one, and to about
// 1e-9 of its length for that.
constexpr int BEZIER_TABLE = 32;
// Nodes and weights for the interval -1 to 1; the weights add up to 2, so GaussSpeed multiplies by
// half the width of its interval.
constexpr double GL_X[5] = {0.0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                            0.9061798459386640};
constexpr double GL_W[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                            0.2369268850561891, 0.2369268850561891};

// u is not limited to 0..1: PiecePoint relies on this to continue a segment past its ends.
CurvePoint Lerp(CurvePoint a, CurvePoint b, double u) { return {a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u}; }

CurvePoint Unit(double x, double y) {
    double len = std::hypot(x, y);
    // No direction gives {0, 0} and not a division by zero; the tangent functions test for exactly
    // that.
    if (len == 0) return {0, 0};
    return {x / len, y / len};
}

double Dist2(CurvePoint a, double x, double y) { return (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y); }

// --- quadratic Bezier pieces ---------------------------------------------

CurvePoint BezierPoint(const CurvePiece& p, double u) {
    double v = 1 - u;
    return {v * v * p.p0.x + 2 * u * v * p.p1.x + u * u * p.p2.x,
            v * v * p.p0.y + 2 * u * v * p.p1.y + u * u * p.p2.y};
}

// The derivative by u.
CurvePoint BezierVelocity(const CurvePiece& p, double u) {
    double v = 1 - u;
    return {2 * (v * (p.p1.x - p.p0.x) + u * (p.p2.x - p.p1.x)), 2 * (v * (p.p1.y - p.p0.y) + u * (p.p2.y - p.p1.y))};
}

// The second derivative of a quadratic is the same for every u, so none is passed.
CurvePoint BezierAcceleration(const CurvePiece& p) {
    return {2 * (p.p2.x - 2 * p.p1.x + p.p0.x), 2 * (p.p2.y - 2 * p.p1.y + p.p0.y)};
}

double BezierSpeed(const CurvePiece& p, double u) {
    CurvePoint v = BezierVelocity(p, u);
    return std::hypot(v.x, v.y);
}

// Where the speed is lowest; the speed's square is a quadratic in u.
double SlowestU(const CurvePiece& p) {
    CurvePoint a = {p.p1.x - p.p0.x, p.p1.y - p.p0.y};
    CurvePoint d = {p.p2.x - 2 * p.p1.x + p.p0.x, p.p2.y - 2 * p.p1.y + p.p0.y};
    double dd = d.x * d.x + d.y * d.y;
    // Half the velocity is a + u * d, whose length is least at u = -(a . d) / (d . d). For x
    // values 0, 1, 0 on a line, a = 1 and d = -2 give 0.5, where the piece turns back. With d = 0
    // the speed is constant, and -1 lies outside every interval, so BezierArc does not split.
    return dd > 0 ? -(a.x * d.x + a.y * d.y) / dd : -1;
}

double GaussSpeed(const CurvePiece& p, double u0, double u1) {
    double half = (u1 - u0) / 2, mid = (u0 + u1) / 2, sum = 0;
    for (int k = 0; k < 5; ++k) sum += GL_W[k] * BezierSpeed(p, mid + half * GL_X[k]);
    return sum * half;
}

// Length from u0 to u1 (u0 <= u1), split at the slowest point: there the
// speed may have a kink (the piece turns back) that Gauss nodes do not see.
double BezierArc(const CurvePiece& p, double u0, double u1) {
    double slow = SlowestU(p);
    if (slow > u0 && slow < u1) return GaussSpeed(p, u0, slow) + GaussSpeed(p, slow, u1);
    return GaussSpeed(p, u0, u1);
}

void BuildTable(CurvePiece& p) {
    // table[k] is the length from the start to u = k / 32, so it has 33 entries, begins with 0 and
    // does not decrease; the search in BezierUAt depends on that order.
    p.table.assign(BEZIER_TABLE + 1, 0.0);
    for (int k = 1; k <= BEZIER_TABLE; ++k)
        p.table[k] = p.table[k - 1] + BezierArc(p, double(k - 1) / BEZIER_TABLE, double(k) / BEZIER_TABLE);
    p.length = p.table[BEZIER_TABLE];
}

double BezierLengthTo(const CurvePiece& p, double u) {
    u = std::clamp(u, 0.0, 1.0);
    // The table gives the length up to the interval's start and only the rest is integrated: u =
    // 0.51 uses entry 16 and the arc from 0.5. The limit keeps u = 1 in the last interval.
    int k = std::min(BEZIER_TABLE - 1, static_cast<int>(u * BEZIER_TABLE));
    return p.table[k] + BezierArc(p, double(k) / BEZIER_TABLE, u);
}

// The u at which the length from the piece's start is s (0 <= s <= length):
// the table's interval, then Newton steps kept inside it by bisection.
double BezierUAt(const CurvePiece& p, double s) {
    if (s <= 0) return 0;
    if (s >= p.length) return 1;
    // upper_bound finds the first entry above s, so the one before it starts the interval that
    // holds s.
    int k = static_cast<int>(std::upper_bound(p.table.begin(), p.table.end(), s) - p.table.begin()) - 1;
    k = std::clamp(k, 0, BEZIER_TABLE - 1);
    double lo = double(k) / BEZIER_TABLE, hi = double(k + 1) / BEZIER_TABLE;
    // `base` stays at the interval's start while lo and hi close in, because `target` is measured
    // from that table entry. The first guess takes the speed in the interval as constant.
    double base = lo, target = s - p.table[k], span = p.table[k + 1] - p.table[k];
    double u = span > 0 ? lo + (hi - lo) * target / span : lo;
    for (int i = 0; i < 60; ++i) {
        double f = BezierArc(p, base, u) - target;
        if (std::fabs(f) <= 1e-14 * p.length) break;
        if (f < 0) lo = u;
        else hi = u;
        double speed = BezierSpeed(p, u);
        // The derivative of the length by u is the speed, hence this Newton step. At speed 0 the
        // -1 falls outside the bracket and the next line halves the interval.
        double next = speed > 0 ? u - f / speed : -1;
        u = next > lo && next < hi ? next : (lo + hi) / 2;
        if (hi - lo < 1e-16) break;
    }
    return u;
}

CurvePoint BezierStartTangent(const CurvePiece& p) {
    CurvePoint t = Unit(p.p1.x - p.p0.x, p.p1.y - p.p0.y);
    // With the control point on the start point the velocity there is zero, and the piece leaves
    // towards its far end. BezierEndTangent does the same at the other end.
    return t.x == 0 && t.y == 0 ? Unit(p.p2.x - p.p0.x, p.p2.y - p.p0.y) : t;
}

CurvePoint BezierEndTangent(const CurvePiece& p) {
    CurvePoint t = Unit(p.p2.x - p.p1.x, p.p2.y - p.p1.y);
    return t.x == 0 && t.y == 0 ? Unit(p.p2.x - p.p0.x, p.p2.y - p.p0.y) : t;
}

CurvePoint BezierTangent(const CurvePiece& p, double u) {
    CurvePoint v = BezierVelocity(p, u);
    double speed = std::hypot(v.x, v.y);
    if (speed > 1e-12 * p.length) return {v.x / speed, v.y / speed};
    // Where the piece turns back it leaves along its acceleration.
    CurvePoint a = BezierAcceleration(p);
    return Unit(a.x, a.y);
}

// --- pieces --------------------------------------------------------------

// Arc angle of a point on the arc's circle. A negative radius puts the point
// of angle a in the direction a + pi.
double ArcAngleOf(const CurvePiece& p, double x, double y) {
    double a = std::atan2(y - p.cy, x - p.cx);
    return p.r < 0 ? a + M_PI : a;
}

// How far round from the start, in the arc's own direction, 0 to 2 pi.
double ArcSweepTo(const CurvePiece& p, double angle) {
    // For a start of 0, a negative extent and an angle of 3 pi / 2, d is -3 pi / 2 and becomes pi
    // / 2: a quarter turn clockwise.
    double d = p.extent >= 0 ? angle - p.start : p.start - angle;
    d = std::fmod(d, TWO_PI);
    if (d < 0) d += TWO_PI;
    return d;
}

// Dividing by the length is allowed because AddPiece takes no piece without one. Lengths outside
// the piece continue it: a segment straight on, an arc round its circle, a Bezier along its end
// tangent.
CurvePoint PiecePoint(const CurvePiece& p, double s) {
    switch (p.kind) {
    case CurvePiece::Segment:
        return Lerp(p.p0, p.p1, s / p.length);
    case CurvePiece::Arc: {
        double a = p.start + p.extent * (s / p.length);
        return {p.cx + p.r * std::cos(a), p.cy + p.r * std::sin(a)};
    }
    case CurvePiece::Bezier:
        if (s < 0) {
            CurvePoint t = BezierStartTangent(p);
            return {p.p0.x + t.x * s, p.p0.y + t.y * s};
        }
        if (s > p.length) {
            CurvePoint t = BezierEndTangent(p);
            return {p.p2.x + t.x * (s - p.length), p.p2.y + t.y * (s - p.length)};
        }
        return BezierPoint(p, BezierUAt(p, s));
    }
    return {};
}

CurvePoint PieceTangent(const CurvePiece& p, double s) {
    switch (p.kind) {
    case CurvePiece::Segment:
        return Unit(p.p1.x - p.p0.x, p.p1.y - p.p0.y);
    case CurvePiece::Arc: {
        double a = p.start + p.extent * (s / p.length);
        // A negative radius and a negative extent each reverse the direction of travel, so both
        // together cancel out.
        double sign = (p.r < 0) != (p.extent < 0) ? -1 : 1;
        return {-std::sin(a) * sign, std::cos(a) * sign};
    }
    case CurvePiece::Bezier:
        if (s <= 0) return BezierStartTangent(p);
        if (s >= p.length) return BezierEndTangent(p);
        return BezierTangent(p, BezierUAt(p, s));
    }
    return {};
}

// A candidate for the nearest point, kept as a length so that pieces of different kinds can be
// compared and joined up.
struct Near {
    double d2;  // squared distance
    double s;   // length along the piece
};

Near NearestOnBezier(const CurvePiece& p, double x, double y) {
    // The squared distance is a quartic in u with at most two minima: sample
    // it, then refine the two best samples by Newton on its derivative.
    constexpr int SAMPLES = 32;
    double d2[SAMPLES + 1];
    for (int k = 0; k <= SAMPLES; ++k) d2[k] = Dist2(BezierPoint(p, double(k) / SAMPLES), x, y);
    int best[2] = {0, -1};
    for (int k = 1; k <= SAMPLES; ++k)
        if (d2[k] < d2[best[0]]) best[0] = k;
    // The second start must not be a neighbour of the first, since both would then usually lead to
    // the same minimum.
    for (int k = 0; k <= SAMPLES; ++k)
        if (std::abs(k - best[0]) > 1 && (best[1] < 0 || d2[k] < d2[best[1]])) best[1] = k;
    CurvePoint acc = BezierAcceleration(p);
    double bestU = double(best[0]) / SAMPLES, bestD2 = d2[best[0]];
    for (int start : best) {
        if (start < 0) continue;
        double u = double(start) / SAMPLES;
        for (int i = 0; i < 30; ++i) {
            CurvePoint b = BezierPoint(p, u), v = BezierVelocity(p, u);
            // g is half the derivative of the squared distance by u, and gd is the derivative of
            // g.
            double g = (b.x - x) * v.x + (b.y - y) * v.y;
            double gd = v.x * v.x + v.y * v.y + (b.x - x) * acc.x + (b.y - y) * acc.y;
            // Where gd is not positive, Newton could run towards a maximum, so the search from
            // this sample stops at the u reached.
            if (gd <= 0) break;
            double next = std::clamp(u - g / gd, 0.0, 1.0);
            if (std::fabs(next - u) < 1e-15) break;
            u = next;
        }
        double d = Dist2(BezierPoint(p, u), x, y);
        // On equal distances the smaller u wins, so the answer does not depend on which start was
        // refined first.
        if (d < bestD2 || (d == bestD2 && u < bestU)) bestD2 = d, bestU = u;
    }
    return {bestD2, BezierLengthTo(p, bestU)};
}

Near NearestOnPiece(const CurvePiece& p, double x, double y) {
    switch (p.kind) {
    case CurvePiece::Segment: {
        double dx = p.p1.x - p.p0.x, dy = p.p1.y - p.p0.y;
        // The foot of the perpendicular, held to the segment's ends. The divisor is not zero,
        // because a segment without length is never added.
        double u = std::clamp(((x - p.p0.x) * dx + (y - p.p0.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        return {Dist2(Lerp(p.p0, p.p1, u), x, y), u * p.length};
    }
    case CurvePiece::Arc: {
        double sweep = ArcSweepTo(p, ArcAngleOf(p, x, y));
        // Within the sweep the nearest point lies on the ray from the centre through (x, y).
        // Outside it one of the two ends is nearest, the start if they tie.
        if (sweep <= std::fabs(p.extent)) {
            double s = std::fabs(p.r) * sweep;
            return {Dist2(PiecePoint(p, s), x, y), s};
        }
        Near first{Dist2(PiecePoint(p, 0), x, y), 0}, last{Dist2(PiecePoint(p, p.length), x, y), p.length};
        return last.d2 < first.d2 ? last : first;
    }
    case CurvePiece::Bezier:
        return NearestOnBezier(p, x, y);
    }
    return {0, 0};
}

// Lengths along the piece at which it meets the line n . (X - a) = 0.
void PieceMeets(const CurvePiece& p, CurvePoint a, CurvePoint n, std::vector<double>& out) {
    constexpr double EPS = 1e-12;
    // Zero on the line and of opposite sign on its two sides. n need not have length 1, so the
    // value is only proportional to the distance.
    auto f = [&](CurvePoint q) { return n.x * (q.x - a.x) + n.y * (q.y - a.y); };
    switch (p.kind) {
    case CurvePiece::Segment: {
        double f0 = f(p.p0), f1 = f(p.p1);
        if (f0 == f1) return;  // parallel, or lying on the line
        // f changes evenly along the segment: f0 = 2 and f1 = -6 meet the line at u = 2 / 8 =
        // 0.25. EPS admits a meeting at an end that rounding has pushed just outside.
        double u = f0 / (f0 - f1);
        if (u >= -EPS && u <= 1 + EPS) out.push_back(std::clamp(u, 0.0, 1.0) * p.length);
        return;
    }
    case CurvePiece::Arc: {
        double nl = std::hypot(n.x, n.y);
        CurvePoint nu = {n.x / nl, n.y / nl}, du = {nu.y, -nu.x};
        double r = std::fabs(p.r);
        double dist = nu.x * (p.cx - a.x) + nu.y * (p.cy - a.y);
        if (std::fabs(dist) > r * (1 + EPS)) return;
        // `h` is half the chord the line cuts from the circle: with r = 5 and dist = 3 it is 4.
        // The two candidates lie h to either side of `foot`, the line's point nearest the centre.
        double h = std::sqrt(std::max(0.0, r * r - dist * dist));
        CurvePoint foot = {p.cx - nu.x * dist, p.cy - nu.y * dist};
        double found[2];
        int count = 0;
        for (double side : {-1.0, 1.0}) {
            if (side > 0 && h <= EPS * r) break;  // touching: one point
            double sweep = ArcSweepTo(p, ArcAngleOf(p, foot.x + du.x * h * side, foot.y + du.y * h * side));
            // A sweep just short of a full turn is the start point missed by rounding, and would
            // otherwise be dropped or placed at the far end.
            if (sweep > TWO_PI - EPS) sweep = 0;
            if (sweep <= std::fabs(p.extent) + EPS) found[count++] = std::min(sweep * r, p.length);
        }
        // The meetings are handed over in order along the piece, which LineMeets needs to
        // recognise repeats.
        if (count == 2 && found[1] < found[0]) std::swap(found[0], found[1]);
        out.insert(out.end(), found, found + count);
        return;
    }
    case CurvePiece::Bezier: {
        double f0 = f(p.p0), f1 = f(p.p1), f2 = f(p.p2);
        // f is linear in the point, so along the piece it is a quadratic in u, qa * u^2 + qb * u +
        // qc, built from its values at the three points.
        double qa = f0 - 2 * f1 + f2, qb = 2 * (f1 - f0), qc = f0;
        double us[2];
        int count = 0;
        double scale = std::fabs(f0) + std::fabs(f1) + std::fabs(f2);
        if (scale == 0) return;  // a straight piece on the line
        // With a negligible square term the division by qa would be useless, so the equation is
        // solved as a linear one.
        if (std::fabs(qa) <= 1e-14 * scale) {
            if (qb != 0) us[count++] = -qc / qb;
        } else {
            double disc = qb * qb - 4 * qa * qc;
            if (disc < -1e-14 * qb * qb) return;
            double root = std::sqrt(std::max(0.0, disc));
            // Adding the root with the sign of qb avoids subtracting nearly equal numbers; the
            // second solution then comes from qc / q. For qa = 1, qb = -3, qc = 2 the root is 1, q
            // is 2, and the solutions are 2 and 1.
            double q = -(qb + (qb < 0 ? -root : root)) / 2;
            if (q != 0) {
                us[count++] = q / qa;
                if (root > 0) us[count++] = qc / q;
            } else {
                us[count++] = 0;  // both roots at u = 0
            }
        }
        if (count == 2 && us[1] < us[0]) std::swap(us[0], us[1]);
        for (int i = 0; i < count; ++i)
            if (us[i] >= -EPS && us[i] <= 1 + EPS) out.push_back(BezierLengthTo(p, us[i]));
        return;
    }
    }
}

void AddPiece(Curve& c, CurvePiece p) {
    // Written this way round, the test also turns away a NaN length. Every stored piece therefore
    // has a positive length, on which the divisions by p.length rely.
    if (!(p.length > 0)) return;
    c.length += p.length;
    // ends[i] is the curve's length up to the end of piece i, so `ends` and `pieces` must grow
    // together.
    c.ends.push_back(c.length);
    c.pieces.push_back(std::move(p));
}

void AddSegment(Curve& c, CurvePoint a, CurvePoint b) {
    CurvePiece p;
    p.kind = CurvePiece::Segment;
    p.p0 = a;
    p.p1 = b;
    p.length = std::hypot(b.x - a.x, b.y - a.y);
    AddPiece(c, std::move(p));
}

void AddArc(Curve& c, double cx, double cy, double r, double start, double extent) {
    CurvePiece p;
    p.kind = CurvePiece::Arc;
    p.cx = cx, p.cy = cy, p.r = r, p.start = start;
    // At most one full turn either way: an extent of 3 pi becomes 2 pi. The length is taken from
    // this limited value.
    p.extent = std::clamp(extent, -TWO_PI, TWO_PI);
    p.length = std::fabs(r) * std::fabs(p.extent);
    AddPiece(c, std::move(p));
}

void AddBezier(Curve& c, CurvePoint a, CurvePoint control, CurvePoint b) {
    CurvePiece p;
    p.kind = CurvePiece::Bezier;
    p.p0 = a, p.p1 = control, p.p2 = b;
    // Must run before AddPiece, because it sets the length that is tested there.
    BuildTable(p);
    AddPiece(c, std::move(p));
}

// Copies the value out bytewise, as a field in the record need not be aligned for its type.
template <class T>
T At(const uint8_t* r, uint32_t offset) {
    T v;
    std::memcpy(&v, r + offset, sizeof v);
    return v;
}

// The piece holding length s along the curve and the length along it; a
// length before the start or past the end falls on the first or last piece.
const CurvePiece& PieceAt(const Curve& c, double s, double* local) {
    // With ends of 2 and 5, s = 2 falls on the second piece at local 0, s = 7 on the second at 5,
    // and s = -1 on the first at -1. The curve must have at least one piece; the callers test for
    // that.
    size_t i = static_cast<size_t>(std::upper_bound(c.ends.begin(), c.ends.end(), s) - c.ends.begin());
    if (i >= c.pieces.size()) i = c.pieces.size() - 1;
    *local = s - (i ? c.ends[i - 1] : 0.0);
    return c.pieces[i];
}

double LengthAt(const Curve& c, double t) {
    // On a closed curve t goes round: 1.25 becomes 0.25 and -0.25 becomes 0.75. On an open one it
    // may lead past the ends, where PiecePoint extends the piece.
    if (c.closed) t -= std::floor(t);
    return t * c.length;
}

}  // namespace

// The curve is built in a local and handed over only at the end, so `*curve` is unchanged on
// false. A record without extent still succeeds: it has no pieces, only `start`, which PointAt
// then returns.
bool ReadCurve(const void* record, Curve* curve) {
    if (!record || !curve) return false;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint32_t size = RecSize(r);
    Curve c;
    switch (RecType(r)) {
    case ENT_LINE: {
        if (size < sizeof(LineRec)) return false;
        LineRec l;
        std::memcpy(&l, r, sizeof l);
        c.start = {l.x1, l.y1};
        AddSegment(c, {l.x1, l.y1}, {l.x2, l.y2});
        break;
    }
    case ENT_CIRCLE: {
        if (size < sizeof(CircleRec)) return false;
        CircleRec k;
        std::memcpy(&k, r, sizeof k);
        c.start = {double(k.cx) + k.r, double(k.cy)};
        c.closed = true;
        AddArc(c, k.cx, k.cy, k.r, 0, TWO_PI);
        break;
    }
    case ENT_ARC: {
        if (size < sizeof(ArcRec)) return false;
        ArcRec a;
        std::memcpy(&a, r, sizeof a);
        c.start = {a.cx + double(a.r) * std::cos(double(a.start)), a.cy + double(a.r) * std::sin(double(a.start))};
        AddArc(c, a.cx, a.cy, a.r, a.start, a.extent);
        break;
    }
    case ENT_PATH: {
        if (size < PATH_FIXED) return false;
        // The count is held to the points that fit in the record: with 20 bytes after the fixed
        // part, a count of 5 is read as 2.
        uint32_t n = std::min<uint32_t>(At<uint16_t>(r, offsetof(PathRec, count)), (size - PATH_FIXED) / 8);
        if (n == 0) return false;
        std::vector<CurvePoint> pts(n);
        for (uint32_t i = 0; i < n; ++i)
            pts[i] = {At<float>(r, PATH_FIXED + 8 * i), At<float>(r, PATH_FIXED + 8 * i + 4)};
        c.start = pts[0];
        if (r[offsetof(PathRec, spline)] != 0 && n >= 3) {
            // Ends on the curve, the points between are control points with
            // an on-curve point implied halfway between consecutive ones.
            CurvePoint from = pts[0];
            for (uint32_t i = 1; i + 1 < n; ++i) {
                // Four points give two pieces: from point 0 by control 1 to the midpoint of 1 and
                // 2, then from there by control 2 to point 3.
                CurvePoint to = i + 2 == n ? pts[n - 1] : Lerp(pts[i], pts[i + 1], 0.5);
                AddBezier(c, from, pts[i], to);
                from = to;
            }
        } else {
            for (uint32_t i = 1; i < n; ++i) AddSegment(c, pts[i - 1], pts[i]);
        }
        // A path that ends where it starts goes on round itself, as a circle
        // does.
        c.closed = c.length > 0 && pts[0].x == pts[n - 1].x && pts[0].y == pts[n - 1].y;
        break;
    }
    default:
        return false;
    }
    *curve = std::move(c);
    return true;
}

CurvePoint PointAt(const Curve& curve, double t) {
    if (curve.pieces.empty()) return curve.start;
    double local;
    const CurvePiece& p = PieceAt(curve, LengthAt(curve, t), &local);
    return PiecePoint(p, local);
}

CurvePoint TangentAt(const Curve& curve, double t) {
    if (curve.pieces.empty()) return {0, 0};
    double local;
    // At a joint PieceAt picks the following piece, so a corner has the direction in which the
    // curve leaves it.
    const CurvePiece& p = PieceAt(curve, LengthAt(curve, t), &local);
    return PieceTangent(p, local);
}

double NearestParameter(const Curve& curve, double x, double y) {
    if (curve.pieces.empty()) return 0;
    double bestD2 = 0, bestS = 0;
    for (size_t i = 0; i < curve.pieces.size(); ++i) {
        Near n = NearestOnPiece(curve.pieces[i], x, y);
        // Only a strictly smaller distance replaces the best one, so on a tie the earlier place on
        // the curve is kept.
        if (i == 0 || n.d2 < bestD2) {
            bestD2 = n.d2;
            bestS = (i ? curve.ends[i - 1] : 0.0) + n.s;
        }
    }
    return std::clamp(bestS / curve.length, 0.0, 1.0);
}

std::vector<CurvePoint> LineMeets(CurvePoint a, CurvePoint b, const Curve& curve) {
    std::vector<CurvePoint> out;
    // A normal to the line through a and b. The line has no ends, so meetings beyond a or b count
    // too; if the points coincide there is no line and the result is empty.
    CurvePoint n = {a.y - b.y, b.x - a.x};
    if (n.x == 0 && n.y == 0) return out;
    // A meeting point at a joint of two pieces is found by both.
    double same = 1e-9 * std::max(1.0, curve.length);
    double lastS = 0;
    std::vector<double> hits;
    for (size_t i = 0; i < curve.pieces.size(); ++i) {
        hits.clear();
        PieceMeets(curve.pieces[i], a, n, hits);
        double before = i ? curve.ends[i - 1] : 0.0;
        for (double s : hits) {
            double at = before + s;
            // Hits come in rising order along the curve, so comparing with the last one kept is
            // enough to drop the repeat at a joint.
            if (!out.empty() && at - lastS <= same) continue;
            out.push_back(PiecePoint(curve.pieces[i], s));
            lastS = at;
        }
    }
    return out;
}

bool SamePoint(const float* p1, const float* p2) {
    auto same = [](double a, double b) {
        double d = std::fabs(a - b);
        // Absolute near zero, relative for larger values: 1000 and 1000.0005 count as the same,
        // since the tolerance there is 0.001. x and y are compared separately.
        return d <= 1e-6 || d <= 1e-6 * std::fmax(std::fabs(a), std::fabs(b));
    };
    return same(p1[0], p2[0]) && same(p1[1], p2[1]);
}

}  // namespace wb
