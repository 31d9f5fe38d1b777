// `scriva demo [-o DIR]`: the built-in example. It builds a small sheet (a
// floor plan with room labels and areas, a door and window schedule, a title
// block placed as an insert with attributes, a revision strip), plays the
// session in app/demo/session.txt on it through the real module, prints the
// transcript, and writes the results into DIR.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <vector>

#include "commands.h"
#include "base/system.h"
#include "database/context.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "pictures/picture.h"
#include "host/play.h"

namespace app {

namespace {

const char DEMO_HELP[] =
    "usage: scriva demo [-o DIR]\n"
    "\n"
    "Builds a sample sheet (floor plan, door and window schedule, title block with\n"
    "attributes), plays app/demo/session.txt on it through the module (NUMBER, TINC,\n"
    "CHDECP, TREPLACE, TEXPLODE, TEDATTR, ATTRIB2TXT, TEXPORT, TFIND), prints the\n"
    "transcript and writes into DIR (default demo-out):\n"
    "  demo-start.json   the sheet before the session\n"
    "  demo.json         the sheet after it, and the same as demo.dxf, demo.svg, demo.png\n"
    "  texts.txt         what TEXPORT exported\n"
    "  transcript.txt    the transcript\n";

// Layers of the sheet. The session's numbers land on layer 0, the current one.
enum SheetLayer : int16_t { NUMBERS = 0, WALLS, FURNITURE, ROOMS, AREAS, SCHEDULE, TITLE, SHEET, CONSTRUCTION };

constexpr int16_t STROKE = 0, ARIAL = 1;  // the fonts of a new drawing

// Builds entities as raw records and appends them to a list of the drawing, returning the stored
// entity. Records of fixed size are plain structs, while those with points or strings behind them
// are laid out in a byte vector. It holds a reference, so the drawing must outlive the builder.
class SheetBuilder {
public:
    explicit SheetBuilder(wb::Drawing& d) : d_(d) {}

    wb::Entity* line(wb::List& to, int16_t layer, uint8_t colour, float x1, float y1, float x2, float y2) {
        LineRec r{};
        head(r.hdr, sizeof r, ENT_LINE, layer, colour);
        r.x1 = x1, r.y1 = y1, r.x2 = x2, r.y2 = y2;
        return d_.append(to, &r);
    }

    wb::Entity* circle(wb::List& to, int16_t layer, uint8_t colour, float cx, float cy, float radius) {
        CircleRec r{};
        head(r.hdr, sizeof r, ENT_CIRCLE, layer, colour);
        r.cx = cx, r.cy = cy, r.r = radius;
        return d_.append(to, &r);
    }

    // Angles in degrees, counter-clockwise.
    wb::Entity* arc(wb::List& to, int16_t layer, uint8_t colour, float cx, float cy, float radius, double start,
                    double extent) {
        ArcRec r{};
        head(r.hdr, sizeof r, ENT_ARC, layer, colour);
        r.cx = cx, r.cy = cy, r.r = radius;
        // The record holds radians, and extent is the sweep from start, not the end angle: start
        // 45 with extent 90 runs to 135 degrees and is stored as about 0.785 and 1.571.
        r.start = static_cast<float>(start * std::numbers::pi / 180);
        r.extent = static_cast<float>(extent * std::numbers::pi / 180);
        return d_.append(to, &r);
    }

    wb::Entity* path(wb::List& to, int16_t layer, uint8_t colour, const std::vector<PathPoint>& pts,
                     bool spline = false) {
        // The points follow the fixed part, 8 bytes each, so the size depends on their number.
        // Five points give count 5, lastIndex 4.0 and 40 bytes of points. The count is stored in
        // 16 bits, which limits a path to 65535 points.
        std::vector<uint8_t> rec(PathSize(static_cast<uint32_t>(pts.size())), 0);
        EntRec h{};
        head(h, static_cast<uint32_t>(rec.size()), ENT_PATH, layer, colour);
        std::memcpy(rec.data(), &h, sizeof h);
        rec[offsetof(PathRec, spline)] = spline ? 1 : 0;
        float last = static_cast<float>(pts.size()) - 1;
        uint16_t count = static_cast<uint16_t>(pts.size());
        std::memcpy(rec.data() + offsetof(PathRec, lastIndex), &last, 4);
        std::memcpy(rec.data() + offsetof(PathRec, count), &count, 2);
        std::memcpy(rec.data() + PATH_FIXED, pts.data(), 8 * pts.size());
        return d_.append(to, rec.data());
    }

