// Pictures: the drawing is turned into shapes in drawing coordinates, once
// for their extents (so the default window is the extents of what is
// actually drawn), then again to paint each shape with cairo onto an SVG or
// an image surface as it is made.
#include "picture.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <vector>

#include "database/context.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "database/leader.h"
#include "database/text_geometry.h"

namespace wb {

namespace {

struct Pt {
    double x, y;
};

// An affine map: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Pt operator()(Pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // this ∘ m: m first, then this.
    Affine then(const Affine& m) const {
        return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
                b * m.e + d * m.f + f};
    }
};

struct Seg {
    enum Op : uint8_t { MOVE, LINE, CURVE, CLOSE } op;
    Pt p[3];
};

struct Shape {
    uint32_t rgb = 0;
    bool fill = false;  // closed chains filled; otherwise stroked
    // A text's glyphs fill by the nonzero rule, as fonts mean them; an MPOLY
    // even-odd, so that a boundary inside another is a hole.
    bool nonzero = false;
    double alpha = 1;   // a pattern hatch is filled with a tint of its colour
    bool selected = false;
    std::vector<Seg> segs;
};

// One connected piece of outline: from `start` through its segments (LINE
// and CURVE only); `closed` when it closes on itself by construction.
struct Piece {
    Pt start{};
    std::vector<Seg> segs;
    bool closed = false;
    Pt end() const {
        if (segs.empty()) return start;
        const Seg& s = segs.back();
        return s.op == Seg::CURVE ? s.p[2] : s.p[0];
    }
};

bool Near(Pt a, Pt b) {
    double tol = 1e-7 * std::max({1.0, std::fabs(a.x), std::fabs(a.y)});
    return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol;
}

template <class T>
T Read(const Entity& e, uint32_t offset) {
    T v{};
    if (offset + sizeof(T) <= e.size()) std::memcpy(&v, e.rec + offset, sizeof(T));
    return v;
}

