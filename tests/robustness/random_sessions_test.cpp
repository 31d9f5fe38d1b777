// Random sessions: random drawings, and a user who answers whatever the host
// waits for (a request, a dialog, a question, the text or save-file dialog)
// with a random but fitting statement: commands, points, keys, texts,
// selections, picks, dialog settings and buttons, Enter and Escape. After
// each session UNDO is typed until nothing is left to undo, and the drawing
// must then hold exactly the records it started with. The sessions are
// seeded; a failing one is written out as a drawing and a session file,
// which belong in tests/data/sessions/, where ReplaysTheKeptSessions plays
// them again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "database/context.h"
#include "host/engine.h"
#include "support/harness.h"
#include "host/play.h"
#include "robustness.h"
#include "host/modal_state.h"
#include "module/host/services.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each shard is one test case. Shard and index together give seeds 0 to 9999, so neither constant
// can change without moving seeds between shards or changing how many are played.
constexpr int kShards = 10;
constexpr int kSessionsPerShard = 1000;  // 10,000 in all

// User::answer picks from this table by index, so adding, removing or reordering an entry changes
// what the existing seeds play. UNDO is left out because answer types it itself once the commands
// are used up.
const char* const kCommands[] = {
    "TEXPLODE", "TEXPLODEMP", "TEX",        "TEXM",      "TEXML",     "NUMBER", "TEXEDIT",
    "TEXCOPY",  "TED",        "TFIND",      "TREPLACE",  "TREPLACEM", "TEXPORT", "TEXPORTM",
    "TEXPORTMI", "TINC",      "TEXTMENUON", "TEXTMENUOFF", "TEXHELP", "FONTPURGE", "TBALL",
    "ATTRIB2TXT", "TEDATTR",  "ATTREXPL",   "CHDECP",    "TEXTARC",
};

// The source of every choice in a session. The standard fixes the output of mt19937_64 but not
// that of the distributions, so a seed repeats its session only with the same standard library.
// The kept drawing and session files do not depend on this.
class Rng {
public:
    explicit Rng(uint64_t seed) : g_(seed) {}
    // Gives 0 to n - 1, as the distribution includes both its bounds. For n of 1 or less it
    // returns 0 without drawing a number, so an empty range is not passed to the distribution.
    int below(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(g_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(g_) < p; }
    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g_); }
    // The vector must not be empty: below(0) gives 0, and v[0] would then be read. The callers
    // with lists that can be empty test for that first. The result refers into the vector, so one
    // taken from a temporary must be copied within the same statement.
    template <class T>
    const T& of(const std::vector<T>& v) { return v[below(static_cast<int>(v.size()))]; }

private:
    std::mt19937_64 g_;
};

// Two decimals keep the statements short and exact to repeat: 12.3456 becomes "12.35". The buffer
// is ample for the values of at most three digits before the point used here.
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

// A text as Windows-1252 bytes: labels with numbers, decimals, signs,
// accented letters, blanks, and now and then any byte.
std::string RandomText(Rng& r, size_t longest) {
    static const std::vector<std::string> parts = {"Room ", "A-", "12", "7", "0", "-3", ".5", "12.345", " m",
                                                   "Door", "x", " ", "\xE5\xE4\xF6", "--1", "99", "2147483647",
                                                   "Level ", "1.", "abc", "#"};
    // Up to four parts are joined, so the text may be empty. The longest part has ten characters,
    // which with the odd extra byte makes 41 at most. The extra byte is 1 to 255, never NUL, which
    // would end the text early. Cutting at any place is fine because each character is one byte.
    std::string s;
    int n = r.below(5);
    for (int i = 0; i < n; ++i) s += r.of(parts);
    if (r.chance(0.1)) s += static_cast<char>(1 + r.below(255));
    if (s.size() > longest) s.resize(longest);
    return s;
}

// The session language's quoted form of Windows-1252 bytes.
std::string Quoted(const std::string& bytes) {
    std::string q = "\"";
    // The byte is read as unsigned so that 0xE5 prints as \xE5. As a negative char it would be
    // widened to an int and print as FFFFFFE5, and the comparisons below would see it as less than
    // zero.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            // Two hex digits are written each time, even for small values: a line feed becomes
            // \x0A. With the backslash, the x and the final NUL that takes five of the eight
            // bytes.
            char h[8];
            std::snprintf(h, sizeof h, "\\x%02X", c);
            q += h;
        }
    }
    return q + "\"";
}

