#include "page_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "base/codepage.h"
#include "database/text_geometry.h"
#include "files/dxf_format.h"
#include "host/engine.h"
#include "host/formst.h"
#include "host/modal_state.h"
#include "host/transcript.h"
#include "pictures/shapes.h"

namespace wb {

namespace {

// Removed ids are remembered this long (by count) for pages that ask for
// the changes since an older revision; beyond it they get the whole scene.
constexpr size_t REMOVED_KEPT = 1u << 20;
// The history keeps this many lines for pages that join later.
constexpr size_t HISTORY_KEPT = 2000;
// A text with more glyphs than this is drawn as its box: its glyph list
// would outweigh the rest of the scene.
constexpr size_t TEXT_GLYPHS = 200000;
// What a drag step's preview shows at most, in segments.
constexpr size_t PREVIEW_SEGMENTS = 400000;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr uint32_t NO_GLYPH = 0xFFFFFFFF;

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t Bytes(std::string_view s) { return std::hash<std::string_view>{}(s); }

// What one entity is drawn from: its record, its selection and its
// members', followed with a stack of our own (containers may nest deep).
uint64_t Fingerprint(const Entity& top) {
    uint64_t h = Mix(Bytes({reinterpret_cast<const char*>(top.rec), top.size()}), top.selected ? 1 : 0);
    if (!top.sub) return h;
    std::vector<const Entity*> todo{&top};
    while (!todo.empty()) {
        const Entity* e = todo.back();
        todo.pop_back();
        h = Mix(h, Bytes({reinterpret_cast<const char*>(e->rec), e->size()}));
        h = Mix(h, (e->selected ? 1 : 0) | (e->live() ? 2 : 0));
        if (e->sub)
            for (const Entity* m : e->sub->items) {
                h = Mix(h, m->live() ? m->id : 0);
                if (m->live()) todo.push_back(m);
            }
    }
    return h;
}

// What every entity's drawing depends on beyond itself: the font table, the
// layers and their DXF colours, and the symbol definitions inserts place.
uint64_t GlobalFingerprint(const Drawing& d) {
    uint64_t h = 0;
    for (int block : {FONT_TABLE_BLOCK, DXF_TABLES_BLOCK})
        if (const void* data = d.block(block))
            h = Mix(h, Bytes({static_cast<const char*>(data), d.blockSize(block)}));
    for (const Layer& l : d.layers()) {
        h = Mix(h, static_cast<uint64_t>(static_cast<uint16_t>(l.number)) | (l.hidden ? 0x10000 : 0));
        if (l.name) h = Mix(h, Bytes(*l.name));
    }
    for (const Entity* e : d.root().items)
        if (e->live() && e->type() == ENT_SYMBOL) h = Mix(h, Fingerprint(*e));
    return h;
}

// Little-endian words on 4-byte boundaries.
struct Out {
    std::string s;
    void u32(uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
    void i32(int32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
    void f32(double v) {
        float f = static_cast<float>(v);
        s.append(reinterpret_cast<const char*>(&f), 4);
    }
    void bytes(const std::string& b) {
        u32(static_cast<uint32_t>(b.size()));
        s += b;
        pad();
    }
    void pad() { s.append((4 - s.size() % 4) % 4, '\0'); }
    // A place to write a count later.
    size_t hole() {
        u32(0);
        return s.size() - 4;
    }
    void fill(size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
};

struct Box {
    float v[4] = {NaN, NaN, NaN, NaN};
    void add(double x, double y) {
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        float fx = static_cast<float>(x), fy = static_cast<float>(y);
        if (std::isnan(v[0])) {
            v[0] = v[2] = fx;
            v[1] = v[3] = fy;
            return;
        }
        v[0] = std::min(v[0], fx), v[1] = std::min(v[1], fy);
        v[2] = std::max(v[2], fx), v[3] = std::max(v[3], fy);
    }
    void add(const Box& b) {
        if (std::isnan(b.v[0])) return;
        add(b.v[0], b.v[1]);
        add(b.v[2], b.v[3]);
    }
};

void PutShape(Out& o, const Shape& s, Box& box) {
    o.u32(1);
    o.u32((s.fill ? 1 : 0) | (s.selected ? 2 : 0) | (s.nonzero ? 4 : 0));
    o.u32(s.rgb);
    o.f32(s.alpha);
    o.u32(static_cast<uint32_t>(s.segs.size()));
    for (const ShapeSeg& g : s.segs) o.s += static_cast<char>(g.op);
    o.pad();
    for (const ShapeSeg& g : s.segs) {
        int n = g.op == ShapeSeg::CURVE ? 3 : g.op == ShapeSeg::CLOSE ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            o.f32(g.p[i].x);
            o.f32(g.p[i].y);
            box.add(g.p[i].x, g.p[i].y);
        }
    }
}

std::string TextOf(const Entity& e) {
    if (e.type() == ENT_TEXT && e.size() > TEXT_HEADER_SIZE) {
        const char* s = reinterpret_cast<const char*>(e.rec + TEXT_HEADER_SIZE);
        return Cp1252ToUtf8(std::string(s, strnlen(s, e.size() - TEXT_HEADER_SIZE)));
    }
    if (e.type() == ENT_ATTRIB && e.size() >= sizeof(AttribRec)) {
        AttribRec a;
        std::memcpy(&a, e.rec, sizeof a);
        if (a.valueOffset >= sizeof(AttribRec) && a.valueOffset < e.size()) {
            const char* s = reinterpret_cast<const char*>(e.rec + a.valueOffset);
            return Cp1252ToUtf8(std::string(s, strnlen(s, e.size() - a.valueOffset)));
        }
    }
    return "";
}

}  // namespace

// Writes one entity's items; texts become glyph references, and glyphs met
// for the first time are added to the scene's table.
class Scene::Encoder : public ShapeSink {
public:
    // New glyphs go to `pending`, numbered after the scene's.
    Encoder(Scene& scene, uint32_t revision, std::vector<Glyph>& pending)
        : newGlyphs(pending), scene_(scene), revision_(revision) {}