bool Finite(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Pieces of the geometry kinds, mapped by m.
Piece LinePiece(const Affine& m, Pt a, Pt b) {
    Piece p;
    p.start = m(a);
    p.segs.push_back({Seg::LINE, {m(b)}});
    return p;
}

void QuadTo(Piece& piece, const Affine& m, Pt s, Pt c, Pt e) {
    // A quadratic Bézier as the cubic that traces it.
    Pt c1{s.x + 2.0 / 3 * (c.x - s.x), s.y + 2.0 / 3 * (c.y - s.y)};
    Pt c2{e.x + 2.0 / 3 * (c.x - e.x), e.y + 2.0 / 3 * (c.y - e.y)};
    piece.segs.push_back({Seg::CURVE, {m(c1), m(c2), m(e)}});
}

// A polyline, or a quadratic B-spline control polygon: the first and last
// points on the curve, the others control points with an on-curve point
// implied midway between two consecutive ones (the curve of a TrueType
// outline record, and of a clamped uniform quadratic B-spline).
Piece PolygonPiece(const Affine& m, const std::vector<Pt>& pts, bool spline) {
    Piece piece;
    if (pts.empty()) return piece;
    piece.start = m(pts[0]);
    if (!spline || pts.size() < 3) {
        for (size_t i = 1; i < pts.size(); ++i) piece.segs.push_back({Seg::LINE, {m(pts[i])}});
        return piece;
    }
    Pt s = pts[0];
    size_t n = pts.size() - 1;
    for (size_t i = 1; i < n; ++i) {
        Pt c = pts[i];
        Pt e = i + 1 == n ? pts[n] : Pt{(pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2};
        QuadTo(piece, m, s, c, e);
        s = e;
    }
    return piece;
}

// An arc from `start` over `extent` radians (counter-clockwise when
// positive), as cubic pieces of at most a quarter turn.
Piece ArcPiece(const Affine& m, Pt centre, double r, double start, double extent) {
    Piece piece;
    extent = std::clamp(extent, -2 * std::numbers::pi, 2 * std::numbers::pi);
    auto at = [&](double a) { return Pt{centre.x + r * std::cos(a), centre.y + r * std::sin(a)}; };
    piece.start = m(at(start));
    int n = std::max(1, static_cast<int>(std::ceil(std::fabs(extent) / (std::numbers::pi / 2) - 1e-9)));
    double step = extent / n;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    for (int i = 0; i < n; ++i) {
        double a0 = start + step * i, a1 = a0 + step;
        Pt p0 = at(a0), p1 = at(a1);
        Pt c1{p0.x - k * r * std::sin(a0), p0.y + k * r * std::cos(a0)};
        Pt c2{p1.x + k * r * std::sin(a1), p1.y - k * r * std::cos(a1)};
        piece.segs.push_back({Seg::CURVE, {m(c1), m(c2), m(p1)}});
    }
    return piece;
}

void AddPiece(Shape& shape, const Piece& piece, bool close) {
    if (piece.segs.empty()) return;
    shape.segs.push_back({Seg::MOVE, {piece.start}});
    shape.segs.insert(shape.segs.end(), piece.segs.begin(), piece.segs.end());
    if (close) shape.segs.push_back({Seg::CLOSE, {}});
}

// Joins pieces that continue one another into chains; closed chains go into
// `fill`, open ones into `stroke`.
void Chain(const std::vector<Piece>& pieces, Shape& fill, Shape& stroke) {
    Piece chain;
    bool have = false;
    auto flush = [&] {
        if (!have) return;
        if (Near(chain.end(), chain.start) && chain.segs.size() > 1) AddPiece(fill, chain, true);
        else AddPiece(stroke, chain, false);
        have = false;
    };
    for (const Piece& p : pieces) {
        if (p.segs.empty()) continue;
        if (p.closed) {
            flush();
            AddPiece(fill, p, true);
            continue;
        }
        if (have && Near(chain.end(), p.start)) {
            chain.segs.insert(chain.segs.end(), p.segs.begin(), p.segs.end());
            continue;
        }
        flush();
        chain = p;
        have = true;
    }
    flush();
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The name a symbol definition or an insert carries, NUL-terminated inside
// its record.
std::string NameAt(const Entity& e, uint32_t offset) {
    if (offset >= e.size()) return "";
    const char* s = reinterpret_cast<const char*>(e.rec + offset);
    return std::string(s, strnlen(s, e.size() - offset));
}

std::string SymbolName(const Entity& e) {
    if (e.size() > SYMBOL_LONG_NAME) return NameAt(e, SYMBOL_LONG_NAME);
    if (e.size() >= SYMBOL_SIZE) {
        const char* s = reinterpret_cast<const char*>(e.rec + 0x38);
        return std::string(s, strnlen(s, 32));
    }
    return "";
}

// An MPOLY read from a DXF HATCH keeps the hatch's groups; its solid-fill
// flag (70) tells a solid fill from a pattern, which is shown as a tint.
bool PatternHatch(const Entity& e) {
    if (e.size() <= MPOLY_HATCH + 1) return false;
    std::string pairs = NameAt(e, MPOLY_HATCH);
    size_t at = 0;
    while (at < pairs.size()) {
        size_t codeEnd = pairs.find('\n', at);
        if (codeEnd == std::string::npos) break;
        size_t valueEnd = pairs.find('\n', codeEnd + 1);
        if (valueEnd == std::string::npos) valueEnd = pairs.size();
        if (std::atoi(pairs.substr(at, codeEnd - at).c_str()) == 70)
            return std::atoi(pairs.substr(codeEnd + 1, valueEnd - codeEnd - 1).c_str()) == 0;
        at = valueEnd + 1;
    }
    return false;
}

// Depth of nested inserts followed; deeper ones (and a block that places
// itself) are not drawn.
constexpr int MAX_INSERT_DEPTH = 16;
// Copies of one insert's block (columns × rows) drawn at most.
constexpr uint32_t MAX_INSERT_COPIES = 4096;

// Characters of a text turned into shapes at a time: a long text is drawn
// part by part, never held whole.
constexpr size_t TEXT_PART_GLYPHS = 256;

// Walks the drawing and hands each shape to the sink as it is made: the
// picture is painted as the walk goes, in drawing order, so what a picture
// holds in memory does not grow with the drawing.
class Painter {
public:
    using Sink = std::function<void(const Shape&)>;
    Painter(const Drawing& d, Sink sink) : d_(d), sink_(std::move(sink)) {
        for (const Entity* e : d.root().items)
            if (e->live() && e->type() == ENT_SYMBOL) symbols_.emplace(Upper(SymbolName(*e)), e);
    }

    // Containers may nest deeper than the machine's stack goes: they are
    // followed with a stack of our own. (Inserts recurse, MAX_INSERT_DEPTH deep.)
    void drawList(const List& list, const Affine& m, bool selected, bool inBlock) {
        struct Level {
            const List* list;
            size_t next;
            bool selected;
        };
        std::vector<Level> levels{{&list, 0, selected}};
        while (!levels.empty()) {
            Level& level = levels.back();
            if (level.next == level.list->items.size()) {
                levels.pop_back();
                continue;
            }
            const Entity& e = *level.list->items[level.next++];
            if (!e.live()) continue;
            const bool chosen = level.selected || e.selected;
            if (const List* members = drawEntity(e, m, chosen, inBlock)) levels.push_back({members, 0, chosen});
        }
    }

private:
    bool hidden(const Entity& e) const {
        const Layer* l = d_.layer(e.hdr()->layer);
        return l && l->hidden;
    }

    uint32_t colourOf(const Entity& e) const {
        int c = e.hdr()->colour;
        if (c == 0) c = DxfLayerColour(d_, e.hdr()->layer);
        return AciColour(c);
    }

    void push(Shape&& s) {
        if (!s.segs.empty()) sink_(s);
    }

    void stroke(const Entity& e, bool selected, const Piece& p, bool close) {
        Shape s;
        s.rgb = colourOf(e);
        s.selected = selected;
        AddPiece(s, p, close);
        push(std::move(s));
    }

    // A leader's arrowhead, filled in the leader's colour.
    void arrowhead(const Entity& e, const Affine& m, bool selected) {
        Arrowhead a;
        if (!LeaderArrowhead(d_, e, &a)) return;
        Shape s;
        s.rgb = colourOf(e);
        s.fill = true;
        s.selected = selected;
        s.segs = {{Seg::MOVE, {m({a.tip.x, a.tip.y})}},
                  {Seg::LINE, {m({a.left.x, a.left.y})}},
                  {Seg::LINE, {m({a.right.x, a.right.y})}},
                  {Seg::CLOSE, {}}};
        push(std::move(s));
    }

    // The pieces of the members of an MPOLY, containers followed.
    void collect(const List& members, const Affine& m, std::vector<Piece>& out) {
        std::vector<std::pair<const List*, size_t>> levels{{&members, 0}};
        while (!levels.empty()) {
            auto& [list, next] = levels.back();
            if (next == list->items.size()) {
                levels.pop_back();
                continue;
            }
            const Entity& e = *list->items[next++];
            if (!e.live() || hidden(e)) continue;
            switch (e.type()) {
                case ENT_LINE:
                case ENT_ARC:
                case ENT_CIRCLE:
                case ENT_PATH: {
                    bool closed = false;
                    Piece p;
                    if (geometry(e, m, p, closed)) {
                        p.closed = closed;
                        out.push_back(std::move(p));
                    }
                    break;
                }
                default:
                    if (e.sub && e.type() != ENT_SYMBOL && e.type() != ENT_INSERT) levels.push_back({e.sub.get(), 0});
            }
        }
    }

    // Lines, arcs, circles and paths as one piece; `closed` for a circle.
    bool geometry(const Entity& e, const Affine& m, Piece& p, bool& closed) {
        closed = false;
        switch (e.type()) {
            case ENT_LINE: {
                if (e.size() < sizeof(LineRec)) return false;
                LineRec r;
                std::memcpy(&r, e.rec, sizeof r);
                if (!Finite({r.x1, r.y1, r.x2, r.y2})) return false;
                p = LinePiece(m, {r.x1, r.y1}, {r.x2, r.y2});
                return true;
            }
            case ENT_CIRCLE: {
                if (e.size() < sizeof(CircleRec)) return false;
                CircleRec r;
                std::memcpy(&r, e.rec, sizeof r);
                if (!Finite({r.cx, r.cy, r.r})) return false;
                p = ArcPiece(m, {r.cx, r.cy}, r.r, 0, 2 * std::numbers::pi);
                closed = true;
                return true;
            }
            case ENT_ARC: {
                if (e.size() < sizeof(ArcRec)) return false;
                ArcRec r;
                std::memcpy(&r, e.rec, sizeof r);
                if (!Finite({r.cx, r.cy, r.r, r.start, r.extent})) return false;
                p = ArcPiece(m, {r.cx, r.cy}, r.r, r.start, r.extent);
                return true;
            }
            case ENT_PATH: {
                if (e.size() < PATH_FIXED) return false;
                uint32_t n = std::min<uint32_t>(Read<uint16_t>(e, 0x26), (e.size() - PATH_FIXED) / 8);
                std::vector<Pt> pts;
                for (uint32_t i = 0; i < n; ++i) {
                    float x = Read<float>(e, PATH_FIXED + 8 * i), y = Read<float>(e, PATH_FIXED + 8 * i + 4);
                    if (!Finite({x, y})) return false;
                    pts.push_back({x, y});
                }
                if (pts.size() < 2) return false;
                p = PolygonPiece(m, pts, Read<uint8_t>(e, 0x1c) != 0);
                return true;
            }
            default:
                return false;
        }
    }

    // A text record's outlines: TrueType contours filled (nonzero), strokes stroked.
    void text(const uint8_t* rec, const Entity& e, const Affine& m, bool selected) {
        TextOutlinesInParts(rec, TEXT_PART_GLYPHS, [&](std::vector<TextPath>& paths) {
            std::vector<Piece> contours;
            Shape fill, strokes;
            fill.rgb = strokes.rgb = colourOf(e);
            fill.fill = true;
            fill.nonzero = true;
            fill.selected = strokes.selected = selected;
            for (const TextPath& path : paths) {
                std::vector<Pt> pts;
                for (const TextPoint& q : path.points) pts.push_back({q.x, q.y});
                if (pts.size() < 2 || !std::all_of(pts.begin(), pts.end(), [](Pt q) { return Finite({q.x, q.y}); }))
                    continue;
                Piece piece = PolygonPiece(m, pts, path.spline);
                if (path.contour >= 0) contours.push_back(std::move(piece));
                else AddPiece(strokes, piece, false);
            }
            Chain(contours, fill, strokes);
            push(std::move(fill));
            push(std::move(strokes));
        });
    }

    // An attribute as the text it shows: its text body and its value.
    void attribute(const Entity& e, const Affine& m, bool selected) {
        if (e.size() < sizeof(AttribRec)) return;
        AttribRec a;
        std::memcpy(&a, e.rec, sizeof a);
        if (a.flags & ATTR_INVISIBLE) return;
        std::string value;
        if (a.valueOffset >= sizeof(AttribRec) && a.valueOffset < e.size()) value = NameAt(e, a.valueOffset);
        std::vector<uint8_t> rec(TEXT_HEADER_SIZE + value.size() + 1, 0);
        std::memcpy(rec.data(), e.rec, sizeof(EntRec));
        uint32_t size = TextRecSize(value.size());
        std::memcpy(rec.data(), &size, 4);
        rec[4] = ENT_TEXT;
        std::memcpy(rec.data() + 0x1c, &a.body, sizeof a.body);
        std::memcpy(rec.data() + TEXT_HEADER_SIZE, value.c_str(), value.size() + 1);
        text(rec.data(), e, m, selected);
    }

    void insert(const Entity& e, const Affine& m, bool selected) {
        // The attributes the insert owns stand where they are (absolute).
        if (e.sub)
            for (const Entity* a : e.sub->items)
                if (a->live() && !hidden(*a) && a->type() == ENT_ATTRIB) attribute(*a, m, selected || a->selected);
        if (e.size() <= offsetof(InsertRec, name)) return;
        auto it = symbols_.find(Upper(NameAt(e, offsetof(InsertRec, name))));
        if (it == symbols_.end() || !it->second->sub) return;
        const Entity* block = it->second;
        if (depth_ >= MAX_INSERT_DEPTH || std::find(stack_.begin(), stack_.end(), block) != stack_.end()) return;
        InsertRec r;
        std::memcpy(&r, e.rec, offsetof(InsertRec, name));
        if (!Finite({r.x, r.y, r.scaleX, r.scaleY, r.rotation, r.columnSpacing, r.rowSpacing})) return;
        float base[2] = {0, 0};
        if (block->size() > SYMBOL_LONG_NAME) std::memcpy(base, block->rec + SYMBOL_BASE, 8);
        double c = std::cos(r.rotation), s = std::sin(r.rotation);
        uint32_t columns = std::max<uint16_t>(r.columns, 1), rows = std::max<uint16_t>(r.rows, 1);
        ++depth_;
        stack_.push_back(block);
        uint32_t copies = 0;
        for (uint32_t row = 0; row < rows; ++row)
            for (uint32_t col = 0; col < columns && copies < MAX_INSERT_COPIES; ++col, ++copies) {
                double ox = col * r.columnSpacing, oy = row * r.rowSpacing;
                // Block point p: (p - base) scaled, turned, then moved to the
                // insertion point plus this copy's offset (turned with it).
                Affine place{c * r.scaleX, s * r.scaleX, -s * r.scaleY, c * r.scaleY, 0, 0};
                place.e = r.x + c * ox - s * oy - (place.a * base[0] + place.c * base[1]);
                place.f = r.y + s * ox + c * oy - (place.b * base[0] + place.d * base[1]);
                drawList(*block->sub, m.then(place), selected, true);
            }
        stack_.pop_back();
        --depth_;
    }

    // Draws one entity; a container drawn as its members gives them back.
    const List* drawEntity(const Entity& e, const Affine& m, bool selected, bool inBlock) {
        if (hidden(e)) return nullptr;
        switch (e.type()) {
            case ENT_TEXT:
                text(e.rec, e, m, selected);
                return nullptr;
            case ENT_ATTRIB:
                // In a block these are the definitions; the inserts show the values.
                if (!inBlock) attribute(e, m, selected);
                return nullptr;
            case ENT_LINE:
            case ENT_ARC:
            case ENT_CIRCLE:
            case ENT_PATH: {
                Piece p;
                bool closed;
                if (!geometry(e, m, p, closed)) return nullptr;
                bool closes = closed || (e.type() == ENT_PATH && Near(p.end(), p.start) && p.segs.size() > 1);
                stroke(e, selected, p, closes);
                arrowhead(e, m, selected);
                return nullptr;
            }
            case ENT_MPOLY: {
                if (!e.sub) return nullptr;
                std::vector<Piece> pieces;
                collect(*e.sub, m, pieces);
                Shape fill, open;
                fill.rgb = open.rgb = colourOf(e);
                fill.fill = true;
                if (PatternHatch(e)) fill.alpha = 0.25;
                fill.selected = open.selected = selected;
                Chain(pieces, fill, open);
                push(std::move(fill));
                push(std::move(open));
                return nullptr;
            }
            case ENT_INSERT:
                insert(e, m, selected);
                return nullptr;
            case ENT_SYMBOL:
                return nullptr;  // drawn where an insert places it
            default:
                return e.sub.get();
        }
    }

    const Drawing& d_;
    Sink sink_;
    std::map<std::string, const Entity*> symbols_;
    std::vector<const Entity*> stack_;
    int depth_ = 0;
};

// Text outlines read the font table of the current drawing: for the time of
// a picture, the drawing pictured is the current one.
class PicturedDrawing {
public:
    explicit PicturedDrawing(const Drawing& d) {
        Context& c = ctx();
        if (c.drawing.get() == &d) return;
        saved_ = std::move(c.drawing);
        c.drawing.reset(const_cast<Drawing*>(&d));
        swapped_ = true;
    }
    ~PicturedDrawing() {
        if (!swapped_) return;
        Context& c = ctx();
        (void)c.drawing.release();
        c.drawing = std::move(saved_);
    }
    PicturedDrawing(const PicturedDrawing&) = delete;
    PicturedDrawing& operator=(const PicturedDrawing&) = delete;

private:
    std::unique_ptr<Drawing> saved_;
    bool swapped_ = false;
};

// Hands every shape of the drawing to the sink, in drawing order.
void WalkShapes(const Drawing& d, const Painter::Sink& sink) {
    PicturedDrawing current(d);
    Painter painter(d, sink);
    painter.drawList(d.root(), Affine{}, false, false);
}

// Whether a live entity, or a member of one, is selected.
bool AnySelected(const Drawing& d) {
    std::vector<const List*> lists{&d.root()};
    while (!lists.empty()) {
        const List* list = lists.back();
        lists.pop_back();
        for (const Entity* e : list->items) {
            if (!e->live()) continue;
            if (e->selected) return true;
            if (e->sub) lists.push_back(e->sub.get());
        }
    }
    return false;
}

// The box of what is drawn.
struct Extents {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void add(const Shape& s) {
        for (const Seg& g : s.segs) {
            int n = g.op == Seg::CURVE ? 3 : g.op == Seg::CLOSE ? 0 : 1;
            for (int i = 0; i < n; ++i) {
                if (!Finite({g.p[i].x, g.p[i].y})) continue;
                if (!any) x0 = x1 = g.p[i].x, y0 = y1 = g.p[i].y;
                x0 = std::min(x0, g.p[i].x), x1 = std::max(x1, g.p[i].x);
                y0 = std::min(y0, g.p[i].y), y1 = std::max(y1, g.p[i].y);
                any = true;
            }
        }
    }
};

bool Frame(const Drawing& d, const PictureOptions& o, PictureFrame& f, std::string& error) {
    if (o.width < 1 || o.width > PICTURE_MAX_SIDE) {
        error = "the width must be 1 to " + std::to_string(PICTURE_MAX_SIDE) + " pixels, got " +
                std::to_string(o.width);
        return false;
    }
    double x0, y0, x1, y1;
    if (o.hasWindow) {
        if (!Finite({o.window[0], o.window[1], o.window[2], o.window[3]})) {
            error = "the window needs four finite numbers";
            return false;
        }
        x0 = std::min(o.window[0], o.window[2]);
        x1 = std::max(o.window[0], o.window[2]);
        y0 = std::min(o.window[1], o.window[3]);
        y1 = std::max(o.window[1], o.window[3]);
        if (!(x1 > x0) || !(y1 > y0)) {
            error = "the window is empty: it needs x1 != x2 and y1 != y2";
            return false;
        }
    } else {
        Extents drawn;
        WalkShapes(d, [&](const Shape& s) { drawn.add(s); });
        x0 = drawn.x0, y0 = drawn.y0, x1 = drawn.x1, y1 = drawn.y1;
        if (!drawn.any) x0 = 0, y0 = 0, x1 = 100, y1 = 75;  // an empty drawing: an empty sheet
        double w = x1 - x0, h = y1 - y0;
        double margin = 0.04 * std::max({w, h, 1e-6});
        if (w < 1e-6 * std::max(1.0, h)) w = std::max(h, 1.0);  // a vertical line alone
        if (h < 1e-6 * std::max(1.0, w)) h = std::max(w * 0.25, 1.0);
        double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        x0 = cx - w / 2 - margin, x1 = cx + w / 2 + margin;
        y0 = cy - h / 2 - margin, y1 = cy + h / 2 + margin;
    }
    f.x0 = x0, f.y0 = y0, f.x1 = x1, f.y1 = y1;
    f.width = o.width;
    f.scale = o.width / (x1 - x0);
    double height = std::ceil((y1 - y0) * f.scale - 1e-9);
    if (!(height <= PICTURE_MAX_SIDE)) {
        error = "the picture would be " + std::to_string(static_cast<long long>(std::min(height, 1e15))) +
                " pixels high (at most " + std::to_string(PICTURE_MAX_SIDE) + "): give a smaller width or a wider window";
        return false;
    }
    f.height = std::max(1, static_cast<int>(height));
    return true;
}

void SetRgb(cairo_t* cr, uint32_t rgb, double alpha = 1) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void Paint(cairo_t* cr, const Drawing& d, const PictureFrame& f) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    auto dev = [&](Pt p) { return Pt{(p.x - f.x0) * f.scale, (f.y1 - p.y) * f.scale}; };
    // A stroke drops what moves the pen less than cairo's own tolerance
    // (0.1 pixel): a long text drawn far smaller than a pixel would otherwise
    // cost its every stroke, each as wide as the pen.
    constexpr double STEP = 0.1;
    auto build = [&](const Shape& s) {
        cairo_new_path(cr);
        const bool stroke = !s.fill;
        bool moved = false, segment = false;  // a subpath begun; a segment in it
        Pt pen{}, start{};
        auto near = [&](Pt p) { return moved && std::fabs(p.x - pen.x) < STEP && std::fabs(p.y - pen.y) < STEP; };
        // A stroke whose segments all fell away still shows as the pen's dot.
        auto dot = [&] {
            if (stroke && moved && !segment) cairo_line_to(cr, pen.x, pen.y);
        };
        for (const Seg& g : s.segs) {
            switch (g.op) {
                case Seg::MOVE: {
                    Pt p = dev(g.p[0]);
                    if (stroke && near(p)) break;
                    dot();
                    cairo_move_to(cr, p.x, p.y);
                    pen = start = p;
                    moved = true;
                    segment = false;
                    break;
                }
                case Seg::LINE: {
                    Pt p = dev(g.p[0]);
                    if (stroke && near(p)) break;
                    cairo_line_to(cr, p.x, p.y);
                    pen = p;
                    segment = true;
                    break;
                }
                case Seg::CURVE: {
                    Pt a = dev(g.p[0]), b = dev(g.p[1]), c = dev(g.p[2]);
                    if (stroke && near(a) && near(b) && near(c)) break;
                    cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
                    pen = c;
                    segment = true;
                    break;
                }
                case Seg::CLOSE:
                    cairo_close_path(cr);
                    pen = start;
                    segment = true;
                    break;
            }
        }
        dot();
    };
    double line = std::max(1.0, f.width / 1000.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The highlight of the selection goes under everything: a walk of its own
    // when anything is selected.
    if (AnySelected(d))
        WalkShapes(d, [&](const Shape& s) {
            if (!s.selected) return;
            build(s);
            SetRgb(cr, 0x3399FF, 0.45);
            cairo_set_line_width(cr, line * 6);
            cairo_set_fill_rule(cr, s.nonzero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            if (s.fill) cairo_fill_preserve(cr);
            cairo_stroke(cr);
        });
    WalkShapes(d, [&](const Shape& s) {
        build(s);
        SetRgb(cr, s.rgb, s.alpha);
        if (s.fill) {
            cairo_set_fill_rule(cr, s.nonzero ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, line);
            cairo_stroke(cr);
        }
    });
}

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

bool CairoFailed(cairo_status_t status, std::string& error) {
    if (status == CAIRO_STATUS_SUCCESS) return false;
    error = std::string("drawing the picture failed: ") + cairo_status_to_string(status);
    return true;
}

bool SaveSvg(const Drawing& d, std::string& bytes, std::string& error) {
    return RenderPicture(d, PictureKind::SVG, PictureOptions{}, bytes, error);
}

bool SavePng(const Drawing& d, std::string& bytes, std::string& error) {
    return RenderPicture(d, PictureKind::PNG, PictureOptions{}, bytes, error);
}

const bool registered = [] {
    RegisterPictureFormats();
    return true;
}();

}  // namespace

uint32_t AciColour(int aci) {
    static const uint32_t kFirst[10] = {0x000000, 0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF,
                                        0x0000FF, 0xFF00FF, 0x000000, 0x808080, 0xC0C0C0};
    static const uint32_t kGreys[6] = {0x333333, 0x505050, 0x696969, 0x828282, 0xBEBEBE, 0xFFFFFF};
    if (aci < 0 || aci > 255) return 0;
    if (aci < 10) return kFirst[aci];
    if (aci >= 250) return kGreys[aci - 250];
    // 24 hues 15° apart; in each ten, five shades (value 1, .65, .5, .3,
    // .15), each in full and then half saturation.
    static const double kValue[5] = {1.0, 0.65, 0.5, 0.3, 0.15};
    double hue = (aci / 10 - 1) * 15.0;
    double v = kValue[(aci % 10) / 2];
    double sat = (aci % 2) ? 0.5 : 1.0;
    double h = hue / 60.0;
    int sector = static_cast<int>(h) % 6;
    double frac = h - std::floor(h);
    double p = v * (1 - sat), q = v * (1 - sat * frac), t = v * (1 - sat * (1 - frac));
    double r, g, b;
    switch (sector) {
        case 0: r = v, g = t, b = p; break;
        case 1: r = q, g = v, b = p; break;
        case 2: r = p, g = v, b = t; break;
        case 3: r = p, g = q, b = v; break;
        case 4: r = t, g = p, b = v; break;
        default: r = v, g = p, b = q; break;
    }
    auto byte = [](double c) { return static_cast<uint32_t>(std::clamp(c * 255.0, 0.0, 255.0)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

bool PictureFrameFor(const Drawing& drawing, const PictureOptions& options, PictureFrame& frame, std::string& error) {
    return Frame(drawing, options, frame, error);
}

bool RenderPicture(const Drawing& drawing, PictureKind kind, const PictureOptions& options, std::string& bytes,
                   std::string& error) {
    PictureFrame f;
    if (!Frame(drawing, options, f, error)) return false;
    std::string out;
    cairo_surface_t* surface =
        kind == PictureKind::SVG ? cairo_svg_surface_create_for_stream(AppendBytes, &out, f.width, f.height)
                                 : cairo_image_surface_create(CAIRO_FORMAT_RGB24, f.width, f.height);
    if (CairoFailed(cairo_surface_status(surface), error)) {
        cairo_surface_destroy(surface);
        return false;
    }
    if (kind == PictureKind::SVG) cairo_svg_surface_set_document_unit(surface, CAIRO_SVG_UNIT_PX);
    cairo_t* cr = cairo_create(surface);
    Paint(cr, drawing, f);
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS && kind == PictureKind::PNG)
        status = cairo_surface_write_to_png_stream(surface, AppendBytes, &out);
    cairo_surface_finish(surface);  // the SVG is written out here
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (CairoFailed(status, error)) return false;
    bytes = std::move(out);
    return true;
}

bool PictureKindForPath(const std::string& path, PictureKind& kind) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = Upper(path.substr(dot));
    if (ext == ".SVG") kind = PictureKind::SVG;
    else if (ext == ".PNG") kind = PictureKind::PNG;
    else return false;
    return true;
}

bool SavePicture(const Drawing& drawing, const std::string& path, const PictureOptions& options, std::string& error) {
    PictureKind kind;
    if (!PictureKindForPath(path, kind)) {
        error = "'" + path + "': a picture is written as .svg or .png";
        return false;
    }
    std::string bytes, why;
    if (!RenderPicture(drawing, kind, options, bytes, why)) {
        error = "'" + path + "': " + why;
        return false;
    }
    return WriteFileReplacing(path, bytes, error);
}

void RegisterPictureFormats() {
    RegisterDrawingFormat(".svg", nullptr, SaveSvg);
    RegisterDrawingFormat(".png", nullptr, SavePng);
}

}  // namespace wb