    wb::Entity* rect(wb::List& to, int16_t layer, uint8_t colour, float x0, float y0, float x1, float y1) {
        // The first corner is repeated at the end, so the outline is closed and a rectangle has
        // five points, not four.
        return path(to, layer, colour, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}});
    }

    wb::Entity* text(wb::List& to, int16_t layer, uint8_t colour, float x, float y, float height,
                     const std::string& s, int16_t font = ARIAL, int16_t justification = 0) {
        // The record is sized from the string's length. The header goes first, the TextSpecs body
        // at byte 0x1c and the string at TEXT_HEADER_SIZE. Copying s.size() + 1 bytes takes the
        // terminating NUL along, so the size from TextRecSize has to cover it.
        std::vector<uint8_t> rec(TextRecSize(s.size()), 0);
        EntRec h{};
        head(h, static_cast<uint32_t>(rec.size()), ENT_TEXT, layer, colour);
        std::memcpy(rec.data(), &h, sizeof h);
        TextSpecs body = specs(x, y, height, font, justification);
        std::memcpy(rec.data() + 0x1c, &body, sizeof body);
        std::memcpy(rec.data() + TEXT_HEADER_SIZE, s.c_str(), s.size() + 1);
        return d_.append(to, rec.data());
    }

    // An attribute: its text body, then tag, prompt and value.
    wb::Entity* attribute(wb::List& to, int16_t layer, uint8_t colour, float x, float y, float height,
                          const std::string& tag, const std::string& prompt, const std::string& value) {
        AttribRec a{};
        // The 3 is one NUL for each string. With tag REV, prompt Revision and value A the strings
        // take 3 + 8 + 1 + 3 = 15 bytes: the prompt starts 4 bytes and the value 13 bytes after
        // the start of the tag. An empty value still takes its NUL.
        uint32_t size = static_cast<uint32_t>(sizeof a + tag.size() + prompt.size() + value.size() + 3);
        head(a.hdr, size, ENT_ATTRIB, layer, colour);
        a.tagOffset = sizeof a;
        a.promptOffset = static_cast<uint32_t>(sizeof a + tag.size() + 1);
        a.valueOffset = static_cast<uint32_t>(a.promptOffset + prompt.size() + 1);
        a.body = specs(x, y, height, ARIAL, 0);
        std::vector<uint8_t> rec(size, 0);
        std::memcpy(rec.data(), &a, sizeof a);
        std::memcpy(rec.data() + a.tagOffset, tag.c_str(), tag.size() + 1);
        std::memcpy(rec.data() + a.promptOffset, prompt.c_str(), prompt.size() + 1);
        std::memcpy(rec.data() + a.valueOffset, value.c_str(), value.size() + 1);
        return d_.append(to, rec.data());
    }

    wb::Entity* container(wb::List& to, uint8_t type, int16_t layer, uint8_t colour) {
        // One buffer of MpolyRec's size serves both kinds; the header's size field tells how much
        // of it counts. Only the header is filled, the rest stays zero.
        uint8_t rec[sizeof(MpolyRec)] = {};
        EntRec h{};
        head(h, type == ENT_MPOLY ? sizeof(MpolyRec) : sizeof(GroupRec), type, layer, colour);
        std::memcpy(rec, &h, sizeof h);
        wb::Entity* e = d_.append(to, rec);
        d_.makeSubList(e);
        return e;
    }

    wb::Entity* symbol(int16_t layer, const std::string& name, float w, float h) {
        SymbolRec s{};
        head(s.hdr, sizeof s, ENT_SYMBOL, layer, 0);
        s.max[0] = w, s.max[1] = h;
        // At most sizeof s.name - 1 characters are copied. The record starts zeroed, so a longer
        // name is cut and still ends in a NUL.
        std::strncpy(s.name, name.c_str(), sizeof s.name - 1);
        wb::Entity* e = d_.append(d_.root(), &s);
        d_.makeSubList(e);
        return e;
    }

