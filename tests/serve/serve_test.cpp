// `scriva serve` from outside: the gate (token, Host, Origin), request
// limits, statements in and the drawing out over HTTP, and the files folder
// that opening and saving stay in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <regex>
#include <string>

#include "serve/files_root.h"
#include "support/files.h"
#include "support/scene_reader.h"

namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("scriva_serve_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

struct Reply {
    int status = 0;
    std::string body;
};

// One request on its own connection; the server closes it after answering.
Reply Raw(uint16_t port, const std::string& request) {
    Reply r;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return r;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[8192];
    for (int rounds = 0; rounds < 10000; ++rounds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    std::smatch m;
    if (std::regex_search(in, m, std::regex("^HTTP/1\\.1 (\\d+)"))) r.status = std::stoi(m[1]);
    size_t body = in.find("\r\n\r\n");
    if (body != std::string::npos) r.body = in.substr(body + 4);
    return r;
}

class Server {
public:
    explicit Server(const fs::path& files, const std::string& drawing = "", int idleExit = 120) {
        fs::path registry = files / "registry.json";
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<std::string> args = {SCRIVA_BIN, "serve", "--files", files.string(), "--registry",
                                             registry.string(), "--module", SCRIVA_MODULE_PATH, "--idle-exit",
                                             std::to_string(idleExit)};
            if (!drawing.empty()) args.insert(args.end(), {"-d", drawing});
            std::vector<char*> argv;
            for (auto& s : args) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        // The first line names the address: http://127.0.0.1:PORT/?token=T
        std::string line;
        char c;
        for (int n = 0; n < 4096; ++n) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || read(out[0], &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        out_ = out[0];
        std::smatch m;
        if (std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)"))) {
            port = static_cast<uint16_t>(std::stoi(m[1]));
            token = m[2];
        }
    }
    ~Server() {
        if (pid_ <= 0) return;
        Raw(port, request("POST", "/quit?token=" + token, "", {}));
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(out_);
    }

    std::string request(const std::string& method, const std::string& target, const std::string& body,
                        std::vector<std::string> headers, bool withHost = true) const {
        std::string r = method + " " + target + " HTTP/1.1\r\n";
        if (withHost) r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (const auto& h : headers) r += h + "\r\n";
        if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    Reply get(const std::string& path, std::vector<std::string> headers = {}) const {
        return Raw(port, request("GET", path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token, "",
                                 headers));
    }
    nlohmann::json send(const std::vector<std::string>& lines) const {
        nlohmann::json body = {{"lines", lines}};
        Reply r = Raw(port, request("POST", "/send?token=" + token, body.dump(), {"Content-Type: application/json"}));
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    nlohmann::json post(const std::string& path, const nlohmann::json& body, std::vector<std::string> headers = {},
                        int status = 200) const {
        Reply r = Raw(port, request("POST", path + "?token=" + token, body.dump(), headers));
        EXPECT_EQ(r.status, status) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    // The drawing as its JSON file holds it.
    nlohmann::json drawing() const { return nlohmann::json::parse(get("/drawing").body, nullptr, false); }
    // True once the process has ended, waiting at most `ms`.
    bool endsWithin(int ms) {
        int status = 0;
        for (int waited = 0; waited <= ms; waited += 20) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                close(out_);
                return true;
            }
            usleep(20000);
        }
        return false;
    }

    uint16_t port = 0;
    std::string token;

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

std::vector<std::string> Texts(const nlohmann::json& drawing) {
    std::vector<std::string> out;
    for (const auto& e : drawing.value("entities", nlohmann::json::array()))
        if (e.value("kind", "") == "text") out.push_back(e.value("text", ""));
    return out;
}

std::string HistoryOf(const nlohmann::json& state) {
    std::string out;
    for (const auto& l : state.value("history", nlohmann::json::array())) out += l.get<std::string>() + "\n";
    return out;
}

}  // namespace

TEST(ServeGate, RefusesWhatLacksTheTokenOrComesFromElsewhere) {
    fs::path dir = TempDir("gate");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    std::string p = std::to_string(s.port);
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"no token", s.request("GET", "/state", "", {}), 403},
        {"wrong token", s.request("GET", "/state?token=" + std::string(s.token.size(), '0'), "", {}), 403},
        {"token prefix", s.request("GET", "/state?token=" + s.token.substr(0, 8), "", {}), 403},
        {"page without token", s.request("GET", "/", "", {}), 403},
        {"statements without token", s.request("POST", "/send", "{\"lines\":[\"NUMBER\"]}", {}), 403},
        {"other origin", s.request("GET", "/state?token=" + s.token, "", {"Origin: http://example.org"}), 403},
        {"other port as origin", s.request("GET", "/state?token=" + s.token, "", {"Origin: http://127.0.0.1:1"}), 403},
        {"cross-site fetch", s.request("GET", "/state?token=" + s.token, "", {"Sec-Fetch-Site: cross-site"}), 403},
        {"foreign Host (rebinding)",
         s.request("GET", "/state?token=" + s.token, "", {"Host: attacker.example:" + p}, false), 403},
        {"no Host", s.request("GET", "/state?token=" + s.token, "", {}, false), 403},
        {"token in header", s.request("GET", "/state", "", {"X-Scriva-Token: " + s.token}), 200},
        {"same origin", s.request("GET", "/state?token=" + s.token, "", {"Origin: http://127.0.0.1:" + p}), 200},
        {"localhost", s.request("GET", "/state?token=" + s.token, "", {"Host: localhost:" + p}, false), 200},
        {"head too large",
         s.request("GET", "/state?token=" + s.token, "", {"X-Pad: " + std::string(20000, 'a')}), 431},
        {"body too large", "POST /send?token=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                               "\r\nContent-Length: 999999999\r\n\r\n", 413},
        {"chunked body", "POST /send?token=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        {"line break inside a line", s.request("POST", "/send?token=" + s.token, "{\"lines\":[\"NUMBER\\nUNDO\"]}", {}),
         400},
    };
    for (const Case& c : cases) EXPECT_EQ(Raw(s.port, c.request).status, c.status) << c.what;
    // The page carries its token into its own requests.
    Reply page = s.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("data-token=\"" + s.token + "\""), std::string::npos);
    fs::remove_all(dir);
}

TEST(ServeSession, StatementsInDrawingOut) {
    fs::path dir = TempDir("session");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    nlohmann::json state = s.send({"NUMBER"});
    EXPECT_EQ(state.value("waiting", ""), "text");
    EXPECT_EQ(state["request"].value("prompt", ""), "Number [1]: ");
    state = s.send({"text \"Room 1\"", "point 10,10"});
    EXPECT_EQ(state.value("waiting", ""), "point");
    // The drag preview: the next number as it will be drawn, at the cursor.
    state = s.send({"move 20,5"});
    const nlohmann::json& shapes = state["preview"]["shapes"];
    ASSERT_FALSE(shapes.empty());
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f;
    for (const auto& sh : shapes)
        for (size_t i = 0; i + 1 < sh["xy"].size(); i += 2) {
            x0 = std::min(x0, sh["xy"][i].get<float>()), x1 = std::max(x1, sh["xy"][i].get<float>());
            y0 = std::min(y0, sh["xy"][i + 1].get<float>());
        }
    EXPECT_TRUE(x0 >= 20 && x0 < 20.5f && x1 > 22 && y0 > 4.8f && y0 < 5.2f) << x0 << " " << x1 << " " << y0;
    state = s.send({"key up", "view 0,0 80", "point 10,5", "esc"});
    EXPECT_EQ(state.value("waiting", ""), "command");
    EXPECT_EQ(Texts(s.drawing()), (std::vector<std::string>{"Room 1", "Room 3"}));
    // The history shows what was done: no keys given to the module, no views.
    std::string history = HistoryOf(state);
    EXPECT_NE(history.find("Number [1]: Room 1\n"), std::string::npos) << history;
    EXPECT_NE(history.find("Justify): 10,5\n"), std::string::npos) << history;
    EXPECT_EQ(history.find("<key"), std::string::npos) << history;
    EXPECT_EQ(history.find("[View]"), std::string::npos) << history;
    // A statement that does not fit is reported and the engine goes on.
    state = s.send({"point 1,2"});
    EXPECT_NE(HistoryOf(state).find("! expected a command"), std::string::npos) << HistoryOf(state);
    s.send({"UNDO"});
    EXPECT_TRUE(Texts(s.drawing()).empty());
    fs::remove_all(dir);
}

// Lines typed at the page's command line are read as the prompt asks, and a
// command picked from the menu cancels the one running.
TEST(ServeSession, TypedLinesAndPickedCommands) {
    fs::path dir = TempDir("typed");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    auto typed = [&](const std::string& line) { return s.post("/send", {{"lines", {line}}, {"typed", true}}); };
    typed("NUMBER");
    typed("7");
    typed("10,10");
    nlohmann::json state = typed("@5,0");
    EXPECT_EQ(state.value("waiting", ""), "point");
    state = typed("");  // Enter where the placement takes none: it ends
    EXPECT_EQ(state.value("waiting", ""), "command");
    nlohmann::json d = s.drawing();
    ASSERT_EQ(d["entities"].size(), 2u);
    EXPECT_EQ(d["entities"][1].value("x", 0.0), 15.0);
    state = typed("");  // at the command line: NUMBER again
    EXPECT_EQ(state.value("command", ""), "NUMBER");
    EXPECT_EQ(state.value("waiting", ""), "text");
    state = s.post("/send", {{"lines", {"TFIND"}}, {"pick", true}});
    EXPECT_EQ(state.value("waiting", ""), "dialog");
    EXPECT_EQ(state["modal"].value("template", ""), "IDD_DLGFIND");
    state = s.send({"esc", "LINE"});
    EXPECT_NE(HistoryOf(state).find("! Unknown command \"LINE\""), std::string::npos) << HistoryOf(state);
    fs::remove_all(dir);
}

// The scene comes whole once, then as the changes since the revision the
// page has: glyph outlines once per font and code, texts as references.
TEST(ServeScene, SendsWhatChangedSinceTheRevisionAsked) {
    fs::path dir = TempDir("scene");
    {
        std::ofstream f(dir / "plan.json");
        f << R"({"format": "scriva-drawing", "version": 1, "entities": [
            {"kind": "text", "id": 1, "x": 0, "y": 0, "text": "door"},
            {"kind": "text", "id": 2, "x": 0, "y": 5, "text": "rod"},
            {"kind": "line", "id": 3, "x1": 0, "y1": 0, "x2": 9, "y2": 0, "selected": true}]})";
    }
    Server s(dir, (dir / "plan.json").string());
    ASSERT_NE(s.port, 0);
    nlohmann::json state = s.send({});
    uint32_t rev = state.value("sceneRev", 0u);
    test::SceneDelta whole = test::ReadScene(s.get("/scene").body);
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.from, 0u);
    EXPECT_EQ(whole.revision, rev);
    EXPECT_EQ(whole.glyphs, 3u);  // d, o, r
    ASSERT_EQ(whole.entities.size(), 3u);
    for (const auto& e : whole.entities) {
        if (e.id == 1) {
            EXPECT_EQ(e.text, "door");
            EXPECT_EQ(e.glyphRefs, 4u);
        }
        if (e.id == 3) {
            EXPECT_TRUE(e.selected);
            EXPECT_EQ(e.items, 1u);
        }
    }
    // Nothing changed: nothing comes.
    test::SceneDelta none = test::ReadScene(s.get("/scene?from=" + std::to_string(rev)).body);
    EXPECT_TRUE(none.ok && none.entities.empty() && none.glyphs == 0 && none.removed.empty());
    // One text added: that text and the glyph it brings.
    state = s.send({"NUMBER", "text dx", "point 20,0", "esc"});
    test::SceneDelta added = test::ReadScene(s.get("/scene?from=" + std::to_string(rev)).body);
    ASSERT_TRUE(added.ok);
    ASSERT_EQ(added.entities.size(), 1u);
    EXPECT_EQ(added.entities[0].text, "dx");
    EXPECT_EQ(added.glyphs, 1u);  // x; d came before
    rev = state.value("sceneRev", 0u);
    state = s.send({"UNDO"});
    test::SceneDelta undone = test::ReadScene(s.get("/scene?from=" + std::to_string(rev)).body);
    EXPECT_EQ(undone.removed, std::vector<uint32_t>{added.entities[0].id});
    // A revision the server never gave: the whole scene.
    EXPECT_EQ(test::ReadScene(s.get("/scene?from=99999").body).entities.size(), 3u);
    fs::remove_all(dir);
}

