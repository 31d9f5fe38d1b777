// The outline commands' pure pieces against hostile input: font tables whose
// entries lie about their lengths, outline buffers whose records do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "outline/outline.h"

namespace {

// A font table block: header, then the given entries (length, number).
struct Table {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(FONT_TABLE_FIRST, 0);
    void entry(uint32_t length, uint16_t number, uint16_t kind = FONT_KIND_TRUETYPE, uint32_t room = 0) {
        size_t at = bytes.size();
        bytes.resize(at + (room ? room : length), 0);
        std::memcpy(&bytes[at], &length, 4);
        std::memcpy(&bytes[at + 4], &number, 2);
        std::memcpy(&bytes[at + 6], &kind, 2);
    }
    void end() { bytes.resize(bytes.size() + 4, 0); }
    const void* data() {
        uint32_t total = static_cast<uint32_t>(bytes.size());
        std::memcpy(bytes.data(), &total, 4);
        return bytes.data();
    }
    size_t offsetOf(const FontEntry* e) const {
        return e ? reinterpret_cast<const uint8_t*>(e) - bytes.data() : 0;
    }
};

TEST(FindFontEntry, WalksOnlyInsideTheBlock) {
    const uint32_t E = sizeof(FontEntry);
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint16_t>> entries;  // length, number
        bool terminated;
        int32_t number;
        int want;  // index of the entry found, -1 none
    } cases[] = {
        {"the numbered entry", {{E, 0}, {E, 1}, {E, 4}}, true, 4, 2},
        {"no such number: the first entry", {{E, 0}, {E, 1}}, true, 9, 0},
        {"longer entries are stepped over by their length", {{E + 20, 0}, {E, 3}}, true, 3, 1},
        {"a zero length ends the walk", {{E, 0}, {0, 5}}, false, 5, 0},
        {"an overlong length ends the walk", {{E, 0}, {100000, 5}}, true, 5, 0},
        {"a length too short to hold a number ends it", {{E, 0}, {4, 5}}, true, 5, 0},
        {"a table without entries", {}, true, 0, -1},
        {"an overlong first entry: no entry", {{0x7FFFFFFF, 0}}, true, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t;
        std::vector<size_t> starts;
        for (auto [length, number] : c.entries) {
            starts.push_back(t.bytes.size());
            t.entry(length, number, FONT_KIND_TRUETYPE, length <= 2 * E ? std::max(length, E) : E);
        }
        if (c.terminated) t.end();
        const FontEntry* e = FindFontEntry(t.data(), c.number);
        if (c.want < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(t.offsetOf(e), starts[c.want]);
        }
    }
    EXPECT_EQ(FindFontEntry(nullptr, 0), nullptr);
}

TEST(FindFontEntry, AnEntryCutOffByTheBlockEndIsNotReturned) {
    // The block claims to end inside the second entry's fields.
    Table t;
    t.entry(sizeof(FontEntry), 0);
    t.entry(12, 7, FONT_KIND_TRUETYPE, 12);
    const FontEntry* e = FindFontEntry(t.data(), 7);
    EXPECT_EQ(t.offsetOf(e), FONT_TABLE_FIRST);
    // A block header smaller than the table header.
    uint8_t tiny[FONT_TABLE_FIRST] = {4, 0, 0, 0};
    EXPECT_EQ(FindFontEntry(tiny, 0), nullptr);
}

TEST(FixedToFloat, FractionIsAlwaysAdded) {
    struct Case {
        SHORT value;
        WORD fract;
        float want;
    } cases[] = {{1, 0x8000, 1.5f}, {-2, 0x4000, -1.75f}, {0, 0, 0.0f}, {-1, 0xFFFF, -1.0f / 65536}};
    for (const auto& c : cases) EXPECT_EQ(FixedToFloat(FIXED{c.fract, c.value}), c.want) << c.value;
}

TEST(GridJustification, AlternativeCodesTakeTheirPartners) {
    const int32_t want[21] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 3, 5, 0, 0, 1, 2, 2, 6, 6, 7, 8, 8};
    for (int32_t code = 0; code <= 20; ++code) EXPECT_EQ(GridJustification(code), want[code]) << code;
    EXPECT_EQ(GridJustification(-1), 0);
    EXPECT_EQ(GridJustification(21), 0);
}

