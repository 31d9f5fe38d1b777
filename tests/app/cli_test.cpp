// The `scriva` command line, run as a program: subcommands, options, exit
// codes, the files it writes and leaves alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/files.h"

namespace {

// Runs the built program through the shell and checks what comes back. Each test gets a fresh
// folder under /tmp, and a run takes its standard input from a file there and leaves its output
// and error text there, to be read back with the exit code. Successive runs within one test share
// that folder, so a registry or drawing written by one run is there for the next. The expected
// codes are 0 for success, 1 when the module shows an error box and 2 for bad usage or a refused
// session.
struct Ran {
    int exit = -1;
    std::string out, err;
};

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/scriva-cli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    // Runs scriva with the arguments (shell syntax) and optional standard input.
    Ran Scriva(const std::string& args, const std::string& input = "") {
        // The temporary stream is closed at the end of this statement, so the input is on disk
        // before the command starts. With no input the file is empty, and the program reads end of
        // file instead of waiting on a terminal.
        std::ofstream(Path("stdin")) << input;
        // The arguments go in unquoted so that the shell splits them; a caller must quote any path
        // or empty value itself.
        std::string cmd = std::string("'") + SCRIVA_BIN + "' " + args + " <'" + Path("stdin") + "' >'" + Path("stdout") +
                          "' 2>'" + Path("stderr") + "'";
        int status = std::system(cmd.c_str());
        Ran r;
        // An exit code lies between 0 and 255, so -1 can't be mistaken for one; it means the
        // command did not end by exiting.
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = test::ReadFile(Path("stdout"));
        r.err = test::ReadFile(Path("stderr"));
        return r;
    }

    // The trailing space lets callers append the next option directly.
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
    // Each message is looked for on standard error, unlike the help text above, which goes to
    // standard output with code 0.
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
        // Puts the test's own registry right after the subcommand: "run -d" becomes "run
        // --registry '<folder>/registry' -d". The option under test stays last, so "-d" still
        // lacks its value.
        if (args.rfind("run", 0) == 0) args = "run " + Registry() + args.substr(3);
        Ran r = Scriva(args);
        EXPECT_EQ(r.exit, 2) << b.args;
        EXPECT_TRUE(Has(r.err, b.message)) << b.args << ": " << r.err;
    }
}

// The registry file is all that links these runs: one run stores the flag, and a separate process
// started later must act on it.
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

// The session adds 5 to the number in "A1", so the output must hold "A6" while the input file
// stays the same byte for byte.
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
        // The events file holds one JSON object per line, each opening with its "event" key, so
        // each line must parse by itself.
        EXPECT_EQ(line.rfind("{\"event\":", 0), 0u) << line;
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
    // Without this count an empty file would pass, as the loop would check nothing.
    EXPECT_GT(n, 4);

    // Reading the result back with dump shows that the program accepts its own output.
    r = Scriva("dump '" + Path("out.json") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["entities"][0]["text"], "A6");
}

TEST_F(Cli, ARefusedSessionWritesNoDrawingAndNamesTheLine) {
    std::ofstream(Path("session.txt")) << "TINC\n\nselect all\npoint 1,1\n";
    Ran r = Scriva("run " + Registry() + "-o '" + Path("out.json") + "' '" + Path("session.txt") + "'");
    EXPECT_EQ(r.exit, 2);
    EXPECT_TRUE(Has(r.err, Path("session.txt") + ":4: expected a text")) << r.err;
    // access returns 0 if the file exists, so any other result means that no output was left
    // behind.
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

TEST_F(Cli, DemoWritesItsExample) {
    // The demo has to create this folder, as the fixture makes only its parent.
    Ran r = Scriva("demo -o '" + Path("demo") + "'");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(test::ReadFile(Path("demo/demo.json")))["format"], "scriva-drawing");
}

}  // namespace