    Out out;
    Box box;
    uint32_t items = 0;
    std::vector<Glyph>& newGlyphs;

    void shape(const Shape& s) override {
        PutShape(out, s, box);
        ++items;
    }

    bool text(const uint8_t* rec, const ShapeAffine& m, uint32_t rgb, bool selected) override {
        std::string font;
        if (!TextGlyphs(rec, font, glyphs_)) return false;
        if (glyphs_.size() > TEXT_GLYPHS) {
            // Its box, filled lightly, stands for it.
            TextPoint c[4];
            if (!TextBox(rec, c)) return true;
            Shape s;
            s.rgb = rgb, s.fill = true, s.alpha = 0.3, s.selected = selected;
            for (int i = 0; i < 4; ++i) {
                ShapePoint p = m({c[i].x, c[i].y});
                s.segs.push_back({i ? ShapeSeg::LINE : ShapeSeg::MOVE, {p}});
            }
            s.segs.push_back({ShapeSeg::CLOSE, {}});
            shape(s);
            return true;
        }
        size_t start = 0;
        while (start < glyphs_.size()) {
            // One run per linear map and base line: its glyphs stand along
            // the base line at their pens (a line of a text is one run).
            const GlyphPlace& first = glyphs_[start].place;
            ShapeAffine lin = m.then(ShapeAffine{first.m[0], first.m[1], first.m[2], first.m[3], 0, 0});
            lin.e = lin.f = 0;
            const double ax = first.m[0], ay = first.m[1], along = ax * ax + ay * ay;
            pens_.clear();
            size_t end = start;
            for (; end < glyphs_.size(); ++end) {
                const GlyphPlace& g = glyphs_[end].place;
                if (!std::equal(first.m, first.m + 4, g.m)) break;
                double dx = g.m[4] - first.m[4], dy = g.m[5] - first.m[5];
                double pen = along > 0 ? (dx * ax + dy * ay) / along : 0;
                double off = std::hypot(dx - pen * ax, dy - pen * ay);
                if (off > 1e-9 * (1 + std::hypot(first.m[4], first.m[5]) + std::hypot(dx, dy))) break;
                pens_.push_back(pen);
            }
            putRun(font, start, end, m({first.m[4], first.m[5]}), lin, rgb, selected);
            start = end;
        }
        return true;
    }

private:
    // Glyphs from..to of glyphs_, pens_ their pens from `origin` along the
    // base line in the font's units.
    void putRun(const std::string& font, size_t from, size_t to, ShapePoint origin, const ShapeAffine& lin,
                uint32_t rgb, bool selected) {
        std::vector<uint32_t>& ids = glyphTable(font);
        const size_t start = out.s.size();
        out.u32(2);
        out.u32(selected ? 2 : 0);
        out.u32(rgb);
        for (double v : {lin.a, lin.b, lin.c, lin.d}) out.f32(v);
        const size_t boxAt = out.s.size();
        for (int k = 0; k < 4; ++k) out.f32(0);
        out.f32(origin.x);
        out.f32(origin.y);
        const size_t countAt = out.hole();
        Box runBox;
        uint32_t count = 0;
        for (size_t i = from; i < to; ++i) {
            const PlacedGlyph& g = glyphs_[i];
            uint32_t& id = ids[g.code];
            if (id == NO_GLYPH) id = addGlyph(font, g.code);
            const Glyph& glyph = id < scene_.glyphs_.size() ? scene_.glyphs_[id] : newGlyphs[id - scene_.glyphs_.size()];
            if (glyph.empty) continue;
            const double pen = pens_[i - from];
            out.u32(id);
            out.f32(pen);
            ++count;
            const double ox = origin.x + pen * lin.a, oy = origin.y + pen * lin.b;
            for (int k = 0; k < 4; ++k) {
                double gx = glyph.box[k & 1 ? 2 : 0], gy = glyph.box[k & 2 ? 3 : 1];
                runBox.add(lin.a * gx + lin.c * gy + ox, lin.b * gx + lin.d * gy + oy);
            }
        }
        if (!count) {
            out.s.resize(start);
            return;
        }
        std::memcpy(&out.s[boxAt], runBox.v, sizeof runBox.v);
        out.fill(countAt, count);
        box.add(runBox);
        ++items;
    }

