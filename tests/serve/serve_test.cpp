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
#include <regex>
#include <string>

#include "serve/files_root.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test runs that go on side by side apart, and remove_all clears
// what an earlier run with the same id left. A test that needs two folders must give two names,
// since a second call with the same name empties the first folder.
fs::path TempDir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("scriva_serve_" + name + "_" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// A status of 0 means that no HTTP status line came back: the connection failed, the wait ran out,
// or the server closed without answering.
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
        // The server may refuse a request and close before all of it is sent. MSG_NOSIGNAL turns
        // that into a send error instead of a SIGPIPE that would end the whole test program, and
        // the break goes on to read whatever answer was given.
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[8192];
    // Reading goes on until the server closes, so the answer's length is never looked at. A silent
    // server ends the wait after 30 seconds, and the rounds bound an endless answer at 10000 reads
    // of at most 8192 bytes, about 80 MB.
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
    // The body is what follows the first blank line, taken as it came. The 4 skips the two line
    // ends found.
    size_t body = in.find("\r\n\r\n");
    if (body != std::string::npos) r.body = in.substr(body + 4);
    return r;
}

class Server {
public:
    // Starts the real binary as a child process and returns once its first output line is read or
    // given up on. Without an address in that line, port stays 0 and token empty, so a test checks
    // port before it sends anything.
    explicit Server(const fs::path& files, const std::string& drawing = "", int idleExit = 120) {
        fs::path registry = files / "registry.json";
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        // The child sends its standard output into the pipe, so the parent can read the address
        // the server prints.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<std::string> args = {SCRIVA_BIN, "serve", "--files", files.string(), "--registry",
                                             registry.string(), "--module", SCRIVA_MODULE_PATH, "--idle-exit",
                                             std::to_string(idleExit)};
            if (!drawing.empty()) args.insert(args.end(), {"-d", drawing});
            // execv wants a null-terminated array of writable char pointers. They point into args,
            // which therefore must not change once argv is being filled.
            std::vector<char*> argv;
            for (auto& s : args) argv.push_back(s.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves without running the exit handlers and
            // buffered output the child inherited from the test program.
            _exit(127);
        }
        // The parent has to give up its copy of the write end. Otherwise a child that dies early
        // would never show as end of file, and the read below would wait for the full minute.
        close(out[1]);
        // The first line names the address: http://127.0.0.1:PORT/?token=T
        std::string line;
        char c;
        // One byte at a time, so nothing after the first line is taken from the pipe. The loop
        // ends at the line break, at end of file, after 60 seconds without output or after 4096
        // bytes.
        for (int n = 0; n < 4096; ++n) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 60000) <= 0 || read(out[0], &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        // The read end stays open as long as the server runs, because writing to a pipe that has
        // no reader raises SIGPIPE or fails.
        out_ = out[0];
        std::smatch m;
        if (std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]+)"))) {
            port = static_cast<uint16_t>(std::stoi(m[1]));
            token = m[2];
        }
    }
    ~Server() {
        // Nothing is left to stop when the fork failed or endsWithin has already collected the
        // process.
        if (pid_ <= 0) return;
        Raw(port, request("POST", "/quit?token=" + token, "", {}));
        int status = 0;
        // Gives the server up to 200 waits of 50 ms, about 10 seconds, to end after /quit. If this
        // loop collects the process, the next waitpid returns -1 rather than 0, and the kill is
        // skipped.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            // A killed process must still be waited for, or it stays behind as a zombie.
            waitpid(pid_, &status, 0);
        }
        close(out_);
    }

    // Only builds the text of a request; Raw sends it. Headers come as whole lines without their
    // line ends, and the token is up to the caller. withHost set to false lets a case leave Host
    // out or put its own among the headers.
    std::string request(const std::string& method, const std::string& target, const std::string& body,
                        std::vector<std::string> headers, bool withHost = true) const {
        std::string r = method + " " + target + " HTTP/1.1\r\n";
        if (withHost) r += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (const auto& h : headers) r += h + "\r\n";
        // Counted from the body in bytes and added for an empty one too, as for /quit.
        if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return r + "\r\n" + body;
    }
    Reply get(const std::string& path, std::vector<std::string> headers = {}) const {
        // The token joins a query that is already there with "&" and otherwise starts one:
        // "/state" becomes "/state?token=T".
        return Raw(port, request("GET", path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token, "",
                                 headers));
    }
    nlohmann::json send(const std::vector<std::string>& lines) const {
        nlohmann::json body = {{"lines", lines}};
        Reply r = Raw(port, request("POST", "/send?token=" + token, body.dump(), {"Content-Type: application/json"}));
        EXPECT_EQ(r.status, 200) << r.body;
        // With exceptions switched off, an answer that is not JSON comes back as a discarded value
        // instead of throwing out of the parser.
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    // For paths that must answer 200. A test that expects another status builds its text with
    // request and sends it through Raw.
    nlohmann::json post(const std::string& path, const nlohmann::json& body) const {
        Reply r = Raw(port, request("POST", path + "?token=" + token, body.dump(), {}));
        EXPECT_EQ(r.status, 200) << r.body;
        return nlohmann::json::parse(r.body, nullptr, false);
    }
    nlohmann::json scene() const { return nlohmann::json::parse(get("/scene").body, nullptr, false); }
    // True once the process has ended, waiting at most `ms`.
    bool endsWithin(int ms) {
        int status = 0;
        for (int waited = 0; waited <= ms; waited += 20) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is collected now, so its id must not be signalled or waited for
                // again. With -1 the destructor returns at once, which is why the pipe is closed
                // here.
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

// Looks at the top level only and keeps the drawing's order; texts inside a group are not found.
std::vector<std::string> Texts(const nlohmann::json& scene) {
    std::vector<std::string> out;
    for (const auto& e : scene.value("entities", nlohmann::json::array()))
        if (e.value("kind", "") == "text") out.push_back(e.value("text", ""));
    return out;
}

}  // namespace

TEST(ServeGate, RefusesWhatLacksTheTokenOrComesFromElsewhere) {
    fs::path dir = TempDir("gate");
    Server s(dir);
    // The requests below contain the port and the token, so going on without them would only add
    // misleading failures.
    ASSERT_NE(s.port, 0);
    std::string p = std::to_string(s.port);
    // Most refused requests differ in one point from one that is accepted further down, which ties
    // the status to that point. The large body is only announced, never sent, so 413 has to come
    // from the head alone. In the last case the JSON escape turns into a real line break once
    // parsed, which would smuggle a second statement into one line.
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
    // The command begins by asking for a text and offers number 1 as the default.
    nlohmann::json state = s.send({"NUMBER"});
    EXPECT_EQ(state.value("waiting", ""), "text");
    EXPECT_EQ(state["request"].value("prompt", ""), "Number [1]: ");
    state = s.send({"text \"Room 1\"", "point 10,10"});
    EXPECT_EQ(state.value("waiting", ""), "point");
    // The drag preview shows the next number hanging on the cursor.
    state = s.send({"move 20,5"});
    ASSERT_FALSE(state["preview"].empty());
    EXPECT_EQ(state["preview"][0].value("call", ""), "DText2");
    EXPECT_EQ(state["preview"][0].value("text", ""), "Room 2");
    EXPECT_FLOAT_EQ(state["preview"][0].value("x", 0.f), 20.f);
    // The preview stood at Room 2. "key up" raises the waiting number to 3, so the next point
    // places Room 3 and no Room 2 is ever drawn; "esc" then ends the command.
    state = s.send({"key up", "point 10,5", "esc"});
    EXPECT_EQ(state.value("waiting", ""), "command");
    EXPECT_EQ(Texts(s.scene()), (std::vector<std::string>{"Room 1", "Room 3"}));
    // A text carries its outlines for the page to draw.
    EXPECT_FALSE(s.scene()["entities"][0]["outlines"].empty());
    // A statement that does not fit is reported and the engine goes on.
    state = s.send({"point 1,2"});
    EXPECT_NE(state.value("transcript", "").find("! "), std::string::npos);
    // One UNDO takes back both texts, because they were placed by a single command.
    s.send({"UNDO"});
    EXPECT_TRUE(Texts(s.scene()).empty());
    fs::remove_all(dir);
}

TEST(ServeSession, OpensAndSavesOnlyInsideTheFilesFolder) {
    fs::path dir = TempDir("files");
    fs::path outside = TempDir("outside");
    {
        std::ofstream f(dir / "plan.json");
        f << R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "text", "x": 1, "y": 2, "text": "A"}]})";
    }
    // By its spelling "out/escape.json" lies inside the folder, but the link leads out of it. Only
    // resolving the links can tell.
    fs::create_symlink(outside, dir / "out");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    s.post("/open", {{"name", "plan.json"}});
    EXPECT_EQ(Texts(s.scene()), std::vector<std::string>{"A"});
    // Pictures of the opened drawing, for the page to download.
    struct Picture {
        const char* format;
        std::string starts;
    } pictures[] = {{"svg", "<"}, {"png", "\x89PNG"}};
    for (const Picture& p : pictures) {
        Reply r = Raw(s.port, s.request("POST", "/picture?token=" + s.token,
                                        nlohmann::json{{"format", p.format}}.dump(), {}));
        EXPECT_EQ(r.status, 200) << p.format << ": " << r.body;
        // rfind with position 0 tests only the beginning of the body: "<" for the SVG, the PNG
        // signature's first four bytes for the other.
        EXPECT_EQ(r.body.rfind(p.starts, 0), 0u) << p.format;
    }
    for (const char* bad : {"../escape.json", "/tmp/escape.json", "out/escape.json"}) {
        nlohmann::json state = s.post("/save", {{"name", bad}});
        // A refused name is still answered with 200, which post checks. The refusal itself is a
        // transcript line that begins with "!" and quotes the name.
        EXPECT_NE(state.value("transcript", "").find("! '" + std::string(bad) + "'"), std::string::npos) << bad;
    }
    // Checked on the disk as well, so a file written through the link would show whatever the
    // transcript says.
    EXPECT_TRUE(fs::is_empty(outside));
    s.post("/save", {{"name", "copy.dxf"}});
    EXPECT_TRUE(fs::exists(dir / "copy.dxf"));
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
    // FilesRoot is called directly here, without a server around it.
    wb::FilesRoot root;
    std::string error;
    ASSERT_TRUE(root.open(dir.string(), error)) << error;
    // The temporary folder may itself be reached through a link, so results are compared with its
    // real path.
    std::string real = fs::canonical(dir).string();
    // Reading needs a file that exists, so "new.json" passes only for writing, and writing needs
    // an existing parent folder, so "missing/x.json" fails. "sub/../a.json" is refused although it
    // would end at a file inside. A link that leads out is refused both as a folder on the way and
    // as the file itself, for reading and for writing.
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
            // The added slash matters: without it a neighbouring folder whose name merely begins
            // with this one's would pass as inside.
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
    // Shell returns only when the output ends, so the command has to stop by itself. Its error
    // output is merged into out, which lets one string show both the reason and the missing
    // address.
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
    // Unlike Server::post this only builds the text. Server::post would record a failure for each
    // status other than 200.
    auto post = [&](const std::string& path, const std::string& body) {
        return s.request("POST", path + "?token=" + s.token, body, {});
    };
    // The bodies are wrong in type, shape or encoding, the heads in their line structure. The last
    // two show that plain LF line ends are accepted, with the body found right after the blank
    // line: its 15 bytes match the Content-Length given by hand.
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
    // A refusal must not take the server down or leave it stuck, so an ordinary request follows
    // them all.
    EXPECT_EQ(s.get("/state").status, 200);
    fs::remove_all(dir);
}

