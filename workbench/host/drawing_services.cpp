// The host's drawing services on the current drawing: lists, undo, current
// settings, data blocks, layers, the current transform, extents and the
// small geometry helpers.
#include <cmath>
#include <cstring>
#include <string>

#include "database/context.h"
#include "database/curves.h"
#include "database/drawing.h"
#include "module/host/services.h"

using wb::Drawing;
using wb::Entity;
using wb::List;

namespace {

// Passes a module's C calls on to the current drawing and keeps two pieces of state between calls:
// a running transform and a running bounding box. Handles and the addresses of entities to be
// edited are looked up first, and an unknown one ends the call with null, zero or no effect. A
// transform is built by CTMI2 followed by CTMT2, CTMS2 and CTMR2 in the order wanted, and ETran
// then applies it to a record in place. Extents are gathered by BgnPExtents, one EXCheck per
// record, and EndPExtents.
enum class Allow { Live, Erased };

// The entity behind an address the module hands in. An unknown or stale
// address is a fault of the module's: the service then does nothing.
Entity* Known(const char* service, const void* address, Allow allow) {
    Entity* e = address ? wb::drawing().find(address) : nullptr;
    // A deleted entity is refused whatever the caller allows, an erased one only where a live one
    // is asked for. A null address takes the same path as a stale one, so strict mode reports it
    // too.
    if (!e || e->deleted || (allow == Allow::Live && e->erased)) {
        if (wb::ctx().strict) wb::Fault(service, "stale entity address");
        return nullptr;
    }
    return e;
}

List* KnownList(const char* service, DLLIST handle) {
    List* l = wb::drawing().list(handle);
    if (!l && wb::ctx().strict) wb::Fault(service, "stale list handle");
    return l;
}

EntRec* Rec(Entity* e) { return e ? e->hdr() : nullptr; }

// The size is read from the record itself, before anything is copied from it. Unlike a stale
// address, a size out of range is reported whether or not strict mode is on.
bool SizeOk(const char* service, const void* record) {
    uint32_t size = RecSize(record);
    if (size >= sizeof(EntRec) && size <= wb::MAX_RECORD_SIZE) return true;
    wb::Fault(service, "record size " + std::to_string(size) + " out of range");
    return false;
}

// Carries the module's callback and its own data pointer through the single data argument of the
// drawing's scan. It lives on the stack of DLScan, so it must not be kept after the scan returns.
struct ScanCall {
    DLScanProc callback;
    void* data;
};

int32_t ScanTrampoline(void* list, EntRec* entity, void* data, int32_t reserved) {
    ScanCall* call = static_cast<ScanCall*>(data);
    return call->callback(static_cast<DLLIST>(list), entity, call->data, reserved);
}

// The current transform: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // Both results are worked out before either is stored, because y' still needs the old x.
    void apply(float& x, float& y) const {
        double nx = a * x + c * y + e, ny = b * x + d * y + f;
        x = static_cast<float>(nx);
        y = static_cast<float>(ny);
    }
    // Leaves out the shift e, f: a direction turns and stretches but does not move.
    void applyLinear(double& x, double& y) const {
        double nx = a * x + c * y, ny = b * x + d * y;
        x = nx;
        y = ny;
    }
    // The comparison is exact, so a transform that comes back to identity only within rounding
    // does not count.
    bool linearIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    double det() const { return a * d - b * c; }
};
Affine g_ctm;

struct Extents {
    bool any = false;
    float box[4] = {0, 0, 0, 0};
    // The first box is copied whole. Merging it with the initial zeros would pull the origin in: a
    // box from (5, 5) to (8, 9) would come out starting at (0, 0).
    void add(const float b[4]) {
        if (!any) {
            std::memcpy(box, b, sizeof box);
            any = true;
            return;
        }
        box[0] = std::fmin(box[0], b[0]);
        box[1] = std::fmin(box[1], b[1]);
        box[2] = std::fmax(box[2], b[2]);
        box[3] = std::fmax(box[3], b[3]);
    }
};
Extents g_extents;

constexpr double kTwoPi = 2 * M_PI;

// Brings an angle in radians into 0 up to, but not including, a full turn; -pi/2 becomes 3pi/2.
// The last test is needed because of rounding to float: -1e-9 plus a full turn rounds to the float
// value of 2pi, and is returned as 0.
float Normalise(double a) {
    a = std::fmod(a, kTwoPi);
    if (a < 0) a += kTwoPi;
    float r = static_cast<float>(a);
    return r >= static_cast<float>(kTwoPi) ? 0.0f : r;
}

// The result is atan2's, between -pi and pi, so the caller still has to normalise it.
double DirectionAfter(const Affine& m, double angle) {
    double x = std::cos(angle), y = std::sin(angle);
    m.applyLinear(x, y);
    return std::atan2(y, x);
}