    // The glyph ids of a font by code, NO_GLYPH where not made yet.
    std::vector<uint32_t>& glyphTable(const std::string& font) {
        if (font != lastFont_ || !lastTable_) {
            auto it = scene_.fonts_.find(font);
            if (it == scene_.fonts_.end()) it = scene_.fonts_.emplace(font, std::vector<uint32_t>(256, NO_GLYPH)).first;
            lastFont_ = font;
            lastTable_ = &it->second;
        }
        return *lastTable_;
    }

    uint32_t addGlyph(const std::string& font, unsigned char code) {
        Glyph g;
        g.revision = revision_;
        std::vector<TextPath> paths = GlyphOutline(font, code);
        Box b;
        Out o;
        o.u32(static_cast<uint32_t>(paths.size()));
        for (const TextPath& p : paths) {
            o.u32(p.spline ? 1 : 0);
            o.i32(p.contour);
            o.u32(static_cast<uint32_t>(p.points.size()));
            for (const TextPoint& q : p.points) {
                o.f32(q.x);
                o.f32(q.y);
                b.add(q.x, q.y);
            }
        }
        g.empty = paths.empty() || std::isnan(b.v[0]);
        std::copy(b.v, b.v + 4, g.box);
        g.bytes = std::move(o.s);
        uint32_t id = static_cast<uint32_t>(scene_.glyphs_.size() + newGlyphs.size());
        newGlyphs.push_back(std::move(g));
        return id;
    }

