#include "page_state.h"

#include <cstring>
#include <functional>
#include <unordered_map>

#include "base/codepage.h"
#include "host/engine.h"
#include "host/formst.h"
#include "files/json_file.h"
#include "host/modal_state.h"
#include "database/text_geometry.h"
#include "host/transcript.h"

namespace wb {

namespace {

// The scene gives the page the outlines of texts of at most this many
// characters, and of at most this many points in all; the page writes the
// others in its own font.
constexpr size_t SCENE_TEXT_CHARS = 10000;
constexpr size_t SCENE_OUTLINE_POINTS = 2000000;

// The transcript's tail the page shows; older lines scroll away.
constexpr size_t TRANSCRIPT_TAIL = 64 * 1024;
// The preview shows at most this many calls of one drag step, and the last
// step is looked for among this many calls.
constexpr size_t PREVIEW_CALLS = 4000;
constexpr size_t PREVIEW_SEARCH = 100000;

// Containers may nest deeper than the machine's stack goes: the scene follows
// them with stacks of its own.

void IndexEntities(const List& root, std::unordered_map<uint32_t, const Entity*>& out) {
    std::vector<const List*> lists{&root};
    while (!lists.empty()) {
        const List* list = lists.back();
        lists.pop_back();
        for (const Entity* e : list->items) {
            if (!e->live()) continue;
            out[e->id] = e;
            if (e->sub) lists.push_back(e->sub.get());
        }
    }
}

// As nlohmann's dump() writes it (invalid UTF-8 replaced), level by level.
std::string Dump(const nlohmann::json& root) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    struct Level {
        const nlohmann::json* value;
        nlohmann::json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Level> levels;
    auto put = [&](const nlohmann::json& v) {
        if (v.is_object() || v.is_array()) {
            out += v.is_object() ? '{' : '[';
            levels.push_back({&v, v.cbegin(), true});
        } else {
            out += v.dump(-1, ' ', false, replace);
        }
    };
    put(root);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.value->cend()) {
            out += level.value->is_object() ? '}' : ']';
            levels.pop_back();
            continue;
        }
        if (!level.first) out += ',';
        level.first = false;
        if (level.value->is_object()) out += nlohmann::json(level.next.key()).dump(-1, ' ', false, replace) + ':';
        const nlohmann::json& v = *level.next++;
        put(v);  // may add a level: `level` is not used after this
    }
    return out;
}

// The outlines of a text for the page, or none (the page then writes the text
// in its own font) for a text longer than SCENE_TEXT_CHARS or one whose
// points would overrun what is left of the scene's `budget`.
nlohmann::json OutlinesOf(const Entity& e, size_t& budget) {
    nlohmann::json paths = nlohmann::json::array();
    const size_t size = e.size();
    if (size <= TEXT_HEADER_SIZE ||
        strnlen(reinterpret_cast<const char*>(e.rec + TEXT_HEADER_SIZE), size - TEXT_HEADER_SIZE) > SCENE_TEXT_CHARS)
        return paths;
    const std::vector<TextPath> outlines = TextOutlines(e.rec);
    size_t points = 0;
    for (const TextPath& p : outlines) points += p.points.size();
    if (points > budget) return paths;
    budget -= points;
    for (const TextPath& p : outlines) {
        nlohmann::json xy = nlohmann::json::array();
        for (const TextPoint& q : p.points) xy.push_back({q.x, q.y});
        paths.push_back({{"spline", p.spline}, {"contour", p.contour}, {"points", std::move(xy)}});
    }
    return paths;
}

template <class F>
void AddOutlines(nlohmann::json& entities, const std::unordered_map<uint32_t, const Entity*>& byId, F&& outlines) {
    std::vector<nlohmann::json*> lists{&entities};
    while (!lists.empty()) {
        nlohmann::json* list = lists.back();
        lists.pop_back();
        if (!list->is_array()) continue;
        for (nlohmann::json& ent : *list) {
            if (ent.contains("members")) lists.push_back(&ent["members"]);
            if (ent.value("kind", "") != "text" || !ent.contains("id") || !ent["id"].is_number_unsigned()) continue;
            auto it = byId.find(ent["id"].get<uint32_t>());
            if (it != byId.end()) ent["outlines"] = outlines(*it->second);
        }
    }
}

