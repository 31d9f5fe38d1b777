// The host's curve services: point, tangent and nearest parameter on a curve
// entity, its length, and where an unbounded line meets it. The records may
// be the drawing's or the module's own (TEXTARC's auxiliary normal line).
#include <algorithm>

#include "database/curves.h"
#include "module/host/services.h"

namespace {

void Store(wb::CurvePoint p, float* out) {
    out[0] = static_cast<float>(p.x);
    out[1] = static_cast<float>(p.y);
}

}  // namespace

extern "C" {

// Not a curve: (0, 0).
void ECalPt2(const EntRec* entity, float t, float* out) {
    if (!out) return;
    wb::Curve c;
    Store(wb::ReadCurve(entity, &c) ? wb::PointAt(c, t) : wb::CurvePoint{}, out);
}

// The unit tangent in the direction of growing t; (0, 0) for no curve.
void ECalTan2(const EntRec* entity, float t, float* out) {
    if (!out) return;
    wb::Curve c;
    Store(wb::ReadCurve(entity, &c) ? wb::TangentAt(c, t) : wb::CurvePoint{}, out);
}

// 1 with *t set; 0, *t unchanged, when the entity is no curve.
int32_t ENearT2(const EntRec* entity, float x, float y, int32_t, float* t) {
    wb::Curve c;
    if (!t || !wb::ReadCurve(entity, &c)) return 0;
    *t = static_cast<float>(wb::NearestParameter(c, x, y));
    return 1;
}

// 0 for no curve.
float EInfoLength(const EntRec* entity) {
    wb::Curve c;
    return wb::ReadCurve(entity, &c) ? static_cast<float>(c.length) : 0.0f;
}

// The first entity must be a line; it is taken as unbounded. At most
// FINDALLINTS_MAX points, in order along the other entity.
int32_t FindAllInts(const EntRec* unbounded, const EntRec* other, float* points) {
    if (!unbounded || !points || RecType(unbounded) != ENT_LINE || RecSize(unbounded) < sizeof(LineRec)) return 0;
    LineRec line;
    std::memcpy(&line, unbounded, sizeof line);
    wb::Curve c;
    if (!wb::ReadCurve(other, &c)) return 0;
    std::vector<wb::CurvePoint> meets = wb::LineMeets({line.x1, line.y1}, {line.x2, line.y2}, c);
    size_t n = std::min<size_t>(meets.size(), FINDALLINTS_MAX);
    for (size_t i = 0; i < n; ++i) Store(meets[i], points + 2 * i);
    return static_cast<int32_t>(n);
}

}  // extern "C"
