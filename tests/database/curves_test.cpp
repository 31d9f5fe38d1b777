// The host's curve services on records: point and tangent by length, the
// nearest parameter, length and the meeting points of an unbounded line,
// checked against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "database/curves.h"
#include "module/host/records.h"
#include "module/host/services.h"

namespace {

constexpr double PI = 3.14159265358979323846;

std::vector<uint8_t> Bytes(const void* rec, size_t size) {
    const uint8_t* b = static_cast<const uint8_t*>(rec);
    return {b, b + size};
}

std::vector<uint8_t> Line(float x1, float y1, float x2, float y2) {
    LineRec l{};
    l.hdr.size = sizeof l;
    l.hdr.type = ENT_LINE;
    l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2;
    return Bytes(&l, sizeof l);
}

std::vector<uint8_t> Circle(float cx, float cy, float r) {
    CircleRec c{};
    c.hdr.size = sizeof c;
    c.hdr.type = ENT_CIRCLE;
    c.cx = cx, c.cy = cy, c.r = r;
    return Bytes(&c, sizeof c);
}

std::vector<uint8_t> Arc(float cx, float cy, float r, float start, float extent) {
    ArcRec a{};
    a.hdr.size = sizeof a;
    a.hdr.type = ENT_ARC;
    a.cx = cx, a.cy = cy, a.r = r, a.start = start, a.extent = extent;
    return Bytes(&a, sizeof a);
}

std::vector<uint8_t> Path(std::vector<PathPoint> pts, bool spline) {
    std::vector<uint8_t> r(PathSize(static_cast<uint32_t>(pts.size())), 0);
    PathRec p{};
    p.hdr.size = static_cast<uint32_t>(r.size());
    p.hdr.type = ENT_PATH;
    p.spline = spline ? 1 : 0;
    p.lastIndex = static_cast<float>(pts.size()) - 1;
    p.count = static_cast<uint16_t>(pts.size());
    std::memcpy(r.data(), &p, PATH_FIXED);
    if (!pts.empty()) std::memcpy(r.data() + PATH_FIXED, pts.data(), 8 * pts.size());
    return r;
}

const EntRec* E(const std::vector<uint8_t>& r) { return reinterpret_cast<const EntRec*>(r.data()); }

// y = x * x from x = -1 to 1 as two parabolic pieces: the control point of
// the piece from x = a to x = b is ((a + b) / 2, a * b).
std::vector<uint8_t> Parabola() { return Path({{-1, 1}, {-0.5f, 0}, {0.5f, 0}, {1, 1}}, true); }

// Length of y = x * x from x = -1 to x.
double ParabolaLength(double x) {
    auto f = [](double v) { return v / 2 * std::sqrt(1 + 4 * v * v) + std::asinh(2 * v) / 4; };
    return f(x) - f(-1);
}

void ExpectRelative(double got, double want, const char* what) {
    EXPECT_NEAR(got, want, 1e-4 * std::fabs(want)) << what;
}

TEST(CurveServices, LengthsMatchClosedForms) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        double length;
    } cases[] = {
        {"line", Line(1, 2, 4, 6), 5},
        {"circle", Circle(3, -2, 7.5f), 2 * PI * 7.5},
        {"arc", Arc(0, 0, 4, 1, 2.5f), 4 * 2.5},
        {"clockwise arc", Arc(0, 0, 4, 1, -2.5f), 4 * 2.5},
        {"polyline", Path({{0, 0}, {3, 4}, {3, 4}, {3, 10}}, false), 11},
        {"parabola spline", Parabola(), ParabolaLength(1)},
        // Two points are a straight spline, one a point.
        {"two-point spline", Path({{0, 0}, {0, 2}}, true), 2},
        {"one-point path", Path({{5, 5}}, false), 0},
    };
    for (const Case& c : cases) ExpectRelative(EInfoLength(E(c.rec)), c.length, c.what);
}

