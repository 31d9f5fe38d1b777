// `scriva serve`: the workbench's window in a browser. A small HTTP server on
// 127.0.0.1 serves the page and takes its statements; the engine and the
// module run on one worker thread (the host's user-interface thread), which
// reads the statements from a queue whenever the engine waits for input, at
// the command line, at a request or inside a modal dialog. While it waits it
// publishes the page's state; the server thread only passes strings.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <filesystem>
#include <cmath>

#include "server.h"

#include "base/system.h"
#include "database/context.h"
#include "files/drawing_file.h"
#include "files/json_file.h"
#include "host/engine.h"
#include "http_server.h"
#include "pictures/picture.h"
#include "platform/file_calls.h"
#include "files_root.h"
#include "host/modal_state.h"
#include "page_state.h"
#include "host/session.h"
#include "host/transcript.h"
#include "host/typed_line.h"
#include "host/help_sections.h"
#include "database/pick_geometry.h"

// The page's files (web/), embedded at build time.
struct EmbeddedFile {
    const char* name;
    const char* bytes;
    size_t size;
};
extern const EmbeddedFile ScrivaWebFiles[];

namespace wb {

namespace {

// A held-back answer to a statement is given when the engine has taken it
// and waits again, or after this long with the state as it is (busy).
constexpr int64_t ANSWER_WAIT_MS = 10000;
// Levels of nesting a request's JSON body may have.
constexpr int MAX_BODY_DEPTH = 8;

std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted = true; }

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool RandomToken(std::string& token) {
    unsigned char bytes[24];
    if (!sys::RandomBytes(bytes, sizeof bytes)) return false;
    static const char digits[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return true;
}

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool IsUtf8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::string QuoteArg(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Extension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string e = path.substr(dot);
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// When the driving page has gone this long without a request (it asks every
// two seconds while it is open), another page may take over driving.
constexpr int64_t DRIVER_STALE_MS = 6000;
// Escapes sent to end a running command before a picked one starts.
constexpr int MAX_CANCELS = 16;

// What the page asks of the engine thread, in order.
struct Op {
    enum Kind { Lines, Open, Save, Picture, Query, Drawing, Quit } kind = Lines;
    std::vector<std::string> lines;
    bool typed = false;       // Lines typed at the command line: bare answers are taken as the prompt asks
    bool pick = false;        // a command picked from a menu: a running command is cancelled first
    std::string name;         // Open, Save: a name inside the files folder; Picture: "png" or "svg"
    nlohmann::json args;      // Query: {"at": [x, y], "r": aperture} or {"window": [x1, y1, x2, y2]}
    uint64_t number = 0;
};

// Between the server thread and the engine thread.
struct Bridge {
    std::mutex m;
    std::condition_variable cv;
    std::deque<Op> ops;
    uint64_t posted = 0;     // ops handed in
    // Published by the engine thread while it waits:
    uint64_t done = 0;       // ops finished
    std::string state;       // the page's state, JSON without its closing brace
    wb::History history;
    wb::Scene scene;         // locked on its own
    std::map<uint64_t, nlohmann::json> results;  // what Open, Save and Query ops answered
    std::string picture;     // the last Picture op's bytes (empty: failed)
    std::string pictureError;
    std::string helpPath;    // the help document next to the module
    bool ready = false;      // the engine has waited once
    bool ended = false;      // Play has returned
    std::string endError;
    int endCode = 0;
};

// Runs on the engine thread: reads the queue for the session.
class Feeder {
public:
    Feeder(Bridge& bridge, wb::HttpServer& server, const wb::FilesRoot& files, std::string document)
        : bridge_(bridge), server_(server), files_(files), document_(std::move(document)) {}

    bool readLine(std::string& line) {
        started_ = true;
        for (;;) {
            while (!items_.empty()) {
                Item& item = items_.front();
                if (item.pick && busy()) {
                    // A command picked while another runs: cancel that one first.
                    if (++item.cancels > MAX_CANCELS) {
                        note("! " + wb::CurrentEngine()->commandName() + " does not end; " + item.text + " waits");
                        items_.pop_front();
                        continue;
                    }
                    line = "esc";
                    moved_ = false;
                    return true;
                }
                Item taken = std::move(item);
                items_.pop_front();
                if (taken.kind == Op::Open) {
                    guarded([&] { open(taken.text, taken.op); });
                    continue;
                }
                std::string text = taken.text;
                if (taken.typed) {
                    wb::TypedLine typed = wb::InterpretTyped(wb::CurrentEngine(), text);
                    if (typed.help) {
                        std::string help = wb::StatementHelp();
                        for (size_t at = 0; at < help.size();) {
                            size_t end = help.find('\n', at);
                            note(help.substr(at, end - at));
                            at = end == std::string::npos ? help.size() : end + 1;
                        }
                        continue;
                    }
                    text = typed.statement;
                    if (text.empty()) continue;
                }
                std::string checked;
                if (!checkLine(text, checked)) continue;
                bool move = checked.rfind("move ", 0) == 0 || checked.rfind("hold ", 0) == 0 ||
                            checked.rfind("view ", 0) == 0;
                if (!move) moved_ = false;
                line = checked;
                return true;
            }
            publish();
            moved_ = true;
            Op op;
            {
                std::unique_lock<std::mutex> lock(bridge_.m);
                bridge_.cv.wait(lock, [&] { return !bridge_.ops.empty(); });
                op = std::move(bridge_.ops.front());
                bridge_.ops.pop_front();
            }
            current_ = op.number;
            wb::Transcript* t = wb::ctx().transcript;
            eventsFrom_ = t ? t->events().size() : 0;
            switch (op.kind) {
                case Op::Quit: return false;
                case Op::Lines:
                    for (const std::string& l : op.lines) items_.push_back({Op::Lines, l, op.typed, op.pick, 0, op.number});
                    break;
                case Op::Open: items_.push_back({Op::Open, op.name, false, true, 0, op.number}); break;
                case Op::Save: guarded([&] { save(op.name, op.number); }); break;
                case Op::Picture: guarded([&] { picture(op.name); }); break;
                case Op::Query: guarded([&] { query(op.args, op.number); }); break;
                case Op::Drawing: guarded([&] { result(op.number, {{"drawing", wb::DrawingToJson(wb::drawing())}}); }); break;
            }
        }
    }

    // After Play: the last state, with the engine gone; nothing when the run
    // never started (a drawing or module that could not be loaded).
    void publishEnd() {
        if (started_) {
            moved_ = false;
            publish();
        }
    }

private:
    struct Item {
        Op::Kind kind;
        std::string text;
        bool typed, pick;
        int cancels;
        uint64_t op;
    };

    // A command or a modal dialog holds the engine.
    static bool busy() {
        wb::Engine* e = wb::CurrentEngine();
        return e && (e->commandRunning() || e->modalDepth > 0);
    }

    void note(const std::string& text) {
        if (wb::Transcript* t = wb::ctx().transcript) t->note(text);
    }

    void result(uint64_t op, nlohmann::json r) {
        std::lock_guard<std::mutex> lock(bridge_.m);
        bridge_.results[op] = std::move(r);
    }

    // A page's request that fails (no memory for a picture, say) is reported
    // and the workbench goes on with the drawing as it was.
    template <class F>
    void guarded(F&& work) {
        try {
            work();
        } catch (const std::exception& e) {
            note(std::string("! ") + e.what());
            std::lock_guard<std::mutex> lock(bridge_.m);
            bridge_.picture.clear();
            bridge_.pictureError = e.what();
        }
    }

    // The save-file dialog's answer names a file inside the files folder; it
    // goes to the module as its absolute path. Anything else passes as typed.
    bool checkLine(const std::string& line, std::string& out) {
        std::vector<wb::Statement> parsed;
        std::string error;
        if (!wb::ParseSession(line, "page", parsed, error)) {
            out = line;  // the session reports it as it reports typed lines
            return true;
        }
        bool rewritten = false;
        std::vector<std::string> parts;
        for (const wb::Statement& st : parsed) {
            if (st.word == "save" && !st.args.empty() &&
                !(st.args.size() == 1 && !st.args[0].quoted && st.args[0].text == "cancel")) {
                std::string name = st.joined();
                nlohmann::json modal = wb::ModalStateJson();
                if (Extension(name).empty() && modal.is_object() && modal.value("kind", "") == "save" &&
                    !modal.value("defExt", "").empty())
                    name += "." + modal.value("defExt", "");
                std::string path;
                if (!files_.resolve(name, true, path, error)) {
                    note("! " + error + " (the save-file dialog writes inside " + files_.path() + ")");
                    return false;
                }
                parts.push_back("save " + QuoteArg(path));
                rewritten = true;
            } else {
                parts.push_back(st.source);
            }
        }
        if (!rewritten) {
            out = line;
            return true;
        }
        out.clear();
        for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
        return true;
    }

    // Opened at "Command:" (a running command was cancelled first).
    void open(const std::string& name, uint64_t op) {
        std::string path, error;
        std::unique_ptr<wb::Drawing> loaded;
        if (!files_.resolve(name, false, path, error) || !wb::LoadDrawingFile(path, loaded, error)) {
            result(op, {{"ok", false}, {"error", error}});
            return;
        }
        wb::ctx().drawing = std::move(loaded);
        bridge_.scene.reset();
        moved_ = false;
        document_ = name;
        ++documents_;
        note("[Opened] " + name);
        result(op, {{"ok", true}});
    }

    void save(const std::string& name, uint64_t op) {
        wb::Engine* e = wb::CurrentEngine();
        if (e && e->modalDepth > 0) {
            result(op, {{"ok", false}, {"error", "a drawing cannot be saved while a dialog is open"}});
            return;
        }
        std::string path, error;
        if (!files_.resolve(name, true, path, error) || !wb::SaveDrawingFile(wb::drawing(), path, error)) {
            result(op, {{"ok", false}, {"error", error}});
            return;
        }
        // A picture is no copy of the drawing: the drawing stays unsaved.
        std::string ext = Extension(name);
        if (ext != ".svg" && ext != ".png") {
            wb::drawing().clearChanged();
            document_ = name;
        }
        note("[Saved] " + name);
        result(op, {{"ok", true}});
    }

    // The picture as `scriva render` draws it, for the page to download.
    void picture(const std::string& format) {
        std::string bytes, error;
        wb::PictureOptions options;
        if (!wb::RenderPicture(wb::drawing(), format == "svg" ? wb::PictureKind::SVG : wb::PictureKind::PNG, options,
                               bytes, error))
            bytes.clear();
        std::lock_guard<std::mutex> lock(bridge_.m);
        bridge_.picture = std::move(bytes);
        bridge_.pictureError = error;
    }

    // What a click or a window of the page takes, found as the engine's own
    // pick and `select window` find it.
    void query(const nlohmann::json& args, uint64_t op) {
        auto number = [&](const nlohmann::json& a, size_t i) {
            return a.is_array() && i < a.size() && a[i].is_number() ? a[i].get<float>() : NAN;
        };
        nlohmann::json ids = nlohmann::json::array();
        const wb::Drawing& d = wb::drawing();
        if (args.contains("at")) {
            float x = number(args["at"], 0), y = number(args["at"], 1);
            double r = args.value("r", 0.0);
            if (std::isfinite(x) && std::isfinite(y) && std::isfinite(r) && r >= 0)
                for (wb::Entity* e : wb::PickCandidates(d, x, y, r)) {
                    ids.push_back(e->id);
                    break;
                }
        } else if (args.contains("window")) {
            const nlohmann::json& w = args["window"];
            float v[4] = {number(w, 0), number(w, 1), number(w, 2), number(w, 3)};
            if (std::all_of(v, v + 4, [](float f) { return std::isfinite(f); }))
                for (wb::Entity* e : wb::WindowContents(d, v[0], v[1], v[2], v[3])) ids.push_back(e->id);
        }
        result(op, {{"ids", std::move(ids)}});
    }

    void publish() {
        wb::Engine* e = wb::CurrentEngine();
        wb::Transcript* t = wb::ctx().transcript;
        nlohmann::json state = wb::StateJson(e, t, eventsFrom_);
        if (e) state["preview"] = wb::PreviewJson(*e, wb::drawing());
        // The drawing changes only with what is more than moves of the cursor.
        if (!moved_ || !sceneMade_) {
            bridge_.scene.update(wb::drawing());
            sceneMade_ = true;
        }
        state["sceneRev"] = bridge_.scene.revision();
        state["done"] = current_;
        state["files"] = files_.path();
        state["document"] = document_;
        state["documents"] = documents_;
        state["modified"] = wb::drawing().changed();
        std::string text = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text.pop_back();
        {
            std::lock_guard<std::mutex> lock(bridge_.m);
            if (t) bridge_.history.update(*t);
            if (bridge_.helpPath.empty()) bridge_.helpPath = wb::HelpDocumentPath(wb::HELP_DOCUMENT);
            bridge_.state = std::move(text);
            bridge_.done = current_;
            bridge_.ready = true;
        }
        server_.wake();
    }

    Bridge& bridge_;
    wb::HttpServer& server_;
    const wb::FilesRoot& files_;
    std::deque<Item> items_;
    uint64_t current_ = 0;
    size_t eventsFrom_ = 0;
    bool started_ = false;
    bool moved_ = false;      // only the cursor moved since the last publish
    bool sceneMade_ = false;
    std::string document_;    // the drawing's name in the files folder (or its file's name)
    uint64_t documents_ = 0;  // drawings opened from the page
};

class Gate {
public:
    Gate(std::string token, uint16_t port) : token_(std::move(token)) {
        std::string p = std::to_string(port);
        hosts_ = {"127.0.0.1:" + p, "localhost:" + p};
        origins_ = {"http://127.0.0.1:" + p, "http://localhost:" + p};
    }

    // Empty when the request may pass; else why not.
    std::string refusal(const wb::HttpRequest& r) const {
        std::string host = r.header("host");
        if (host != hosts_[0] && host != hosts_[1]) return "unexpected Host";
        if (r.headers.count("origin")) {
            std::string origin = r.header("origin");
            if (origin != origins_[0] && origin != origins_[1]) return "requests from other origins are refused";
        }
        std::string site = r.header("sec-fetch-site");
        if (!site.empty() && site != "same-origin" && site != "none") return "requests from other sites are refused";
        auto q = r.query.find("token");
        std::string given = q != r.query.end() ? q->second : r.header("x-scriva-token");
        if (given.empty() || !SameSecret(given, token_)) return "a valid token is needed";
        return "";
    }

private:
    std::string token_;
    std::vector<std::string> hosts_;
    std::vector<std::string> origins_;
};

wb::HttpResponse Json(const std::string& body) {
    wb::HttpResponse r;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

wb::HttpResponse Page(const std::string& body, const char* type) {
    wb::HttpResponse r;
    r.contentType = type;
    r.body = body;
    r.headers = {{"Content-Security-Policy",
                  "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
                  "connect-src 'self'; frame-ancestors 'none'; form-action 'none'; base-uri 'none'"},
                 {"X-Frame-Options", "DENY"},
                 {"Referrer-Policy", "no-referrer"}};
    return r;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

const char* ContentType(const std::string& name) {
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// The page's files by path ("/index.html"), with the token written in where
// they name it: the page and its scripts ask for each other with it.
std::map<std::string, std::pair<std::string, const char*>> PageFiles(const std::string& token) {
    std::map<std::string, std::pair<std::string, const char*>> files;
    for (const EmbeddedFile* f = ScrivaWebFiles; f->name; ++f)
        files["/" + std::string(f->name)] = {Replace(std::string(f->bytes, f->size), "__TOKEN__", token),
                                             ContentType(f->name)};
    return files;
}

// The name the page shows for the drawing it started with: its path inside
// the files folder, else its file's name.
std::string DocumentName(const std::string& path, const wb::FilesRoot& files) {
    if (path.empty()) return "";
    std::error_code ec;
    std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    std::string root = files.path() + "/";
    if (!ec && full.string().rfind(root, 0) == 0) return full.string().substr(root.size());
    return std::filesystem::path(path).filename().string();
}

}  // namespace

int Serve(const ServeOptions& options) {
    struct ModuleFilesInside {
        explicit ModuleFilesInside(const wb::FilesRoot& files) {
            wb::filecalls::SetNameFilter([&files](const std::string& name, std::string& path, std::string& why) {
                return files.resolveForModule(name, path, why);
            });
        }
        ~ModuleFilesInside() { wb::filecalls::SetNameFilter(nullptr); }
    };
    ServeOptions o = options;
    wb::FilesRoot files;
    std::string error;
    if (!files.open(o.filesDir, error)) {
        std::cerr << "scriva: serve: --files: " << error << "\n";
        return 2;
    }
    std::string token;
    if (!RandomToken(token)) {
        std::cerr << "scriva: serve: cannot read /dev/urandom for the token\n";
        return 2;
    }
    wb::HttpServer server;
    if (!server.listen(o.port, error)) {
        std::cerr << "scriva: serve: " << error << "\n";
        return 2;
    }
    Gate gate(token, server.port());
    // Whatever name the module is given, it writes only inside the folder.
    ModuleFilesInside confined(files);
    Bridge bridge;
    Feeder feeder(bridge, server, files, DocumentName(o.play.drawingPath, files));

    o.play.readLine = [&](std::string& line) { return feeder.readLine(line); };
    o.play.inputName = "";  // the page's lines are the user's own: messages need not place them
    std::thread engine([&] {
        PlayResult r = Play(o.play);
        feeder.publishEnd();
        std::lock_guard<std::mutex> lock(bridge.m);
        bridge.ended = true;
        bridge.endCode = r.exitCode;
        bridge.endError = r.error;
        server.wake();
    });

    auto post = [&](Op op) {
        std::lock_guard<std::mutex> lock(bridge.m);
        op.number = ++bridge.posted;
        uint64_t n = op.number;
        bridge.ops.push_back(std::move(op));
        bridge.cv.notify_one();
        return n;
    };

    struct Held {
        uint64_t ticket;
        uint64_t op;
        int64_t since;
        std::string picture;  // a picture's format: answered with its bytes
        std::string role;     // the asking page's role
        size_t seen;          // history lines that page has
    };
    std::vector<Held> held;
    bool quitAsked = false;
    int64_t lastRequest = NowMs();
    const auto pageFiles = PageFiles(token);

    // One page drives the engine; other pages (a second tab) watch. A page
    // names itself (X-Scriva-Page) and its tab (X-Scriva-Tab): a reload of
    // the driving tab drives on, and when the driving page has gone quiet
    // for a while the next page to ask takes over.
    struct Driver {
        std::string page, tab;
        int64_t seen = 0;
    } driver;
    auto roleOf = [&](const wb::HttpRequest& r, int64_t now, bool attach = false) {
        std::string page = r.header("x-scriva-page"), tab = r.header("x-scriva-tab");
        if (page.empty()) return std::string("tool");
        bool stale = now - driver.seen > DRIVER_STALE_MS;
        // A page that loads in the driving tab (a reload) takes over at once.
        bool takes = driver.page.empty() || stale || (attach && !tab.empty() && tab == driver.tab);
        if (page == driver.page || takes) {
            driver = {page, tab, now};
            return std::string("driver");
        }
        return std::string("viewer");
    };
    auto answerFor = [&](const std::string& role, size_t seen, const nlohmann::json* extra, bool busy) {
        std::lock_guard<std::mutex> lock(bridge.m);
        std::string out = bridge.state.empty() ? "{\"waiting\":\"command\"" : bridge.state;
        nlohmann::json more = {{"role", role}, {"historyEnd", bridge.history.end()},
                               {"history", bridge.history.since(seen)}, {"ended", bridge.ended}};
        if (busy) more["busy"] = true;
        if (extra) more["result"] = *extra;
        std::string tail = more.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += "," + tail.substr(1);
        return Json(out);
    };
    auto seenOf = [](const wb::HttpRequest& r) {
        auto q = r.query.find("seen");
        if (q == r.query.end()) return size_t(0);
        char* end = nullptr;
        unsigned long long v = std::strtoull(q->second.c_str(), &end, 10);
        return end && *end == 0 ? static_cast<size_t>(v) : size_t(0);
    };

    server.setHandler([&](const wb::HttpRequest& r, uint64_t ticket) -> std::optional<wb::HttpResponse> {
        std::string why = gate.refusal(r);
        if (!why.empty()) return wb::HttpResponse::text(403, why + "\n");
        // Only what passes the gate keeps the server from its idle exit.
        int64_t now = NowMs();
        lastRequest = now;
        bool get = r.method == "GET", postMethod = r.method == "POST";
        if (get) {
            auto file = pageFiles.find(r.path == "/" ? "/index.html" : r.path);
            if (file != pageFiles.end()) return Page(file->second.first, file->second.second);
        }
        if (get && r.path == "/state") return answerFor(roleOf(r, now), seenOf(r), nullptr, false);
        if (get && r.path == "/scene") {
            auto q = r.query.find("from");
            uint32_t from = q == r.query.end() ? 0 : static_cast<uint32_t>(std::strtoul(q->second.c_str(), nullptr, 10));
            wb::HttpResponse res;
            res.contentType = "application/octet-stream";
            res.body = bridge.scene.encode(from);
            return res;
        }
        if (get && r.path == "/help") {
            std::string path;
            {
                std::lock_guard<std::mutex> lock(bridge.m);
                path = bridge.helpPath;
            }
            std::string body;
            if (path.empty() || !wb::ReadWholeFile(path, body, error))
                return wb::HttpResponse::text(404, "the help document is not installed next to the module\n");
            wb::HttpResponse res = Page(body, "text/html; charset=utf-8");
            // The help document styles itself and runs nothing.
            res.headers[0].second = "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; "
                                    "frame-ancestors 'none'; form-action 'none'; base-uri 'none'";
            return res;
        }
        if (get && r.path == "/drawing") {
            // The drawing as its JSON file holds it, for tools and tests.
            Op op;
            op.kind = Op::Drawing;
            held.push_back({ticket, post(std::move(op)), now, "", "drawing", 0});
            return std::nullopt;
        }
        if (get && r.path == "/files") {
            // A name that is not UTF-8 cannot travel to the page and back.
            nlohmann::json list = nlohmann::json::array();
            for (const std::string& name : files.list({".json", ".dxf"}))
                if (IsUtf8(name)) list.push_back(name);
            return Json(nlohmann::json{{"folder", files.path()}, {"files", list}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (postMethod && r.path == "/attach") return answerFor(roleOf(r, now, true), 0, nullptr, false);
        if (postMethod && (r.path == "/send" || r.path == "/open" || r.path == "/save" || r.path == "/picture" ||
                           r.path == "/query")) {
            std::string role = roleOf(r, now);
            if (role == "viewer")
                return wb::HttpResponse::text(409, "another tab drives this workbench; this one only shows it\n");
            // What the page sends is a shallow object; deeper values are not
            // kept, so a body of brackets costs no more than its bytes.
            bool tooDeep = false;
            nlohmann::json body = nlohmann::json::parse(
                r.body,
                [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                    tooDeep = tooDeep || depth > MAX_BODY_DEPTH;
                    return !tooDeep;
                },
                false);
            if (tooDeep)
                return wb::HttpResponse::text(400, "the body nests deeper than " + std::to_string(MAX_BODY_DEPTH) +
                                                       " levels\n");
            Op op;
            if (r.path == "/send") {
                op.kind = Op::Lines;
                if (!body.is_object() || !body.contains("lines") || !body["lines"].is_array())
                    return wb::HttpResponse::text(400, "expected {\"lines\": [...]}\n");
                for (const auto& l : body["lines"]) {
                    if (!l.is_string()) return wb::HttpResponse::text(400, "each line must be a string\n");
                    std::string s = l.get<std::string>();
                    if (s.find_first_of("\r\n") != std::string::npos)
                        return wb::HttpResponse::text(400, "a line must not hold a line break\n");
                    op.lines.push_back(s);
                }
                op.typed = body.value("typed", false);
                op.pick = body.value("pick", false);
            } else if (r.path == "/picture") {
                op.kind = Op::Picture;
                if (body.is_object() && body.contains("format") && body["format"].is_string())
                    op.name = body["format"].get<std::string>();
                if (op.name != "png" && op.name != "svg")
                    return wb::HttpResponse::text(400, "expected {\"format\": \"png\" or \"svg\"}\n");
            } else if (r.path == "/query") {
                op.kind = Op::Query;
                if (!body.is_object() || !(body.contains("at") || body.contains("window")))
                    return wb::HttpResponse::text(400, "expected {\"at\": [x, y], \"r\": R} or {\"window\": [x1, y1, x2, y2]}\n");
                op.args = body;
            } else {
                op.kind = r.path == "/open" ? Op::Open : Op::Save;
                if (!body.is_object() || !body.contains("name") || !body["name"].is_string())
                    return wb::HttpResponse::text(400, "expected {\"name\": \"...\"}\n");
                op.name = body["name"].get<std::string>();
            }
            {
                std::lock_guard<std::mutex> lock(bridge.m);
                if (bridge.ended) return wb::HttpResponse::text(409, "the workbench has stopped\n");
            }
            std::string picture = op.kind == Op::Picture ? op.name : "";
            held.push_back({ticket, post(std::move(op)), now, picture, role, seenOf(r)});
            return std::nullopt;
        }
        if (postMethod && r.path == "/quit") {
            quitAsked = true;
            return wb::HttpResponse::text(200, "stopping\n");
        }
        if (!get && !postMethod) return wb::HttpResponse::text(405, "GET or POST\n");
        return wb::HttpResponse::text(404, "no such page\n");
    });

    sys::CatchInterrupts(OnSignal);

    bool announced = false;
    bool quitPosted = false;
    int64_t quitSince = 0;
    for (;;) {
        server.runOnce(200);
        bool ended, ready;
        uint64_t done;
        std::string picture, pictureError;
        {
            std::lock_guard<std::mutex> lock(bridge.m);
            ended = bridge.ended, ready = bridge.ready, done = bridge.done;
            picture = bridge.picture;
            pictureError = bridge.pictureError;
        }
        if (ready && !announced) {
            std::cout << "Scriva workbench: open http://127.0.0.1:" << server.port() << "/?token=" << token << "\n"
                      << "Files: " << files.path() << "\n"
                      << std::flush;
            announced = true;
        }
        // Answers whose statements the engine has taken, or that waited too long.
        int64_t now = NowMs();
        std::vector<uint64_t> open = server.heldTickets();
        for (auto it = held.begin(); it != held.end();) {
            bool connected = std::find(open.begin(), open.end(), it->ticket) != open.end();
            if (!connected) {
                it = held.erase(it);
            } else if (!it->picture.empty() && it->op <= done) {
                wb::HttpResponse r;
                if (picture.empty()) {
                    r = wb::HttpResponse::text(500, "no picture: " + pictureError + "\n");
                } else {
                    r.contentType = it->picture == "svg" ? "image/svg+xml" : "image/png";
                    r.body = picture;
                    r.headers = {{"Content-Disposition", "attachment; filename=\"drawing." + it->picture + "\""}};
                }
                server.answer(it->ticket, r);
                it = held.erase(it);
            } else if (it->role == "drawing" && (it->op <= done || ended)) {
                wb::HttpResponse r;
                std::lock_guard<std::mutex> lock(bridge.m);
                auto res = bridge.results.find(it->op);
                if (res == bridge.results.end()) {
                    r = wb::HttpResponse::text(409, "the workbench has stopped\n");
                } else {
                    r = Json(res->second.value("drawing", ""));
                    bridge.results.erase(res);
                }
                server.answer(it->ticket, r);
                it = held.erase(it);
            } else if (it->op <= done || ended) {
                nlohmann::json extra;
                bool have = false;
                {
                    std::lock_guard<std::mutex> lock(bridge.m);
                    auto res = bridge.results.find(it->op);
                    if (res != bridge.results.end()) {
                        extra = std::move(res->second);
                        bridge.results.erase(res);
                        have = true;
                    }
                }
                server.answer(it->ticket, answerFor(it->role, it->seen, have ? &extra : nullptr, false));
                it = held.erase(it);
            } else if (now - it->since > ANSWER_WAIT_MS) {
                nlohmann::json busy = {{"op", it->op}};
                server.answer(it->ticket, answerFor(it->role, it->seen, &busy, true));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        {
            // Results nobody waits for any more.
            std::lock_guard<std::mutex> lock(bridge.m);
            while (bridge.results.size() > 256) bridge.results.erase(bridge.results.begin());
        }
        if (ended) {
            // The last answers are out; give the sockets a moment to drain.
            for (int i = 0; i < 5; ++i) server.runOnce(20);
            break;
        }
        bool idle = o.idleExitSeconds > 0 && now - lastRequest > int64_t(o.idleExitSeconds) * 1000;
        if ((quitAsked || g_interrupted || idle) && !quitPosted) {
            Op q;
            q.kind = Op::Quit;
            post(std::move(q));
            quitPosted = true;
            quitSince = now;
            if (idle) std::cerr << "scriva: serve: no request for " << o.idleExitSeconds << " s; stopping\n";
        }
        if (quitPosted && now - quitSince > 5000) {
            // A module that never returns keeps the engine thread: nothing
            // can be saved safely any more, so the process ends at once.
            std::cerr << "scriva: serve: the engine does not stop; leaving it\n" << std::flush;
            std::_Exit(2);
        }
    }
    engine.join();
    if (bridge.endCode == 2 && !bridge.ready) {
        std::cerr << "scriva: " << bridge.endError << "\n";
        return 2;
    }
    std::cout << "stopped\n";
    return 0;
}

}  // namespace wb
