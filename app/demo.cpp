// `scriva demo [-o DIR]`: the built-in example. For now it writes a small
// example drawing to DIR/demo.json and summarises it.
#include <sys/stat.h>

#include <iostream>
#include <map>

#include "commands.h"
#include "context.h"
#include "drawing_file.h"
#include "json_file.h"

namespace app {

namespace {

const char EXAMPLE[] = R"({
  "format": "scriva-drawing", "version": 1,
  "entities": [
    {"kind": "text", "x": 0, "y": 0, "height": 2.5, "text": "Room 12"},
    {"kind": "text", "x": 0, "y": -5, "height": 2.5, "text": "Room 13"},
    {"kind": "line", "x1": -2, "y1": -8, "x2": 30, "y2": -8},
    {"kind": "circle", "cx": 40, "cy": 0, "r": 5}
  ]
})";

const char* KindName(uint8_t type) {
    switch (type) {
        case ENT_TEXT: return "text";
        case ENT_LINE: return "line";
        case ENT_CIRCLE: return "circle";
        case ENT_ARC: return "arc";
        case ENT_PATH: return "path";
        case ENT_GROUP: return "group";
        case ENT_MPOLY: return "mpoly";
        case ENT_SYMBOL: return "symbol";
        case ENT_INSERT: return "insert";
        case ENT_ATTRIB: return "attribute";
        default: return "other";
    }
}

}  // namespace

int DemoCommand(const Args& args) {
    std::string dir = "demo-out";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << "usage: scriva demo [-o DIR]\n\nRuns the built-in example and writes its results into DIR\n"
                         "(default demo-out): demo.json, the example drawing.\n";
            return 0;
        }
        if (args[i] == "-o" && i + 1 < args.size()) {
            dir = args[++i];
            continue;
        }
        std::cerr << "scriva: demo: unexpected argument " << args[i] << " (see --help)\n";
        return 2;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::cerr << "scriva: cannot create " << dir << "\n";
        return 2;
    }
    std::string error;
    std::unique_ptr<wb::Drawing> drawing;
    if (!wb::ParseDrawingJson(EXAMPLE, drawing, error) ||
        !wb::SaveDrawingFile(*drawing, dir + "/demo.json", error)) {
        std::cerr << "scriva: demo: " << error << "\n";
        return 2;
    }
    std::map<std::string, int> kinds;
    for (const wb::Entity* e : drawing->root().items)
        if (e->live()) ++kinds[KindName(e->type())];
    std::cout << "example drawing written to " << dir << "/demo.json:";
    for (const auto& [kind, n] : kinds) std::cout << " " << n << " " << kind;
    std::cout << "\n";
    return 0;
}

}  // namespace app
