// The drawing database. Records live in their own allocations, each
// behind a header naming the entity that holds it. Entities are never
// freed before the drawing (undo may need them), only their records are.
#include "drawing.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "base/system.h"
#include "context.h"
#include "fonts/stroke_fonts.h"

namespace wb {

namespace {

// Record address -> entity through a header in front of every record's
// bytes: a magic word and the entity that holds the record. A lookup reads
// the 16 bytes before the address, which costs nothing beside the record the
// caller is about to use, and an insert is one store. Records start 16-byte
// aligned, so an address that is not is no record of ours. For an address at
// the start of a page the page before may not be mapped: there the header is
// read only when the heap says the address lies in its memory.
struct RecordHeader {
    uint64_t magic;
    union {
        Entity* entity;       // null while no entity holds the record at this address
        uint8_t* next;        // a free slot: the next free one of its size
    };
};
static_assert(sizeof(RecordHeader) == 16);
constexpr uint64_t RECORD_MAGIC = 0x5343524956413a52ULL;

RecordHeader* HeaderOf(const void* rec) {
    return reinterpret_cast<RecordHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(rec)) - sizeof(RecordHeader));
}

bool StartsPage(const void* rec) { return (reinterpret_cast<uintptr_t>(rec) & 4095) == 0; }

// Where records live: slots carved from blocks of two megabytes, one free list
// per slot size, so that a million records cost a few hundred allocations
// and the drawing's end frees blocks, not records. A slot holds the header
// and the record, rounded up to 16 bytes; records larger than the largest
// slot have an allocation of their own.
class RecordHeap {
public:
    RecordHeap() = default;
    RecordHeap(const RecordHeap&) = delete;
    RecordHeap& operator=(const RecordHeap&) = delete;
    ~RecordHeap() {
        Spare& spare = Spares();
        {
            std::lock_guard<std::mutex> lock(spare.m);
            while (!blocks_.empty() && spare.blocks.size() < Spare::KEPT) {
                spare.blocks.push_back(blocks_.back());
                blocks_.pop_back();
            }
        }
        for (uint8_t* b : blocks_) sys::FreeBlock(b);
        for (uint8_t* l : large_) std::free(l);
    }

    // Record bytes behind a fresh header: zeroed, or left for the caller to
    // fill (`filled`: every byte is written at once).
    uint8_t* allocate(uint32_t size, bool filled = false) {
        const size_t slot = SlotBytes(size);
        uint8_t* base;
        if (slot > LARGEST) {
            base = static_cast<uint8_t*>(filled ? std::malloc(slot) : std::calloc(1, slot));
            if (!base) throw std::bad_alloc();
            large_.insert(base);
        } else if (uint8_t* f = free_[slot / 16]) {
            free_[slot / 16] = reinterpret_cast<RecordHeader*>(f)->next;
            base = f;
            if (!filled) std::memset(base, 0, slot);
        } else {
            if (static_cast<size_t>(end_ - next_) < slot) {
                uint8_t* b = nullptr;
                Spare& spare = Spares();
                {
                    std::lock_guard<std::mutex> lock(spare.m);
                    if (!spare.blocks.empty()) {
                        b = spare.blocks.back();
                        spare.blocks.pop_back();
                    }
                }
                if (!b) b = static_cast<uint8_t*>(sys::AllocateBlock());
                if (!b) throw std::bad_alloc();
                blocks_.push_back(b);
                blockSet_.insert(b);
                next_ = b;
                end_ = b + sys::BLOCK_SIZE;
            }
            base = next_;
            next_ += slot;
            if (!filled) std::memset(base, 0, slot);
        }
        uint8_t* rec = base + sizeof(RecordHeader);
        *HeaderOf(rec) = RecordHeader{RECORD_MAGIC, {nullptr}};
        return rec;
    }

    // Gives a record's bytes back for reuse; `size` is what it was
    // allocated for.
    void release(uint8_t* rec, uint32_t size) {
        if (!rec) return;
        RecordHeader* h = HeaderOf(rec);
        h->magic = 0;
        const size_t slot = SlotBytes(size);
        uint8_t* base = reinterpret_cast<uint8_t*>(h);
        if (slot > LARGEST) {
            large_.erase(base);
            std::free(base);
            return;
        }
        h->next = free_[slot / 16];
        free_[slot / 16] = base;
    }

    // Whether `rec` lies in this heap's memory just behind a header's room
    // (for any address; used where reading the bytes before it could fault).
    bool holds(const void* rec) const {
        const uint8_t* base = static_cast<const uint8_t*>(rec) - sizeof(RecordHeader);
        const uintptr_t block = reinterpret_cast<uintptr_t>(base) & ~(uintptr_t{sys::BLOCK_SIZE} - 1);
        return blockSet_.count(reinterpret_cast<uint8_t*>(block)) || large_.count(const_cast<uint8_t*>(base));
    }

