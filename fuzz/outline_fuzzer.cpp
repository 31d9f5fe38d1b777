// The glyph-outline walk on hostile outline buffers: contour and curve
// records whose lengths and point counts lie. The buffer is exactly its size
// and every path handed out fits the record it was built in. The same buffer
// through the contour union of the MPOLY commands: every polygon it hands
// out is closed, of finite points, and states its own size.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "outline/outline.h"

namespace {

struct Check {
    uint32_t capacity;
    unsigned paths;
};

void Emit(PathRec* record, void* context) {
    Check* c = static_cast<Check*>(context);
    uint16_t count;
    uint32_t recordSize;
    std::memcpy(&count, reinterpret_cast<uint8_t*>(record) + offsetof(PathRec, count), 2);
    std::memcpy(&recordSize, record, 4);
    if (count < 1 || recordSize != PathSize(count) || recordSize > c->capacity) std::abort();
    ++c->paths;
}

void EmitMerged(PathRec* record, void* context) {
    uint16_t count;
    uint32_t recordSize;
    std::memcpy(&count, reinterpret_cast<uint8_t*>(record) + offsetof(PathRec, count), 2);
    std::memcpy(&recordSize, record, 4);
    if (count < 4 || recordSize != PathSize(count) || record->spline != 0) std::abort();
    const uint8_t* pts = reinterpret_cast<uint8_t*>(record) + PATH_FIXED;
    for (uint32_t i = 0; i < count; ++i) {
        PathPoint p;
        std::memcpy(&p, pts + 8 * i, sizeof p);
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
    }
    if (std::memcmp(pts, pts + 8 * (count - 1), 8) != 0) std::abort();
    ++static_cast<Check*>(context)->paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes choose the record's room in points.
    uint16_t points;
    std::memcpy(&points, data, 2);
    const uint32_t capacity = PATH_FIXED + 8u * (points % 600);
    std::unique_ptr<uint8_t[]> record(new uint8_t[capacity < PATH_FIXED ? PATH_FIXED : capacity]());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size - 2 ? size - 2 : 1]);
    std::memcpy(buffer.get(), data + 2, size - 2);
    const float pen[2] = {1.5f, -2.0f};
    Check c{capacity, 0};
    OutlineToPaths(buffer.get(), static_cast<uint32_t>(size - 2), pen, reinterpret_cast<PathRec*>(record.get()),
                   capacity, Emit, &c);
    Check merged{0, 0};
    if (!MergedOutlineToPaths(buffer.get(), static_cast<uint32_t>(size - 2), pen,
                              reinterpret_cast<PathRec*>(record.get()), capacity, EmitMerged, &merged) &&
        merged.paths != 0)
        std::abort();  // declined, yet emitted
    return 0;
}