    Scene& scene_;
    uint32_t revision_;
    std::vector<PlacedGlyph> glyphs_;
    std::vector<double> pens_;
    std::string lastFont_;
    std::vector<uint32_t>* lastTable_ = nullptr;
};

bool Scene::update(const Drawing& d) {
    // Only this thread writes the tables: reading them here needs no lock.
    const uint32_t next = revision_ + 1;
    uint64_t global = GlobalFingerprint(d);
    bool all = global != global_ || revision_ == 0;
    struct Changed {
        uint32_t id;
        Entry entry;
    };
    std::vector<Changed> changed;
    std::vector<Glyph> glyphs;
    size_t known = 0;  // live entities that have an entry
    std::unique_ptr<ShapeWalker> walker;
    const List& root = d.root();
    for (size_t slot = 0; slot < root.items.size(); ++slot) {
        const Entity* e = root.items[slot];
        if (!e->live()) continue;
        uint64_t f = Fingerprint(*e);
        auto it = entries_.find(e->id);
        if (it != entries_.end()) ++known;
        if (!all && it != entries_.end() && it->second.fingerprint == f && it->second.order == slot) continue;
        if (!all && it != entries_.end() && it->second.before == f && it->second.order == slot &&
            !it->second.bytesBefore.empty()) {
            // Back as it was before its last change (an UNDO): the bytes
            // made then stand; the glyphs they name are known.
            Entry back{f, next, it->second.order, it->second.bytesBefore, it->second.fingerprint, it->second.bytes};
            changed.push_back({e->id, std::move(back)});
            continue;
        }
        if (!walker) walker = std::make_unique<ShapeWalker>(d);
        // The entity's head, then its items; the box and the count are
        // known once the items are written.
        Encoder enc(*this, next, glyphs);
        Out& o = enc.out;
        std::string text = TextOf(*e);
        o.s.reserve(64 + text.size() + 16 * e->size());
        o.u32(e->id);
        o.u32(static_cast<uint32_t>(slot));
        o.u32(e->type());
        o.u32(e->selected ? 1 : 0);
        const size_t boxAt = o.s.size();
        for (int k = 0; k < 4; ++k) o.f32(0);
        o.bytes(text);
        const size_t itemsAt = o.hole();
        walker->entity(*e, enc);
        std::memcpy(&o.s[boxAt], enc.box.v, sizeof enc.box.v);
        o.fill(itemsAt, enc.items);
        Entry made{f, next, static_cast<uint32_t>(slot), std::move(o.s), 0, {}};
        if (it != entries_.end() && !all) made.before = it->second.fingerprint, made.bytesBefore = it->second.bytes;
        changed.push_back({e->id, std::move(made)});
    }
    std::vector<uint32_t> gone;
    if (known < entries_.size()) {
        std::unordered_map<uint32_t, bool> live;
        live.reserve(root.items.size());
        for (const Entity* e : root.items)
            if (e->live()) live[e->id] = true;
        for (const auto& [id, entry] : entries_)
            if (!live.count(id)) gone.push_back(id);
    }
    if (changed.empty() && gone.empty() && glyphs.empty() && !all) return false;

    std::lock_guard<std::mutex> lock(m_);
    revision_ = next;
    if (all) full_ = next;
    global_ = global;
    for (Glyph& g : glyphs) glyphs_.push_back(std::move(g));
    for (Changed& c : changed) entries_[c.id] = std::move(c.entry);
    for (uint32_t id : gone) {
        entries_.erase(id);
        removed_[id] = next;
    }
    for (const Changed& c : changed) removed_.erase(c.id);
    if (removed_.size() > REMOVED_KEPT) {
        removed_.clear();
        full_ = next;
    }
    return true;
}

void Scene::reset() {
    std::lock_guard<std::mutex> lock(m_);
    global_ = 0;
    entries_.clear();
    removed_.clear();
    full_ = revision_ + 1;
}

uint32_t Scene::revision() const {
    std::lock_guard<std::mutex> lock(m_);
    return revision_;
}

std::string Scene::encode(uint32_t from) const {
    std::lock_guard<std::mutex> lock(m_);
    bool whole = from == 0 || from < full_ || from > revision_;
    Out o;
    o.s = "SCN1";
    o.u32(revision_);
    o.u32(whole ? 0 : from);
    size_t removed = o.hole();
    uint32_t n = 0;
    if (!whole)
        for (const auto& [id, at] : removed_)
            if (at > from) o.u32(id), ++n;
    o.fill(removed, n);
    size_t glyphs = o.hole();
    n = 0;
    for (size_t i = 0; i < glyphs_.size(); ++i)
        if (whole || glyphs_[i].revision > from) {
            o.u32(static_cast<uint32_t>(i));
            o.s += glyphs_[i].bytes;
            ++n;
        }
    o.fill(glyphs, n);
    size_t entities = o.hole();
    n = 0;
    size_t total = o.s.size();
    for (const auto& [id, e] : entries_)
        if (whole || e.revision > from) total += e.bytes.size();
    o.s.reserve(total);
    for (const auto& [id, e] : entries_)
        if (whole || e.revision > from) {
            o.s += e.bytes;
            ++n;
        }
    o.fill(entities, n);
    return std::move(o.s);
}

// --- history ---------------------------------------------------------------------

void History::add(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > HISTORY_KEPT + HISTORY_KEPT / 2) {
        size_t drop = lines_.size() - HISTORY_KEPT;
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<ptrdiff_t>(drop));
        start_ += drop;
    }
}

void History::update(const Transcript& transcript) {
    const auto& events = transcript.events();
    auto closePrompt = [&] {
        if (open_) add(prompt_);
        open_ = false;
    };
    for (; events_ < events.size(); ++events_) {
        const nlohmann::json& ev = events[events_];
        std::string kind = ev.value("event", "");
        std::string text = ev.value("text", "");
        if (kind == "prompt") {
            // A prompt asked again without an answer (a key went to the
            // module meanwhile) replaces the one before.
            prompt_ = text;
            open_ = true;
        } else if (kind == "input") {
            if (!ev.contains("status")) continue;  // a key or its release
            int status = ev.value("status", 0);
            std::string shown = status == 2 ? "*Cancel*" : status == 1 ? "" : text;
            std::string p = open_ ? prompt_ : "";
            if (!p.empty() && p.back() != ' ' && !shown.empty()) p += ' ';
            add(p + shown);
            open_ = false;
        } else if (kind == "command") {
            closePrompt();
            add("Command: " + ev.value("name", ""));
        } else if (kind == "info" || kind == "error" || kind == "fault") {
            closePrompt();
            add((kind == "info" ? "[Info] " : kind == "error" ? "[Error] " : "FAULT: ") + text);
        } else if (kind == "question") {
            closePrompt();
            add("[Question] " + text + " -> " + ev.value("answer", ""));
        } else if (kind == "note") {
            closePrompt();
            add(text);
        }
    }
}

nlohmann::json History::since(size_t from) const {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = std::max(from, start_); i < end(); ++i) out.push_back(lines_[i - start_]);
    return out;
}