nlohmann::json ParsedWithOutlines(const Drawing& drawing, const std::string& text,
                                  const std::function<nlohmann::json(const Entity&)>& outlines) {
    nlohmann::json scene = nlohmann::json::parse(text, nullptr, false);
    if (scene.is_discarded()) return nlohmann::json::object();
    std::unordered_map<uint32_t, const Entity*> byId;
    IndexEntities(drawing.root(), byId);
    if (scene.contains("entities")) AddOutlines(scene["entities"], byId, outlines);
    return scene;
}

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

// The images of the last drag step: the drawing calls the drag callback
// made before the engine noted its end ("drag"), back to the step before or
// to dragFrom, where the statement that moved the cursor began.
nlohmann::json LastDragStep(const std::vector<nlohmann::json>& calls, size_t dragFrom) {
    nlohmann::json preview = nlohmann::json::array();
    size_t last = calls.size();
    for (size_t i = calls.size(), n = 0; i-- > 0 && n < PREVIEW_SEARCH; ++n)
        if (calls[i].value("call", "") == "drag") {
            last = i;
            break;
        }
    if (last == calls.size()) return preview;
    size_t first = last;
    size_t floor = dragFrom <= last ? dragFrom : 0;
    while (first > floor && last - first < PREVIEW_CALLS && calls[first - 1].value("call", "") != "drag") --first;
    for (size_t i = first; i < last; ++i) {
        std::string call = calls[i].value("call", "");
        if (call == "DText2" || call == "DLine2" || call == "EDraw" || call == "EMark") preview.push_back(calls[i]);
    }
    return preview;
}

}  // namespace

nlohmann::json SceneJson(const Drawing& drawing) {
    size_t budget = SCENE_OUTLINE_POINTS;
    return ParsedWithOutlines(drawing, DrawingToJson(drawing), [&](const Entity& e) { return OutlinesOf(e, budget); });
}

bool SceneCache::update(const Drawing& drawing, std::string& scene) {
    std::string text = DrawingToJson(drawing);
    if (text == lastDrawing_) return false;
    lastDrawing_ = text;
    std::unordered_map<uint32_t, Outlines> kept;
    size_t budget = SCENE_OUTLINE_POINTS;
    nlohmann::json json = ParsedWithOutlines(drawing, text, [&](const Entity& e) {
        std::string record(reinterpret_cast<const char*>(e.rec), e.size());
        auto it = outlines_.find(e.id);
        Outlines& o = kept[e.id];
        if (it != outlines_.end() && it->second.record == record && !it->second.paths.empty() &&
            it->second.points <= budget) {
            o = std::move(it->second);
            budget -= o.points;
        } else {
            const size_t before = budget;
            o = {record, OutlinesOf(e, budget), 0};
            o.points = before - budget;
        }
        return o.paths;
    });
    outlines_ = std::move(kept);
    scene = Dump(json);
    return true;
}

nlohmann::json StateJson(const Engine* engine, const Transcript* transcript, size_t eventsFrom,
                         size_t dragFrom) {
    nlohmann::json s = nlohmann::json::object();
    s["waiting"] = "command";
    s["request"] = nullptr;
    s["modal"] = nullptr;
    s["preview"] = nlohmann::json::array();
    if (transcript) {
        std::string text = transcript->text();
        if (text.size() > TRANSCRIPT_TAIL) {
            size_t cut = text.find('\n', text.size() - TRANSCRIPT_TAIL);
            text = cut == std::string::npos ? "" : text.substr(cut + 1);
        }
        s["transcript"] = text;
        const auto& events = transcript->events();
        std::string status;
        for (const auto& ev : events)
            if (ev.value("event", "") == "status") status = ev.value("text", "");
        s["status"] = status;
        nlohmann::json recent = nlohmann::json::array();
        for (size_t i = std::min(eventsFrom, events.size()); i < events.size(); ++i) {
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
        if (transcript && drag) s["preview"] = LastDragStep(transcript->screenCalls(), dragFrom);
    }
    return s;
}

}  // namespace wb