TEST(ServeRobustness, AFileNameThatIsNotUtf8IsLeftOutOfTheList) {
    fs::path dir = TempDir("names");
    const std::string drawing = R"({"format": "scriva-drawing", "version": 1})";
    std::ofstream(dir / "plan.json") << drawing;
    // The byte E9 followed by a dot is not valid UTF-8, and a JSON string cannot carry it. One
    // such name must not spoil the whole list.
    std::ofstream(dir / "caf\xE9.json") << drawing;
    Server s(dir);
    ASSERT_NE(s.port, 0);
    Reply r = s.get("/files");
    ASSERT_EQ(r.status, 200) << r.body;
    nlohmann::json list = nlohmann::json::parse(r.body, nullptr, false);
    // The whole array is compared, so an altered form of the other name would fail as well.
    EXPECT_EQ(list["files"], nlohmann::json::array({"plan.json"}));
    s.post("/open", {{"name", "plan.json"}});
    EXPECT_EQ(s.get("/state").status, 200);
    fs::remove_all(dir);
}

TEST(ServeRobustness, ADeeplyNestedDrawingIsAnsweredAndTheServerGoesOn) {
    fs::path dir = TempDir("deep");
    // Each round writes that many groups, one inside the other, around a single line. Every group
    // opens an object and an array and is closed by "]}"; the last "]}" closes the entities and
    // the drawing.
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
    EXPECT_NE(state.value("transcript", "").find("[Opened] deep1000.json"), std::string::npos);
    // Kept as text, to be compared byte for byte after the refused opening.
    const std::string scene = s.get("/scene").body;
    nlohmann::json parsed = nlohmann::json::parse(scene, nullptr, false);
    int depth = 0;
    // Follows the first member down from level to level and stops at the line, which has no
    // members, so the count is the number of groups.
    for (const nlohmann::json* e = &parsed["entities"][0]; e->contains("members"); e = &(*e)["members"][0]) ++depth;
    EXPECT_EQ(depth, 1000);
    Reply picture = Raw(s.port, s.request("POST", "/picture?token=" + s.token, R"({"format": "png"})", {}));
    EXPECT_EQ(picture.status, 200);
    state = s.post("/save", {{"name", "copy.json"}});
    EXPECT_NE(state.value("transcript", "").find("[Saved] copy.json"), std::string::npos);
    // Far deeper: refused with the reason, and the drawing stays.
    state = s.post("/open", {{"name", "deep100000.json"}});
    EXPECT_NE(state.value("transcript", "").find("nested deeper than"), std::string::npos);
    EXPECT_EQ(s.get("/scene").body, scene);
    fs::remove_all(dir);
}