// --- state ---------------------------------------------------------------------

namespace {

const char* RequestKind(uint32_t type) {
    switch (type) {
        case REQ_POINT: return "point";
        case REQ_TEXT: return "text";
        case REQ_SELECT: return "select";
        case REQ_PICK: return "pick";
        case REQ_INT: return "int";
    }
    return "other";
}

// Collects shapes as the state's JSON: {"rgb", "fill", "ops": "MLCZ...",
// "xy": [...]}.
struct PreviewSink : ShapeSink {
    nlohmann::json shapes = nlohmann::json::array();
    bool mark = false;
    size_t segments = 0;
    void shape(const Shape& s) override {
        if (segments + s.segs.size() > PREVIEW_SEGMENTS) return;
        segments += s.segs.size();
        std::string ops;
        nlohmann::json xy = nlohmann::json::array();
        for (const ShapeSeg& g : s.segs) {
            ops += "MLCZ"[g.op];
            int n = g.op == ShapeSeg::CURVE ? 3 : g.op == ShapeSeg::CLOSE ? 0 : 1;
            for (int i = 0; i < n; ++i) {
                xy.push_back(static_cast<float>(g.p[i].x));
                xy.push_back(static_cast<float>(g.p[i].y));
            }
        }
        nlohmann::json j = {{"rgb", s.rgb}, {"fill", s.fill}, {"nonzero", s.nonzero}, {"ops", ops}, {"xy", std::move(xy)}};
        if (mark) j["mark"] = true;
        shapes.push_back(std::move(j));
    }
};

}  // namespace