json TextEntity(Rng& r, uint32_t id) {
    json t = {{"kind", "text"}, {"id", id}, {"x", Num(r.real(0, 100))}, {"y", Num(r.real(0, 100))}};
    // The JSON file holds UTF-8: keep the random texts to ASCII here.
    std::string s;
    // Bytes outside printable ASCII are dropped, not replaced, so the text may come out shorter
    // than drawn or empty.
    for (unsigned char c : RandomText(r, 40))
        if (c >= 0x20 && c < 0x7F) s += static_cast<char>(c);
    t["text"] = s;
    // The coordinate was stored as rounded text and is now turned back into a number, so the file
    // holds 12.35 as a JSON number and not as a string.
    t["x"] = std::stod(t["x"].get<std::string>());
    t["y"] = std::stod(t["y"].get<std::string>());
    if (r.chance(0.3)) t["font"] = r.below(4);  // font 2 is not in the table
    // The list is a temporary and the chosen element a reference into it. The assignment copies
    // the value before the statement ends, so nothing dangles. Zero is in the list to bring in
    // texts without height.
    if (r.chance(0.3)) t["height"] = r.of(std::vector<double>{0, 1, 2.5, 10});
    if (r.chance(0.3)) t["angle"] = r.real(-7, 7);
    // Gives -1 to 21, one step past each end of the 0 to 20 that modalAnswer uses for the text
    // dialog.
    if (r.chance(0.3)) t["justification"] = r.below(23) - 1;
    if (r.chance(0.2)) t["size"] = 61 + s.size() + r.below(20);
    if (r.chance(0.1)) t["layer"] = 3;  // hidden
    if (r.chance(0.2)) t["selected"] = true;
    return t;
}

// The tag is made from the id, so no two attributes of a drawing share one. Value, prompt and
// flags are each left out at times, which also tests records without them.
json Attribute(Rng& r, uint32_t id) {
    json a = {{"kind", "attribute"}, {"id", id}, {"tag", "T" + std::to_string(id)}, {"x", r.real(0, 100)},
              {"y", r.real(0, 100)}};
    if (r.chance(0.8)) a["value"] = "v " + std::to_string(r.below(100));
    if (r.chance(0.5)) a["prompt"] = "Prompt";
    if (r.chance(0.2)) a["flags"] = r.below(16);
    return a;
}