// What a click or a window of the page takes, found as `pick` and `select
// window` find it.
TEST(ServeScene, QueriesFindWhatThePickAndTheWindowTake) {
    fs::path dir = TempDir("query");
    {
        std::ofstream f(dir / "plan.json");
        f << R"({"format": "scriva-drawing", "version": 1, "entities": [
            {"kind": "symbol", "id": 1, "name": "S", "members": [{"kind": "line", "id": 2, "x1": 0, "y1": 0, "x2": 4, "y2": 0}]},
            {"kind": "text", "id": 3, "x": 0.5, "y": 0.5, "text": "A"},
            {"kind": "line", "id": 4, "x1": 10, "y1": 0, "x2": 20, "y2": 0}]})";
    }
    Server s(dir, (dir / "plan.json").string());
    ASSERT_NE(s.port, 0);
    const struct {
        nlohmann::json query;
        std::vector<uint32_t> ids;
    } cases[] = {
        {{{"at", {0.2, 0.1}}, {"r", 1}}, {3}},     // the definition's line is nearer, but not drawn
        {{{"at", {15, 0.5}}, {"r", 1}}, {4}},
        {{{"at", {15, 5}}, {"r", 1}}, {}},
        {{{"window", {-1, -1, 30, 3}}}, {3, 4}},
        {{{"window", {9, -1, 21, 1}}}, {4}},
        {{{"at", {"x", 0}}, {"r", 1}}, {}},
    };
    for (const auto& c : cases) {
        nlohmann::json state = s.post("/query", c.query);
        EXPECT_EQ(state["result"]["ids"].get<std::vector<uint32_t>>(), c.ids) << c.query.dump();
    }
    EXPECT_EQ(Raw(s.port, s.request("POST", "/query?token=" + s.token, "{}", {})).status, 400);
    fs::remove_all(dir);
}