    wb::Entity* insert(int16_t layer, const std::string& name, float x, float y) {
        std::vector<uint8_t> rec(wb::INSERT_FIXED + name.size(), 0);
        wb::InsertRec r{};
        head(r.hdr, static_cast<uint32_t>(rec.size()), ENT_INSERT, layer, 0);
        r.x = x, r.y = y;
        r.scaleX = r.scaleY = r.scaleZ = 1;
        r.columns = r.rows = 1;
        // Only the part before name is copied from the struct; the name goes straight into the
        // vector, which was sized for its length.
        std::memcpy(rec.data(), &r, offsetof(wb::InsertRec, name));
        std::memcpy(rec.data() + offsetof(wb::InsertRec, name), name.c_str(), name.size() + 1);
        wb::Entity* e = d_.append(d_.root(), rec.data());
        d_.makeSubList(e);
        return e;
    }

private:
    void head(EntRec& h, uint32_t size, uint8_t type, int16_t layer, uint8_t colour) {
        // Starts from the drawing's current properties, so any header field not overwritten below
        // comes from them. size must be the full record length, with the points or strings behind
        // the fixed part included.
        std::memcpy(&h, d_.currentProps(), sizeof h);
        h.size = size;
        h.type = type;
        h.layer = layer;
        h.colour = colour;
    }

    TextSpecs specs(float x, float y, float height, int16_t font, int16_t justification) {
        TextSpecs t{};
        t.font = font;
        t.x = x, t.y = y;
        t.height = height;
        t.widthFactor = 1;
        t.spacing = 150;
        t.justification = justification;
        return t;
    }

    wb::Drawing& d_;
};