TEST(CurveServices, ParameterRunsInProportionToLength) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        float t;
        float x, y;    // the point at t
        float tx, ty;  // the unit tangent there
    } cases[] = {
        {"line", Line(0, 0, 10, 0), 0.3f, 3, 0, 1, 0},
        {"circle, quarter", Circle(0, 0, 5), 0.25f, 0, 5, -1, 0},
        {"circle wraps", Circle(0, 0, 5), 1.25f, 0, 5, -1, 0},
        {"arc", Arc(1, 1, 2, 0, static_cast<float>(PI)), 0.5f, 1, 3, -1, 0},
        {"clockwise arc", Arc(0, 0, 2, static_cast<float>(PI / 2), static_cast<float>(-PI)), 0.5f, 2, 0, 0, -1},
        // 5 + 6: the second segment starts at 5 / 11.
        {"polyline", Path({{0, 0}, {3, 4}, {3, 10}}, false), 8.0f / 11, 3, 7, 0, 1},
        {"parabola middle", Parabola(), 0.5f, 0, 0, 1, 0},
        {"parabola at x = 0.5", Parabola(), static_cast<float>(ParabolaLength(0.5) / ParabolaLength(1)), 0.5f,
         0.25f, static_cast<float>(1 / std::sqrt(2.0)), static_cast<float>(1 / std::sqrt(2.0))},
        // Past the ends: straight on along the end tangent, or round the circle.
        {"line past its end", Line(0, 0, 10, 0), 1.5f, 15, 0, 1, 0},
        {"polyline before its start", Path({{0, 0}, {0, 10}}, false), -0.5f, 0, -5, 0, 1},
        {"arc past its end", Arc(0, 0, 1, 0, static_cast<float>(PI / 2)), 2, -1, 0, 0, -1},
        // A closed path goes on round itself: a square of side 10, 40 long.
        {"closed path past its end", Path({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false), 1.375f, 10, 5, 0,
         1},
        {"closed path before its start", Path({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false), -0.125f, 0, 5,
         0, -1},
    };
    for (const Case& c : cases) {
        float p[2], t[2];
        ECalPt2(E(c.rec), c.t, p);
        ECalTan2(E(c.rec), c.t, t);
        EXPECT_NEAR(p[0], c.x, 1e-4) << c.what;
        EXPECT_NEAR(p[1], c.y, 1e-4) << c.what;
        EXPECT_NEAR(t[0], c.tx, 1e-4) << c.what;
        EXPECT_NEAR(t[1], c.ty, 1e-4) << c.what;
    }
}

// The services keep the curves they last read: a record changed in place,
// or another at the same address, is read anew.
TEST(CurveServices, ARecordChangedInPlaceIsReadAnew) {
    auto rec = Line(0, 0, 10, 0);
    float p[2];
    ECalPt2(E(rec), 0.5f, p);
    EXPECT_FLOAT_EQ(p[0], 5);
    LineRec l;
    std::memcpy(&l, rec.data(), sizeof l);
    l.x2 = 20;
    std::memcpy(rec.data(), &l, sizeof l);
    ECalPt2(E(rec), 0.5f, p);
    EXPECT_FLOAT_EQ(p[0], 10);
    EXPECT_FLOAT_EQ(EInfoLength(E(rec)), 20);
    auto circle = Circle(0, 0, 1);
    std::memcpy(rec.data(), circle.data(), circle.size());
    EXPECT_NEAR(EInfoLength(E(rec)), 2 * PI, 1e-5);
}

TEST(CurveServices, SplineParameterFollowsTheLengthAlongTheCurve) {
    // Equal parameter steps are equal lengths: the chord between steps of
    // 1/64 matches the parabola's length over the step.
    auto rec = Parabola();
    double total = ParabolaLength(1);
    for (int k = 0; k <= 64; ++k) {
        float p[2];
        ECalPt2(E(rec), static_cast<float>(k / 64.0), p);
        EXPECT_NEAR(p[1], p[0] * p[0], 1e-5) << k;  // on the parabola
        EXPECT_NEAR(ParabolaLength(p[0]), total * k / 64, 1e-4 * total) << k;
    }
}

TEST(CurveServices, NearestParameter) {
    struct Case {
        const char* what;
        std::vector<uint8_t> rec;
        float x, y;
        float t;
    } cases[] = {
        {"line, beside", Line(0, 0, 10, 0), 4, 3, 0.4f},
        {"line, beyond its end", Line(0, 0, 10, 0), 14, 3, 1},
        {"circle", Circle(0, 0, 5), 10, 10, 0.125f},
        {"circle, below its start", Circle(0, 0, 5), 10, -1e-3f, 1},
        {"arc, outside its sweep near the start", Arc(0, 0, 5, 0, static_cast<float>(PI / 2)), 5, -4, 0},
        {"arc, outside its sweep near the end", Arc(0, 0, 5, 0, static_cast<float>(PI / 2)), -5, 1, 1},
        {"polyline, second segment", Path({{0, 0}, {4, 0}, {4, 4}}, false), 6, 2, 0.75f},
        {"parabola, below the vertex", Parabola(), 0, -1, 0.5f},
        {"parabola, inside at x = 0.5", Parabola(), 0.5f - 0.1f, 0.25f + 0.1f,
         static_cast<float>(ParabolaLength(0.5) / ParabolaLength(1))},
    };
    for (const Case& c : cases) {
        float t = -7;
        ASSERT_EQ(ENearT2(E(c.rec), c.x, c.y, 0, &t), 1) << c.what;
        EXPECT_NEAR(t, c.t, 1e-4) << c.what;
    }
}

TEST(CurveServices, UnboundedLineMeetsCurvesInOrderAlongThem) {
    struct Case {
        const char* what;
        std::vector<uint8_t> line;
        std::vector<uint8_t> other;
        std::vector<PathPoint> points;
    } cases[] = {
        // The first line is unbounded: it reaches the circle far beyond its ends.
        {"circle", Line(-0.5f, 0, 0.5f, 0), Circle(0, 0, 5), {{5, 0}, {-5, 0}}},
        {"circle, touching", Line(0, 5, 1, 5), Circle(0, 0, 5), {{0, 5}}},
        {"circle, missed", Line(0, 6, 1, 6), Circle(0, 0, 5), {}},
        {"arc: only the sweep", Line(0, 1, 0, 2), Arc(0, 0, 5, 0, static_cast<float>(PI)), {{0, 5}}},
        {"clockwise arc", Line(-1, 0, 1, 0), Arc(0, 0, 5, static_cast<float>(PI), static_cast<float>(-PI)),
         {{-5, 0}, {5, 0}}},
        {"line segment, bounded", Line(0, 0, 1, 1), Line(10, 0, 10, 12), {{10, 10}}},
        {"line segment, missed", Line(0, 0, 1, 1), Line(10, 0, 10, 4), {}},
        {"parallel", Line(0, 0, 1, 0), Line(0, 1, 5, 1), {}},
        {"on the line", Line(0, 0, 1, 0), Line(2, 0, 5, 0), {}},
        // A vertex on the line is one meeting point, not one per segment.
        {"polyline through a vertex", Line(0, 2, 1, 2), Path({{0, 0}, {2, 2}, {4, 0}, {6, 2}, {8, 4}}, false),
         {{2, 2}, {6, 2}}},
        {"parabola", Line(-3, 0.25f, 3, 0.25f), Parabola(), {{-0.5f, 0.25f}, {0.5f, 0.25f}}},
        {"parabola, through a joint", Line(-2, 0, 2, 0), Parabola(), {{0, 0}}},
        {"vertical through the parabola", Line(0.5f, -1, 0.5f, 1), Parabola(), {{0.5f, 0.25f}}},
    };
    for (const Case& c : cases) {
        float out[2 * FINDALLINTS_MAX];
        int32_t n = FindAllInts(E(c.line), E(c.other), out);
        ASSERT_EQ(n, static_cast<int32_t>(c.points.size())) << c.what;
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_NEAR(out[2 * i], c.points[i].x, 1e-4) << c.what << " " << i;
            EXPECT_NEAR(out[2 * i + 1], c.points[i].y, 1e-4) << c.what << " " << i;
        }
    }
}