// A text body under the transform: the insertion point moves; the base line
// turns with the transform, the height follows the scale across it and the
// width factor the scale along it.
void TransformText(const Affine& m, TextSpecs& t) {
    float x = t.x, y = t.y;  // the point stands at an odd offset of the record
    m.apply(x, y);
    t.x = x;
    t.y = y;
    // A pure shift stops here, which leaves angle, height and width factor exactly as stored, free
    // of rounding.
    if (m.linearIdentity()) return;
    double ux = std::cos(t.angle), uy = std::sin(t.angle);
    m.applyLinear(ux, uy);
    double along = std::hypot(ux, uy);
    if (along == 0) return;
    // The determinant is the area scale, so dividing it by the scale along the base line gives the
    // scale across it. With scales 2 and 3 and angle 0, along is 2 and across 6 / 2 = 3: the
    // height grows by 3 and the width factor by 2/3, so height times factor grows by 2.
    double across = std::fabs(m.det()) / along;
    t.angle = Normalise(std::atan2(uy, ux));
    t.height = static_cast<float>(t.height * across);
    // When the transform flattens the text, across is 0; the height becomes 0 and the width factor
    // is kept rather than divided by zero.
    if (across != 0) t.widthFactor = static_cast<float>(t.widthFactor * along / across);
}

}  // namespace

