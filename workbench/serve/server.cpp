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

#include "server.h"

#include "base/system.h"
#include "database/context.h"
#include "files/drawing_file.h"
#include "host/engine.h"
#include "http_server.h"
#include "pictures/picture.h"
#include "platform/file_calls.h"
#include "files_root.h"
#include "host/modal_state.h"
#include "page_state.h"
#include "host/session.h"
#include "host/transcript.h"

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

// What the page asks of the engine thread, in order.
struct Op {
    enum Kind { Lines, Open, Save, Picture, Quit } kind = Lines;
    std::vector<std::string> lines;
    std::string name;  // Open, Save: a name inside the files folder; Picture: "png" or "svg"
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
    std::string state;       // the page's state, JSON
    std::string scene;       // the drawing, JSON
    std::string picture;     // the last Picture op's bytes (empty: failed)
    std::string pictureError;
    uint64_t sceneRev = 0;
    bool ready = false;      // the engine has waited once
    bool ended = false;      // Play has returned
    std::string endError;
    int endCode = 0;
};

// Runs on the engine thread: reads the queue for the session.
class Feeder {
public:
    Feeder(Bridge& bridge, wb::HttpServer& server, const wb::FilesRoot& files)
        : bridge_(bridge), server_(server), files_(files) {}

    bool readLine(std::string& line) {
        started_ = true;
        for (;;) {
            if (!lines_.empty()) {
                line = lines_.front();
                lines_.pop_front();
                if (line.rfind("move ", 0) == 0 || line.rfind("point ", 0) == 0)
                    if (wb::Transcript* t = wb::ctx().transcript) dragFrom_ = t->screenCalls().size();
                return true;
            }
            publish();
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
                    for (const std::string& l : op.lines) {
                        std::string checked;
                        if (checkLine(l, checked)) lines_.push_back(checked);
                    }
                    break;
                case Op::Open: guarded([&] { open(op.name); }); break;
                case Op::Save: guarded([&] { save(op.name); }); break;
                case Op::Picture: guarded([&] { picture(op.name); }); break;
            }
        }
    }

    // After Play: the last state, with the engine gone; nothing when the run
    // never started (a drawing or module that could not be loaded).
    void publishEnd() {
        if (started_) publish();
    }

private:
    void note(const std::string& text) {
        if (wb::Transcript* t = wb::ctx().transcript) t->note(text);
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

    void open(const std::string& name) {
        wb::Engine* e = wb::CurrentEngine();
        if (e && (e->commandRunning() || e->modalDepth > 0)) {
            note("! cannot open a drawing while " + e->commandName() + " runs");
            return;
        }
        std::string path, error;
        std::unique_ptr<wb::Drawing> loaded;
        if (!files_.resolve(name, false, path, error) || !wb::LoadDrawingFile(path, loaded, error)) {
            note("! " + error);
            return;
        }
        wb::ctx().drawing = std::move(loaded);
        note("[Opened] " + name);
    }

    void save(const std::string& name) {
        wb::Engine* e = wb::CurrentEngine();
        if (e && e->modalDepth > 0) {
            note("! cannot save while a dialog is open");
            return;
        }
        std::string path, error;
        if (!files_.resolve(name, true, path, error) || !wb::SaveDrawingFile(wb::drawing(), path, error)) {
            note("! " + error);
            return;
        }
        note("[Saved] " + name);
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

    void publish() {
        wb::Engine* e = wb::CurrentEngine();
        wb::Transcript* t = wb::ctx().transcript;
        nlohmann::json state = wb::StateJson(e, t, eventsFrom_, dragFrom_);
        std::string scene;
        bool changed = scenes_.update(wb::drawing(), scene);
        {
            std::lock_guard<std::mutex> lock(bridge_.m);
            if (changed) {
                bridge_.scene = std::move(scene);
                ++bridge_.sceneRev;
            }
            state["sceneRev"] = bridge_.sceneRev;
            state["done"] = current_;
            state["files"] = files_.path();
            bridge_.state = state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            bridge_.done = current_;
            bridge_.ready = true;
        }
        server_.wake();
    }

    Bridge& bridge_;
    wb::HttpServer& server_;
    const wb::FilesRoot& files_;
    std::deque<std::string> lines_;
    uint64_t current_ = 0;
    size_t eventsFrom_ = 0;
    size_t dragFrom_ = 0;
    wb::SceneCache scenes_;
    bool started_ = false;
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
    Feeder feeder(bridge, server, files);

    o.play.readLine = [&](std::string& line) { return feeder.readLine(line); };
    o.play.screenCalls = true;  // the drag preview reads them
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
    };
    std::vector<Held> held;
    bool quitAsked = false;
    int64_t lastRequest = NowMs();
    const auto pageFiles = PageFiles(token);

    server.setHandler([&](const wb::HttpRequest& r, uint64_t ticket) -> std::optional<wb::HttpResponse> {
        std::string why = gate.refusal(r);
        if (!why.empty()) return wb::HttpResponse::text(403, why + "\n");
        // Only what passes the gate keeps the server from its idle exit.
        lastRequest = NowMs();
        bool get = r.method == "GET", postMethod = r.method == "POST";
        if (get) {
            auto file = pageFiles.find(r.path == "/" ? "/index.html" : r.path);
            if (file != pageFiles.end()) return Page(file->second.first, file->second.second);
        }
        if (get && r.path == "/state") {
            std::lock_guard<std::mutex> lock(bridge.m);
            return Json(bridge.state);
        }
        if (get && r.path == "/scene") {
            std::lock_guard<std::mutex> lock(bridge.m);
            return Json(bridge.scene);
        }
        if (get && r.path == "/files") {
            // A name that is not UTF-8 cannot travel to the page and back.
            nlohmann::json list = nlohmann::json::array();
            for (const std::string& name : files.list({".json", ".dxf"}))
                if (IsUtf8(name)) list.push_back(name);
            return Json(nlohmann::json{{"folder", files.path()}, {"files", list}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
        if (postMethod && (r.path == "/send" || r.path == "/open" || r.path == "/save" || r.path == "/picture")) {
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
            } else if (r.path == "/picture") {
                op.kind = Op::Picture;
                if (body.is_object() && body.contains("format") && body["format"].is_string())
                    op.name = body["format"].get<std::string>();
                if (op.name != "png" && op.name != "svg")
                    return wb::HttpResponse::text(400, "expected {\"format\": \"png\" or \"svg\"}\n");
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
            held.push_back({ticket, post(std::move(op)), NowMs(), picture});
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
        std::string state, picture, pictureError;
        {
            std::lock_guard<std::mutex> lock(bridge.m);
            ended = bridge.ended, ready = bridge.ready, done = bridge.done;
            state = bridge.state;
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
            } else if (it->op <= done || ended) {
                server.answer(it->ticket, Json(state));
                it = held.erase(it);
            } else if (now - it->since > ANSWER_WAIT_MS) {
                nlohmann::json busy = nlohmann::json::parse(state, nullptr, false);
                if (busy.is_object()) busy["busy"] = true;
                server.answer(it->ticket, Json(busy.dump()));
                it = held.erase(it);
            } else {
                ++it;
            }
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