    // Whether a record allocated for `size` may grow or shrink to `to` where
    // it stands.
    static bool fits(uint32_t size, uint32_t to) {
        return SlotBytes(size) <= LARGEST && SlotBytes(size) == SlotBytes(to);
    }

private:
    // Bytes of the largest slot. Under AddressSanitizer every record has an
    // allocation of its own, so that a write past a record's end is caught.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr size_t LARGEST = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr size_t LARGEST = 0;
#else
    static constexpr size_t LARGEST = 1024;
#endif
#else
    static constexpr size_t LARGEST = 1024;
#endif
    static size_t SlotBytes(uint32_t size) { return (sizeof(RecordHeader) + size + 15) & ~size_t{15}; }

    // Blocks of drawings gone, kept for the next drawing as an allocator
    // keeps what is freed (a few, so that closing a drawing still gives
    // most of its memory back).
    struct Spare {
        static constexpr size_t KEPT = 32;
        std::mutex m;
        std::vector<uint8_t*> blocks;
    };
    static Spare& Spares() {
        static Spare* spare = new Spare;  // never destroyed: drawings may outlive statics
        return *spare;
    }

    std::vector<uint8_t*> blocks_;
    std::unordered_set<uint8_t*> blockSet_;
    uint8_t* next_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* free_[LARGEST / 16 + 1] = {};
    std::unordered_set<uint8_t*> large_;
};

// Entities in blocks of their own, never moved, freed with the drawing.
class EntityPool {
public:
    Entity* make() {
        if (used_ == PER_BLOCK || blocks_.empty()) {
            blocks_.push_back(std::make_unique<Entity[]>(PER_BLOCK));
            used_ = 0;
        }
        return &blocks_.back()[used_++];
    }
    template <typename F>
    void forEach(F&& f) {
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t i = 0, n = b + 1 == blocks_.size() ? used_ : PER_BLOCK; i < n; ++i) f(blocks_[b][i]);
    }

private:
    static constexpr size_t PER_BLOCK = 4096;
    std::vector<std::unique_ptr<Entity[]>> blocks_;
    size_t used_ = 0;
};

class AddressIndex {
public:
    explicit AddressIndex(const RecordHeap& heap) : heap_(heap) {}
    // The header read of an address that is no record of ours lands in
    // memory the sanitizer guards (a heap chunk's head, a stack frame), all of
    // it mapped; at the start of a page it is read only where the page before
    // is ours.
    __attribute__((no_sanitize("address"))) Entity* find(const void* rec) const {
        if (!rec || (reinterpret_cast<uintptr_t>(rec) & 15)) return nullptr;
        if (StartsPage(rec) && !heap_.holds(rec)) return nullptr;
        const RecordHeader* h = HeaderOf(rec);
        Entity* e = h->magic == RECORD_MAGIC ? h->entity : nullptr;
        return e && e->rec == rec ? e : nullptr;
    }
    void insert(Entity* e) { HeaderOf(e->rec)->entity = e; }
    void erase(const void* rec) {
        if (find(rec)) HeaderOf(rec)->entity = nullptr;
    }

private:
    const RecordHeap& heap_;
};

enum class Kind : uint8_t { Append, Clone, Erase, Unerase, Delete, Resize, MakeSub };

// One journaled change. a is the entity changed; for Clone, a is the
// original and b the clone; for Unerase, b is the holder it displaced.
// Always made with every field given (the journal's chunks are not
// initialised ahead).
struct Change {
    Kind kind;
    bool movedSub;
    uint32_t slot;
    uint32_t oldSize;
    Entity* a;
    Entity* b;
    uint8_t* old;  // Resize: the old record bytes, owned
};

// What a command changed besides records: the drawing header (current text
// settings, decimals, font), the current entity properties and data blocks
// (the font table), as they were before; nullopt: the block was absent.
struct Settings {
    DrawingHeader header{};
    uint8_t props[sizeof(EntRec)]{};
    std::map<int, std::optional<std::vector<uint8_t>>> blocks;
};

// A step's changes in chunks that never move: a step of a million changes
// is written once, not copied each time it grows.
class ChangeLog {
public:
    ChangeLog() = default;
    ChangeLog(ChangeLog&& o) noexcept : chunks_(std::move(o.chunks_)), size_(o.size_) { o.clear(); }
    ChangeLog& operator=(ChangeLog&& o) noexcept {
        chunks_ = std::move(o.chunks_);
        size_ = o.size_;
        o.clear();
        return *this;
    }
    void push_back(const Change& c) {
        if (size_ == chunks_.size() * CHUNK) chunks_.push_back(std::make_unique_for_overwrite<Change[]>(CHUNK));
        chunks_[size_ / CHUNK][size_ % CHUNK] = c;
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    void clear() {
        chunks_.clear();
        size_ = 0;
    }
    template <typename F>
    void forEach(F&& f) {
        for (size_t i = 0; i < size_; ++i) f(chunks_[i / CHUNK][i % CHUNK]);
    }
    template <typename F>
    void forEachBackwards(F&& f) {
        for (size_t i = size_; i-- > 0;) f(chunks_[i / CHUNK][i % CHUNK]);
    }

private:
    static constexpr size_t CHUNK = 1024;
    std::vector<std::unique_ptr<Change[]>> chunks_;
    size_t size_ = 0;
};

struct Step {
    ChangeLog changes;
    uint64_t firstSerial = 0;  // entities from here on were made in this step
    std::unique_ptr<Settings> before;  // settings to give back, when the step changed any
};

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void Grow(float box[4], float x, float y) {
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
}

void Start(float box[4]) {
    box[0] = box[1] = INFINITY;
    box[2] = box[3] = -INFINITY;
}

// A text body's box: lines of 0.6 x height per character along the angle,
// later lines stepped down by the line spacing.
void TextBox(const TextSpecs& t, const char* s, size_t len, float box[4]) {
    size_t lines = 1, longest = 0, cur = 0;
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == '\n') {
            ++lines;
            cur = 0;
        } else {
            longest = std::max(longest, ++cur);
        }
    }
    double h = t.height, w = 0.6 * h * t.widthFactor * static_cast<double>(longest);
    double down = h * t.spacing / 100.0 * static_cast<double>(lines - 1);
    double c = std::cos(t.angle), sn = std::sin(t.angle);
    const double corners[4][2] = {{0, -down}, {w, -down}, {w, h}, {0, h}};
    for (auto& k : corners)
        Grow(box, static_cast<float>(t.x + k[0] * c - k[1] * sn),
             static_cast<float>(t.y + k[0] * sn + k[1] * c));
}