extern "C" {

int32_t DLScan(DLLIST list, DLScanProc callback, uint32_t flags, void* data, int32_t) {
    List* l = KnownList("DLScan", list);
    if (!l || !callback) return 0;
    ScanCall call{callback, data};
    return wb::drawing().scan(*l, ScanTrampoline, flags, &call);
}

EntRec* DLApnd(DLLIST list, const void* record) {
    List* l = KnownList("DLApnd", list);
    // The order matters: the size is read only from a non-null record, and AllocationFails is
    // asked only once the arguments have passed. The caller gets null in each of these cases.
    if (!l || !record || !SizeOk("DLApnd", record) || wb::AllocationFails()) return nullptr;
    return Rec(wb::drawing().append(*l, record));
}

// The source is not looked up in the drawing, so a record the module built itself can be copied as
// well; only its size is checked.
EntRec* DLCopy(DLLIST list, const EntRec* entity) {
    List* l = KnownList("DLCopy", list);
    if (!l || !entity || !SizeOk("DLCopy", entity) || wb::AllocationFails()) return nullptr;
    return Rec(wb::drawing().append(*l, entity));
}

EntRec* DLClone(EntRec* entity) {
    Entity* e = Known("DLClone", entity, Allow::Live);
    return e && !wb::AllocationFails() ? Rec(wb::drawing().clone(e)) : nullptr;
}

// Works on erased entities too. The address returned is taken from the entity that resize hands
// back, not from the argument.
EntRec* DLResize(EntRec* entity, uint32_t size) {
    Entity* e = Known("DLResize", entity, Allow::Erased);
    return e && !wb::AllocationFails() ? Rec(wb::drawing().resize(e, size)) : nullptr;
}

void DLDelete(EntRec* entity) {
    if (Entity* e = Known("DLDelete", entity, Allow::Erased)) wb::drawing().remove(e);
}

void DLErase(EntRec* entity) {
    if (Entity* e = Known("DLErase", entity, Allow::Erased)) wb::drawing().erase(e);
}

void DLUnErase(EntRec* entity) {
    // Erased entities must be allowed here, or none could ever be brought back.
    if (Entity* e = Known("DLUnErase", entity, Allow::Erased)) wb::drawing().unerase(e);
}

void DLSelect(EntRec* entity) {
    if (Entity* e = Known("DLSelect", entity, Allow::Live)) wb::drawing().select(e, true);
}

void DLUnSelect(EntRec* entity) {
    if (Entity* e = Known("DLUnSelect", entity, Allow::Live)) wb::drawing().select(e, false);
}

void ClearSel(void) { wb::drawing().clearSelection(); }

EntRec* DLMakeSubList(EntRec* entity) {
    Entity* e = Known("DLMakeSubList", entity, Allow::Live);
    if (!e || !wb::drawing().makeSubList(e)) return nullptr;
    return Rec(e);
}

DLLIST DLGetSubList(const EntRec* entity) {
    // No sublist gives null without a fault, so this can be used to ask whether an entity has one.
    Entity* e = Known("DLGetSubList", entity, Allow::Erased);
    if (!e || !e->sub) return nullptr;
    return static_cast<DLLIST>(wb::drawing().handle(e->sub.get()));
}

void NewTag(void*) {}  // ids are given on append; a record carries no tag

void MarkUndo(void) { wb::drawing().markUndo(); }
void MarkUndoAdd(void) { wb::drawing().markUndoAdd(); }
void CancelUndo(void) { wb::drawing().cancelUndo(); }

// Fills a record from flag5 to the end of EntRec with the current properties, and leaves the bytes
// before flag5 as the caller set them. The record must have room for a whole EntRec.
void GetCStuff(void* record) {
    if (!record) return;
    constexpr size_t from = offsetof(EntRec, flag5);
    std::memcpy(static_cast<uint8_t*>(record) + from, wb::drawing().currentProps() + from,
                sizeof(EntRec) - from);
}

void GetTextSpecs(void* textBody) {
    if (!textBody) return;
    const DrawingHeader& h = wb::drawing().header();
    // Built in a local and copied bytewise, because a text body may stand at an odd offset of its
    // record. The braces zero whatever is not set below.
    TextSpecs t{};
    t.font = h.font;
    t.height = h.height;
    t.widthFactor = h.widthFactor;
    t.spacing = h.spacing;
    t.angle = h.angle;
    t.justification = h.justification;
    t.style = h.style;
    std::memcpy(textBody, &t, sizeof t);
}

// The extents are brought up to date first, so the header is right at the time of the call. The
// pointer leads to the drawing's own header, not to a copy.
DrawingHeader* GetHeaderAdr(void) {
    Drawing& d = wb::drawing();
    d.refreshExtents();
    return &d.header();
}

void* GetIBlk(int32_t block) { return wb::drawing().block(block); }

void* SizeIBlk(int32_t block, uint32_t size) {
    return wb::AllocationFails() ? nullptr : wb::drawing().resizeBlock(block, size);
}

void IBlkSVC(int32_t, int32_t service, void*) {
    if (service == 3) wb::drawing().setChanged();  // the table was changed in place
}

// The pointer leads into the layer's own string, so it holds only as long as that string is
// neither changed nor freed. An unknown layer and one without a name both give null.
const char* GetLayerName(int32_t layer) {
    const wb::Layer* l = wb::drawing().layer(layer);
    return l && l->name ? l->name->c_str() : nullptr;
}

int32_t AskLayerHidden(int32_t layer) {
    const wb::Layer* l = wb::drawing().layer(layer);
    return l && l->hidden ? 1 : 0;
}

void CTMI2(void) { g_ctm = Affine{}; }

void CTMT2(float dx, float dy) {
    g_ctm.e += dx;
    g_ctm.f += dy;
}

// The scale comes after what is already in the transform, so the shift is scaled too. CTMT2(10, 0)
// then CTMS2(2, 2) takes x = 1 to 22; the other order takes it to 12.
void CTMS2(float sx, float sy) {
    g_ctm.a *= sx;
    g_ctm.c *= sx;
    g_ctm.e *= sx;
    g_ctm.b *= sy;
    g_ctm.d *= sy;
    g_ctm.f *= sy;
}

void CTMR2(float angle) {
    double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle));
    Affine& m = g_ctm;
    // The turn is worked out into a copy, since each new value needs an old pair from both rows;
    // writing a in place would spoil b.
    Affine r = m;
    r.a = c * m.a - s * m.b;
    r.c = c * m.c - s * m.d;
    r.e = c * m.e - s * m.f;
    r.b = s * m.a + c * m.b;
    r.d = s * m.c + c * m.d;
    r.f = s * m.e + c * m.f;
    m = r;
}