// One page drives the engine: another tab watches and may not send; a reload
// of the driving tab drives on.
TEST(ServePages, OnePageDrivesTheOthersWatch) {
    fs::path dir = TempDir("pages");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    auto page = [](const std::string& id, const std::string& tab) {
        return std::vector<std::string>{"X-Scriva-Page: " + id, "X-Scriva-Tab: " + tab};
    };
    EXPECT_EQ(s.post("/attach", nlohmann::json::object(), page("a", "one")).value("role", ""), "driver");
    EXPECT_EQ(s.post("/attach", nlohmann::json::object(), page("b", "two")).value("role", ""), "viewer");
    s.post("/send", {{"lines", {"NUMBER"}}}, page("b", "two"), 409);
    EXPECT_EQ(s.post("/send", {{"lines", {"NUMBER"}}}, page("a", "one")).value("waiting", ""), "text");
    EXPECT_EQ(s.post("/attach", nlohmann::json::object(), page("a2", "one")).value("role", ""), "driver");
    s.post("/send", {{"lines", {"esc"}}}, page("a", "one"), 409);  // the page before the reload is gone
    EXPECT_EQ(s.post("/send", {{"lines", {"esc"}}}, page("a2", "one")).value("waiting", ""), "command");
    // Tools without a page name may always send.
    EXPECT_EQ(s.send({"NUMBER"}).value("waiting", ""), "text");
    fs::remove_all(dir);
}