// The sample sheet, A3 in millimetres; the plan at 1:50.
std::unique_ptr<wb::Drawing> SampleSheet() {
    auto d = std::make_unique<wb::Drawing>();
    // The ids are the SheetLayer values stored in the entities, so table and enum must agree. The
    // flag marks a hidden layer and is set for CONSTRUCTION alone.
    d->layers() = {{NUMBERS, "0", false},           {WALLS, "Walls", false},
                   {FURNITURE, "Furniture", false}, {ROOMS, "Room names", false},
                   {AREAS, "Areas", false},         {SCHEDULE, "Schedule", false},
                   {TITLE, "Title block", false},   {SHEET, "Sheet", false},
                   {CONSTRUCTION, "Construction", true}};
    // New texts: Arial 3 high, red, on layer 0.
    DrawingHeader& hd = d->header();
    hd.font = ARIAL;
    hd.height = 3;
    // Colour and layer are written as raw bytes into the current properties. They serve entities
    // made later from those properties; head() replaces both for what is built below.
    d->currentProps()[offsetof(EntRec, colour)] = 1;
    int16_t zero = 0;
    std::memcpy(d->currentProps() + offsetof(EntRec, layer), &zero, 2);

    SheetBuilder b(*d);
    wb::List& root = d->root();
    b.rect(root, SHEET, 7, 10, 10, 287, 200);

    // Outer walls: one MPOLY, the inner outline a hole in the outer one.
    wb::Entity* walls = b.container(root, ENT_MPOLY, WALLS, 8);
    // Outlines of 160 by 120 and 154 by 114 leave a wall 3 units thick, which is 15 cm at 1:50.
    b.rect(*walls->sub, WALLS, 8, 20, 60, 180, 180);
    b.rect(*walls->sub, WALLS, 8, 23, 63, 177, 177);
    // Inner walls with their door openings.
    const float innerWalls[][4] = {{100, 63, 100, 110}, {100, 119, 100, 177}, {23, 125, 70, 125},
                                   {79, 125, 100, 125}, {100, 135, 120, 135}, {129, 135, 177, 135},
                                   {60, 63, 60, 90},    {60, 99, 60, 125}};
    for (const auto& w : innerWalls) b.line(root, WALLS, 7, w[0], w[1], w[2], w[3]);
    // Doors: the leaf and its swing.
    b.line(root, WALLS, 7, 100, 110, 109, 110);
    // Each swing is centred on the hinge, has the leaf's length as radius and spans a quarter
    // circle. Here it runs from the leaf's tip at (109, 110) to (100, 119), the far side of the
    // opening, so moving a door means changing wall, leaf and arc together.
    b.arc(root, WALLS, 7, 100, 110, 9, 0, 90);
    b.line(root, WALLS, 7, 70, 125, 70, 116);
    b.arc(root, WALLS, 7, 70, 125, 9, -90, 90);
    b.line(root, WALLS, 7, 129, 135, 129, 144);
    b.arc(root, WALLS, 7, 129, 135, 9, 90, 90);
    b.line(root, WALLS, 7, 60, 99, 51, 99);
    b.arc(root, WALLS, 7, 60, 99, 9, 180, 90);
    // Windows in the outer wall.
    const float windows[][4] = {{40, 177, 70, 180}, {130, 177, 160, 180}, {20, 140, 23, 165},
                                {177, 80, 180, 110}, {120, 60, 160, 63}};
    for (const auto& w : windows) b.rect(root, WALLS, 4, w[0], w[1], w[2], w[3]);

    // Furniture: a round table with chairs, a sofa, a kitchen counter, a bed
    // and a bath tub drawn as a closed B-spline.
    b.circle(root, FURNITURE, 30, 152, 88, 8);
    for (int k = 0; k < 4; ++k) {
        // The chairs stand at 45, 135, 225 and 315 degrees, 12 from the table's centre. The first
        // lands at about (160.5, 96.5); with radii 8 and 2.5 a gap of 1.5 remains to the table.
        double a = k * std::numbers::pi / 2 + std::numbers::pi / 4;
        b.circle(root, FURNITURE, 30, static_cast<float>(152 + 12 * std::cos(a)),
                 static_cast<float>(88 + 12 * std::sin(a)), 2.5f);
    }
    b.path(root, FURNITURE, 150, {{106, 70}, {106, 100}, {114, 100}, {114, 78}, {136, 78}, {136, 70}, {106, 70}});
    b.path(root, FURNITURE, 30, {{103, 168}, {174, 168}, {174, 150}, {166, 150}, {166, 160}, {103, 160}, {103, 168}});
    b.rect(root, FURNITURE, 150, 26, 140, 58, 174);
    b.rect(root, FURNITURE, 150, 28, 166, 56, 172);
    b.path(root, FURNITURE, 140, {{41, 66}, {57, 66}, {57, 82}, {25, 82}, {25, 66}, {41, 66}}, true);

    // Room names and areas (1:50: one unit is 5 cm).
    struct Room {
        const char* name;
        float x, y;
        const char* area;
    };
    // The areas are fixed texts, not computed, and match the wall lines: the living room is 77 by
    // 72 units, so 3.85 m by 3.6 m = 13.86 square metres. They need changing by hand when walls
    // move. \xB2 is the single-byte Latin-1 superscript two, not UTF-8.
    const Room rooms[] = {{"Living room", 125, 120, "13.9 m\xB2"},
                          {"Kitchen", 138, 146, "8.1 m\xB2"},
                          {"Bedroom", 76, 150, "10 m\xB2"},
                          {"Bath", 41, 108, "5.7 m\xB2"},
                          {"Hall", 80, 108, "6.2 m\xB2"}};
    for (const Room& r : rooms) {
        b.text(root, ROOMS, 5, r.x, r.y, 4, r.name, ARIAL, 4);
        b.text(root, AREAS, 5, r.x, r.y - 6, 2.5f, r.area, ARIAL, 4);
    }
    // Axis lines on a hidden layer: not drawn.
    b.line(root, CONSTRUCTION, 1, 100, 40, 100, 195);
    b.line(root, CONSTRUCTION, 1, 15, 125, 185, 125);
    b.text(root, SHEET, 7, 20, 30, 7, "GROUND FLOOR PLAN", ARIAL, 0);
    b.text(root, SHEET, 7, 20, 22, 3.5f, "Scale 1:50", ARIAL, 0);

    // The door and window schedule.
    const float cols[] = {195, 205, 237, 255, 264, 287};
    const float top = 187, row = 7;
    b.text(root, SCHEDULE, 7, 195, 191, 3.5f, "DOOR AND WINDOW SCHEDULE", ARIAL, 0);
    const char* cells[][5] = {{"POS", "TYPE", "SIZE", "QTY", "MATERIAL"},
                              {"1", "Door, interior", "90x210", "4", "Oak"},
                              {"2", "Window", "150x120", "3", "Steel"},
                              {"3", "Window, small", "75x60", "2", "Steel"},
                              {"4", "Window, bath", "60x60", "1", "Steel"}};
    const int rows = 5;
    for (int r = 0; r <= rows; ++r) b.line(root, SCHEDULE, 7, cols[0], top - r * row, cols[5], top - r * row);
    for (float x : cols) b.line(root, SCHEDULE, 7, x, top, x, top - rows * row);
    // Row 0 holds the headings, in colour 5. A cell's text starts 1.5 right of its column edge and
    // 2.5 above the lower line of its row: POS sits at (196.5, 182.5), Oak at (265.5, 175.5).
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 5; ++c)
            b.text(root, SCHEDULE, r == 0 ? 5 : 7, cols[c] + 1.5f, top - (r + 1) * row + 2.5f, 2, cells[r][c],
                   STROKE, 0);

    // A north arrow.
    b.circle(root, SHEET, 7, 245, 85, 12);
    b.path(root, SHEET, 7, {{245, 97}, {240, 75}, {245, 80}, {250, 75}, {245, 97}});
    b.text(root, SHEET, 7, 245, 99, 4, "N", ARIAL, 1);
    b.arc(root, SHEET, 7, 245, 85, 20, 45, 90);

    // The revision strip: a group of a frame and three attributes.
    wb::Entity* rev = b.container(root, ENT_GROUP, TITLE, 7);
    // The strip spans 50 to 58 in y and rests on the title block, whose top edge lies at 10 + 40 =
    // 50; both run from 187 to 287 in x.
    b.rect(*rev->sub, TITLE, 7, 187, 50, 287, 58);
    b.attribute(*rev->sub, TITLE, 7, 189, 52.5f, 3, "REV", "Revision", "A");
    b.attribute(*rev->sub, TITLE, 7, 200, 52.5f, 3, "NOTE", "Revision note", "First issue for review");
    b.attribute(*rev->sub, TITLE, 7, 262, 52.5f, 3, "REVDATE", "Revision date", "2024-05-02");

    // The title block: a symbol definition (frame, captions, attribute
    // definitions) placed by an insert that carries the values.
    wb::Entity* block = b.symbol(TITLE, "TITLE", 100, 40);
    wb::List& bl = *block->sub;
    b.rect(bl, TITLE, 7, 0, 0, 100, 40);
    for (float y : {10.0f, 20.0f, 30.0f}) b.line(bl, TITLE, 7, 0, y, 100, y);
    b.line(bl, TITLE, 7, 25, 0, 25, 40);
    const char* captions[][3] = {{"Project", "PROJECT", "Project name"},
                                 {"Drawing", "DRAWING", "Drawing title"},
                                 {"Date", "DATE", "Date"},
                                 {"Drawn by", "DRAWN", "Drawn by"}};
    for (int k = 0; k < 4; ++k) {
        float y = 30 - 10.0f * k;
        b.text(bl, TITLE, 7, 2, y + 4, 2, captions[k][0], STROKE, 0);
        b.attribute(bl, TITLE, 7, 28, y + 3.5f, 3, captions[k][1], captions[k][2], "");
    }
    wb::Entity* title = b.insert(TITLE, "TITLE", 187, 10);
    const char* values[] = {"Lindqvist flat, Storgatan 12", "Ground floor plan", "", ""};
    // These attributes are in sheet coordinates, the insertion point plus the definition's
    // position: for DRAWING, k = 1, that is (187 + 28, 10 + 23.5) = (215, 33.5). Their tags come
    // from the same captions table, so they match the definitions. Date and Drawn by start empty.
    for (int k = 0; k < 4; ++k)
        b.attribute(*title->sub, TITLE, 7, 187 + 28, 10 + 30 - 10.0f * k + 3.5f, 3, captions[k][1], captions[k][2],
                    values[k]);
    d->clearChanged();
    return d;
}

