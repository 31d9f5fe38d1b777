// The arrowhead of a leader path.
#include "leader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/host/records.h"

namespace wb {

// Works out the arrowhead of a leader path as a tip and two base corners, straight from the record
// bytes and without changing the drawing. LeaderArrowhead checks the record first, then gets a
// length from ArrowheadLength and passes it to ArrowheadOf, which does the geometry.
bool IsLeader(const void* record) {
    if (!record) return false;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    return RecType(r) == ENT_PATH && RecSize(r) >= PATH_FIXED && r[offsetof(EntRec, flag5)] == 1;
}

bool ArrowheadOf(const void* record, double length, Arrowhead* out) {
    if (!IsLeader(record) || !out || !(length > 0) || !std::isfinite(length)) return false;
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint16_t count;
    std::memcpy(&count, r + offsetof(PathRec, count), sizeof count);
    // The stored count is capped by the bytes present: 20 bytes after the fixed part hold 20 / 8 =
    // 2 points, whatever count says. IsLeader has ruled out a size below PATH_FIXED, so the
    // subtraction cannot wrap.
    uint32_t n = std::min<uint32_t>(count, (RecSize(r) - PATH_FIXED) / 8);
    auto point = [&](uint32_t i) {
        PathPoint p;
        std::memcpy(&p, r + PATH_FIXED + 8 * i, sizeof p);
        return CurvePoint{p.x, p.y};
    };
    if (n < 2) return false;
    CurvePoint tip = point(0);
    if (!std::isfinite(tip.x) || !std::isfinite(tip.y)) return false;
    for (uint32_t i = 1; i < n; ++i) {
        CurvePoint next = point(i);
        double dx = next.x - tip.x, dy = next.y - tip.y, d = std::hypot(dx, dy);
        if (!std::isfinite(d)) return false;
        // A point on the tip gives no direction and would divide by zero, so the next one is
        // tried.
        if (d == 0) continue;
        // The head never outruns the chosen point: length 10 towards (3,4) from (0,0) gives along
        // 5.
        double along = std::min(length, d), half = along * ARROWHEAD_WIDTH_RATIO / 2;
        double ux = dx / d, uy = dy / d;
        CurvePoint base = {tip.x + ux * along, tip.y + uy * along};
        out->tip = tip;
        out->left = {base.x - uy * half, base.y + ux * half};
        out->right = {base.x + uy * half, base.y - ux * half};
        return true;
    }
    return false;
}

// The first live text beside the leader in its container sets the length; a leader directly in the
// drawing uses the header height.
double ArrowheadLength(const Drawing& drawing, const Entity& leader) {
    if (leader.parent && leader.parent->owner)
        for (const Entity* e : leader.parent->items)
            if (e->live() && e->type() == ENT_TEXT && e->size() >= TEXT_REC_FIXED) {
                float h;
                std::memcpy(&h, e->rec + offsetof(TextRec, body) + offsetof(TextSpecs, height), sizeof h);
                if (std::isfinite(h) && h != 0) return std::fabs(h);
            }
    return std::fabs(drawing.header().height);
}

bool LeaderArrowhead(const Drawing& drawing, const Entity& leader, Arrowhead* out) {
    return IsLeader(leader.rec) && ArrowheadOf(leader.rec, ArrowheadLength(drawing, leader), out);
}

}  // namespace wb