std::string RandomDrawing(Rng& r) {
    json entities = json::array();
    uint32_t id = 1;
    // Gives 0 to 13 top-level entities, so some sessions run over an empty drawing. Members of
    // groups and inserts come on top of that number.
    const int n = r.below(14);
    for (int i = 0; i < n; ++i) {
        // Three of the nine cases make a text, so texts are the most frequent kind. The default
        // takes the remaining value, 8, and makes an attribute that stands on its own, outside an
        // insert.
        switch (r.below(9)) {
        case 0:
        case 1:
        case 2: entities.push_back(TextEntity(r, id++)); break;
        case 3:
            entities.push_back({{"kind", "line"}, {"id", id++}, {"x1", r.real(0, 100)}, {"y1", r.real(0, 100)},
                                {"x2", r.real(0, 100)}, {"y2", r.real(0, 100)}});
            break;
        case 4:
            entities.push_back({{"kind", "arc"}, {"id", id++}, {"cx", r.real(0, 100)}, {"cy", r.real(0, 100)},
                                {"r", r.real(0, 30)}, {"start", r.real(0, 6)}, {"extent", r.real(-6, 6)}});
            break;
        case 5:
            entities.push_back({{"kind", "circle"}, {"id", id++}, {"cx", r.real(0, 100)}, {"cy", r.real(0, 100)},
                                {"r", r.real(0, 30)}});
            break;
        case 6: {
            json members = json::array();
            // The container takes its id before its members do: a group with id 4 and two members
            // gives them 5 and 6. All ids come from one counter, so they are unique across the
            // levels.
            const uint32_t group = id++;
            // Counting down from 0, 1 or 2 through 0 gives one to three members, so a container is
            // not left empty. The inserts below do the same.
            for (int k = r.below(3); k >= 0; --k) members.push_back(TextEntity(r, id++));
            entities.push_back({{"kind", r.chance(0.5) ? "group" : "mpoly"}, {"id", group}, {"members", members}});
            break;
        }
        case 7: {
            json members = json::array();
            const uint32_t insert = id++;
            for (int k = r.below(3); k >= 0; --k) members.push_back(Attribute(r, id++));
            entities.push_back({{"kind", "insert"}, {"id", insert}, {"members", members}});
            break;
        }
        default: entities.push_back(Attribute(r, id++)); break;
        }
    }
    // The JSON library turns a braced list of pairs that begin with a string into an object, and
    // other lists into an array. The extra braces round layers and fonts are what make them arrays
    // of objects. TextEntity relies on these tables: layer 3 must be here and hidden.
    json d = {{"format", "scriva-drawing"},
              {"version", 1},
              {"layers", {{{"number", 0}, {"name", "0"}}, {{"number", 3}, {"name", "Off"}, {"hidden", true}}}},
              {"fonts",
               {{{"number", 0}, {"kind", "stroke"}},
                {{"number", 1}, {"kind", "truetype"}, {"face", "Arial"}},
                {{"number", 3}, {"kind", "truetype"}, {"face", "DejaVu Sans"}}}},
              {"entities", entities}};
    return d.dump();
}

// The user: answers what the host waits for when the session asks.
class User {
public:
    // Holds a reference to the generator that made the drawing and goes on drawing from it, so the
    // generator must outlive the user. The session gets one to four commands.
    User(Rng& r, std::string dir) : r_(r), dir_(std::move(dir)), commands_(1 + r.below(4)) {}

    // Called by the host for each line it needs; false ends the session. The start image is taken
    // at the first call, because the constructor runs before wb::Play has been given the drawing.
    // A line is recorded before the host plays it, so a statement that stops the run is in the
    // kept session too.
    bool next(std::string& line) {
        if (!started_) {
            started_ = true;
            start_ = test::ImageOfDrawing();
        }
        line = answer();
        if (line.empty()) return false;
        session_ += line + "\n";
        return true;
    }
    const std::string& session() const { return session_; }
    const test::DrawingImage& start() const { return start_; }
    bool purged() const { return purged_; }

private:
    // The tests run in order of urgency: an open dialog, then a pending request, then a command
    // running without either, which is escaped. With nothing waiting, the next command is typed,
    // and after the last one UNDO until the depth is 0. Each UNDO must lower the depth for the
    // session to end, since the answer budget does not limit this branch.
    std::string answer() {
        wb::Engine* e = wb::CurrentEngine();
        const json modal = wb::ModalStateJson();
        // Every run comes to an end: past its budget the user escapes.
        const bool tired = ++answers_ > 60;
        if (!modal.is_null()) return modalAnswer(modal, tired);
        if (e && e->pendingRequest()) return requestAnswer(*e->pendingRequest(), tired);
        if (e && e->commandRunning()) return "esc";
        if (commands_ > 0) {
            --commands_;
            // Each command starts with a fresh allowance of request answers, while answers_ runs
            // on over the whole session.
            perCommand_ = 0;
            std::string c = kCommands[r_.below(sizeof kCommands / sizeof *kCommands)];
            if (c == "FONTPURGE") purged_ = true;
            return c;
        }
        if (wb::drawing().undoDepth() > 0) return "UNDO";
        return "";
    }