// Help opens the help document, served as it is: it styles itself, runs nothing.
TEST(ServePages, ServesTheHelpDocument) {
    fs::path dir = TempDir("help");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    Reply r = s.get("/help");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("id=\"replace\""), std::string::npos);
    nlohmann::json state = s.send({"TEXHELP"});
    bool found = false;
    for (const auto& ev : state["events"])
        if (ev.value("event", "") == "help") found = ev.value("section", "") == "scriva";
    EXPECT_TRUE(found) << state["events"].dump();
    EXPECT_EQ(HistoryOf(state).find("[Help]"), std::string::npos);
    fs::remove_all(dir);
}

TEST(ServeSession, OpensAndSavesOnlyInsideTheFilesFolder) {
    fs::path dir = TempDir("files");
    fs::path outside = TempDir("outside");
    {
        std::ofstream f(dir / "plan.json");
        f << R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "text", "x": 1, "y": 2, "text": "A"}]})";
        std::ofstream(dir / "broken.json") << R"({"format": "scriva-drawing", "version": 1, "entities": [)";
    }
    fs::create_symlink(outside, dir / "out");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    nlohmann::json state = s.post("/open", {{"name", "plan.json"}});
    EXPECT_TRUE(state["result"].value("ok", false));
    EXPECT_EQ(state.value("document", ""), "plan.json");
    EXPECT_EQ(Texts(s.drawing()), std::vector<std::string>{"A"});
    // A file that cannot be read is answered as such; the drawing stays.
    state = s.post("/open", {{"name", "broken.json"}});
    EXPECT_FALSE(state["result"].value("ok", true));
    EXPECT_NE(state["result"].value("error", "").find("broken.json"), std::string::npos) << state["result"].dump();
    EXPECT_EQ(Texts(s.drawing()), std::vector<std::string>{"A"});
    // Pictures of the opened drawing, for the page to download.
    struct Picture {
        const char* format;
        std::string starts;
    } pictures[] = {{"svg", "<"}, {"png", "\x89PNG"}};
    for (const Picture& p : pictures) {
        Reply r = Raw(s.port, s.request("POST", "/picture?token=" + s.token,
                                        nlohmann::json{{"format", p.format}}.dump(), {}));
        EXPECT_EQ(r.status, 200) << p.format << ": " << r.body;
        EXPECT_EQ(r.body.rfind(p.starts, 0), 0u) << p.format;
    }
    for (const char* bad : {"../escape.json", "/tmp/escape.json", "out/escape.json"}) {
        state = s.post("/save", {{"name", bad}});
        EXPECT_FALSE(state["result"].value("ok", true)) << bad;
        EXPECT_NE(state["result"].value("error", "").find(bad), std::string::npos) << state["result"].dump();
    }
    EXPECT_TRUE(fs::is_empty(outside));
    state = s.send({"NUMBER", "enter", "point 0,0", "esc"});
    EXPECT_TRUE(state.value("modified", false));
    state = s.post("/save", {{"name", "copy.dxf"}});
    EXPECT_TRUE(fs::exists(dir / "copy.dxf"));
    EXPECT_FALSE(state.value("modified", true));
    EXPECT_EQ(state.value("document", ""), "copy.dxf");
    // Saved over, a file keeps its permissions.
    fs::permissions(dir / "plan.json", fs::perms(0640));
    s.send({"UNDO"});
    s.post("/save", {{"name", "plan.json"}});
    EXPECT_EQ(fs::status(dir / "plan.json").permissions(), fs::perms(0640));
    EXPECT_NE(test::ReadFile(dir / "plan.json").find("scriva-drawing"), std::string::npos);
    fs::remove_all(dir);
    fs::remove_all(outside);
}