TEST(ServeRobustness, TheModuleWritesOnlyInsideTheFilesFolder) {
    fs::path dir = TempDir("module");
    fs::path outside = TempDir("module_outside");
    std::ofstream(dir / "plan.json")
        << R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "text", "x": 0, "y": 0, "text": "door"}]})";
    fs::create_symlink(outside, dir / "out");
    // The target does not exist yet. Writing through this link would create it in the outer
    // folder.
    fs::create_symlink(outside / "linked.txt", dir / "linked.txt");
    Server s(dir);
    ASSERT_NE(s.port, 0);
    s.post("/open", {{"name", "plan.json"}});
    // Runs the export command over all entities, answers its prompts in order and returns the
    // transcript of that exchange.
    auto exportTo = [&](const std::string& name) {
        nlohmann::json state = s.send({"TEXPORTM", "select all", "int 0", "text " + name});
        return state.value("transcript", "");
    };
    // Four ways out of the folder: an absolute path, a step up, a linked folder and a linked file.
    for (const std::string& name : {(outside / "typed.txt").string(), std::string("../typed.txt"),
                                    std::string("out/typed.txt"), std::string("linked.txt")}) {
        std::string transcript = exportTo("\"" + name + "\"");
        EXPECT_NE(transcript.rfind("[Error] Unable to open file"), std::string::npos) << name;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    // A typed name is a name inside the folder, as an absolute path there is.
    exportTo("texts.txt");
    // ReadFile keeps the bytes as they are, so the CR before the line feed is part of the check. A
    // missing file reads as empty and fails too.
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
        // No blank line follows, so the server cannot regard the head as finished. The sockets
        // stay open in the list while the ordinary request is made.
        ASSERT_EQ(send(fd, "GET /state HTTP/1.1\r\nHo", 24, MSG_NOSIGNAL), 24);
        slow.push_back(fd);
    }
    // Raw gives up after 30 seconds without data and then reports status 0, so the server has to
    // find room for this client before that.
    EXPECT_EQ(s.get("/state").status, 200);
    for (int fd : slow) close(fd);
    fs::remove_all(dir);
}

