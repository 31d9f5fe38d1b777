// The host's curve services: point, tangent and nearest parameter on a curve
// entity, its length, and where an unbounded line meets it. The records may
// be the drawing's or the module's own (TEXTARC's auxiliary normal line).
#include <algorithm>
#include <cstring>
#include <vector>

#include "database/curves.h"
#include "module/host/services.h"

namespace {

void Store(wb::CurvePoint p, float* out) {
    out[0] = static_cast<float>(p.x);
    out[1] = static_cast<float>(p.y);
}

// The module asks about the same few curves many times in a row (TEXTARC
// asks for a point and a tangent per character, many times per cursor move),
// and reading a spline path builds the length tables of all its pieces: the
// curves last read are kept with the bytes they were read from.
constexpr size_t KEPT_CURVES = 4;
struct KeptCurve {
    std::vector<uint8_t> bytes;
    wb::Curve curve;
    bool ok = false;
};

// The curve of a record, or null when it is no curve.
const wb::Curve* CurveOf(const EntRec* entity) {
    thread_local KeptCurve kept[KEPT_CURVES];
    thread_local size_t next = 0;
    if (!entity) return nullptr;
    const uint8_t* r = reinterpret_cast<const uint8_t*>(entity);
    const uint32_t size = std::max<uint32_t>(RecSize(entity), sizeof(EntRec));
    for (KeptCurve& k : kept)
        if (k.bytes.size() == size && std::memcmp(k.bytes.data(), r, size) == 0) return k.ok ? &k.curve : nullptr;
    KeptCurve& k = kept[next];
    next = (next + 1) % KEPT_CURVES;
    k.bytes.assign(r, r + size);
    k.ok = wb::ReadCurve(entity, &k.curve);
    return k.ok ? &k.curve : nullptr;
}

}  // namespace

extern "C" {

// Not a curve: (0, 0).
void ECalPt2(const EntRec* entity, float t, float* out) {
    if (!out) return;
    const wb::Curve* c = CurveOf(entity);
    Store(c ? wb::PointAt(*c, t) : wb::CurvePoint{}, out);
}

// The unit tangent in the direction of growing t; (0, 0) for no curve.
void ECalTan2(const EntRec* entity, float t, float* out) {
    if (!out) return;
    const wb::Curve* c = CurveOf(entity);
    Store(c ? wb::TangentAt(*c, t) : wb::CurvePoint{}, out);
}

// 1 with *t set; 0, *t unchanged, when the entity is no curve.
int32_t ENearT2(const EntRec* entity, float x, float y, int32_t, float* t) {
    const wb::Curve* c = t ? CurveOf(entity) : nullptr;
    if (!c) return 0;
    *t = static_cast<float>(wb::NearestParameter(*c, x, y));
    return 1;
}

// 0 for no curve.
float EInfoLength(const EntRec* entity) {
    const wb::Curve* c = CurveOf(entity);
    return c ? static_cast<float>(c->length) : 0.0f;
}

// The first entity must be a line; it is taken as unbounded. At most
// FINDALLINTS_MAX points, in order along the other entity.
int32_t FindAllInts(const EntRec* unbounded, const EntRec* other, float* points) {
    if (!unbounded || !points || RecType(unbounded) != ENT_LINE || RecSize(unbounded) < sizeof(LineRec)) return 0;
    LineRec line;
    std::memcpy(&line, unbounded, sizeof line);
    const wb::Curve* c = CurveOf(other);
    if (!c) return 0;
    std::vector<wb::CurvePoint> meets = wb::LineMeets({line.x1, line.y1}, {line.x2, line.y2}, *c);
    size_t n = std::min<size_t>(meets.size(), FINDALLINTS_MAX);
    for (size_t i = 0; i < n; ++i) Store(meets[i], points + 2 * i);
    return static_cast<int32_t>(n);
}

}  // extern "C"