bool AngleInArc(double a, double start, double extent) {
    double d = std::fmod(a - start, 2 * M_PI);
    if (d < 0) d += 2 * M_PI;
    return d <= extent;
}

// Quadratic B-spline control polygon as TrueType draws it: on-curve ends,
// implied on-curve points halfway between inner control points.
void SplineBox(const PathPoint* p, uint32_t n, float box[4]) {
    if (n < 3) {
        for (uint32_t i = 0; i < n; ++i) Grow(box, p[i].x, p[i].y);
        return;
    }
    double sx = p[0].x, sy = p[0].y;
    Grow(box, p[0].x, p[0].y);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        double cx = p[i].x, cy = p[i].y, ex, ey;
        if (i + 2 == n) {
            ex = p[n - 1].x;
            ey = p[n - 1].y;
        } else {
            ex = (p[i].x + p[i + 1].x) / 2.0;
            ey = (p[i].y + p[i + 1].y) / 2.0;
        }
        Grow(box, static_cast<float>(ex), static_cast<float>(ey));
        for (int axis = 0; axis < 2; ++axis) {
            double s = axis ? sy : sx, c = axis ? cy : cx, e = axis ? ey : ex;
            double den = s - 2 * c + e;
            if (den == 0) continue;
            double t = (s - c) / den;
            if (t <= 0 || t >= 1) continue;
            double u = 1 - t;
            double x = u * u * sx + 2 * u * t * cx + t * t * ex;
            double y = u * u * sy + 2 * u * t * cy + t * t * ey;
            Grow(box, static_cast<float>(x), static_cast<float>(y));
        }
        sx = ex;
        sy = ey;
    }
}

}  // namespace

bool RecordBounds(const void* record, float box[4]) {
    const uint8_t* r = static_cast<const uint8_t*>(record);
    uint32_t size = RecSize(r);
    Start(box);
    switch (RecType(r)) {
    case ENT_LINE: {
        if (size < sizeof(LineRec)) return false;
        const LineRec* l = reinterpret_cast<const LineRec*>(r);
        Grow(box, l->x1, l->y1);
        Grow(box, l->x2, l->y2);
        return true;
    }
    case ENT_CIRCLE: {
        if (size < sizeof(CircleRec)) return false;
        const CircleRec* c = reinterpret_cast<const CircleRec*>(r);
        float rr = std::fabs(c->r);
        Grow(box, c->cx - rr, c->cy - rr);
        Grow(box, c->cx + rr, c->cy + rr);
        return true;
    }
    case ENT_ARC: {
        if (size < sizeof(ArcRec)) return false;
        const ArcRec* a = reinterpret_cast<const ArcRec*>(r);
        double ext = a->extent, st = a->start;
        if (ext < 0) {
            st += ext;
            ext = -ext;
        }
        if (ext >= 2 * M_PI) ext = 2 * M_PI;
        auto at = [&](double ang) {
            Grow(box, static_cast<float>(a->cx + a->r * std::cos(ang)),
                 static_cast<float>(a->cy + a->r * std::sin(ang)));
        };
        at(st);
        at(st + ext);
        for (int q = 0; q < 4; ++q)
            if (AngleInArc(q * M_PI / 2, st, ext)) at(q * M_PI / 2);
        return true;
    }
    case ENT_PATH: {
        if (size < PATH_FIXED) return false;
        const PathRec* p = reinterpret_cast<const PathRec*>(r);
        uint32_t n = std::min<uint32_t>(p->count, (size - PATH_FIXED) / 8);
        if (n == 0) return false;
        if (p->spline)
            SplineBox(p->pts, n, box);
        else
            for (uint32_t i = 0; i < n; ++i) Grow(box, p->pts[i].x, p->pts[i].y);
        return true;
    }
    case ENT_TEXT: {
        if (size < TEXT_REC_FIXED) return false;
        const TextRec* t = reinterpret_cast<const TextRec*>(r);
        TextBox(t->body, TextOf(r), strnlen(TextOf(r), size - TEXT_HEADER_SIZE), box);
        return true;
    }
    case ENT_ATTRIB: {
        if (size < sizeof(AttribRec)) return false;
        const AttribRec* a = reinterpret_cast<const AttribRec*>(r);
        uint32_t off = a->valueOffset ? a->valueOffset : a->tagOffset;
        const char* s = "";
        size_t len = 0;
        if (off >= sizeof(AttribRec) && off < size) {
            s = reinterpret_cast<const char*>(r) + off;
            len = strnlen(s, size - off);
        }
        TextBox(a->body, s, len, box);
        return true;
    }
    case ENT_SYMBOL: {
        if (size < sizeof(SymbolRec)) return false;
        const SymbolRec* s = reinterpret_cast<const SymbolRec*>(r);
        if (s->min[0] > s->max[0] || s->min[1] > s->max[1]) return false;
        Grow(box, s->min[0], s->min[1]);
        Grow(box, s->max[0], s->max[1]);
        return true;
    }
    default:
        return false;
    }
}

