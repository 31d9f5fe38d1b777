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

// The transcript's tail the page shows; older lines scroll away.
constexpr size_t TRANSCRIPT_TAIL = 64 * 1024;
// The preview shows at most this many calls of one drag step, and the last
// step is looked for among this many calls.
constexpr size_t PREVIEW_CALLS = 4000;
constexpr size_t PREVIEW_SEARCH = 100000;

void IndexEntities(const List& list, std::unordered_map<uint32_t, const Entity*>& out) {
    for (const Entity* e : list.items) {
        if (!e->live()) continue;
        out[e->id] = e;
        if (e->sub) IndexEntities(*e->sub, out);
    }
}

nlohmann::json OutlinesOf(const Entity& e) {
    nlohmann::json paths = nlohmann::json::array();
    for (const TextPath& p : TextOutlines(e.rec)) {
        nlohmann::json points = nlohmann::json::array();
        for (const TextPoint& q : p.points) points.push_back({q.x, q.y});
        paths.push_back({{"spline", p.spline}, {"contour", p.contour}, {"points", std::move(points)}});
    }
    return paths;
}

template <class F>
void AddOutlines(nlohmann::json& entities, const std::unordered_map<uint32_t, const Entity*>& byId, F&& outlines) {
    if (!entities.is_array()) return;
    for (nlohmann::json& ent : entities) {
        if (ent.contains("members")) AddOutlines(ent["members"], byId, outlines);
        if (ent.value("kind", "") != "text" || !ent.contains("id")) continue;
        auto it = byId.find(ent["id"].get<uint32_t>());
        if (it != byId.end()) ent["outlines"] = outlines(*it->second);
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
    return ParsedWithOutlines(drawing, DrawingToJson(drawing), OutlinesOf);
}

bool SceneCache::update(const Drawing& drawing, std::string& scene) {
    std::string text = DrawingToJson(drawing);
    if (text == lastDrawing_) return false;
    lastDrawing_ = text;
    std::unordered_map<uint32_t, Outlines> kept;
    nlohmann::json json = ParsedWithOutlines(drawing, text, [&](const Entity& e) {
        std::string record(reinterpret_cast<const char*>(e.rec), e.size());
        auto it = outlines_.find(e.id);
        Outlines& o = kept[e.id];
        if (it != outlines_.end() && it->second.record == record) o = std::move(it->second);
        else o = {record, OutlinesOf(e)};
        return o.paths;
    });
    outlines_ = std::move(kept);
    scene = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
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