TEST(ServeFiles, NamesResolveInsideTheFolder) {
    fs::path dir = TempDir("root");
    fs::path outside = TempDir("elsewhere");
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.json") << "{}";
    std::ofstream(outside / "secret.json") << "{}";
    fs::create_symlink(outside, dir / "link");
    fs::create_symlink(outside / "secret.json", dir / "secret.json");
    wb::FilesRoot root;
    std::string error;
    ASSERT_TRUE(root.open(dir.string(), error)) << error;
    std::string real = fs::canonical(dir).string();
    struct Case {
        const char* name;
        bool forWriting;
        bool ok;
    } cases[] = {
        {"a.json", false, true},   {"new.json", true, true},       {"sub/new.json", true, true},
        {"new.json", false, false}, {"../x.json", true, false},    {"sub/../a.json", false, false},
        {"/etc/passwd", false, false}, {"link/x.json", true, false}, {"secret.json", false, false},
        {"secret.json", true, false}, {"sub", false, false},       {"", true, false},
        {"a\\b.json", true, false}, {"missing/x.json", true, false}, {"bad\x01.json", true, false},
    };
    for (const Case& c : cases) {
        std::string out;
        bool ok = root.resolve(c.name, c.forWriting, out, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (ok) {
            EXPECT_EQ(out.rfind(real + "/", 0), 0u) << out;
        }
    }
    fs::remove_all(dir);
    fs::remove_all(outside);
}

TEST(ServeStart, ADrawingThatCannotBeReadStopsBeforeTheAddressIsPrinted) {
    fs::path dir = TempDir("start");
    std::string command = std::string(SCRIVA_BIN) + " serve --files " + dir.string() + " --registry " +
                          (dir / "registry.json").string() + " -d " + (dir / "missing.json").string() + " 2>&1";
    std::string out;
    EXPECT_EQ(test::Shell(command, out), 2);
    EXPECT_NE(out.find("missing.json"), std::string::npos) << out;
    EXPECT_EQ(out.find("http://"), std::string::npos) << out;
    fs::remove_all(dir);
}

// --- bad requests, hostile folders and slow clients --------------------------

TEST(ServeRobustness, BadRequestsAreRefusedAndTheServerGoesOn) {
    fs::path dir = TempDir("bad");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    const std::string p = std::to_string(s.port);
    auto post = [&](const std::string& path, const std::string& body) {
        return s.request("POST", path + "?token=" + s.token, body, {});
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"picture format a number", post("/picture", R"({"format": 1})"), 400},
        {"picture format null", post("/picture", R"({"format": null})"), 400},
        {"picture format unknown", post("/picture", R"({"format": "gif"})"), 400},
        {"picture body an array", post("/picture", "[]"), 400},
        {"open name a number", post("/open", R"({"name": 5})"), 400},
        {"send lines not strings", post("/send", R"({"lines": [1]})"), 400},
        {"send no object", post("/send", "\"NUMBER\""), 400},
        {"not JSON", post("/save", "{name:"), 400},
        {"nested deeply", post("/send", std::string(100000, '[') + std::string(100000, ']')), 400},
        {"not UTF-8", post("/open", "{\"name\": \"\xff.json\"}"), 400},
        {"bare CR in the head", "GET /state?token=" + s.token + " HTTP/1.1\rHost: 127.0.0.1:" + p + "\r\n\r\n", 400},
        {"folded header", "GET /state?token=" + s.token + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n X: y\r\n\r\n", 400},
        {"no version", "GET /state\r\n\r\n", 400},
        {"bare LF line ends", "GET /state?token=" + s.token + " HTTP/1.1\nHost: 127.0.0.1:" + p + "\n\n", 200},
        {"bare LF with a body",
         "POST /send?token=" + s.token + " HTTP/1.1\nHost: 127.0.0.1:" + p + "\nContent-Length: 15\n\n{\"lines\": [\"\"]}", 200},
    };
    for (const Case& c : cases) {
        Reply r = Raw(s.port, c.request);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    }
    EXPECT_EQ(s.get("/state").status, 200);
    fs::remove_all(dir);
}

TEST(ServeRobustness, AFileNameThatIsNotUtf8IsLeftOutOfTheList) {
    fs::path dir = TempDir("names");
    const std::string drawing = R"({"format": "scriva-drawing", "version": 1})";
    std::ofstream(dir / "plan.json") << drawing;
    std::ofstream(dir / "caf\xE9.json") << drawing;
    Server s(dir);
    ASSERT_NE(s.port, 0);
    Reply r = s.get("/files");
    ASSERT_EQ(r.status, 200) << r.body;
    nlohmann::json list = nlohmann::json::parse(r.body, nullptr, false);
    EXPECT_EQ(list["files"], nlohmann::json::array({"plan.json"}));
    s.post("/open", {{"name", "plan.json"}});
    EXPECT_EQ(s.get("/state").status, 200);
    fs::remove_all(dir);
}

TEST(ServeRobustness, ADeeplyNestedDrawingIsAnsweredAndTheServerGoesOn) {
    fs::path dir = TempDir("deep");
    for (int depth : {1000, 100000}) {
        std::string text = R"({"format": "scriva-drawing", "version": 1, "entities": [)";
        for (int i = 0; i < depth; ++i) text += R"({"kind": "group", "members": [)";
        text += R"({"kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1})";
        for (int i = 0; i < depth; ++i) text += "]}";
        std::ofstream(dir / ("deep" + std::to_string(depth) + ".json")) << text << "]}";
    }
    Server s(dir);
    ASSERT_NE(s.port, 0);
    // As deep as a drawing may be: opened, drawn, pictured and saved.
    nlohmann::json state = s.post("/open", {{"name", "deep1000.json"}});
    EXPECT_TRUE(state["result"].value("ok", false)) << state["result"].dump();
    const std::string scene = s.get("/scene").body;
    test::SceneDelta parsed = test::ReadScene(scene);
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.entities.size(), 1u);
    EXPECT_EQ(parsed.entities[0].items, 1u);  // the line at the bottom
    Reply picture = Raw(s.port, s.request("POST", "/picture?token=" + s.token, R"({"format": "png"})", {}));
    EXPECT_EQ(picture.status, 200);
    state = s.post("/save", {{"name", "copy.json"}});
    EXPECT_TRUE(state["result"].value("ok", false)) << state["result"].dump();
    // Far deeper: refused with the reason, and the drawing stays.
    state = s.post("/open", {{"name", "deep100000.json"}});
    EXPECT_NE(state["result"].value("error", "").find("nested deeper than"), std::string::npos)
        << state["result"].dump();
    EXPECT_EQ(s.get("/scene").body, scene);
    fs::remove_all(dir);
}