    // What a pick request's filter accepts: any entity, a text under 256
    // bytes (TEXEDIT, TEXCOPY), an entity with a length (TEXTARC's base).
    enum class Pickable { Any, Text, Curve };
    // Looks at the root list alone, so members of groups and inserts are not offered. Entities
    // that are no longer live can still be in the list and are passed over. The result may be
    // empty, which callers must test.
    std::vector<uint32_t> topIds(Pickable pickable) {
        std::vector<uint32_t> ids;
        for (wb::Entity* ent : wb::drawing().root().items) {
            if (!ent->live()) continue;
            if (pickable == Pickable::Text && (ent->type() != ENT_TEXT || ent->size() >= 256)) continue;
            // Written as a negated comparison so that a NaN length is refused as well; a test for
            // <= 0 would let it through.
            if (pickable == Pickable::Curve && !(EInfoLength(ent->hdr()) > 0)) continue;
            ids.push_back(ent->id);
        }
        return ids;
    }

    // Reaches ten units past each side of the 0 to 100 in which the drawing's coordinates lie, so
    // points also fall outside it and below zero.
    std::string point() { return Num(r_.real(-10, 110)) + "," + Num(r_.real(-10, 110)); }

    std::string requestAnswer(const ReqBlk& req, bool tired) {
        // The thirteenth request of a command is escaped, which ends commands that would keep
        // asking for points. Dialog answers do not count towards the twelve, but they do count
        // towards the sixty of the whole session.
        if (tired || ++perCommand_ > 12 || r_.chance(0.08)) return "esc";
        // The request holds the address of a pointer to the prompt, hence the cast and the
        // dereference. Without a prompt the text is empty and matches none of the comparisons
        // below.
        const char* prompt = req.prompt ? *static_cast<const char* const*>(req.prompt) : "";
        switch (req.type) {
        case REQ_POINT: {
            // Enter and a typed number are sent only where the request takes them. Elsewhere the
            // statement would not fit, and PlayRandom counts that as a failure.
            if (wb::EnterStatus(req) != 0 && r_.chance(0.2)) return "enter";
            if ((req.options & REQOPT_NUMBER) && r_.chance(0.1)) return "number " + Num(r_.real(-90, 90));
            switch (r_.below(8)) {
            case 0: return "key " + r_.of(std::vector<std::string>{"up", "down", "left", "right", "tab", "j", "k"});
            case 1: return "move " + point() + " " + point();
            case 2: return "hold " + r_.of(std::vector<std::string>{"shift", "ctrl", "shift+ctrl", "none"});
            default: return "point " + point();
            }
        }
        case REQ_TEXT:
            if (r_.chance(0.15)) return "enter";
            // Export files go to the session's folder.
            if (std::string(prompt) == "Filename: ") return "text " + Quoted(dir_ + "/export.txt");
            // The smallest text buffer a prompt has holds 31 characters.
            return "text " + Quoted(r_.chance(0.5) ? std::to_string(r_.below(21) - 10) + (r_.chance(0.3) ? ".25" : "")
                                                   : RandomText(r_, 31));
        case REQ_INT:
            if (r_.chance(0.15)) return "enter";
            return "int " + std::to_string(r_.below(16) - 3);
        case REQ_SELECT: {
            std::vector<uint32_t> ids = topIds(Pickable::Any);
            switch (r_.below(6)) {
            case 0: return "select kind text";
            case 1: return "select window " + point() + " " + point();
            case 2:
                if (!ids.empty()) {
                    // One to three ids are drawn independently, so the same entity can be named
                    // twice, as in "select 4 4".
                    std::string s = "select";
                    for (int k = 1 + r_.below(3); k > 0; --k) s += " " + std::to_string(r_.of(ids));
                    return s;
                }
                return "select all";
            case 3: return "select current";
            default: return "select all";
            }
        }
        case REQ_PICK: {
            // The prompt tells which filter the pick has: rfind at position 0 tests for a prefix,
            // while the base prompt must match in full. If either prompt changes in the module,
            // this must follow, or picks are drawn from all entities and the filter may refuse
            // them.
            const bool texEdit = std::string(prompt).rfind("TexEdit", 0) == 0;
            const bool base = std::string(prompt) == "Select Base Entity: ";
            std::vector<uint32_t> ids =
                topIds(texEdit ? Pickable::Text : base ? Pickable::Curve : Pickable::Any);
            if (!texEdit && r_.chance(0.3)) return "enter";
            if (ids.empty()) return "esc";
            return "pick " + std::to_string(r_.of(ids));
        }
        default: return "esc";
        }
    }

