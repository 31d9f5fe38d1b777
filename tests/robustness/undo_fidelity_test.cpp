// Undo fidelity: every command that changes the drawing, run on a drawing of
// every entity kind, is taken back by one UNDO to the very bytes it started
// from; a command cancelled before its first change leaves no undo step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "files/drawing_file.h"
#include "support/files.h"
#include "support/harness.h"
#include "robustness.h"

namespace {

struct CommandRun {
    const char* command;
    std::string session;
};

test::RunOptions Rich() {
    test::RunOptions o;
    o.drawingJson = test::RichDrawing();
    return o;
}

test::DrawingImage Start() {
    test::Run("", Rich());
    return test::ImageOfDrawing();
}

// One representative run of each command that changes the drawing.
const CommandRun kChanging[] = {
    {"TEXPLODE", "TEXPLODE\nselect all"},
    {"TEXPLODEMP", "TEXPLODEMP\nselect all"},
    {"TEXPLSYM", "TEXPLSYM\ntext S"},
    {"TEXPLSYMMP", "TEXPLSYMMP\ntext M"},
    {"TEX", "TEX\nedit \"Room 1\"\npoint 10,20\nkey up\npoint 30,40\nesc"},
    {"TEXM", "TEXM\ntext \"Door 3\"\npoint 0,0\nkey down\npoint 5,5\nesc"},
    {"TEXML", "TEXML\nedit \"A 1\\nB 2\"\npoint 0,0\nesc"},
    {"NUMBER", "NUMBER\ntext \"A-01\"\npoint 0,0\npoint 10,0\nkey right\npoint 20,0\nesc"},
    {"TEXEDIT", "TEXEDIT\npick 1\nedit \"Room 14 and more\"\npoint 20,20\npoint 40,40\nesc"},
    // The current text settings that K or a typed 4 keep, with or without an insertion.
    {"TEX", "TEX\nedit \"A 9\" height=7 just=4\nkey k\nesc"},
    {"TEXM", "TEXM\ntext \"B 9\"\nnumber -6\nnumber 4\npoint 0,0\nkey up\nenter"},
    {"NUMBER", "NUMBER\nenter\nenter"},
    {"TEXEDIT", "TEXEDIT\npick 1\nedit \"Room 14\" height=9\nkey k\nesc"},
    {"TEXCOPY", "TEXCOPY\npick 1\nedit \"Room 12\"\nhold shift\nmove 30,30\nkey k\npoint 30,30\nesc"},
    {"TEXCOPY", "TEXCOPY\npick 4\nedit \"Door 10\"\npoint 20,20\npoint 25,25\nesc"},
    {"TED", "TED\nselect 1 2 3\nedit \"uno\"\nedit \"a much longer second text\"\nedit \"3\""},
    {"TEDATTR", "TEDATTR\nselect all\nset 1000 \"a longer value\"\npress OK"},
    {"ATTREXPL", "ATTREXPL\nselect all"},
    {"ATTRIB2TXT", "ATTRIB2TXT\nselect all"},
    {"TREPLACE", "TREPLACE\nselect all\nset 1000 \"o\"\nset 1009 \"OO\"\nset 1002 on\nset \"Ignore Case\" off\n"
                 "set \"Prompt\" off\npress \"Replace all\""},
    {"TREPLACEM", "TREPLACEM\nselect all\ntext \"Room\"\ntext \"Big hall\""},
    {"TINC", "TINC\nselect all\ntext 99"},
    {"TINC", "TINC\nselect all\ntext -0.25"},
    {"TINC", "TINC\nselect all\ntext 99999999999999999999"},
    {"CHDECP", "CHDECP\nselect all\nint 1"},
    {"CHDECP", "CHDECP\nselect all\nint 4"},
    {"TBALL", "TBALL\ntext 7\npoint 0,0\npoint 10,0\npoint 10,10\nenter"},
    {"TEXTARC", "TEXTARC\nedit \"ABC\" height=2.76\npick 7\nenter\npoint 50,62"},
    {"FONTPURGE", "FONTPURGE"},
};

TEST(UndoFidelity, OneUndoGivesBackEveryByte) {
    const test::DrawingImage before = Start();
    ASSERT_FALSE(before.records.empty());
    for (const CommandRun& c : kChanging) {
        SCOPED_TRACE(c.session);
        test::RunResult r = test::Run(c.session, Rich());
        ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
        EXPECT_NE(test::ImageOfDrawing(), before) << c.command << " changed nothing: the session does not show it";
        EXPECT_EQ(wb::drawing().undoDepth(), 1u) << c.command << ": one run, one undo step";

        r = test::Run(c.session + "\nUNDO", Rich());
        ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
        const test::DrawingImage after = test::ImageOfDrawing();
        EXPECT_TRUE(after == before) << c.command << ": " << test::FirstDifference(before, after);
        EXPECT_EQ(wb::drawing().undoDepth(), 0u);
    }
}

// The file written after UNDO is the file written before the command: the
// header's extents follow the records back.
TEST(UndoFidelity, AFileSavedAfterUndoIsTheFileSavedBefore) {
    const std::filesystem::path dir = test::OutputFolder("undo-file");
    auto saved = [&](const std::string& session, const char* name) {
        test::RunResult r = test::Run(session, Rich());
        EXPECT_EQ(r.exitCode, 0) << r.error;
        std::string error;
        EXPECT_TRUE(wb::SaveDrawingFile(wb::drawing(), (dir / name).string(), error)) << error;
        // The selection is no drawing content undo gives back.
        return std::regex_replace(test::ReadFile(dir / name), std::regex("\"selected\":(true|false)"), "");
    };
    const std::string before = saved("", "before.json");
    for (const char* session : {"TEXM\ntext \"far\"\npoint 900,900\nesc", "TEXPLODE\nselect all", "TINC\nselect all\ntext 7"})
        EXPECT_EQ(saved(std::string(session) + "\nUNDO", "after.json"), before) << session;
}

TEST(UndoFidelity, RunsInTurnUndoInTurn) {
    // Each command works on what the one before left; undoing them one by
    // one passes back through every state.
    std::string session;
    std::vector<test::DrawingImage> states{Start()};
    for (const char* step : {"TINC\nselect all\ntext 1", "TEXPLODE\nselect 4", "FONTPURGE", "ATTRIB2TXT\nselect all",
                             "TREPLACEM\nselect all\ntext \"1\"\ntext \"one\"", "CHDECP\nselect all\nint 3"}) {
        session += std::string(step) + "\n";
        ASSERT_EQ(test::Run(session, Rich()).exitCode, 0) << session;
        // A command that changed nothing leaves no undo step.
        if (!(test::ImageOfDrawing() == states.back())) states.push_back(test::ImageOfDrawing());
    }
    for (size_t undos = 1; undos < states.size(); ++undos) {
        session += "UNDO\n";
        ASSERT_EQ(test::Run(session, Rich()).exitCode, 0);
        const test::DrawingImage now = test::ImageOfDrawing();
        const test::DrawingImage& want = states[states.size() - 1 - undos];
        EXPECT_TRUE(now == want) << undos << " undos: " << test::FirstDifference(want, now);
    }
}

// Runs that end before their first change: at the first prompt, or at a
// later one before anything was written.
const CommandRun kCancelled[] = {
    {"TEXPLODE", "TEXPLODE\nesc"},
    {"TEXPLODEMP", "TEXPLODEMP\nesc"},
    {"TEXPLSYM", "TEXPLSYM\nesc"},
    {"TEXPLSYMMP", "TEXPLSYMMP\nesc"},
    {"TEX", "TEX\nedit cancel"},
    {"TEX", "TEX\nedit \"A 1\"\nmove 3,3\nesc"},
    {"TEXM", "TEXM\nesc"},
    {"TEXM", "TEXM\ntext \"A\"\nkey up\nesc"},
    {"TEXML", "TEXML\nedit cancel"},
    {"NUMBER", "NUMBER\nesc"},
    {"NUMBER", "NUMBER\nenter\nesc"},
    {"TEXEDIT", "TEXEDIT\nesc"},
    {"TEXEDIT", "TEXEDIT\npick 1\nedit cancel"},
    {"TEXCOPY", "TEXCOPY\npick 1\nedit cancel"},
    {"TEXCOPY", "TEXCOPY\npick 1\nedit \"x\"\nesc"},
    {"TED", "TED\nesc"},
    {"TEDATTR", "TEDATTR\nesc"},
    {"ATTREXPL", "ATTREXPL\nesc"},
    {"ATTRIB2TXT", "ATTRIB2TXT\nesc"},
    {"TREPLACE", "TREPLACE\nesc"},
    {"TREPLACE", "TREPLACE\nselect all\nset 1000 \"Room\"\nset 1009 \"x\"\npress Cancel"},
    {"TREPLACEM", "TREPLACEM\nesc"},
    {"TREPLACEM", "TREPLACEM\nselect all\nesc"},
    {"TREPLACEM", "TREPLACEM\nselect all\ntext \"Room\"\nesc"},
    {"TINC", "TINC\nesc"},
    {"TINC", "TINC\nselect all\nesc"},
    {"CHDECP", "CHDECP\nesc"},
    {"CHDECP", "CHDECP\nselect all\nesc"},
    {"TBALL", "TBALL\nesc"},
    {"TBALL", "TBALL\ntext 1\nesc"},
    {"TBALL", "TBALL\ntext 1\npoint 0,0\nesc"},
    {"TEXTARC", "TEXTARC\nesc"},
    {"TEXTARC", "TEXTARC\nedit \"ABC\"\nesc"},
    {"TEXTARC", "TEXTARC\nedit \"ABC\"\npick 7\nesc\nesc"},  // the first Esc: no stretch entity
    {"TEXTARC", "TEXTARC\nedit \"ABC\"\npick 7\nenter\nmove 50,62\nesc"},
    // Commands that only read the drawing.
    {"TFIND", "TFIND\nset 1000 \"Room\"\npress OK\npress OK"},
    {"TEXTMENUOFF", "TEXTMENUOFF"},
    {"TEXHELP", "TEXHELP"},
};

// The run leaves every byte as it was and no undo step.
void ExpectNoChangeAndNoStep(const CommandRun& c, const test::DrawingImage& before) {
    test::RunResult r = test::Run(c.session, Rich());
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    const test::DrawingImage after = test::ImageOfDrawing();
    EXPECT_TRUE(after == before) << c.command << ": " << test::FirstDifference(before, after);
    EXPECT_EQ(wb::drawing().undoDepth(), 0u) << c.command;
}

TEST(UndoFidelity, ACancelBeforeTheFirstChangeLeavesNoUndoStep) {
    const test::DrawingImage before = Start();
    for (const CommandRun& c : kCancelled) {
        SCOPED_TRACE(c.session);
        ExpectNoChangeAndNoStep(c, before);
        // And UNDO then has nothing to take back.
        test::RunResult r = test::Run(c.session + "\nUNDO", Rich());
        EXPECT_NE(r.transcript.find("Nothing to undo"), std::string::npos) << r.transcript;
    }
}

// Runs that opened their undo step and then changed nothing: the text
// cancelled or accepted as shown, every value left as it was, nothing found
// or every text declined, a selection holding nothing to work on.
std::string Replace(const std::string& find, const std::string& with, const char* button, bool prompt) {
    return "TREPLACE\nselect all\nset 1000 \"" + find + "\"\nset 1009 \"" + with + "\"\nset 1002 on\n" +
           "set \"Ignore Case\" on\nset \"Prompt\" " + (prompt ? "on" : "off") + "\npress \"" + button + "\"";
}

const CommandRun kUnchanged[] = {
    {"TED", "TED\nselect all\nesc"},
    {"TED", "TED\nselect 1 3 4\nenter\nenter\nenter"},
    {"TED", "TED\nselect 1 3 4\nenter\nedit cancel"},
    {"TED", "TED\nselect 2\nenter"},  // spare bytes behind the text are kept
    {"TEDATTR", "TEDATTR\nselect all\nset 1000 \"lost\"\npress Cancel"},
    {"TEDATTR", "TEDATTR\nselect all\npress OK"},
    {"ATTREXPL", "ATTREXPL\nselect 5 6 9"},
    {"ATTRIB2TXT", "ATTRIB2TXT\nselect 5 9"},
    {"TREPLACE", Replace("nowhere", "x", "Replace all", false)},
    {"TREPLACE", Replace("Room", "x", "Replace all", true) + "\nanswer no"},
    {"TREPLACE", Replace("Room", "x", "Replace one", true) + "\nanswer cancel"},
    {"TREPLACE", Replace("room", "Room", "Replace all", false)},  // "Room 12" given back as it was
    {"TREPLACEM", "TREPLACEM\nselect all\ntext \"nowhere\"\ntext \"x\""},
    {"TEXPLODE", "TEXPLODE\nselect 5 6"},
    {"TINC", "TINC\nselect 5\ntext 1"},
};

TEST(UndoFidelity, ARunThatChangedNothingLeavesNoStepAndUndoTakesBackTheOneBefore) {
    const test::DrawingImage before = Start();
    const std::string earlier = "TREPLACEM\nselect all\ntext \"Door\"\ntext \"Gate\"\n";
    for (const CommandRun& c : kUnchanged) {
        SCOPED_TRACE(c.session);
        ExpectNoChangeAndNoStep(c, before);
        test::RunResult r = test::Run(earlier + c.session + "\nUNDO", Rich());
        ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
        const test::DrawingImage undone = test::ImageOfDrawing();
        EXPECT_TRUE(undone == before) << c.command << ": " << test::FirstDifference(before, undone);
    }
}

TEST(UndoFidelity, ExportLeavesNoUndoStep) {
    // The export writes a file and touches no record.
    const test::DrawingImage before = Start();
    const std::string file = "/tmp/scriva-undo-" + std::to_string(getpid()) + ".txt";
    test::RunResult r = test::Run("TEXPORTMI\ntext \"" + file + "\"", Rich());
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_TRUE(test::ImageOfDrawing() == before);
    EXPECT_EQ(wb::drawing().undoDepth(), 0u);
    std::remove(file.c_str());
}

}  // namespace