nlohmann::json PreviewJson(const Engine& engine, const Drawing& drawing) {
    const DragStep& step = engine.dragStep;
    nlohmann::json preview = {{"shapes", nlohmann::json::array()}, {"band", nullptr}, {"step", step.serial}};
    if (!step.serial) return preview;
    PreviewSink sink;
    ShapeWalker walker(drawing);
    for (const DragImage& image : step.images) {
        sink.mark = image.kind == DragImage::Mark;
        switch (image.kind) {
            case DragImage::Draw:
            case DragImage::Mark:
                if (image.id) {
                    if (const Entity* e = drawing.byId(image.id)) walker.entity(*e, sink);
                } else {
                    walker.record(reinterpret_cast<const uint8_t*>(image.bytes.data()), sink);
                }
                break;
            case DragImage::Text: {
                // The text as it will be: a record of this body drawn from its outlines.
                std::string rec(TEXT_HEADER_SIZE, '\0');
                rec += image.bytes.substr(sizeof(TextSpecs));
                rec += '\0';
                uint32_t size = static_cast<uint32_t>(rec.size());
                std::memcpy(&rec[0], &size, 4);
                rec[4] = static_cast<char>(ENT_TEXT);
                std::memcpy(&rec[0x1c], image.bytes.data(), sizeof(TextSpecs));
                walker.record(reinterpret_cast<const uint8_t*>(rec.data()), sink);
                break;
            }
            case DragImage::Line: {
                Shape s;
                s.segs = {{ShapeSeg::MOVE, {{image.line[0], image.line[1]}}},
                          {ShapeSeg::LINE, {{image.line[2], image.line[3]}}}};
                sink.shape(s);
                break;
            }
        }
    }
    preview["shapes"] = std::move(sink.shapes);
    if (step.origin) preview["band"] = {step.originX, step.originY, step.x, step.y};
    return preview;
}

nlohmann::json StateJson(const Engine* engine, const Transcript* transcript, size_t eventsFrom) {
    nlohmann::json s = nlohmann::json::object();
    s["waiting"] = "command";
    s["request"] = nullptr;
    s["modal"] = nullptr;
    s["preview"] = {{"shapes", nlohmann::json::array()}, {"band", nullptr}, {"step", 0}};
    if (transcript) {
        const auto& events = transcript->events();
        s["status"] = transcript->currentStatus();
        // What the page acts on: messages to show, help to open, and the
        // views ZCEN (or a command's script) moved to; the page's own view
        // reports are no news to it.
        nlohmann::json recent = nlohmann::json::array();
        for (size_t i = std::min(eventsFrom, events.size()); i < events.size(); ++i) {
            std::string kind = events[i].value("event", "");
            if (kind == "view" && !(i > 0 && events[i - 1].value("event", "") == "command" &&
                                    events[i - 1].value("name", "") == "ZCEN"))
                continue;
            if (kind != "info" && kind != "error" && kind != "help" && kind != "view") continue;
            nlohmann::json ev = events[i];
            ev["index"] = i;
            recent.push_back(std::move(ev));
        }
        s["events"] = std::move(recent);
    }
    if (!engine) return s;
    s["running"] = engine->commandRunning();
    s["command"] = engine->commandName();
    s["menu"] = engine->menuAdded ? engine->menuText : "";
    s["view"] = {{"x", engine->viewX}, {"y", engine->viewY}, {"r", engine->refLength}};
    s["hold"] = {{"shift", engine->shift}, {"ctrl", engine->ctrl}};
    s["ortho"] = engine->ortho;
    // What the command took off the screen (the text TEXEDIT moves).
    nlohmann::json undrawn = nlohmann::json::array();
    for (uint32_t id : engine->undrawn) {
        if (undrawn.size() >= 10000) break;
        undrawn.push_back(id);
    }
    s["undrawn"] = std::move(undrawn);
    nlohmann::json modal = ModalStateJson();
    if (!modal.is_null()) {
        s["waiting"] = modal["kind"];
        s["modal"] = std::move(modal);
    }
    if (const ReqBlk* r = engine->commandRunning() ? engine->pendingRequest() : nullptr) {
        bool drag = r->type == REQ_POINT && r->drag > 0xFFFF;
        s["request"] = {{"type", RequestKind(r->type)},
                        {"prompt", r->prompt ? Cp1252ToUtf8(FormatFormRec(r->prompt)) : ""},
                        {"enter", EnterStatus(*r) != 0},
                        {"number", r->type == REQ_POINT && (r->options & REQOPT_NUMBER) != 0},
                        {"drag", drag}};
        if (s["modal"].is_null()) s["waiting"] = RequestKind(r->type);
    }
    return s;
}

}  // namespace wb
