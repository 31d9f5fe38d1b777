// DXF writer: R2000 (handles, owners, subclass markers, the tables, layouts
// and root dictionary a reader expects) or R12 (none of those).
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "database/leader.h"
#include "drawing_file.h"
#include "dxf_format.h"
#include "dxf_internal.h"

namespace wb {

namespace {

using namespace dxf;

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The alternative justification set mapped onto the grid (index = code).
const int16_t kAltJustify[21] = {11, 13, 15, 9, 4, 10, 16, 18, 20, 3, 5,
                                 0,  0,  1,  2, 2, 6,  6,  7,  8, 8};

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

template <class T>
T Get(const uint8_t* rec, size_t offset) {
    T v;
    std::memcpy(&v, rec + offset, sizeof v);
    return v;
}

// A NUL-terminated string inside a record, never read past its end.
std::string_view RecView(const uint8_t* rec, uint32_t offset) {
    uint32_t size = RecSize(rec);
    if (offset == 0 || offset >= size) return {};
    const char* s = reinterpret_cast<const char*>(rec) + offset;
    return std::string_view(s, strnlen(s, size - offset));
}
std::string RecString(const uint8_t* rec, uint32_t offset) { return std::string(RecView(rec, offset)); }

struct StyleKey {
    int font;
    bool bold, italic;
    bool operator<(const StyleKey& o) const {
        return std::tie(font, bold, italic) < std::tie(o.font, o.bold, o.italic);
    }
};

struct StyleOut {
    std::string name;
    Pairs pairs;  // the record's groups after its name, as they will be written
};

class Writer {
public:
    Writer(const Drawing& d, int version, std::vector<std::string>* warnings)
        : d_(d), r12_(version == DXF_R12), warnings_(warnings) {}
    std::string run();

private:
    // Output.
    void pair(std::string& o, int code, std::string_view v) { AppendPair(o, code, v); }
    void num(std::string& o, int code, double v) {
        char b[32];
        AppendPair(o, code, std::string_view(b, FormatFloatTo(b, v)));
    }
    void integer(std::string& o, int code, long v) {
        char b[24];
        AppendPair(o, code, std::string_view(b, std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    void text(std::string& o, int code, std::string_view bytes) { AppendEncodedPair(o, code, bytes); }
    void sub(std::string& o, const char* marker) {
        if (!r12_) pair(o, 100, marker);
    }
    std::string handle() {  // upper-case hexadecimal
        char b[8];
        char* p = b + sizeof b;
        for (uint32_t v = next_++;; v >>= 4) {
            *--p = "0123456789ABCDEF"[v & 15];
            if (v < 16) break;
        }
        return std::string(p, b + sizeof b);
    }
    void warn(const std::string& kind, const std::string& what) {
        auto& n = notes_[kind];
        if (n.first++ == 0) n.second = what;
    }

    // Entities.
    std::string start(std::string& o, const char* type, const uint8_t* rec,
                      const std::string& owner);
    void entity(std::string& o, const Entity* e, const std::string& owner);
    // The groups TEXT, ATTRIB and ATTDEF share, from the AcDbText marker to
    // the second alignment point.
    void textGroups(std::string& o, const TextSpecs& b, std::string_view value, long hj, long vj);
    void textEntity(std::string& o, const uint8_t* rec, const std::string& owner);
    void attribute(std::string& o, const uint8_t* rec, const std::string& owner, bool definition);
    void path(std::string& o, const uint8_t* rec, const std::string& owner);
    void arrowhead(std::string& o, const Entity* e, const std::string& owner);
    void insert(std::string& o, const Entity* e, const std::string& owner);
    void group(std::string& o, const Entity* e, const std::string& owner);
    bool hatch(std::string& o, const Entity* e, const std::string& owner);
    void other(std::string& o, const uint8_t* rec, const std::string& owner);
    void block(const std::string& name, int flags, const double base[3], const uint8_t* hdr,
               const List* members);
    void symbol(const Entity* e);

    const std::string& layerName(int16_t number);
    const std::string& styleName(int16_t font, uint16_t styleBits);
    void justification(int16_t j, long& h, long& v) const;

    // Sections.
    std::string headerSection();
    std::string tablesSection();
    std::string objectsSection();
    void tableStart(std::string& o, const char* name, const std::string& h, size_t count);
    void recordStart(std::string& o, const char* type, const std::string& table,
                     const char* marker);

    const Drawing& d_;
    const bool r12_;
    std::vector<std::string>* warnings_;
    uint32_t next_ = 0x20;
    std::map<std::string, std::pair<int, std::string>> notes_;

    std::vector<TableRecord> carry_;
    std::map<std::string, std::string> layers_;  // upper-case name -> name, in use or defined
    std::vector<std::string> layerOrder_;
    std::unordered_map<int16_t, std::string> layerNameOf_;  // what layerName gave each number
    std::map<StyleKey, std::string> styleOf_;
    std::vector<StyleOut> styles_;
    std::set<std::string> styleNames_;  // upper case
    std::set<std::string> appids_;      // upper case
    std::vector<std::string> appidOrder_;

    struct BlockOut {
        std::string name;
        std::string record;  // BLOCK_RECORD handle
    };
    std::vector<BlockOut> blockList_;
    std::set<std::string> blockNames_;  // upper case
    std::string blocks_;                // BLOCKS section body
    int anonymous_ = 0;

    std::string textStyle_;
    std::string msRecord_, psRecord_, msLayout_, psLayout_;
    std::string root_, groupDict_, layoutDict_, mlineDict_, plotDict_, placeholder_, mlineStyle_;
};

void Writer::justification(int16_t j, long& h, long& v) const {
    if (j > 8 && j <= 20) j = kAltJustify[j];
    if (j < 0 || j > 8) j = 0;
    h = j % 3;
    int row = j / 3;
    v = row == 0 ? 0 : row == 1 ? 2 : 3;
}

const std::string& Writer::layerName(int16_t number) {
    auto known = layerNameOf_.find(number);
    if (known != layerNameOf_.end()) return known->second;
    const Layer* l = d_.layer(number);
    std::string name = l && l->name && !l->name->empty() ? *l->name
                       : number == 0                     ? "0"
                                                         : "LAYER" + std::to_string(number);
    std::string key = Upper(name);
    if (!layers_.count(key)) {
        layers_[key] = name;
        layerOrder_.push_back(name);
    }
    return layerNameOf_[number] = name;
}

const std::string& Writer::styleName(int16_t font, uint16_t bits) {
    StyleKey key{font, (bits & STYLE_BOLD) != 0, (bits & STYLE_ITALIC) != 0};
    auto it = styleOf_.find(key);
    if (it != styleOf_.end()) return it->second;
    // A style made for this font and these style bits.
    std::string face = "Standard";
    uint16_t kind = FONT_KIND_STROKE;
    if (const uint8_t* t = static_cast<const uint8_t*>(d_.block(FONT_TABLE_BLOCK))) {
        const uint32_t size = d_.blockSize(FONT_TABLE_BLOCK);
        for (uint32_t at = FONT_TABLE_FIRST; at + sizeof(FontEntry) <= size;) {
            FontEntry f;
            std::memcpy(&f, t + at, sizeof f);
            if (f.length == 0 || f.length > size - at) break;
            if (f.number == static_cast<uint16_t>(font)) {
                face = std::string(f.face, strnlen(f.face, sizeof f.face));
                kind = f.kind;
                break;
            }
            at += f.length;
        }
    }
    std::string base = kind == FONT_KIND_STROKE ? "Standard" : face;
    for (char& c : base)
        if (std::strchr("<>/\\\":;?*|=`.", c)) c = '_';
    if (key.bold) base += " Bold";
    if (key.italic) base += " Italic";
    std::string name = base;
    for (int k = 2; styleNames_.count(Upper(name)); ++k) name = base + " " + std::to_string(k);
    StyleOut s{name, {}};
    s.pairs.emplace_back(70, "0");
    s.pairs.emplace_back(40, "0.0");
    s.pairs.emplace_back(41, "1.0");
    s.pairs.emplace_back(50, "0.0");
    s.pairs.emplace_back(71, "0");
    s.pairs.emplace_back(42, "2.5");
    s.pairs.emplace_back(3, kind == FONT_KIND_TRUETYPE ? FontFileOfFace(face)
                            : kind == FONT_KIND_SHX    ? face
                                                       : "txt");
    s.pairs.emplace_back(4, "");
    if (kind == FONT_KIND_TRUETYPE && !r12_) {
        s.pairs.emplace_back(1001, "ACAD");
        s.pairs.emplace_back(1000, face);
        s.pairs.emplace_back(1071, std::to_string((key.bold ? TT_BOLD : 0) |
                                                  (key.italic ? TT_ITALIC : 0) | 0x22));
    }
    styleNames_.insert(Upper(name));
    styles_.push_back(std::move(s));
    return styleOf_[key] = name;
}

std::string Writer::start(std::string& o, const char* type, const uint8_t* rec,
                          const std::string& owner) {
    const EntRec* h = reinterpret_cast<const EntRec*>(rec);
    pair(o, 0, type);
    // R12 readers link a POLYLINE to its VERTEXes and SEQEND by handle too.
    std::string hd = handle();
    pair(o, 5, hd);
    if (!r12_) pair(o, 330, owner);
    sub(o, "AcDbEntity");
    text(o, 8, layerName(h->layer));
    if (h->colour != 0) integer(o, 62, h->colour);
    return hd;
}

void Writer::textGroups(std::string& o, const TextSpecs& b, std::string_view value, long hj, long vj) {
    sub(o, "AcDbText");
    num(o, 10, b.x);
    num(o, 20, b.y);
    num(o, 30, 0);
    num(o, 40, b.height);
    text(o, 1, value);
    if (b.angle != 0) num(o, 50, b.angle / kDeg);
    if (b.widthFactor != 1 && b.widthFactor > 0) num(o, 41, b.widthFactor);
    text(o, 7, styleName(b.font, b.style));
    if (hj) integer(o, 72, hj);
    if (hj || vj) {
        num(o, 11, b.x);
        num(o, 21, b.y);
        num(o, 31, 0);
    }
}

void Writer::textEntity(std::string& o, const uint8_t* rec, const std::string& owner) {
    const TextSpecs b = Get<TextSpecs>(rec, 0x1c);
    long hj, vj;
    justification(b.justification, hj, vj);
    start(o, "TEXT", rec, owner);
    textGroups(o, b, RecView(rec, TEXT_HEADER_SIZE), hj, vj);
    sub(o, "AcDbText");
    if (vj) integer(o, 73, vj);
}

void Writer::attribute(std::string& o, const uint8_t* rec, const std::string& owner,
                       bool definition) {
    const uint32_t size = RecSize(rec);
    if (size < sizeof(AttribRec)) return;
    AttribRec a;
    std::memcpy(&a, rec, sizeof a);
    std::string tag = RecString(rec, a.tagOffset), prompt = RecString(rec, a.promptOffset),
                value = RecString(rec, a.valueOffset);
    // A tag is one word without spaces in DXF.
    for (char& c : tag)
        if (c == ' ') c = '_';
    if (tag.empty()) tag = "TAG";
    long hj, vj;
    justification(a.body.justification, hj, vj);
    start(o, definition ? "ATTDEF" : "ATTRIB", rec, owner);
    textGroups(o, a.body, value, hj, vj);
    if (definition) {
        sub(o, "AcDbAttributeDefinition");
        text(o, 3, prompt);
    } else {
        sub(o, "AcDbAttribute");
    }
    text(o, 2, tag);
    integer(o, 70, a.flags & 0x0F);
    if (vj) integer(o, 74, vj);
}

void Writer::path(std::string& o, const uint8_t* rec, const std::string& owner) {
    const uint32_t size = RecSize(rec);
    if (size < PATH_FIXED) return;
    uint32_t n = Get<uint16_t>(rec, 0x26);
    n = std::min(n, (size - PATH_FIXED) / 8);
    std::vector<PathPoint> pts(n);
    for (uint32_t i = 0; i < n; ++i) pts[i] = Get<PathPoint>(rec, PATH_FIXED + 8 * i);
    if (n < 2) return;
    bool spline = rec[0x1c] == 1 && n >= 3;
    if (spline && r12_) {
        // R12 has no splines: the curve as a polyline, 8 segments a span.
        std::vector<PathPoint> flat{pts[0]};
        for (uint32_t s = 0; s + 2 < n; ++s) {
            PathPoint a = s == 0 ? pts[0] : PathPoint{(pts[s].x + pts[s + 1].x) / 2, (pts[s].y + pts[s + 1].y) / 2};
            PathPoint c = pts[s + 1];
            PathPoint b = s + 3 == n ? pts[s + 2]
                                     : PathPoint{(pts[s + 1].x + pts[s + 2].x) / 2,
                                                 (pts[s + 1].y + pts[s + 2].y) / 2};
            for (int k = 1; k <= 8; ++k) {
                float t = k / 8.0f, u = 1 - t;
                flat.push_back(PathPoint{u * u * a.x + 2 * u * t * c.x + t * t * b.x,
                                         u * u * a.y + 2 * u * t * c.y + t * t * b.y});
            }
        }
        pts = flat;
        n = static_cast<uint32_t>(pts.size());
        spline = false;
    }
    if (spline) {
        start(o, "SPLINE", rec, owner);
        sub(o, "AcDbSpline");
        num(o, 210, 0);
        num(o, 220, 0);
        num(o, 230, 1);
        integer(o, 70, 8);
        integer(o, 71, 2);
        integer(o, 72, n + 3);
        integer(o, 73, n);
        integer(o, 74, 0);
        num(o, 42, 1e-10);
        num(o, 43, 1e-10);
        for (uint32_t i = 0; i < n + 3; ++i)
            integer(o, 40, i < 3 ? 0 : i >= n ? n - 2 : i - 2);
        for (auto& p : pts) {
            num(o, 10, p.x);
            num(o, 20, p.y);
            num(o, 30, 0);
        }
        return;
    }
    bool closed = n >= 4 && pts.front().x == pts.back().x && pts.front().y == pts.back().y;
    if (closed) pts.pop_back();
    if (!r12_) {
        start(o, "LWPOLYLINE", rec, owner);
        sub(o, "AcDbPolyline");
        integer(o, 90, static_cast<long>(pts.size()));
        integer(o, 70, closed ? 1 : 0);
        for (auto& p : pts) {
            num(o, 10, p.x);
            num(o, 20, p.y);
        }
        return;
    }
    start(o, "POLYLINE", rec, owner);
    integer(o, 66, 1);
    num(o, 10, 0);
    num(o, 20, 0);
    num(o, 30, 0);
    integer(o, 70, closed ? 1 : 0);
    for (auto& p : pts) {
        start(o, "VERTEX", rec, owner);
        num(o, 10, p.x);
        num(o, 20, p.y);
        num(o, 30, 0);
    }
    start(o, "SEQEND", rec, owner);
}

// A leader's arrowhead as a filled triangle (a SOLID whose last two corners
// coincide) after the leader: every reader draws a SOLID, in R12 as in R2000,
// while a LEADER entity needs a dimension style for its arrow and R12 has none.
void Writer::arrowhead(std::string& o, const Entity* e, const std::string& owner) {
    Arrowhead a;
    if (!LeaderArrowhead(d_, *e, &a)) return;
    start(o, "SOLID", e->rec, owner);
    sub(o, "AcDbTrace");
    const CurvePoint corners[4] = {a.tip, a.left, a.right, a.right};
    for (int i = 0; i < 4; ++i) {
        num(o, 10 + i, corners[i].x);
        num(o, 20 + i, corners[i].y);
        num(o, 30 + i, 0);
    }
}

void Writer::insert(std::string& o, const Entity* e, const std::string& owner) {
    const uint8_t* rec = e->rec;
    if (RecSize(rec) < INSERT_FIXED) return;
    InsertRec r;
    std::memcpy(&r, rec, sizeof r);
    std::string name = RecString(rec, 0x40);
    std::vector<const Entity*> attribs;
    if (e->sub)
        for (const Entity* m : e->sub->items) {
            if (!m->live()) continue;
            if (m->type() == ENT_ATTRIB)
                attribs.push_back(m);
            else
                warn("insertmember", "entities other than attributes inside an insert are not written");
        }
    const bool multi = r.columns > 1 || r.rows > 1;
    std::string h = start(o, "INSERT", rec, owner);
    sub(o, multi ? "AcDbMInsertBlock" : "AcDbBlockReference");
    if (!attribs.empty()) integer(o, 66, 1);
    text(o, 2, name);
    num(o, 10, r.x);
    num(o, 20, r.y);
    num(o, 30, 0);
    if (r.scaleX != 1) num(o, 41, r.scaleX);
    if (r.scaleY != 1) num(o, 42, r.scaleY);
    if (r.scaleZ != 1) num(o, 43, r.scaleZ);
    if (r.rotation != 0) num(o, 50, r.rotation / kDeg);
    if (multi) {
        integer(o, 70, r.columns);
        integer(o, 71, r.rows);
        num(o, 44, r.columnSpacing);
        num(o, 45, r.rowSpacing);
    }
    if (attribs.empty()) return;
    for (const Entity* a : attribs) attribute(o, a->rec, h, false);
    start(o, "SEQEND", rec, h);
}

void Writer::group(std::string& o, const Entity* e, const std::string& owner) {
    std::string name;
    do name = "*U" + std::to_string(++anonymous_);
    while (blockNames_.count(Upper(name)));
    const double base[3] = {0, 0, 0};
    block(name, 1, base, e->rec, e->sub.get());
    start(o, "INSERT", e->rec, owner);
    sub(o, "AcDbBlockReference");
    text(o, 2, name);
    num(o, 10, 0);
    num(o, 20, 0);
    num(o, 30, 0);
}

// An MPOLY as a HATCH: its member paths chained end to start into closed
// boundaries. False when they do not close (the MPOLY is then written as a
// block of its members).
bool Writer::hatch(std::string& o, const Entity* e, const std::string& owner) {
    struct Piece {
        bool spline;
        std::vector<PathPoint> pts;
    };
    std::vector<std::vector<Piece>> loops;
    std::vector<Piece> cur;
    auto same = [](PathPoint a, PathPoint b) {
        return std::fabs(a.x - b.x) <= 1e-6f * (1 + std::fabs(a.x)) &&
               std::fabs(a.y - b.y) <= 1e-6f * (1 + std::fabs(a.y));
    };
    if (!e->sub) return false;
    for (const Entity* m : e->sub->items) {
        if (!m->live()) continue;
        if (m->type() != ENT_PATH || m->size() < PATH_FIXED) return false;
        uint32_t n = std::min<uint32_t>(Get<uint16_t>(m->rec, 0x26), (m->size() - PATH_FIXED) / 8);
        if (n < 2) continue;
        Piece piece{m->rec[0x1c] == 1 && n >= 3, {}};
        for (uint32_t i = 0; i < n; ++i) piece.pts.push_back(Get<PathPoint>(m->rec, PATH_FIXED + 8 * i));
        if (!cur.empty() && !same(cur.back().pts.back(), piece.pts.front())) return false;
        cur.push_back(std::move(piece));
        if (same(cur.back().pts.back(), cur.front().pts.front())) {
            loops.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty() || loops.empty()) return false;
    std::string pre, post;
    if (e->size() > MPOLY_HATCH + 1) {
        pre = RecString(e->rec, MPOLY_HATCH);
        post = RecString(e->rec, MPOLY_HATCH + static_cast<uint32_t>(pre.size()) + 1);
    }
    start(o, "HATCH", e->rec, owner);
    sub(o, "AcDbHatch");
    if (!pre.empty()) {
        o += pre;
    } else {
        for (int c : {10, 20, 30, 210, 220}) num(o, c, 0);
        num(o, 230, 1);
        pair(o, 2, "SOLID");
        integer(o, 70, 1);
        integer(o, 71, 0);
    }
    integer(o, 91, static_cast<long>(loops.size()));
    for (auto& loop : loops) {
        if (loop.size() == 1 && !loop[0].spline) {
            std::vector<PathPoint>& pts = loop[0].pts;
            integer(o, 92, 2 | 1);
            integer(o, 72, 0);
            integer(o, 73, 1);
            integer(o, 93, static_cast<long>(pts.size() - 1));
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                num(o, 10, pts[i].x);
                num(o, 20, pts[i].y);
            }
        } else {
            long edges = 0;
            for (auto& piece : loop) edges += piece.spline ? 1 : static_cast<long>(piece.pts.size() - 1);
            integer(o, 92, 1);
            integer(o, 93, edges);
            for (auto& piece : loop) {
                const size_t n = piece.pts.size();
                if (piece.spline) {
                    integer(o, 72, 4);
                    integer(o, 94, 2);
                    integer(o, 73, 0);
                    integer(o, 74, 0);
                    integer(o, 95, static_cast<long>(n + 3));
                    integer(o, 96, static_cast<long>(n));
                    for (size_t i = 0; i < n + 3; ++i)
                        num(o, 40, static_cast<double>(i < 3 ? 0 : i >= n ? n - 2 : i - 2));
                    for (auto& pt : piece.pts) {
                        num(o, 10, pt.x);
                        num(o, 20, pt.y);
                    }
                    continue;
                }
                for (size_t i = 0; i + 1 < n; ++i) {
                    integer(o, 72, 1);
                    num(o, 10, piece.pts[i].x);
                    num(o, 20, piece.pts[i].y);
                    num(o, 11, piece.pts[i + 1].x);
                    num(o, 21, piece.pts[i + 1].y);
                }
            }
        }
        integer(o, 97, 0);
    }
    if (!post.empty()) {
        o += post;
    } else {
        integer(o, 75, 1);
        integer(o, 76, 1);
        integer(o, 98, 0);
    }
    return true;
}

void Writer::other(std::string& o, const uint8_t* rec, const std::string& owner) {
    const uint32_t size = RecSize(rec);
    if (size <= DXF_OTHER_PAIRS) return;
    Pairs pairs = ParsePairs(RecString(rec, DXF_OTHER_PAIRS));
    if (pairs.empty() || pairs[0].first != 0) return;
    static const std::set<std::string> r12Types = {
        "LINE", "POINT", "CIRCLE", "ARC", "TRACE", "SOLID", "TEXT", "SHAPE", "INSERT", "ATTDEF",
        "ATTRIB", "POLYLINE", "VERTEX", "SEQEND", "3DFACE", "DIMENSION"};
    if (r12_ && !r12Types.count(Upper(pairs[0].second))) {
        warn("r12-" + pairs[0].second, pairs[0].second + " entities are not written: R12 has none");
        return;
    }
    std::string mainHandle;
    bool inXdata = false;
    for (auto& [code, value] : pairs) {
        if (code == 0) {
            pair(o, 0, value);
            inXdata = false;
            std::string h = handle();
            pair(o, 5, h);
            if (!r12_) pair(o, 330, mainHandle.empty() ? owner : mainHandle);
            if (mainHandle.empty()) mainHandle = h;
            continue;
        }
        if (r12_ && (code == 100 || code == 102 || (code >= 300 && code < 1000))) continue;
        if (code == 1001) {
            inXdata = true;
            if (!appids_.count(Upper(value))) {
                appids_.insert(Upper(value));
                appidOrder_.push_back(value);
            }
        }
        if (code == 8 && !inXdata && !layers_.count(Upper(value))) {
            layers_[Upper(value)] = value;
            layerOrder_.push_back(value);
        }
        pair(o, code, value);
    }
}

void Writer::entity(std::string& o, const Entity* e, const std::string& owner) {
    const uint8_t* rec = e->rec;
    const uint32_t size = RecSize(rec);
    switch (e->type()) {
        case ENT_TEXT:
            if (size > TEXT_HEADER_SIZE) textEntity(o, rec, owner);
            break;
        case ENT_ATTRIB: attribute(o, rec, owner, true); break;
        case ENT_LINE: {
            if (size < sizeof(LineRec)) break;
            LineRec l = Get<LineRec>(rec, 0);
            start(o, "LINE", rec, owner);
            sub(o, "AcDbLine");
            num(o, 10, l.x1);
            num(o, 20, l.y1);
            num(o, 30, 0);
            num(o, 11, l.x2);
            num(o, 21, l.y2);
            num(o, 31, 0);
            break;
        }
        case ENT_CIRCLE: {
            if (size < sizeof(CircleRec)) break;
            CircleRec c = Get<CircleRec>(rec, 0);
            start(o, "CIRCLE", rec, owner);
            sub(o, "AcDbCircle");
            num(o, 10, c.cx);
            num(o, 20, c.cy);
            num(o, 30, 0);
            num(o, 40, c.r);
            break;
        }
        case ENT_ARC: {
            if (size < sizeof(ArcRec)) break;
            ArcRec a = Get<ArcRec>(rec, 0);
            double s = a.start, x = a.extent;
            if (x < 0) {
                s += x;
                x = -x;
            }
            start(o, "ARC", rec, owner);
            sub(o, "AcDbCircle");
            num(o, 10, a.cx);
            num(o, 20, a.cy);
            num(o, 30, 0);
            num(o, 40, a.r);
            sub(o, "AcDbArc");
            num(o, 50, s / kDeg);
            num(o, 51, (s + x) / kDeg);
            break;
        }
        case ENT_PATH:
            path(o, rec, owner);
            arrowhead(o, e, owner);
            break;
        case ENT_INSERT: insert(o, e, owner); break;
        case ENT_GROUP: group(o, e, owner); break;
        case ENT_MPOLY:
            if (r12_ || !hatch(o, e, owner)) group(o, e, owner);
            break;
        case ENT_SYMBOL: symbol(e); break;
        case DXF_OTHER: other(o, rec, owner); break;
        default:
            warn("type" + std::to_string(e->type()),
                 "entities of type " + std::to_string(e->type()) + " have no DXF form: not written");
            break;
    }
}

void Writer::block(const std::string& name, int flags, const double base[3], const uint8_t* hdr,
                   const List* members) {
    BlockOut b{name, r12_ ? std::string() : handle()};
    blockNames_.insert(Upper(name));
    blockList_.push_back(b);
    std::string o;
    pair(o, 0, "BLOCK");
    pair(o, 5, handle());
    if (!r12_) pair(o, 330, b.record);
    sub(o, "AcDbEntity");
    text(o, 8, layerName(reinterpret_cast<const EntRec*>(hdr)->layer));
    sub(o, "AcDbBlockBegin");
    text(o, 2, name);
    bool attdefs = false;
    if (members)
        for (const Entity* m : members->items)
            if (m->live() && m->type() == ENT_ATTRIB) attdefs = true;
    integer(o, 70, flags | (attdefs ? 2 : 0));
    num(o, 10, base[0]);
    num(o, 20, base[1]);
    num(o, 30, base[2]);
    text(o, 3, name);
    pair(o, 1, "");
    if (members)
        for (const Entity* m : members->items)
            if (m->live()) entity(o, m, b.record);
    pair(o, 0, "ENDBLK");
    pair(o, 5, handle());
    if (!r12_) pair(o, 330, b.record);
    sub(o, "AcDbEntity");
    text(o, 8, layerName(reinterpret_cast<const EntRec*>(hdr)->layer));
    sub(o, "AcDbBlockEnd");
    blocks_ += o;
}

void Writer::symbol(const Entity* e) {
    const uint8_t* rec = e->rec;
    const uint32_t size = RecSize(rec);
    if (size < SYMBOL_SIZE) return;
    std::string name;
    double base[3] = {0, 0, 0};
    if (size > SYMBOL_LONG_NAME) {
        for (int k = 0; k < 3; ++k) base[k] = Get<float>(rec, SYMBOL_BASE + 4 * k);
        name = RecString(rec, SYMBOL_LONG_NAME);
    } else {
        name = std::string(reinterpret_cast<const char*>(rec) + 0x38,
                           strnlen(reinterpret_cast<const char*>(rec) + 0x38, 32));
    }
    if (name.empty()) name = "SYMBOL" + std::to_string(e->id);
    if (blockNames_.count(Upper(name))) {
        warn("dupblock", "a second symbol definition named " + name + " is not written");
        return;
    }
    block(name, name[0] == '*' ? 1 : 0, base, rec, e->sub.get());
}

void Writer::tableStart(std::string& o, const char* name, const std::string& h, size_t count) {
    pair(o, 0, "TABLE");
    pair(o, 2, name);
    if (!r12_) {
        pair(o, 5, h);
        pair(o, 330, "0");
        pair(o, 100, "AcDbSymbolTable");
    }
    integer(o, 70, static_cast<long>(count));
}

void Writer::recordStart(std::string& o, const char* type, const std::string& table,
                         const char* marker) {
    pair(o, 0, type);
    if (r12_) return;
    pair(o, std::strcmp(type, "DIMSTYLE") == 0 ? 105 : 5, handle());
    pair(o, 330, table);
    pair(o, 100, "AcDbSymbolTableRecord");
    pair(o, 100, marker);
}

std::string Writer::headerSection() {
    std::string o;
    pair(o, 0, "SECTION");
    pair(o, 2, "HEADER");
    pair(o, 9, "$ACADVER");
    pair(o, 1, r12_ ? "AC1009" : "AC1015");
    if (!r12_) {
        pair(o, 9, "$ACADMAINTVER");
        integer(o, 70, 6);
    }
    pair(o, 9, "$DWGCODEPAGE");
    pair(o, 3, "ANSI_1252");
    const DrawingHeader& h = d_.header();
    pair(o, 9, "$EXTMIN");
    num(o, 10, h.extMinX);
    num(o, 20, h.extMinY);
    num(o, 30, 0);
    pair(o, 9, "$EXTMAX");
    num(o, 10, h.extMaxX);
    num(o, 20, h.extMaxY);
    num(o, 30, 0);
    pair(o, 9, "$TEXTSIZE");
    num(o, 40, h.height > 0 ? h.height : 2.5);
    pair(o, 9, "$TEXTSTYLE");
    text(o, 7, textStyle_);
    pair(o, 9, "$CLAYER");
    pair(o, 8, "0");
    static const std::set<std::string> laterThanR12 = {"$INSUNITS", "$MEASUREMENT"};
    for (const TableRecord& r : carry_) {
        if (r.type != "HEADER") continue;
        bool skip = false;
        for (auto& [code, value] : r.pairs) {
            if (code == 9) skip = r12_ && laterThanR12.count(value);
            if (!skip) pair(o, code, value);
        }
    }
    if (r12_) {
        pair(o, 9, "$HANDLING");
        integer(o, 70, 1);
    }
    {
        pair(o, 9, "$HANDSEED");
        char b[16];
        std::snprintf(b, sizeof b, "%X", next_ + 1);
        pair(o, 5, b);
    }
    pair(o, 0, "ENDSEC");
    return o;
}

std::string Writer::tablesSection() {
    std::string o;
    pair(o, 0, "SECTION");
    pair(o, 2, "TABLES");
    auto tableHandle = [&] { return r12_ ? std::string() : handle(); };

    // VPORT
    std::string t = tableHandle();
    tableStart(o, "VPORT", t, 1);
    recordStart(o, "VPORT", t, "AcDbViewportTableRecord");
    const DrawingHeader& h = d_.header();
    double cx = (h.extMinX + h.extMaxX) / 2, cy = (h.extMinY + h.extMaxY) / 2;
    double vh = std::max<double>(h.extMaxY - h.extMinY, (h.extMaxX - h.extMinX) / 1.5) * 1.1;
    if (!(vh > 0) || !std::isfinite(vh)) vh = 100;
    pair(o, 2, r12_ ? "*ACTIVE" : "*Active");
    integer(o, 70, 0);
    const std::pair<int, double> vp[] = {
        {10, 0}, {20, 0}, {11, 1}, {21, 1}, {12, cx}, {22, cy}, {13, 0}, {23, 0}, {14, 1}, {24, 1},
        {15, 1}, {25, 1}, {16, 0}, {26, 0}, {36, 1}, {17, 0}, {27, 0}, {37, 0}, {40, vh}, {41, 1.5},
        {42, 50}, {43, 0}, {44, 0}, {50, 0}, {51, 0}};
    for (auto& [c, v] : vp) num(o, c, v);
    integer(o, 71, 0);
    integer(o, 72, 100);
    integer(o, 73, 1);
    integer(o, 74, 3);
    integer(o, 75, 0);
    integer(o, 76, 0);
    integer(o, 77, 0);
    integer(o, 78, 0);
    pair(o, 0, "ENDTAB");

    // LTYPE
    std::vector<const TableRecord*> ltypes;
    for (auto& r : carry_)
        if (r.type == "LTYPE") ltypes.push_back(&r);
    t = tableHandle();
    tableStart(o, "LTYPE", t, (r12_ ? 1 : 3) + ltypes.size());
    for (const char* n : {"ByBlock", "ByLayer", "Continuous"}) {
        if (r12_ && std::strcmp(n, "Continuous") != 0) continue;
        recordStart(o, "LTYPE", t, "AcDbLinetypeTableRecord");
        pair(o, 2, r12_ ? "CONTINUOUS" : n);
        integer(o, 70, 0);
        pair(o, 3, std::strcmp(n, "Continuous") == 0 ? "Solid line" : "");
        integer(o, 72, 65);
        integer(o, 73, 0);
        num(o, 40, 0);
    }
    for (const TableRecord* r : ltypes) {
        recordStart(o, "LTYPE", t, "AcDbLinetypeTableRecord");
        for (auto& [code, value] : r->pairs)
            if (!(r12_ && code >= 300 && code < 1000)) pair(o, code, value);
    }
    pair(o, 0, "ENDTAB");

    // LAYER
    std::map<std::string, const TableRecord*> layerCarry;
    for (auto& r : carry_)
        if (r.type == "LAYER")
            for (auto& [code, value] : r.pairs)
                if (code == 2) layerCarry[Upper(value)] = &r;
    for (const Layer& l : d_.layers()) layerName(l.number);
    t = tableHandle();
    tableStart(o, "LAYER", t, layerOrder_.size());
    for (const std::string& name : layerOrder_) {
        long colour = 7, flags = 0;
        std::string linetype = "Continuous";
        auto c = layerCarry.find(Upper(name));
        if (c != layerCarry.end()) {
            for (auto& [code, value] : c->second->pairs) {
                if (code == 62) colour = std::atol(value.c_str());
                if (code == 70) flags = std::atol(value.c_str());
                if (code == 6) linetype = value;
            }
        }
        bool hidden = false;
        for (const Layer& l : d_.layers())
            if (l.name && Upper(*l.name) == Upper(name)) hidden = l.hidden;
        if (colour == 0) colour = 7;
        if (!hidden) {
            colour = std::labs(colour);
            flags &= ~1L;
        } else if (colour > 0 && !(flags & 1)) {
            colour = -colour;
        }
        recordStart(o, "LAYER", t, "AcDbLayerTableRecord");
        text(o, 2, name);
        integer(o, 70, flags & ~(16L | 32L | 64L));
        integer(o, 62, colour);
        pair(o, 6, r12_ && Upper(linetype) == "CONTINUOUS" ? "CONTINUOUS" : linetype);
        if (!r12_) pair(o, 390, placeholder_);
    }
    pair(o, 0, "ENDTAB");

    // STYLE
    t = tableHandle();
    tableStart(o, "STYLE", t, styles_.size());
    for (const StyleOut& s : styles_) {
        recordStart(o, "STYLE", t, "AcDbTextStyleTableRecord");
        text(o, 2, s.name);
        bool inXdata = false;
        for (auto& [code, value] : s.pairs) {
            if (code == 1001) inXdata = true;
            if (r12_ && inXdata) continue;
            pair(o, code, value);
        }
    }
    pair(o, 0, "ENDTAB");

    // VIEW, UCS: none.
    for (const char* n : {"VIEW", "UCS"}) {
        t = tableHandle();
        tableStart(o, n, t, 0);
        pair(o, 0, "ENDTAB");
    }

    // APPID
    t = tableHandle();
    tableStart(o, "APPID", t, appidOrder_.size());
    for (const std::string& a : appidOrder_) {
        recordStart(o, "APPID", t, "AcDbRegAppTableRecord");
        text(o, 2, a);
        integer(o, 70, 0);
    }
    pair(o, 0, "ENDTAB");

    // DIMSTYLE: those read, and the standard one when they have none.
    std::vector<const TableRecord*> dimstyles;
    bool standard = false;
    for (auto& r : carry_)
        if (r.type == "DIMSTYLE") {
            dimstyles.push_back(&r);
            for (auto& [code, value] : r.pairs)
                if (code == 2 && Upper(value) == "STANDARD") standard = true;
        }
    t = tableHandle();
    tableStart(o, "DIMSTYLE", t, dimstyles.size() + (standard ? 0 : 1));
    if (!r12_) pair(o, 100, "AcDbDimStyleTable");
    if (!standard) {
        recordStart(o, "DIMSTYLE", t, "AcDbDimStyleTableRecord");
        pair(o, 2, r12_ ? "STANDARD" : "Standard");
        integer(o, 70, 0);
    }
    for (const TableRecord* r : dimstyles) {
        recordStart(o, "DIMSTYLE", t, "AcDbDimStyleTableRecord");
        for (auto& [code, value] : r->pairs) {
            // R12 knows the dimension variables of groups below 270.
            if (r12_ && code >= 270 && code < 1000) continue;
            pair(o, code, value);
        }
    }
    pair(o, 0, "ENDTAB");

    // BLOCK_RECORD
    if (!r12_) {
        t = handle();
        tableStart(o, "BLOCK_RECORD", t, 2 + blockList_.size());
        auto record = [&](const std::string& h, const std::string& name, const std::string& layout) {
            pair(o, 0, "BLOCK_RECORD");
            pair(o, 5, h);
            pair(o, 330, t);
            pair(o, 100, "AcDbSymbolTableRecord");
            pair(o, 100, "AcDbBlockTableRecord");
            text(o, 2, name);
            if (!layout.empty()) pair(o, 340, layout);
        };
        record(msRecord_, "*Model_Space", msLayout_);
        record(psRecord_, "*Paper_Space", psLayout_);
        for (const BlockOut& b : blockList_) record(b.record, b.name, "");
        pair(o, 0, "ENDTAB");
    }
    pair(o, 0, "ENDSEC");
    return o;
}

std::string Writer::objectsSection() {
    std::string o;
    pair(o, 0, "SECTION");
    pair(o, 2, "OBJECTS");
    auto dict = [&](const char* type, const std::string& h, const std::string& owner,
                    std::initializer_list<std::pair<const char*, std::string>> entries) {
        pair(o, 0, type);
        pair(o, 5, h);
        pair(o, 330, owner);
        pair(o, 100, "AcDbDictionary");
        integer(o, 281, 1);
        for (auto& [k, v] : entries) {
            pair(o, 3, k);
            pair(o, 350, v);
        }
    };
    dict("DICTIONARY", root_, "0",
         {{"ACAD_GROUP", groupDict_}, {"ACAD_LAYOUT", layoutDict_},
          {"ACAD_MLINESTYLE", mlineDict_}, {"ACAD_PLOTSTYLENAME", plotDict_}});
    dict("DICTIONARY", groupDict_, root_, {});
    dict("DICTIONARY", layoutDict_, root_, {{"Model", msLayout_}, {"Layout1", psLayout_}});
    dict("DICTIONARY", mlineDict_, root_, {{"Standard", mlineStyle_}});
    dict("ACDBDICTIONARYWDFLT", plotDict_, root_, {{"Normal", placeholder_}});
    pair(o, 100, "AcDbDictionaryWithDefault");
    pair(o, 340, placeholder_);
    pair(o, 0, "ACDBPLACEHOLDER");
    pair(o, 5, placeholder_);
    pair(o, 330, plotDict_);
    pair(o, 0, "MLINESTYLE");
    pair(o, 5, mlineStyle_);
    pair(o, 102, "{ACAD_REACTORS");
    pair(o, 330, mlineDict_);
    pair(o, 102, "}");
    pair(o, 330, mlineDict_);
    pair(o, 100, "AcDbMlineStyle");
    pair(o, 2, "Standard");
    integer(o, 70, 0);
    pair(o, 3, "");
    integer(o, 62, 256);
    num(o, 51, 90);
    num(o, 52, 90);
    integer(o, 71, 2);
    num(o, 49, 0.5);
    integer(o, 62, 256);
    pair(o, 6, "BYLAYER");
    num(o, 49, -0.5);
    integer(o, 62, 256);
    pair(o, 6, "BYLAYER");
    const DrawingHeader& h = d_.header();
    auto layout = [&](const std::string& hd, const char* name, int order, const std::string& rec) {
        pair(o, 0, "LAYOUT");
        pair(o, 5, hd);
        pair(o, 102, "{ACAD_REACTORS");
        pair(o, 330, layoutDict_);
        pair(o, 102, "}");
        pair(o, 330, layoutDict_);
        pair(o, 100, "AcDbPlotSettings");
        pair(o, 1, "");
        pair(o, 2, "none_device");
        pair(o, 4, "");
        pair(o, 6, "");
        for (int c : {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 140, 141}) num(o, c, 0);
        num(o, 142, 1);
        num(o, 143, 1);
        integer(o, 70, order == 0 ? 1024 : 0);
        integer(o, 72, 1);
        integer(o, 73, 0);
        integer(o, 74, 5);
        pair(o, 7, "");
        integer(o, 75, 16);
        num(o, 147, 1);
        num(o, 148, 0);
        num(o, 149, 0);
        pair(o, 100, "AcDbLayout");
        pair(o, 1, name);
        integer(o, 70, 1);
        integer(o, 71, order);
        num(o, 10, 0);
        num(o, 20, 0);
        num(o, 11, 420);
        num(o, 21, 297);
        num(o, 12, 0);
        num(o, 22, 0);
        num(o, 32, 0);
        num(o, 14, h.extMinX);
        num(o, 24, h.extMinY);
        num(o, 34, 0);
        num(o, 15, h.extMaxX);
        num(o, 25, h.extMaxY);
        num(o, 35, 0);
        num(o, 146, 0);
        num(o, 13, 0);
        num(o, 23, 0);
        num(o, 33, 0);
        num(o, 16, 1);
        num(o, 26, 0);
        num(o, 36, 0);
        num(o, 17, 0);
        num(o, 27, 1);
        num(o, 37, 0);
        integer(o, 76, 0);
        pair(o, 330, rec);
    };
    layout(msLayout_, "Model", 0, msRecord_);
    layout(psLayout_, "Layout1", 1, psRecord_);
    pair(o, 0, "ENDSEC");
    return o;
}

std::string Writer::run() {
    carry_ = ParseTables(d_.block(DXF_TABLES_BLOCK), d_.blockSize(DXF_TABLES_BLOCK));
    appids_.insert("ACAD");
    appidOrder_.push_back("ACAD");
    for (auto& r : carry_) {
        if (r.type == "APPID")
            for (auto& [code, value] : r.pairs)
                if (code == 2 && !appids_.count(Upper(value))) {
                    appids_.insert(Upper(value));
                    appidOrder_.push_back(value);
                }
        if (r.type == "STYLE") {
            StyleOut s;
            int font = -1;
            bool bold = false, italic = false, inXdata = false;
            std::string file;
            uint32_t ttFlags = 0;
            for (auto& [code, value] : r.pairs) {
                if (code == STYLE_FONT_NUMBER) {
                    font = std::atoi(value.c_str());
                    continue;
                }
                if (code == 2) {
                    s.name = value;
                    continue;
                }
                if (code == 3) file = value;
                if (code == 1001) inXdata = value == "ACAD";
                if (inXdata && code == 1071) ttFlags = static_cast<uint32_t>(std::atol(value.c_str()));
                s.pairs.emplace_back(code, value);
            }
            if (s.name.empty() || styleNames_.count(Upper(s.name))) continue;
            StyleOfFontFile(file, bold, italic);
            if (ttFlags & TT_BOLD) bold = true;
            if (ttFlags & TT_ITALIC) italic = true;
            styleNames_.insert(Upper(s.name));
            if (font >= 0) {
                StyleKey key{font, bold, italic};
                if (!styleOf_.count(key)) styleOf_[key] = s.name;
            }
            styles_.push_back(std::move(s));
        }
    }
    if (!r12_) {
        msRecord_ = handle();
        psRecord_ = handle();
        msLayout_ = handle();
        psLayout_ = handle();
        root_ = handle();
        groupDict_ = handle();
        layoutDict_ = handle();
        mlineDict_ = handle();
        plotDict_ = handle();
        placeholder_ = handle();
        mlineStyle_ = handle();
    }
    layerName(0);
    for (const Layer& l : d_.layers()) layerName(l.number);
    textStyle_ = styleName(d_.header().font, 0);
    std::string layoutBlocks;
    if (!r12_) {
        for (int k = 0; k < 2; ++k) {
            const std::string& rec = k == 0 ? msRecord_ : psRecord_;
            const char* name = k == 0 ? "*Model_Space" : "*Paper_Space";
            pair(layoutBlocks, 0, "BLOCK");
            pair(layoutBlocks, 5, handle());
            pair(layoutBlocks, 330, rec);
            pair(layoutBlocks, 100, "AcDbEntity");
            if (k == 1) integer(layoutBlocks, 67, 1);
            pair(layoutBlocks, 8, "0");
            pair(layoutBlocks, 100, "AcDbBlockBegin");
            pair(layoutBlocks, 2, name);
            integer(layoutBlocks, 70, 0);
            num(layoutBlocks, 10, 0);
            num(layoutBlocks, 20, 0);
            num(layoutBlocks, 30, 0);
            pair(layoutBlocks, 3, name);
            pair(layoutBlocks, 1, "");
            pair(layoutBlocks, 0, "ENDBLK");
            pair(layoutBlocks, 5, handle());
            pair(layoutBlocks, 330, rec);
            pair(layoutBlocks, 100, "AcDbEntity");
            if (k == 1) integer(layoutBlocks, 67, 1);
            pair(layoutBlocks, 8, "0");
            pair(layoutBlocks, 100, "AcDbBlockEnd");
        }
    }
    // Symbol definitions first, so that the names they take are theirs.
    Drawing& d = const_cast<Drawing&>(d_);  // root() has no const form; nothing is changed
    std::string ents;
    ents.reserve(d.root().items.size() * 192);  // about what a TEXT takes; fewer copies while it grows
    for (const Entity* e : d.root().items)
        if (e->live() && e->type() == ENT_SYMBOL) symbol(e);
    for (const Entity* e : d.root().items) {
        if (!e->live() || e->type() == ENT_SYMBOL) continue;
        bool paper = e->type() == DXF_OTHER && RecSize(e->rec) > DXF_OTHER_PAIRS &&
                     (Get<uint16_t>(e->rec, 0x1c) & DXF_OTHER_PAPER);
        entity(ents, e, paper ? psRecord_ : msRecord_);
    }
    std::string tables = tablesSection();
    std::string objects = r12_ ? std::string() : objectsSection();
    std::string out;
    // Room for every part, so that the entities are copied once.
    out.reserve(tables.size() + layoutBlocks.size() + blocks_.size() + ents.size() + objects.size() + 65536);
    out += headerSection();
    if (!r12_) {
        pair(out, 0, "SECTION");
        pair(out, 2, "CLASSES");
        for (auto [n, c] : {std::pair{"ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault"},
                            std::pair{"ACDBPLACEHOLDER", "AcDbPlaceHolder"},
                            std::pair{"LAYOUT", "AcDbLayout"}}) {
            pair(out, 0, "CLASS");
            pair(out, 1, n);
            pair(out, 2, c);
            pair(out, 3, "ObjectDBX Classes");
            integer(out, 90, 0);
            integer(out, 280, 0);
            integer(out, 281, 0);
        }
        pair(out, 0, "ENDSEC");
    }
    out += tables;
    pair(out, 0, "SECTION");
    pair(out, 2, "BLOCKS");
    out += layoutBlocks;
    out += blocks_;
    pair(out, 0, "ENDSEC");
    pair(out, 0, "SECTION");
    pair(out, 2, "ENTITIES");
    out += ents;
    pair(out, 0, "ENDSEC");
    out += objects;
    pair(out, 0, "EOF");
    if (warnings_)
        for (auto& [kind, n] : notes_)
            warnings_->push_back(n.second +
                                 (n.first > 1 ? " (" + std::to_string(n.first) + " times)" : ""));
    return out;
}

}  // namespace

std::string DxfBytes(const Drawing& drawing, int version, std::vector<std::string>* warnings) {
    Writer w(drawing, version, warnings);
    return w.run();
}

bool WriteDxf(const Drawing& drawing, const std::string& path, int version, std::string& error) {
    if (version != DXF_R12 && version != DXF_R2000) {
        error = "DXF version " + std::to_string(version) + " is not written (12 or 2000)";
        return false;
    }
    return WriteFileReplacing(path, DxfBytes(drawing, version, nullptr), error);
}

}  // namespace wb