TEST(ServeRobustness, TheModuleWritesOnlyInsideTheFilesFolder) {
    fs::path dir = TempDir("module");
    fs::path outside = TempDir("module_outside");
    std::ofstream(dir / "plan.json")
        << R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "text", "x": 0, "y": 0, "text": "door"}]})";
    fs::create_symlink(outside, dir / "out");
    fs::create_symlink(outside / "linked.txt", dir / "linked.txt");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    s.post("/open", {{"name", "plan.json"}});
    auto exportTo = [&](const std::string& name) {
        nlohmann::json state = s.send({"TEXPORTM", "select all", "int 0", "text " + name});
        return HistoryOf(state);
    };
    for (const std::string& name : {(outside / "typed.txt").string(), std::string("../typed.txt"),
                                    std::string("out/typed.txt"), std::string("linked.txt")}) {
        std::string transcript = exportTo("\"" + name + "\"");
        EXPECT_NE(transcript.rfind("[Error] Unable to open file"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // A typed name is a name inside the folder, as an absolute path there is.
    exportTo("texts.txt");
    EXPECT_EQ(test::ReadFile(dir / "texts.txt"), "door\r\n");
    exportTo("\"" + (fs::canonical(dir) / "again.txt").string() + "\"");
    EXPECT_EQ(test::ReadFile(dir / "again.txt"), "door\r\n");
    fs::remove_all(dir);
    fs::remove_all(outside);
}

TEST(ServeRobustness, ClientsThatTrickleTheirHeadsCannotTakeEverySlot) {
    fs::path dir = TempDir("slow");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    // More connections than the server has slots, each with half a head.
    std::vector<int> slow;
    for (int i = 0; i < 80; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(s.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(send(fd, "GET /state HTTP/1.1\r\nHo", 24, MSG_NOSIGNAL), 24);
        slow.push_back(fd);
    }
    EXPECT_EQ(s.get("/state").status, 200);
    for (int fd : slow) close(fd);
    fs::remove_all(dir);
}

TEST(ServeRobustness, RefusedRequestsDoNotKeepAnIdleServerRunning) {
    fs::path dir = TempDir("idle");
    Server s(dir, "", 1);
    ASSERT_NE(s.port, 0);
    bool ended = false;
    for (int i = 0; i < 20 && !ended; ++i) {
        Raw(s.port, s.request("GET", "/state", "", {}));  // no token
        ended = s.endsWithin(100);
    }
    EXPECT_TRUE(ended);
    fs::remove_all(dir);
}

TEST(ServeRobustness, ALongTextComesAsItsGlyphsAndItsPictureIsDrawn) {
    fs::path dir = TempDir("long");
    const std::string longText(50000, 'x');
    std::ofstream(dir / "long.json") << nlohmann::json{
        {"format", "scriva-drawing"},
        {"version", 1},
        {"entities", {{{"kind", "text"}, {"x", 0}, {"y", 0}, {"text", longText}},
                      {{"kind", "text"}, {"x", 0}, {"y", 5}, {"text", "short"}}}}}.dump();
    Server s(dir);
    ASSERT_NE(s.port, 0);
    s.post("/open", {{"name", "long.json"}});
    ASSERT_EQ(Texts(s.drawing()), (std::vector<std::string>{longText, "short"}));
    // Each glyph is a reference of eight bytes: the scene stays small.
    std::string bytes = s.get("/scene").body;
    test::SceneDelta scene = test::ReadScene(bytes);
    ASSERT_TRUE(scene.ok);
    ASSERT_EQ(scene.entities.size(), 2u);
    EXPECT_EQ(scene.entities[0].glyphRefs + scene.entities[1].glyphRefs, longText.size() + 5);
    EXPECT_LT(bytes.size(), 12 * longText.size());
    Reply picture = Raw(s.port, s.request("POST", "/picture?token=" + s.token, R"({"format": "png"})", {}));
    EXPECT_EQ(picture.status, 200);
    fs::remove_all(dir);
}