    // Decides by the kind of the open dialog; whatever is not a question, a save or a text dialog
    // is handled as a module dialog with controls. Once tired, each branch closes its dialog by
    // cancel or Escape.
    std::string modalAnswer(const json& m, bool tired) {
        const std::string kind = m["kind"];
        if (kind == "question")
            return tired ? "answer cancel" : "answer " + r_.of(std::vector<std::string>{"yes", "no", "cancel"});
        if (kind == "save") return tired || r_.chance(0.2) ? "save cancel" : "save " + Quoted(dir_ + "/out");
        if (kind == "text") {
            if (tired || r_.chance(0.15)) return r_.chance(0.5) ? "esc" : "edit cancel";
            if (r_.chance(0.15)) return "enter";
            const std::string text = RandomText(r_, std::min<size_t>(m["maxLen"].get<int>(), 60));
            std::string s = "edit " + Quoted(text);
            // A line break needs the dialog's multi-line mode.
            if (text.find_first_of("\r\n") != std::string::npos) s += " multiline";
            if (r_.chance(0.3)) s += " height=" + Num(r_.real(0.1, 8));
            if (r_.chance(0.3)) s += " just=" + std::to_string(r_.below(21));
            if (r_.chance(0.2)) s += " angle=" + std::to_string(r_.below(360));
            return s;
        }
        // A module dialog: set a control now and then, then press a button.
        if (tired) return "esc";
        std::vector<json> settable, buttons;
        for (const json& c : m["controls"]) {
            if (!c["enabled"].get<bool>() || c["id"].get<int>() == -1) continue;
            const std::string k = c["kind"];
            if (k == "button" || k == "defbutton")
                buttons.push_back(c);
            else if (k == "edit" || k == "check" || k == "radio" || k == "list")
                settable.push_back(c);
        }
        // One control is set per answer. The dialog stays the open one, so later answers can set
        // more before a button is pressed.
        if (!settable.empty() && r_.chance(0.6)) {
            const json& c = r_.of(settable);
            const std::string k = c["kind"], id = std::to_string(c["id"].get<int>());
            if (k == "edit") return "set " + id + " " + Quoted(RandomText(r_, c["maxLen"].get<int>()));
            if (k == "check") return "set " + id + (r_.chance(0.5) ? " on" : " off");
            if (k == "radio") return "set " + id + " on";
            // Gives -1 up to the last line: a list of three lines gets -1, 0, 1 or 2, and an empty
            // list gets -1.
            return "set " + id + " " + std::to_string(r_.below(static_cast<int>(c["lines"].size()) + 1) - 1);
        }
        if (buttons.empty() || r_.chance(0.1)) return "esc";
        return "press " + std::to_string(r_.of(buttons)["id"].get<int>());
    }

    Rng& r_;
    std::string dir_;
    int commands_;
    int answers_ = 0;
    int perCommand_ = 0;
    bool started_ = false;
    bool purged_ = false;
    std::string session_;
    test::DrawingImage start_;
};

// In memory where there is such a file system: the registry and export
// files are synced when written, which costs a disk a moment each time.
std::string TempDir() {
    // mkdtemp writes the chosen name over the X characters, so the template must be a writable
    // array. It returns null where the folder cannot be made, and the next place is then tried.
    char shm[] = "/dev/shm/scriva-random-XXXXXX";
    if (mkdtemp(shm)) return shm;
    char d[] = "/tmp/scriva-random-XXXXXX";
    return mkdtemp(d) ? d : "/tmp";
}