// Outline buffers built record by record.
struct Buffer {
    std::vector<uint8_t> b;
    size_t contour = 0;
    void put32(int32_t v) {
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
    }
    void put16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    void begin(int x, int y) {
        contour = b.size();
        put32(0);
        put32(TT_POLYGON_TYPE);
        put32(x * 65536);
        put32(y * 65536);
    }
    void curve(uint16_t type, std::vector<int> xy, int claimed = -1) {
        put16(type);
        put16(static_cast<uint16_t>(claimed >= 0 ? claimed : xy.size() / 2));
        for (int v : xy) put32(v * 65536);
    }
    void close(int cb = -1) {
        uint32_t n = cb >= 0 ? static_cast<uint32_t>(cb) : static_cast<uint32_t>(b.size() - contour);
        std::memcpy(&b[contour], &n, 4);
    }
};

struct Collected {
    std::vector<std::vector<PathPoint>> paths;
    std::vector<int> splines;
};

void Collect(PathRec* r, void* context) {
    auto* c = static_cast<Collected*>(context);
    std::vector<PathPoint> pts(r->count);
    std::memcpy(pts.data(), reinterpret_cast<uint8_t*>(r) + PATH_FIXED, 8u * r->count);
    // Copied out: the packed record's floats are not aligned.
    const uint32_t size = r->hdr.size;
    const float lastIndex = r->lastIndex;
    const uint16_t count = r->count;
    EXPECT_EQ(size, PathSize(count));
    EXPECT_EQ(lastIndex, static_cast<float>(count - 1));
    c->paths.push_back(pts);
    c->splines.push_back(r->spline);
}

Collected Convert(const Buffer& buf, float penX = 0) {
    Collected c;
    std::vector<uint8_t> rec(buf.b.size() + PATH_FIXED, 0);
    float pen[2] = {penX, 0};
    OutlineToPaths(buf.b.data(), static_cast<uint32_t>(buf.b.size()), pen, reinterpret_cast<PathRec*>(rec.data()),
                   static_cast<uint32_t>(rec.size()), Collect, &c);
    return c;
}

TEST(OutlineToPaths, RecordsBecomePathsFromThePreviousPoint) {
    // One line record of 3 points and one spline record of 2: a straight
    // path of 4 points, a spline of 3 starting at the line's end, a closing
    // path back to the start.
    Buffer buf;
    buf.begin(0, 0);
    buf.curve(TT_PRIM_LINE, {0, 10, 10, 10, 10, 0});
    buf.curve(TT_PRIM_QSPLINE, {5, -5, 2, 0});
    buf.close();
    Collected c = Convert(buf, 100);
    ASSERT_EQ(c.paths.size(), 3u);
    EXPECT_EQ(c.splines, (std::vector<int>{0, 1, 0}));
    ASSERT_EQ(c.paths[0].size(), 4u);
    EXPECT_EQ(c.paths[0][0].x, 100);
    EXPECT_EQ(c.paths[0][3].x, 110);
    ASSERT_EQ(c.paths[1].size(), 3u);
    EXPECT_EQ(c.paths[1][0].x, 110);
    EXPECT_EQ(c.paths[1][2].x, 102);
    ASSERT_EQ(c.paths[2].size(), 2u);
    EXPECT_EQ(c.paths[2][1].x, 100);

    // A contour whose last record ends on its start gets no closing path.
    Buffer closed;
    closed.begin(0, 0);
    closed.curve(TT_PRIM_QSPLINE, {0, 10, 10, 10, 0, 0});
    closed.close();
    EXPECT_EQ(Convert(closed).paths.size(), 1u);
}

TEST(OutlineToPaths, RecordsThatDoNotFitEndTheWalk) {
    struct Case {
        const char* what;
        Buffer buf;
        size_t paths;
    };
    std::vector<Case> cases;
    {
        Buffer b;  // a contour claiming no bytes would never advance
        b.begin(0, 0);
        b.curve(TT_PRIM_LINE, {0, 10});
        b.close(0);
        cases.push_back({"cb 0", b, 0});
    }
    {
        Buffer b;  // a contour claiming more than the buffer holds
        b.begin(0, 0);
        b.curve(TT_PRIM_LINE, {0, 10});
        b.close(4096);
        cases.push_back({"cb beyond the buffer", b, 0});
    }
    {
        Buffer b;  // a curve claiming more points than its contour holds
        b.begin(0, 0);
        b.curve(TT_PRIM_LINE, {0, 10, 10, 10});
        b.curve(TT_PRIM_LINE, {5, 5}, 60000);
        b.close();
        cases.push_back({"cpfx beyond the contour", b, 2});  // the good record and the closing path
    }
    {
        Buffer b;  // a second contour cut short by the buffer's end
        b.begin(0, 0);
        b.curve(TT_PRIM_LINE, {0, 10, 10, 10});
        b.close();
        b.b.insert(b.b.end(), {16, 0, 0, 0, 24, 0});
        cases.push_back({"a truncated contour header", b, 2});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Convert(c.buf).paths.size(), c.paths);
    }
}

}  // namespace
