// The `scriva` command line, run as a program: subcommands, options, exit
// codes, the files it writes and leaves alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/files.h"

namespace {

struct Ran {
    int exit = -1;
    std::string out, err;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Runs scriva with the arguments (shell syntax) and optional standard input.
    Ran Scriva(const std::string& args, const std::string& input = "") {
        std::ofstream(Path("stdin")) << input;
        std::string cmd = std::string("'") + SCRIVA_BIN + "' " + args + " <'" + Path("stdin") + "' >'" + Path("stdout") +
                          "' 2>'" + Path("stderr") + "'";
        int status = std::system(cmd.c_str());
        Ran r;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = test::ReadFile(Path("stdout"));
        r.err = test::ReadFile(Path("stderr"));
        return r;
    }

    std::string Registry() const { return "--registry '" + Path("registry") + "' "; }
    std::string TestModule() const { return std::string("--module '") + SCRIVA_TESTMODULE_PATH + "' "; }

    std::string dir;
};

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST_F(Cli, HelpAndBadUsage) {
    for (const char* sub : {"--help", "run --help", "shell --help", "menu --help", "dump --help", "demo --help"}) {
        Ran r = Scriva(sub);
        EXPECT_EQ(r.exit, 0) << sub;
        EXPECT_TRUE(Has(r.out, "usage: scriva")) << sub << r.out;
    }
    const struct {
        const char* args;
        const char* message;
    } bad[] = {
        {"", "usage: scriva"},
        {"frobnicate", "unknown command \"frobnicate\""},
        {"run --bogus", "unknown option --bogus"},
        {"run -d", "-d needs a value"},
        {"run --host-version six", "--host-version needs a number"},
        {"run missing-session.txt", "missing-session.txt"},
        {"dump", "dump needs one drawing file"},
        {"run --module /nonexistent/module.so -c TEXHELP", "/nonexistent/module.so"},
        {"run -o '' -c TEXHELP", "-o needs a file name, got an empty one"},
        {"run --events '' -c TEXHELP", "--events needs a file name"},
        {"render in.json -o ''", "-o needs a file name"},
    };
    for (const auto& b : bad) {
        std::string args = b.args;
        if (args.rfind("run", 0) == 0) args = "run " + Registry() + args.substr(3);
        Ran r = Scriva(args);
        EXPECT_EQ(r.exit, 2) << b.args;
        EXPECT_TRUE(Has(r.err, b.message)) << b.args << ": " << r.err;
    }
}

TEST_F(Cli, TheMenuFlagAcrossRuns) {
    Ran r = Scriva("run " + Registry() + "-c TEXTMENUOFF");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "[Info] Scriva menu turned off\n")) << r.out;
    EXPECT_TRUE(Has(test::ReadFile(Path("registry")), "AddMenu = 00 00 00 00"));

    r = Scriva("menu " + Registry());
    EXPECT_EQ(r.exit, 0);
    EXPECT_TRUE(Has(r.out, "no menu")) << r.out;

    ASSERT_EQ(Scriva("run " + Registry() + "-c TEXTMENUON").exit, 0);
    r = Scriva("menu " + Registry());
    EXPECT_TRUE(Has(r.out, "Menu \"Scriva\"\n  Text                        tex\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  ------------\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  Scriva Help                 OPENDOC SCRIVA.HTML\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "Toolbar\n  button 712  TEXPLODE.BMP  \"Explode text\"  TEXPLODEMP\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "  button 721  TEXPORT.BMP  \"Export text\"  TEXPORT\n")) << r.out;
}

TEST_F(Cli, RunWritesTheOutputAndEventsAndLeavesTheInputAlone) {
    const std::string in = R"({"format": "scriva-drawing", "version": 1,
        "entities": [{"kind": "text", "id": 1, "x": 0, "y": 0, "text": "A1"}]})";
    std::ofstream(Path("in.json")) << in;
    std::ofstream(Path("session.txt")) << "TINC\nselect all\ntext 5\n";
    Ran r = Scriva("run " + Registry() + "-d '" + Path("in.json") + "' -o '" + Path("out.json") + "' --events '" +
                   Path("events") + "' '" + Path("session.txt") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(test::ReadFile(Path("in.json")), in);
    EXPECT_TRUE(Has(test::ReadFile(Path("out.json")), "\"A6\"")) << test::ReadFile(Path("out.json"));
    EXPECT_TRUE(Has(r.out, "Increment (Avoid leading +) [1]: 5\n")) << r.out;

    std::istringstream events(test::ReadFile(Path("events")));
    std::string line;
    int n = 0;
    while (std::getline(events, line)) {
        ++n;
        EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    EXPECT_GT(n, 4);

    r = Scriva("dump '" + Path("out.json") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["entities"][0]["text"], "A6");
}

TEST_F(Cli, ARefusedSessionWritesNoDrawingAndNamesTheLine) {
    std::ofstream(Path("session.txt")) << "TINC\n\nselect all\npoint 1,1\n";
    Ran r = Scriva("run " + Registry() + "-o '" + Path("out.json") + "' '" + Path("session.txt") + "'");
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, Path("session.txt") + ":4: expected a text")) << r.err;
    EXPECT_NE(access(Path("out.json").c_str(), F_OK), 0);
}

