// What the page of `scriva serve` shows, as JSON made on the engine's thread
// while the engine waits for its next statement: the drawing with the
// outlines of its texts, and the state of the command line, the pending
// request, the modal dialog or box and the drag preview.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "database/drawing.h"

namespace wb {

class Engine;
class Transcript;

// The drawing as its JSON file holds it, each text entity with "outlines":
// [{"spline": bool, "contour": n, "points": [[x, y], ...]}, ...] in drawing
// coordinates (empty when its font cannot be drawn, for a text of more than
// 10,000 characters, and once the scene's outlines hold 2,000,000 points: the
// page writes those texts in its own font).
nlohmann::json SceneJson(const Drawing& drawing);

// The same, made again only when the drawing changed, and each text's
// outlines only when its record changed: the page asks after every mouse move.
class SceneCache {
public:
    // True when the scene differs from the one made last; it is then in scene.
    bool update(const Drawing& drawing, std::string& scene);

private:
    std::string lastDrawing_;
    struct Outlines {
        std::string record;
        nlohmann::json paths;
        size_t points = 0;
    };
    std::unordered_map<uint32_t, Outlines> outlines_;
};

// The page's state. engine may be null (before the start or after the end).
// "waiting" is one of command, point, text, int, select, pick, dialog, text,
// question, save; "request" describes the pending request, "modal" the
// dialog or box, "preview" the drawing calls of the last drag step, "events"
// the transcript's events from eventsFrom on (each with its "index").
// dragFrom: the count of screen calls when the last statement that moved the
// cursor was handed to the engine; the preview starts there at the earliest.
nlohmann::json StateJson(const Engine* engine, const Transcript* transcript, size_t eventsFrom, size_t dragFrom);

}  // namespace wb