TEST(CurveServices, MeetingPointsStopAtTheBufferSize) {
    // A zigzag crossing the x axis 100 times.
    std::vector<PathPoint> zig;
    for (int i = 0; i <= 100; ++i) zig.push_back({static_cast<float>(i), i % 2 ? 1.0f : -1.0f});
    auto path = Path(zig, false);
    auto axis = Line(0, 0, 1, 0);
    float out[2 * FINDALLINTS_MAX];
    ASSERT_EQ(FindAllInts(E(axis), E(path), out), FINDALLINTS_MAX);
    EXPECT_NEAR(out[0], 0.5f, 1e-5);
    EXPECT_NEAR(out[2 * FINDALLINTS_MAX - 2], FINDALLINTS_MAX - 0.5f, 1e-4);
}

TEST(CurveServices, WhatIsNoCurve) {
    TextRec text{};
    text.hdr.size = TEXT_REC_FIXED;
    text.hdr.type = ENT_TEXT;
    auto shortLine = Line(0, 0, 1, 1);
    reinterpret_cast<EntRec*>(shortLine.data())->size = 40;  // too short for a line
    auto circle = Circle(0, 0, 1);
    auto empty = Path({}, false);
    for (const EntRec* e : std::vector<const EntRec*>{&text.hdr, E(shortLine), E(empty)}) {
        float p[2] = {9, 9}, t = 0.5f;
        ECalPt2(e, 0.5f, p);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(ENearT2(e, 1, 1, 0, &t), 0);
        EXPECT_EQ(t, 0.5f);
        EXPECT_EQ(EInfoLength(e), 0);
        float out[2 * FINDALLINTS_MAX];
        EXPECT_EQ(FindAllInts(E(circle), e, out), 0);
    }
    // Only a line can be taken as unbounded; a line of length 0 meets nothing.
    float out[2 * FINDALLINTS_MAX];
    auto axis = Line(-1, 0, 1, 0), point = Line(1, 1, 1, 1);
    EXPECT_EQ(FindAllInts(E(circle), E(axis), out), 0);
    EXPECT_EQ(FindAllInts(E(point), E(circle), out), 0);
    // A path of one point stands where its point is.
    auto dot = Path({{3, 4}}, true);
    float p[2], tan[2];
    ECalPt2(E(dot), 0.7f, p);
    ECalTan2(E(dot), 0.7f, tan);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 4);
    EXPECT_EQ(tan[0], 0);
    EXPECT_EQ(tan[1], 0);
}

TEST(CurveServices, TurningSplinePieceKeepsItsLength) {
    // Control point beyond the end: the piece runs from 0 to 4/3 and back to 1
    // on the x axis, length 4/3 + 1/3.
    auto rec = Path({{0, 0}, {2, 0}, {1, 0}}, true);
    ExpectRelative(EInfoLength(E(rec)), 5.0 / 3, "turning piece");
    float p[2], t[2];
    ECalPt2(E(rec), 0.9f, p);  // 1.5 along: back past the turn
    ECalTan2(E(rec), 0.9f, t);
    EXPECT_NEAR(p[0], 4.0 / 3 - (1.5 - 4.0 / 3), 1e-5);
    EXPECT_NEAR(t[0], -1, 1e-6);
}

}  // namespace