struct Drawing::Impl {
    List root;
    RecordHeap heap;
    EntityPool entities;
    AddressIndex index{heap};
    std::unordered_set<const List*> lists;   // every sub-list ever made
    const List* lastList = nullptr;          // the last handle list() found in lists
    std::vector<std::unique_ptr<List>> retired;  // sub-lists undo took away
    uint32_t nextId = 1;
    uint64_t nextSerial = 1;

    DrawingHeader header{};
    uint8_t props[sizeof(EntRec)]{};
    struct Block {
        uint8_t* data = nullptr;
        uint32_t size = 0;
    };
    std::map<int, Block> blocks;
    std::vector<Layer> layers;

    std::vector<Step> history;
    bool stepOpen = false;        // history.back() takes this command's changes
    bool inCommand = false;
    ChangeLog pending;  // a command's changes before its first step
    uint64_t pendingFirstSerial = 0;
    // The running command's settings as it started (blocks as first reached),
    // and the index of its first undo step (none: npos).
    Settings commandStart;
    size_t commandFirstStep = std::string::npos;

    std::vector<uint8_t*> quarantine;  // strict mode: released blocks, poisoned
    bool extentsDirty = false;
    bool changed = false;
    std::unique_ptr<const KeptFile> source;

    // Records go with their heap's blocks.
    ~Impl() {
        for (auto& b : blocks) std::free(b.second.data);
        for (uint8_t* q : quarantine) std::free(q);
    }

    static bool strict() { return ctx().strict; }