void ETran(void* entity) {
    if (!entity) return;
    uint8_t* r = static_cast<uint8_t*>(entity);
    uint32_t size = RecSize(r);
    const Affine& m = g_ctm;
    switch (RecType(r)) {
    case ENT_LINE: {
        if (size < sizeof(LineRec)) return;
        LineRec* l = reinterpret_cast<LineRec*>(r);
        m.apply(l->x1, l->y1);
        m.apply(l->x2, l->y2);
        break;
    }
    case ENT_CIRCLE: {
        if (size < sizeof(CircleRec)) return;
        CircleRec* c = reinterpret_cast<CircleRec*>(r);
        m.apply(c->cx, c->cy);
        // A circle stays a circle: under unequal scales the radius takes their geometric mean, so
        // scales 2 and 8 multiply it by 4 and the area still grows by 16.
        if (!m.linearIdentity()) c->r = static_cast<float>(c->r * std::sqrt(std::fabs(m.det())));
        break;
    }
    case ENT_ARC: {
        if (size < sizeof(ArcRec)) return;
        ArcRec* a = reinterpret_cast<ArcRec*>(r);
        m.apply(a->cx, a->cy);
        if (m.linearIdentity()) break;
        a->r = static_cast<float>(a->r * std::sqrt(std::fabs(m.det())));
        // A mirror reverses the direction: the old end becomes the start.
        double from = m.det() < 0 ? static_cast<double>(a->start) + a->extent : a->start;
        a->start = Normalise(DirectionAfter(m, from));
        break;
    }
    case ENT_PATH: {
        if (size < PATH_FIXED) return;
        PathRec* p = reinterpret_cast<PathRec*>(r);
        // The count is capped by the points, 8 bytes each, that the record's size has room for.
        // The size test above keeps the unsigned subtraction from wrapping.
        uint32_t n = std::min<uint32_t>(p->count, (size - PATH_FIXED) / 8);
        // Points stand at odd offsets: transformed through copies.
        for (uint32_t i = 0; i < n; ++i) {
            float x = p->pts[i].x, y = p->pts[i].y;
            m.apply(x, y);
            p->pts[i].x = x;
            p->pts[i].y = y;
        }
        break;
    }
    case ENT_TEXT:
        if (size < TEXT_HEADER_SIZE) return;
        TransformText(m, reinterpret_cast<TextRec*>(r)->body);
        break;
    case ENT_ATTRIB:
        if (size < sizeof(AttribRec)) return;
        TransformText(m, reinterpret_cast<AttribRec*>(r)->body);
        break;
    case ENT_SYMBOL: {
        if (size < sizeof(SymbolRec)) return;
        SymbolRec* s = reinterpret_cast<SymbolRec*>(r);
        // All four corners are moved and a new upright box is put round them, since a turn can
        // make any corner the extreme one. A quarter turn takes the box (0, 0) to (2, 1) into (-1,
        // 0) to (0, 2).
        float xs[4] = {s->min[0], s->max[0], s->max[0], s->min[0]};
        float ys[4] = {s->min[1], s->min[1], s->max[1], s->max[1]};
        for (int i = 0; i < 4; ++i) m.apply(xs[i], ys[i]);
        s->min[0] = std::fmin(std::fmin(xs[0], xs[1]), std::fmin(xs[2], xs[3]));
        s->max[0] = std::fmax(std::fmax(xs[0], xs[1]), std::fmax(xs[2], xs[3]));
        s->min[1] = std::fmin(std::fmin(ys[0], ys[1]), std::fmin(ys[2], ys[3]));
        s->max[1] = std::fmax(std::fmax(ys[0], ys[1]), std::fmax(ys[2], ys[3]));
        break;
    }
    default:
        return;  // containers and other kinds are left as they are
    }
    Drawing& d = wb::drawing();
    // Only a record that belongs to the drawing marks it changed; a module's own working record is
    // transformed without touching the drawing's state.
    if (d.find(entity)) {
        d.extentsChanged();
        d.setChanged();
    }
}

void BgnPExtents(void) { g_extents = Extents{}; }

void EXCheck(const void* entity) {
    if (!entity) return;
    Drawing& d = wb::drawing();
    float box[4];
    Entity* e = d.entityOf(entity);
    // An entity with a sublist is measured by the drawing; anything else is measured from its
    // record alone, so it need not be in the drawing.
    bool ok = (e && e->sub) ? d.bounds(e, box) : wb::RecordBounds(entity, box);
    if (ok) g_extents.add(box);
}

void EndPExtents(float* extents) {
    if (!extents) return;
    const float* b = g_extents.box;
    // Six floats are written: the minimum in 0 and 1, the maximum in 3 and 4, with 2 and 5 left at
    // 0. If no box was added, all six are 0.
    float out[6] = {0, 0, 0, 0, 0, 0};
    if (g_extents.any) {
        out[0] = b[0];
        out[1] = b[1];
        out[3] = b[2];
        out[4] = b[3];
    }
    std::memcpy(extents, out, sizeof out);
}

float Angle(float x1, float y1, float x2, float y2) {
    // The coordinates are widened before subtracting, so the difference is not rounded to float.
    // Two equal points give 0.
    return Normalise(std::atan2(static_cast<double>(y2) - y1, static_cast<double>(x2) - x1));
}

float Dist2P(float x1, float y1, float x2, float y2) {
    return static_cast<float>(std::hypot(static_cast<double>(x2) - x1, static_cast<double>(y2) - y1));
}

void PConv(float x, float y, float distance, float angle, float* out) {
    if (!out) return;
    out[0] = static_cast<float>(x + distance * std::cos(static_cast<double>(angle)));
    out[1] = static_cast<float>(y + distance * std::sin(static_cast<double>(angle)));
}

float ANorm(float angle) { return Normalise(angle); }

int32_t FNSame2(const float* p1, const float* p2) { return wb::SamePoint(p1, p2) ? 1 : 0; }

}  // extern "C"