// One seeded session; empty when it passed, else what went wrong.
std::string PlayRandom(uint64_t seed, const std::string& dir) {
    Rng r(seed);
    const std::string drawing = RandomDrawing(r);
    const std::string drawingPath = dir + "/drawing.json";
    // The stream is a temporary, closed at the end of this statement, so the drawing is complete
    // on disk before wb::Play reads it. Each seed overwrites the same file.
    std::ofstream(drawingPath, std::ios::binary | std::ios::trunc) << drawing;
    User user(r, dir);
    wb::PlayOptions o;
    o.drawingPath = drawingPath;
    o.registryPath = dir + "/registry";
    o.modulePath = SCRIVA_MODULE_PATH;
    o.strict = true;
    // The lambda refers to the user, which must therefore live until wb::Play returns.
    o.readLine = [&](std::string& line) { return user.next(line); };
    const wb::PlayResult p = wb::Play(o);

    // The first failure found is the one reported. A refused statement shows as a transcript line
    // beginning with "! ", which is looked for after a line break and at the very start. The
    // drawings are compared last, since the comparison means something only when no undo step is
    // left.
    std::string what;
    if (p.exitCode == 2)
        what = "the run stopped: " + p.error;
    else if (p.transcript.find("\n! ") != std::string::npos || p.transcript.rfind("! ", 0) == 0)
        what = "a statement did not fit:\n" + p.transcript;
    else if (wb::drawing().undoDepth() != 0)
        what = "undo steps are left";
    else {
        test::DrawingImage end = test::ImageOfDrawing();
        // Only the blocks are taken from the start image; the records are still compared after a
        // purge.
        if (user.purged()) end.blocks = user.start().blocks;  // the purge sets no undo step
        if (!(end == user.start())) what = "undoing everything did not give back the start: " +
                                           test::FirstDifference(user.start(), end);
    }
    if (what.empty()) return "";
    // Keep it for replaying: the drawing and the session, named by the seed.
    const std::string stem = dir + "/random-" + std::to_string(seed);
    std::ofstream(stem + ".json", std::ios::binary) << drawing;
    std::ofstream(stem + ".session", std::ios::binary) << user.session();
    return "seed " + std::to_string(seed) + ": " + what + "\nkept as " + stem + ".json and " + stem +
           ".session (copy both to tests/data/sessions/)\n" + user.session();
}

// Carries no state of its own; the parameter is the shard number.
class RandomSessions : public ::testing::TestWithParam<int> {};

TEST_P(RandomSessions, UndoingEverythingGivesBackTheStart) {
    const std::string dir = TempDir();
    int failures = 0;
    // Stops after the third failure, so that one broken command does not fill the output with
    // hundreds of sessions.
    for (int i = 0; i < kSessionsPerShard && failures < 3; ++i) {
        // Shard 3 at index 42 plays seed 3042. Shards do not overlap, so they can run side by side
        // or alone.
        const uint64_t seed = static_cast<uint64_t>(GetParam()) * kSessionsPerShard + i;
        const std::string what = PlayRandom(seed, dir);
        if (!what.empty()) {
            ++failures;
            ADD_FAILURE() << what;
        }
    }
    if (failures == 0) fs::remove_all(dir);
}

// The upper bound of Range is left out, so the shards are 0 to 9.
INSTANTIATE_TEST_SUITE_P(Shards, RandomSessions, ::testing::Range(0, kShards));

TEST(RandomSessionFiles, ReplaysTheKeptSessions) {
    const fs::path dir = fs::path(SCRIVA_TEST_DATA) / "sessions";
    int played = 0;
    for (const auto& f : fs::directory_iterator(dir)) {
        if (f.path().extension() != ".session") continue;
        SCOPED_TRACE(f.path().string());
        const std::string session = test::ReadFile(f.path());
        test::RunOptions o;
        o.drawingJson = test::ReadFile(fs::path(f.path()).replace_extension(".json"));
        // An empty session loads the drawing so that its start image can be taken. The second run
        // then plays the kept session with the same options.
        test::Run("", o);
        const test::DrawingImage start = test::ImageOfDrawing();
        const test::RunResult r = test::Run(session, o);
        EXPECT_NE(r.exitCode, 2) << r.error << "\n" << r.transcript;
        // Holds only if the kept session ends with enough UNDO lines, as those written by
        // PlayRandom do unless the run stopped early.
        EXPECT_EQ(wb::drawing().undoDepth(), 0u);
        test::DrawingImage end = test::ImageOfDrawing();
        if (session.find("FONTPURGE") != std::string::npos) end.blocks = start.blocks;
        EXPECT_TRUE(end == start) << test::FirstDifference(start, end);
        ++played;
    }
    // Without this the test would pass when the folder holds no session.
    EXPECT_GT(played, 0);
}

}  // namespace