TEST_F(Cli, ErrorBoxesExitWithOne) {
    Ran r = Scriva("run " + Registry() + TestModule() + "-c ERR");
    EXPECT_EQ(r.exit, 1);
    EXPECT_TRUE(Has(r.out, "[Error] Unable to open file")) << r.out;
}

TEST_F(Cli, ShellReadsAnswersFromItsInputAndAsksAgainAfterABadOne) {
    Ran r = Scriva("shell " + Registry() + TestModule(), "INT\npoint 1,1\nint 12\n");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "stdin:2: expected an integer")) << r.out;
    EXPECT_TRUE(Has(r.out, "[Info] int 12 status 0")) << r.out;
}

// The texts a drawing file holds: text and x,y of each, and /j and the
// justification where it is not 0.
std::string TextsOf(const std::string& file) {
    nlohmann::json d = nlohmann::json::parse(test::ReadFile(file), nullptr, false);
    std::string out;
    for (const auto& e : d.value("entities", nlohmann::json::array()))
        if (e.value("kind", "") == "text")
            out += e.value("text", "") + "@" + std::to_string(e.value("x", 0.0f)).substr(0, 4) + "," +
                   std::to_string(e.value("y", 0.0f)).substr(0, 4) +
                   (e.value("justification", 0) ? "/j" + std::to_string(e.value("justification", 0)) : "") + " ";
    return out;
}

TEST_F(Cli, ShellTakesBareAnswersAsThePromptAsks) {
    const struct {
        const char* what;
        const char* input;
        const char* texts;  // in the drawing written, or nullptr
        const char* out;    // a part of what the shell printed
    } cases[] = {
        {"points, relative points, Enter for the default", "NUMBER\n\n10,10\n@5,0\n\n", "1@10.0,10.0 2@15.0,10.0 ", nullptr},
        {"a number at the placement prompt justifies", "NUMBER\n7\n2\n10,10\n\n", "7@10.0,10.0/j1 ", nullptr},
        {"a text at a text prompt", "NUMBER\nRoom 1\n0,0\n\n", "Room 1@0.00,0.00 ", nullptr},
        {"Enter at the command line runs the last command again", "NUMBER\n\n1,1\n\n\n\n2,2\n\n",
         "1@1.00,1.00 2@2.00,2.00 ", "Number [2]: "},
        {"help lists the statements", "help\n", nullptr, "select all | ID..."},
        {"an unknown command is named", "LINE\n", nullptr, "Unknown command \"LINE\""},
        {"session statements pass as they are", "NUMBER\ntext 9\npoint 3,3\nesc\n", "9@3.00,3.00 ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(Path("out.json").c_str());
        Ran r = Scriva("shell " + Registry() + "-o '" + Path("out.json") + "'", c.input);
        EXPECT_EQ(r.exit, 0) << r.err << r.out;
        if (c.texts) {
            EXPECT_EQ(TextsOf(Path("out.json")), c.texts) << r.out;
        }
        if (c.out) {
            EXPECT_TRUE(Has(r.out, c.out)) << r.out;
        }
    }
}

// At a terminal the shell edits its lines with the arrow keys and recalls
// earlier ones: the answer here is the line before, edited.
TEST_F(Cli, ShellLinesAreEditedAndRecalledAtATerminal) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    std::string out = Path("out.json"), registry = Path("registry");
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        dup2(fd, 0), dup2(fd, 1), dup2(fd, 2);
        close(master);
        execl(SCRIVA_BIN, SCRIVA_BIN, "shell", "--registry", registry.c_str(), "-o", out.c_str(), nullptr);
        _exit(127);
    }
    std::string seen;
    // Waits for what the shell prints, then types.
    auto after = [&](const std::string& wait, const std::string& keys) {
        for (int rounds = 0; seen.find(wait) == std::string::npos && rounds < 200; ++rounds) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[1024];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<size_t>(n));
        }
        ASSERT_NE(seen.find(wait), std::string::npos) << seen;
        seen.erase(0, seen.find(wait) + wait.size());
        ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    };
    after("scriva> ", "NUMBER\r");
    after("Number [1]: ", "\r");
    after("Justify): ", "10,10\r");
    after("Justify): ", "\x1b[A\x1b[D\x1b[D\x1b[D5\r");  // Up: 10,10; three left, 5: 105,10
    after("Justify): ", "\r");
    after("scriva> ", "\x04");
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(TextsOf(out), "1@10.0,10.0 2@105.,10.0 ");
}

TEST_F(Cli, DemoWritesItsExample) {
    Ran r = Scriva("demo -o '" + Path("demo") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(Path("demo/demo.json")))["format"], "scriva-drawing");
}

}  // namespace
