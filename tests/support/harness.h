// Runs sessions through the workbench in this process, with the real module
// loaded, and gives the test the drawing and what the user saw.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/context.h"
#include "database/drawing.h"

namespace test {

struct RunOptions {
    std::string drawingJson;      // empty: a new drawing
    std::string registryPath;     // empty: a fresh temporary registry
    uint32_t hostVersion = 603;
    bool strict = true;
    std::string modulePath;       // empty: the real module (SCRIVA_MODULE_PATH)
    bool verbose = false;         // transcript with screen calls, status texts, dialog controls
};

struct RunResult {
    int exitCode = 0;                       // as `scriva run` would exit
    std::string transcript;                 // the command-line transcript
    std::vector<nlohmann::json> events;     // one object per event
    std::string error;                      // the message of a refused session
    std::vector<nlohmann::json> screen;     // screen calls: EDraw, DText2, drag ...
};

// Plays the session statements (the session language, lines or ';'
// separated). The drawing stays loaded afterwards: inspect it with
// wb::drawing() until the next Run.
RunResult Run(const std::string& session, const RunOptions& options = {});

// Events of one kind, in order.
std::vector<nlohmann::json> EventsOf(const RunResult& r, const std::string& kind);

// Live entities of a list (the drawing by default), in order.
std::vector<wb::Entity*> Entities(wb::List* list = nullptr);
// The text of a live text entity by id.
std::string TextOfId(uint32_t id);
// Byte image of every live record of the drawing (sub-lists included), for
// byte-identity checks around UNDO.
std::vector<std::vector<uint8_t>> Snapshot();

}  // namespace test