// The session file, with $OUT standing for the output folder (as a quoted
// session string's contents).
bool ReadSession(const std::string& dir, wb::SessionText& s, std::string& error) {
    // SCRIVA_SOURCE_DIR is fixed when the program is compiled, so the session file has to be
    // present under that folder at run time.
    s.name = std::string(SCRIVA_SOURCE_DIR) + "/app/demo/session.txt";
    std::string text;
    if (!wb::ReadWholeFile(s.name, text, error)) return false;
    std::string quoted;
    // The folder lands inside a quoted string, so backslashes and quotes get a backslash before
    // them: out\a becomes out\\a.
    for (char c : dir) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    // The search goes on behind the inserted text; otherwise a folder name that itself contains
    // $OUT would be replaced again without end.
    for (size_t at = 0; (at = text.find("$OUT", at)) != std::string::npos; at += quoted.size())
        text.replace(at, 4, quoted);
    s.text = std::move(text);
    return true;
}

}  // namespace

// Works in a fixed order: folder, session text, start sheet, registry path, Play, then transcript
// and pictures. A failure in the demo's own steps returns 2; otherwise Play's exit code is passed
// on.
int DemoCommand(const Args& args) {
    std::string dir = "demo-out";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::cout << DEMO_HELP;
            return 0;
        }
        if (args[i] == "-o" && i + 1 < args.size()) {
            dir = args[++i];
            continue;
        }
        std::cerr << "scriva: demo: unexpected argument " << args[i] << " (see --help)\n";
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // An existing folder gives no error from create_directories, so a second run writes into it;
    // is_directory checks that the path really is a folder.
    if (ec || !std::filesystem::is_directory(dir)) {
        std::cerr << "scriva: demo: cannot create the folder '" << dir << "'" << (ec ? ": " + ec.message() : "")
                  << "\n";
        return 2;
    }
    auto fail = [](const std::string& why) {
        std::cerr << "scriva: demo: " << why << "\n";
        return 2;
    };

    wb::PlayOptions o;
    wb::SessionText session;
    std::string error;
    if (!ReadSession(dir, session, error)) return fail(error);
    o.sessions.push_back(std::move(session));
    o.drawingPath = dir + "/demo-start.json";
    o.outPath = dir + "/demo.json";
    o.live = &std::cout;
    // Must come before Play, which gets this path as its drawing. The temporary from SampleSheet
    // lives until the end of the full expression, long enough for the save.
    if (!wb::SaveDrawingFile(*SampleSheet(), o.drawingPath, error)) return fail(error);
    // The export options TEXPORT stores go to a registry of the demo's own,
    // not the user's.
    std::string registry, why;
    if (!wb::sys::MakeTemporaryFile("scriva-demo-registry", registry, why))
        return fail("cannot make a temporary registry file: " + why);
    // Only the unique name is wanted: with the file gone, Play begins with no registry file at
    // that path. The second removal, after Play, deletes what may have been stored there.
    wb::sys::RemoveFile(registry);
    o.registryPath = registry;

    wb::PlayResult r = wb::Play(o);
    wb::sys::RemoveFile(registry);
    // Written before the exit code is looked at, so a session that fails still leaves its
    // transcript.
    if (!wb::WriteFileReplacing(dir + "/transcript.txt", r.transcript, error)) return fail(error);
    // Code 1 does not stop here: the pictures are still written and 1 is returned at the end.
    if (r.exitCode == 2) return fail(r.error);
    // wb::drawing() is read after Play has returned, so it has to hold the played sheet still.
    // demo.json is not in the list because Play gets it as outPath.
    for (const char* leaf : {"/demo.dxf", "/demo.svg", "/demo.png"})
        if (!wb::SaveDrawingFile(wb::drawing(), dir + leaf, error)) return fail(error);
    std::cout << "\nwritten to " << dir << "/: demo-start.json, demo.json, demo.dxf, demo.svg, demo.png, "
              << "texts.txt, transcript.txt\n";
    return r.exitCode;
}

}  // namespace app