TEST(ServeRobustness, RefusedRequestsDoNotKeepAnIdleServerRunning) {
    fs::path dir = TempDir("idle");
    Server s(dir, "", 1);
    ASSERT_NE(s.port, 0);
    bool ended = false;
    // Each round sends one refused request and waits about 120 ms, some 2.4 seconds in all. If
    // refusals counted as activity, the idle time would start again each round and the server
    // would outlast the loop.
    for (int i = 0; i < 20 && !ended; ++i) {
        Raw(s.port, s.request("GET", "/state", "", {}));  // no token
        ended = s.endsWithin(100);
    }
    EXPECT_TRUE(ended);
    fs::remove_all(dir);
}

TEST(ServeRobustness, ALongTextComesWithoutItsOutlinesAndItsPictureIsDrawn) {
    fs::path dir = TempDir("long");
    const std::string longText(50000, 'x');
    // nlohmann reads a braced list as an object when each of its items is a pair that starts with
    // a string, and as an array otherwise. So "entities" becomes an array of two objects.
    std::ofstream(dir / "long.json") << nlohmann::json{
        {"format", "scriva-drawing"},
        {"version", 1},
        {"entities", {{{"kind", "text"}, {"x", 0}, {"y", 0}, {"text", longText}},
                      {{"kind", "text"}, {"x", 0}, {"y", 5}, {"text", "short"}}}}}.dump();
    Server s(dir);
    ASSERT_NE(s.port, 0);
    s.post("/open", {{"name", "long.json"}});
    nlohmann::json scene = s.scene();
    ASSERT_EQ(Texts(scene), (std::vector<std::string>{longText, "short"}));
    // The page writes the long one in its own font.
    EXPECT_TRUE(scene["entities"][0].value("outlines", nlohmann::json::array()).empty());
    // The short text keeps its outlines, so leaving them out is decided for each text and not for
    // the whole drawing.
    EXPECT_FALSE(scene["entities"][1].value("outlines", nlohmann::json::array()).empty());
    Reply picture = Raw(s.port, s.request("POST", "/picture?token=" + s.token, R"({"format": "png"})", {}));
    EXPECT_EQ(picture.status, 200);
    fs::remove_all(dir);
}