    uint8_t* allocate(uint32_t size) {
        uint8_t* p = static_cast<uint8_t*>(std::calloc(1, size));
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Memory the module may still read through a stale address: poisoned and
    // kept in strict mode so the read shows as 0xDD rather than a crash.
    void releaseMemory(uint8_t* p, uint32_t size) {
        if (!p) return;
        if (strict()) {
            std::memset(p, 0xDD, size);
            quarantine.push_back(p);
        } else {
            std::free(p);
        }
    }
    // The same for record bytes, header and all (poisoned, the slot is never
    // used again).
    void releaseRecordMemory(uint8_t* rec, uint32_t size) {
        if (!rec) return;
        if (strict())
            std::memset(HeaderOf(rec), 0xDD, sizeof(RecordHeader) + size);
        else
            heap.release(rec, size);
    }
    void releaseRecord(Entity* e) {
        if (!e->rec) return;
        index.erase(e->rec);
        releaseRecordMemory(e->rec, e->capacity);
        e->rec = nullptr;
        e->capacity = 0;
        e->deleted = true;
        e->selected = false;
    }

    Entity* make(List& list, const void* bytes, uint32_t size) {
        Entity* e = entities.make();
        e->rec = heap.allocate(size, true);
        std::memcpy(e->rec, bytes, size);
        Put32(e->rec, size);
        e->capacity = size;
        e->serial = nextSerial++;
        e->parent = &list;
        index.insert(e);
        return e;
    }

    // Where a change goes: the open step, the command's pending changes, or
    // nowhere (then it is final at once).
    ChangeLog* journal() {
        if (stepOpen) return &history.back().changes;
        if (inCommand) return &pending;
        return nullptr;
    }
    uint64_t journalFirstSerial() const {
        return stepOpen ? history.back().firstSerial : pendingFirstSerial;
    }
    void record(Change c) {
        changed = true;
        if (c.kind == Kind::Append)
            growExtents(c.a);
        else if (c.kind != Kind::MakeSub)
            extentsDirty = true;
        if (ChangeLog* j = journal())
            j->push_back(c);
        else
            settle(c);
    }
    // A change leaves the journal without being undone: what it kept only
    // for undo goes.
    void settle(Change& c) {
        switch (c.kind) {
        case Kind::Resize:
            heap.release(c.old, c.oldSize);
            c.old = nullptr;
            break;
        case Kind::Delete:
            releaseRecord(c.a);
            break;
        default:
            break;
        }
    }
    void settle(Change&& c) { settle(c); }
    void settleAll(ChangeLog& changes) {
        changes.forEach([&](Change& c) { settle(c); });
        changes.clear();
    }

    // A block the running command may change: its bytes as the command
    // found them, kept once.
    void keepBlock(int number) {
        if (!inCommand || commandStart.blocks.count(number)) return;
        auto it = blocks.find(number);
        commandStart.blocks[number] =
            it == blocks.end() ? std::nullopt
                               : std::optional<std::vector<uint8_t>>(std::vector<uint8_t>(
                                     it->second.data, it->second.data + it->second.size));
    }

    // The settings the command changed, as they were; null when it changed none.
    // The extents are derived from the records and are no setting.
    std::unique_ptr<Settings> changedSettings() const {
        DrawingHeader now = header;
        now.extMinX = commandStart.header.extMinX;
        now.extMinY = commandStart.header.extMinY;
        now.extMaxX = commandStart.header.extMaxX;
        now.extMaxY = commandStart.header.extMaxY;
        bool any = std::memcmp(&now, &commandStart.header, sizeof now) != 0 ||
                   std::memcmp(props, commandStart.props, sizeof props) != 0;
        auto out = std::make_unique<Settings>();
        out->header = commandStart.header;
        std::memcpy(out->props, commandStart.props, sizeof props);
        for (const auto& [number, was] : commandStart.blocks) {
            auto it = blocks.find(number);
            bool same = it == blocks.end() ? !was
                                           : was && was->size() == it->second.size &&
                                                 std::equal(was->begin(), was->end(), it->second.data);
            if (!same) {
                out->blocks[number] = was;
                any = true;
            }
        }
        if (!any) return nullptr;
        return out;
    }

    void putBlock(int number, const uint8_t* data, uint32_t size) {
        Block& b = blocks[number];
        uint8_t* p = allocate(std::max<uint32_t>(size, 1));
        if (size) std::memcpy(p, data, size);
        releaseMemory(b.data, b.size);
        b.data = p;
        b.size = size;
        changed = true;
    }

    void restore(const Settings& s) {
        DrawingHeader h = s.header;
        h.extMinX = header.extMinX;
        h.extMinY = header.extMinY;
        h.extMaxX = header.extMaxX;
        h.extMaxY = header.extMaxY;
        header = h;
        std::memcpy(props, s.props, sizeof props);
        for (const auto& [number, was] : s.blocks) {
            if (was) {
                putBlock(number, was->data(), static_cast<uint32_t>(was->size()));
            } else if (auto it = blocks.find(number); it != blocks.end()) {
                releaseMemory(it->second.data, it->second.size);
                blocks.erase(it);
            }
        }
    }

    void moveSub(Entity* from, Entity* to) {
        to->sub = std::move(from->sub);
        if (to->sub) to->sub->owner = to;
    }

    void reverse(Change& c) {
        switch (c.kind) {
        case Kind::Append: {
            Entity* e = c.a;
            List* l = e->parent;
            if (!l->items.empty() && l->items.back() == e && e->slot + 1 == l->items.size())
                l->items.pop_back();
            releaseRecord(e);
            break;
        }
        case Kind::Clone: {
            Entity* orig = c.a;
            Entity* copy = c.b;
            List* l = orig->parent;
            Entity* holder = l->items[c.slot];
            if (holder != copy && holder != orig) releaseRecord(holder);
            l->items[c.slot] = orig;
            orig->erased = false;
            orig->selected = copy->selected;
            if (copy->sub) moveSub(copy, orig);
            releaseRecord(copy);
            break;
        }
        case Kind::Erase:
            c.a->erased = false;
            break;
        case Kind::Unerase:
            c.a->erased = true;
            if (c.b) {
                c.a->parent->items[c.slot] = c.b;
                if (c.movedSub) moveSub(c.a, c.b);
            }
            break;
        case Kind::Delete:
            c.a->deleted = false;
            break;
        case Kind::Resize: {
            Entity* e = c.a;
            if (e->rec) {
                index.erase(e->rec);
                releaseRecordMemory(e->rec, e->capacity);
            }
            e->rec = c.old;
            e->capacity = c.oldSize;
            c.old = nullptr;
            index.insert(e);
            break;
        }
        case Kind::MakeSub: {
            Entity* e = c.a;
            if (e->sub) {
                e->sub->owner = nullptr;
                retired.push_back(std::move(e->sub));
            }
            break;
        }
        }
    }

    int32_t scan(List& list, ScanFn fn, uint32_t flags, void* data, uint64_t limit) {
        void* h = (&list == &root) ? nullptr : static_cast<void*>(&list);
        // Entities appended during the scan lie beyond n and are new anyway.
        size_t n = list.items.size();
        for (size_t i = 0; i < n; ++i) {
            Entity* e = list.items[i];
            if (!e->live() || e->serial >= limit) continue;
            if ((flags & SCAN_SELECTED) && !e->selected && &list == scanTop) continue;
            int32_t r = fn(h, reinterpret_cast<EntRec*>(e->rec), data, 0);
            if (r) return r;
            if (flags & SCAN_MEMBERS) {
                // The callback may have cloned the container: its sub-list
                // went with the clone now holding the slot.
                Entity* holder = list.items[i];
                if (holder->live() && holder->sub) {
                    r = scan(*holder->sub, fn, flags, data, limit);
                    if (r) return r;
                }
            }
        }
        return 0;
    }
    const List* scanTop = nullptr;

    // An appended record is complete when copied in, so the extents grow
    // with it instead of being recomputed over the whole drawing.
    bool extentsAny = false;
    void growExtents(const Entity* e) {
        if (extentsDirty) return;
        float b[4];
        if (!RecordBounds(e->rec, b)) return;
        if (!extentsAny) {
            header.extMinX = b[0];
            header.extMinY = b[1];
            header.extMaxX = b[2];
            header.extMaxY = b[3];
            extentsAny = true;
            return;
        }
        header.extMinX = std::min(header.extMinX, b[0]);
        header.extMinY = std::min(header.extMinY, b[1]);
        header.extMaxX = std::max(header.extMaxX, b[2]);
        header.extMaxY = std::max(header.extMaxY, b[3]);
    }

    bool bounds(const Entity* e, float box[4]) const {
        if (e->sub) {
            Start(box);
            bool any = false;
            for (const Entity* m : e->sub->items) {
                float b[4];
                if (!m->live() || !bounds(m, b)) continue;
                Grow(box, b[0], b[1]);
                Grow(box, b[2], b[3]);
                any = true;
            }
            if (any || RecType(e->rec) != ENT_SYMBOL) return any;
        }
        return RecordBounds(e->rec, box);
    }
};

Drawing::Drawing() : impl_(std::make_unique<Impl>()) {
    DrawingHeader& h = impl_->header;
    h.decimals = 3;
    h.font = 1;
    h.height = 2.5f;
    h.widthFactor = 1.0f;
    h.spacing = 150.0f;
    h.angle = 0.0f;
    h.justification = 0;
    h.style = 0;
    EntRec* p = reinterpret_cast<EntRec*>(impl_->props);
    p->colour = 7;
    p->layer = 0;

    impl_->layers.push_back(Layer{0, std::string("0"), false});

    // Font table: font 0 the standard stroke font, font 1 Arial.
    const uint32_t size = FONT_TABLE_FIRST + 2 * sizeof(FontEntry) + 4;
    std::vector<uint8_t> t(size, 0);
    Put32(&t[0], size);
    Put16(&t[FONT_TABLE_NEXT], 2);
    FontEntry stroke{}, tt{};
    stroke.length = sizeof(FontEntry);
    stroke.number = 0;
    stroke.kind = FONT_KIND_STROKE;
    std::strncpy(stroke.face, DefaultStrokeFont(), sizeof stroke.face - 1);
    stroke.u.strokeBlock = StrokeFontAddress(DefaultStrokeFont());
    tt.length = sizeof(FontEntry);
    tt.number = 1;
    tt.kind = FONT_KIND_TRUETYPE;
    std::strcpy(tt.face, "Arial");
    tt.height = 25;
    std::memcpy(&t[FONT_TABLE_FIRST], &stroke, sizeof stroke);
    std::memcpy(&t[FONT_TABLE_FIRST + sizeof(FontEntry)], &tt, sizeof tt);
    setBlock(FONT_TABLE_BLOCK, t.data(), size);
    impl_->changed = false;
}

Drawing::~Drawing() = default;

List& Drawing::root() { return impl_->root; }
const List& Drawing::root() const { return impl_->root; }

List* Drawing::list(void* handle) {
    if (!handle) return &impl_->root;
    List* l = static_cast<List*>(handle);
    // Appends into one group come in runs: the last list found is checked
    // first (sub-lists are never freed before the drawing).
    if (l != impl_->lastList) {
        if (!impl_->lists.count(l)) return nullptr;
        impl_->lastList = l;
    }
    return l->owner ? l : nullptr;
}

void* Drawing::handle(List* list) { return list == &impl_->root ? nullptr : list; }

Entity* Drawing::append(List& list, const void* record) {
    uint32_t size = RecSize(record);
    if (size < sizeof(EntRec) || size > MAX_RECORD_SIZE) {
        Fault("DLApnd", "record size " + std::to_string(size) + " out of range");
        return nullptr;
    }
    Entity* e = impl_->make(list, record, size);
    e->id = impl_->nextId++;
    e->slot = static_cast<uint32_t>(list.items.size());
    list.items.push_back(e);
    impl_->record(Change{Kind::Append, false, e->slot, 0, e, nullptr, nullptr});
    return e;
}

Entity* Drawing::clone(Entity* orig) {
    if (!orig || !orig->live()) return nullptr;
    List* l = orig->parent;
    Entity* c = impl_->make(*l, orig->rec, orig->capacity);
    std::memcpy(c->rec, orig->rec, 4);  // the +0 field as it stands
    c->id = orig->id;
    c->selected = orig->selected;
    c->slot = orig->slot;
    impl_->moveSub(orig, c);
    l->items[orig->slot] = c;
    orig->erased = true;
    orig->selected = false;
    impl_->record(Change{Kind::Clone, false, c->slot, 0, orig, c, nullptr});
    return c;
}

Entity* Drawing::resize(Entity* e, uint32_t size) {
    if (!e || e->deleted || !e->rec) return nullptr;
    if (size < sizeof(EntRec) || size > MAX_RECORD_SIZE) {
        Fault("DLResize", "record size " + std::to_string(size) + " out of range");
        return nullptr;
    }
    Impl& m = *impl_;
    ChangeLog* j = m.journal();
    bool keepOld = j && e->serial < m.journalFirstSerial();
    uint8_t* old = e->rec;
    uint32_t oldCap = e->capacity;
    if (!keepOld && !Impl::strict() && RecordHeap::fits(oldCap, size)) {
        // Where it stands: the address, and so the index, stay.
        if (size > oldCap) std::memset(old + oldCap, 0, size - oldCap);
        e->capacity = size;
        Put32(e->rec, size);
        m.changed = m.extentsDirty = true;
        return e;
    }
    m.index.erase(old);
    {
        uint8_t* p = m.heap.allocate(size);
        std::memcpy(p, old, std::min(size, oldCap));
        e->rec = p;
        if (keepOld && Impl::strict()) {
            uint8_t* copy = m.heap.allocate(oldCap);
            std::memcpy(copy, old, oldCap);
            m.releaseRecordMemory(old, oldCap);
            old = copy;
        } else if (!keepOld) {
            m.releaseRecordMemory(old, oldCap);
            old = nullptr;
        }
    }
    e->capacity = size;
    Put32(e->rec, size);
    m.index.insert(e);
    if (keepOld)
        m.record(Change{Kind::Resize, false, e->slot, oldCap, e, nullptr, old});
    else
        m.changed = m.extentsDirty = true;
    return e;
}

void Drawing::erase(Entity* e) {
    if (!e || !e->live()) return;
    e->erased = true;
    impl_->record(Change{Kind::Erase, false, e->slot, 0, e, nullptr, nullptr});
}

void Drawing::unerase(Entity* e) {
    if (!e || e->deleted || !e->erased) return;
    List* l = e->parent;
    Entity* holder = l->items[e->slot];
    if (holder == e) {
        e->erased = false;
        impl_->record(Change{Kind::Unerase, false, e->slot, 0, e, nullptr, nullptr});
        return;
    }
    if (holder->live()) {
        Fault("DLUnErase", "the entity's clone is still in the drawing");
        return;
    }
    // The clone that replaced it is gone: the original takes its place back.
    l->items[e->slot] = e;
    e->erased = false;
    bool moved = holder->sub && !e->sub;
    if (moved) impl_->moveSub(holder, e);
    impl_->record(Change{Kind::Unerase, moved, e->slot, 0, e, holder, nullptr});
}

void Drawing::remove(Entity* e) {
    if (!e || e->deleted) return;
    e->deleted = true;
    e->selected = false;
    impl_->record(Change{Kind::Delete, false, e->slot, 0, e, nullptr, nullptr});
}

void Drawing::select(Entity* e, bool on) {
    if (e && e->live()) e->selected = on;
}

void Drawing::clearSelection() {
    struct Walk {
        static void clear(List& l) {
            for (Entity* e : l.items) {
                e->selected = false;
                if (e->sub) clear(*e->sub);
            }
        }
    };
    Walk::clear(impl_->root);
}

List* Drawing::makeSubList(Entity* e) {
    if (!e || e->deleted) return nullptr;
    if (e->sub) return e->sub.get();
    e->sub = std::make_unique<List>();
    e->sub->owner = e;
    impl_->lists.insert(e->sub.get());
    impl_->record(Change{Kind::MakeSub, false, e->slot, 0, e, nullptr, nullptr});
    return e->sub.get();
}

Entity* Drawing::find(const void* address) const { return impl_->index.find(address); }

Entity* Drawing::entityOf(const void* address) const {
    Entity* e = impl_->index.find(address);
    return e && e->live() ? e : nullptr;
}

Entity* Drawing::byId(uint32_t id) const {
    struct Walk {
        static Entity* in(const List& l, uint32_t id) {
            for (Entity* e : l.items) {
                if (!e->live()) continue;
                if (e->id == id) return e;
                if (e->sub)
                    if (Entity* m = in(*e->sub, id)) return m;
            }
            return nullptr;
        }
    };
    return Walk::in(impl_->root, id);
}

uint32_t Drawing::nextId() const { return impl_->nextId; }
void Drawing::reserveIds(uint32_t next) { impl_->nextId = std::max(impl_->nextId, next); }

int32_t Drawing::scan(List& list, ScanFn fn, uint32_t flags, void* data) {
    const List* outer = impl_->scanTop;
    impl_->scanTop = &list;
    int32_t r = impl_->scan(list, fn, flags, data, impl_->nextSerial);
    impl_->scanTop = outer;
    return r;
}

void Drawing::beginCommand() {
    Impl& m = *impl_;
    if (m.inCommand) endCommand();
    m.inCommand = true;
    m.stepOpen = false;
    m.pendingFirstSerial = m.nextSerial;
    m.commandStart.header = m.header;
    std::memcpy(m.commandStart.props, m.props, sizeof m.props);
    m.commandStart.blocks.clear();
    m.commandFirstStep = std::string::npos;
}

void Drawing::endCommand() {
    Impl& m = *impl_;
    m.settleAll(m.pending);
    if (m.commandFirstStep < m.history.size()) {
        // The command's first step gives back the settings as the command
        // found them; a step of the command that changed nothing is no step.
        m.history[m.commandFirstStep].before = m.changedSettings();
        while (m.history.size() > m.commandFirstStep && m.history.back().changes.empty() &&
               !m.history.back().before)
            m.history.pop_back();
    }
    m.commandStart.blocks.clear();
    m.commandFirstStep = std::string::npos;
    m.stepOpen = false;
    m.inCommand = false;
}

void Drawing::markUndo() {
    Impl& m = *impl_;
    if (m.inCommand && m.commandFirstStep == std::string::npos) m.commandFirstStep = m.history.size();
    Step s;
    s.firstSerial = m.inCommand ? m.pendingFirstSerial : m.nextSerial;
    s.changes = std::move(m.pending);
    m.pending.clear();
    m.history.push_back(std::move(s));
    m.stepOpen = true;
}

void Drawing::markUndoAdd() {
    if (!impl_->stepOpen) markUndo();
}

void Drawing::cancelUndo() {
    Impl& m = *impl_;
    if (!m.stepOpen) return;
    m.settleAll(m.history.back().changes);
    m.history.pop_back();
    if (m.commandFirstStep >= m.history.size()) m.commandFirstStep = std::string::npos;
    m.stepOpen = false;
    m.pendingFirstSerial = m.nextSerial;
}

bool Drawing::undo() {
    Impl& m = *impl_;
    m.stepOpen = false;
    m.settleAll(m.pending);
    m.pendingFirstSerial = m.nextSerial;
    if (m.history.empty()) return false;
    Step s = std::move(m.history.back());
    m.history.pop_back();
    s.changes.forEachBackwards([&](Change& c) { m.reverse(c); });
    if (s.before) m.restore(*s.before);
    m.changed = m.extentsDirty = true;
    return true;
}

size_t Drawing::undoDepth() const { return impl_->history.size(); }

DrawingHeader& Drawing::header() { return impl_->header; }
const DrawingHeader& Drawing::header() const { return impl_->header; }
uint8_t* Drawing::currentProps() { return impl_->props; }
const uint8_t* Drawing::currentProps() const { return impl_->props; }

void* Drawing::block(int number) {
    impl_->keepBlock(number);
    auto it = impl_->blocks.find(number);
    return it == impl_->blocks.end() ? nullptr : it->second.data;
}

const void* Drawing::block(int number) const {
    auto it = impl_->blocks.find(number);
    return it == impl_->blocks.end() ? nullptr : it->second.data;
}

uint32_t Drawing::blockSize(int number) const {
    auto it = impl_->blocks.find(number);
    return it == impl_->blocks.end() ? 0 : it->second.size;
}

std::vector<int> Drawing::blockNumbers() const {
    std::vector<int> n;
    for (auto& b : impl_->blocks) n.push_back(b.first);
    return n;
}

void* Drawing::resizeBlock(int number, uint32_t size) {
    impl_->keepBlock(number);
    Impl::Block& b = impl_->blocks[number];
    uint8_t* p = impl_->allocate(std::max<uint32_t>(size, 1));
    if (b.data) std::memcpy(p, b.data, std::min(size, b.size));
    impl_->releaseMemory(b.data, b.size);
    b.data = p;
    b.size = size;
    impl_->changed = true;
    return p;
}

void Drawing::setBlock(int number, const void* data, uint32_t size) {
    impl_->keepBlock(number);
    impl_->putBlock(number, static_cast<const uint8_t*>(data), size);
}

void Drawing::removeBlock(int number) {
    impl_->keepBlock(number);
    auto it = impl_->blocks.find(number);
    if (it == impl_->blocks.end()) return;
    impl_->releaseMemory(it->second.data, it->second.size);
    impl_->blocks.erase(it);
    impl_->changed = true;
}

std::vector<Layer>& Drawing::layers() { return impl_->layers; }
const std::vector<Layer>& Drawing::layers() const { return impl_->layers; }

const Layer* Drawing::layer(int number) const {
    for (const Layer& l : impl_->layers)
        if (l.number == number) return &l;
    return nullptr;
}

bool Drawing::bounds(const Entity* e, float box[4]) const {
    return e && e->live() && e->rec && impl_->bounds(e, box);
}

void Drawing::updateExtents() {
    float box[4];
    Start(box);
    bool any = false;
    for (const Entity* e : impl_->root.items) {
        float b[4];
        if (!e->live() || !impl_->bounds(e, b)) continue;
        Grow(box, b[0], b[1]);
        Grow(box, b[2], b[3]);
        any = true;
    }
    DrawingHeader& h = impl_->header;
    if (!any) box[0] = box[1] = box[2] = box[3] = 0;
    impl_->extentsAny = any;
    h.extMinX = box[0];
    h.extMinY = box[1];
    h.extMaxX = box[2];
    h.extMaxY = box[3];
    impl_->extentsDirty = false;
}

void Drawing::extentsChanged() { impl_->extentsDirty = true; }

void Drawing::refreshExtents() const {
    if (impl_->extentsDirty) const_cast<Drawing*>(this)->updateExtents();
}

bool Drawing::changed() const { return impl_->changed; }
void Drawing::setChanged() { impl_->changed = true; }
void Drawing::clearChanged() { impl_->changed = false; }

void Drawing::setSource(std::unique_ptr<const KeptFile> source) { impl_->source = std::move(source); }
const KeptFile* Drawing::source() const { return impl_->source.get(); }

}  // namespace wb
