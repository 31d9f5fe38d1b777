// The input engine, the session language and the host's application
// services, driven through sessions against the test module (tests/host/testmodule)
// and, for the frame's commands, the real module.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/engine.h"
#include "support/harness.h"
#include "host/module_loader.h"
#include "host/play.h"
#include "host/registry.h"
#include "host/session.h"
#include "host/transcript.h"
#include "platform/ui.h"

namespace {

using nlohmann::json;

// A line (1) along the x axis from 0,0 to 10,0, a circle (2) of radius 1
// about 5,1.5, a text (3) at 20,20 on layer 2, a circle (4) on hidden layer 3.
const char* const Plan = R"({
  "format": "scriva-drawing", "version": 1,
  "layers": [{"number": 0}, {"number": 2}, {"number": 3, "hidden": true}],
  "entities": [
    {"kind": "line", "id": 1, "x1": 0, "y1": 0, "x2": 10, "y2": 0},
    {"kind": "circle", "id": 2, "cx": 5, "cy": 1.5, "r": 1},
    {"kind": "text", "id": 3, "x": 20, "y": 20, "text": "A-1", "layer": 2, "selected": true},
    {"kind": "circle", "id": 4, "cx": 5, "cy": 0.5, "r": 0.25, "layer": 3}
  ]
})";

// Options that leave modulePath unset run the real module, so tests of the test module's commands
// must come through here. An empty drawingJson is the default for cases that need no entities.
test::RunOptions TestModule(const std::string& drawing = "") {
    test::RunOptions o;
    o.modulePath = SCRIVA_TESTMODULE_PATH;
    o.drawingJson = drawing;
    return o;
}

// The info box texts, without the start-up notification's.
std::vector<std::string> Infos(const test::RunResult& r) {
    std::vector<std::string> out;
    // The start-up notification is recognised by its exact text, so a command that showed "notify
    // 14" itself would be dropped here as well.
    for (const json& e : test::EventsOf(r, "info"))
        if (e["text"] != "notify 14") out.push_back(e["text"]);
    return out;
}

// Gives an empty string when the run showed no info box, since calling back() on an empty vector
// is undefined. A failed comparison then prints the transcript instead of crashing.
std::string LastInfo(const test::RunResult& r) {
    auto infos = Infos(r);
    return infos.empty() ? "" : infos.back();
}

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The session is a std::string because one case carries a NUL byte inside it, and a C string would
// end there. The expected text is a borrowed pointer, so it has to live until RunCases returns;
// literals do, and so do temporaries built within the call itself.
struct Case {
    std::string session;
    int exit;
    const char* expect;  // the last info box, or a part of the error when exit is 2
};

// Plays each case in a run of its own, so no answer or setting leaks from one row into the next. A
// wrong exit code leaves this helper through ASSERT and skips the remaining rows, but the calling
// test goes on; a wrong text is reported and the loop continues.
void RunCases(const std::vector<Case>& cases, const std::string& drawing = "") {
    for (const Case& c : cases) {
        // Names the session in a failure message, since the rows share the same assertion lines.
        SCOPED_TRACE(c.session);
        test::RunResult r = test::Run(c.session, TestModule(drawing));
        ASSERT_EQ(r.exitCode, c.exit) << r.error << "\n" << r.transcript;
        // A refused session is judged by a part of its error, because the message may also carry a
        // position and the offending text. Other exit codes compare the last info box in full.
        if (c.exit == 2)
            EXPECT_TRUE(Contains(r.error, c.expect)) << r.error;
        else
            EXPECT_EQ(LastInfo(r), c.expect) << r.transcript;
    }
}

TEST(Requests, AnswersReachTheCallbackWithTheirStatus) {
    // The status tells the callback how the request ended: 0 for an answer, 1 for Enter, 2 for
    // Escape or the end of the session, 4 for a number typed where a point was asked. Going to the
    // answering point counts as a drag too when the cursor moves: two moves plus the jump to 3,4
    // make 3. After Enter or Escape the integer request still reports its default, 5.
    RunCases({
        {"PT\nmove 1,1 2,2\npoint 3,4", 0, "point 3,4 status 0 drags 3"},
        {"PT\npoint 0,0", 0, "point 0,0 status 0 drags 0"},  // the cursor did not move
        {"PT\nesc", 0, "point 0,0 status 2 drags 0"},
        {"PTX\nnumber -2.5", 0, "number -2.5 status 4"},
        {"PTX\nenter", 0, "point 0,0 status 1 drags 0"},
        // Typed numbers but no Enter (the text placement after its first
        // insertion): Enter ends the request as Escape does.
        {"PTN\nenter", 0, "point 0,0 status 2 drags 0"},
        {"TXT\ntext abc", 0, "text \"abc\" status 0 guard intact"},
        {"TXT\ntext \"a\\tb\\x41\"", 0, "text \"a\tbA\" status 0 guard intact"},
        {"TXT\nenter", 0, "text \"1\" status 1 guard intact"},
        {"INT\nint -7", 0, "int -7 status 0"},
        {"INT\nenter", 0, "int 5 status 1"},
        {"INT", 0, "int 5 status 2"},  // the session ends: cancelled as Escape would
        {"INT\nesc", 0, "int 5 status 2"},
    });
}

TEST(Requests, StatementsThatDoNotFitStopTheSession) {
    // Errors begin with the session's name and line, so an answer on the second line reports
    // session:2. 4294967296 is 2 to the 32nd, one more than 32 bits can hold. In the last row the
    // euro sign has a Windows-1252 code (0x80) and the square root sign after it has none, so it
    // is the second character that is refused.
    RunCases({
        {"PT\nenter", 2, "session:2: expected a point"},
        {"PT\nnumber 3", 2, "takes no typed number"},
        {"TXT\npoint 1,2", 2, "session:2: expected a text (text STRING), enter or esc, got \"point 1,2\""},
        {"INT\nint 1.5", 2, "session:2: \"1.5\" is not a 32-bit integer"},
        {"INT\nint 4294967296", 2, "not a 32-bit integer"},
        {"PT\npoint 1;2", 2, "is not a point"},
        {"select all", 2, "session:1: expected a command"},
        {"FOO", 2, "session:1: unknown command FOO"},
        {"INT 5", 2, "INT takes no arguments"},
        {"PT\nhold alt", 2, "expected hold shift, ctrl, shift+ctrl or none"},
        {"TXT\ntext \"abc", 2, "session:2: unterminated quote"},
        {"TXT\ntext \"\\q\"", 2, "session:2: unknown escape \\q"},
        {"TXT\ntext \"\\x4\"", 2, "\\x needs two hex digits"},
        {"TXT\ntext \"a\\x00b\"", 2, "session:2: \\x00 is a NUL byte, which would end the text there"},
        {std::string("TXT\ntext \"a\0b\"", 13), 2, "session:2: a NUL byte, which would end a text there"},
        {"TXT\ntext \"\xE2\x82\xAC\xE2\x88\x9A\"", 2, "has no Windows-1252 code"},
    });
}

// A point given to an integer request makes the session fail with exit 2. Neither the drawing
// output nor the registry file may exist afterwards, so a failed run cannot leave half a result
// behind.
TEST(Requests, ARefusedSessionWritesNothing) {
    // The process id keeps two test processes that run at the same time from sharing these files.
    std::string out = "/tmp/scriva-engine-test-" + std::to_string(getpid()) + ".json";
    wb::PlayOptions o;  // through Play, as `scriva run -o` does
    o.modulePath = SCRIVA_TESTMODULE_PATH;
    o.registryPath = out + ".registry";
    o.outPath = out;
    o.sessions.push_back({"s", "INT\npoint 1,2"});
    wb::PlayResult r = wb::Play(o);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    EXPECT_NE(access(o.registryPath.c_str(), F_OK), 0);
}

TEST(Requests, TextAnswersStayInsideTheirBuffer) {
    // TINC's increment buffer holds 36 bytes: 35 characters and the NUL.
    std::string fits(35, '7'), over(36, '7');
    // The strings behind these c_str() calls are temporaries that live until the whole RunCases
    // call is finished, which is long enough for the pointers kept in the cases. Moving the list
    // into a variable of its own would leave the expected texts dangling.
    RunCases({
        {("TXT\ntext " + fits).c_str(), 0, ("text \"" + fits + "\" status 0 guard intact").c_str()},
        {("TXT\ntext " + over).c_str(), 2, "session:2: the answer has 36 characters; the buffer behind the prompt"},
    });
    // The real TINC, with a 300-character increment.
    test::RunOptions real;
    real.drawingJson = R"({"format": "scriva-drawing", "version": 1,
                           "entities": [{"kind": "text", "id": 1, "x": 0, "y": 0, "text": "A1"}]})";
    // Here modulePath stays unset, so the real module answers. The limit reported has to be the 35
    // characters that fit beside the NUL, not the length of the text given.
    test::RunResult r = test::Run("TINC\nselect all\ntext " + std::string(300, '1'), real);
    EXPECT_EQ(r.exitCode, 2) << r.transcript;
    EXPECT_TRUE(Contains(r.error, "holds 35")) << r.error;
    // The refused answer must not have touched the drawing. TextOfId takes an id and no run
    // result, so this check belongs before another run starts.
    EXPECT_EQ(test::TextOfId(1), "A1");
}

// The test module's drag callback packs two findings into one number: the offset times 100000,
// plus the length it read there. With the view size 250, versions 602 and 603 give 144 * 100000 +
// 250 = 14400250, versions 600 and 601 give 13600250, and 599 gives 13200250. A wrong offset or a
// wrong value therefore both change the result.
TEST(Requests, DragContextCarriesTheReferenceLengthWhereTheHostVersionPutsIt) {
    const struct {
        uint32_t version;
        int offset;
    } cases[] = {{603, 0x90}, {602, 0x90}, {601, 0x88}, {600, 0x88}, {599, 0x84}};
    for (const auto& c : cases) {
        test::RunOptions o = TestModule();
        o.hostVersion = c.version;
        test::RunResult r = test::Run("view 0,0 250\nPT\nmove 1,1\nesc", o);
        ASSERT_EQ(r.exitCode, 0) << r.error;
        // One move must make exactly one drag call. ASSERT also protects the indexing below, which
        // would be undefined on an empty list.
        ASSERT_EQ(r.screen.size(), 1u);
        EXPECT_EQ(r.screen[0]["call"], "drag");
        EXPECT_EQ(r.screen[0]["result"], c.offset * 100000 + 250) << c.version;
    }
}

TEST(Requests, SelectionsAreTheUnionOfTheirSpecs) {
    // Type 2 is the line, 5 the text and 6 a circle, listed in the drawing's order and not in the
    // order of the specs: "kind circle current" gives 6 5. The hidden circle is left out by all,
    // window and kind, but can be reached by its id or its layer. A window takes what lies wholly
    // inside: 4,0 to 6,3 holds circle 2, which spans 4 to 6 and 0.5 to 2.5, but not the line that
    // runs through it. Enter takes the text the drawing marks as selected.
    RunCases(
        {
            {"SEL\nselect all", 0, "selected 3 status 0 types 2 6 5"},  // not the hidden circle
            {"SEL\nselect current", 0, "selected 1 status 0 types 5"},
            {"SEL\nselect 1 4", 0, "selected 2 status 0 types 2 6"},
            {"SEL\nselect window -1,-1 11,3", 0, "selected 2 status 0 types 2 6"},
            {"SEL\nselect window 4,0 6,3", 0, "selected 1 status 0 types 6"},
            {"SEL\nselect layer 3 kind text", 0, "selected 2 status 0 types 5 6"},
            {"SEL\nselect kind circle current", 0, "selected 2 status 0 types 6 5"},
            {"SEL\nenter", 0, "selected 1 status 1 types 5"},
            {"SEL\nselect 9", 2, "no entity 9"},
            {"SEL\nselect kind blob", 2, "select kind needs a kind"},
        },
        Plan);
}

TEST(Requests, PicksAskTheFilterAboutEveryCandidate) {
    // The filter number counts how often the module was asked. Picking by id asks once, about that
    // entity; picking by point asks about the candidates within the aperture, which grows with the
    // view. From 2,5 the line is 5 away and circle 2 about 3.6, both beyond the usual 2 but within
    // 20, so the filter is asked twice; the text, about 23.4 away, stays out.
    RunCases(
        {
            // At 5,0.4 the line is nearest, then the circle; the filter takes circles only.
            {"PICK\npick 5,0.4", 0, "picked type 6 same 1 filter 2"},
            {"PICK\npick 2", 0, "picked type 6 same 1 filter 1"},
            {"PICK\npick 1", 2, "the pick filter refuses entity 1"},
            {"PICK\npick 1,0", 2, "the pick filter refuses every entity within 2 of 1,0"},
            {"PICK\npick 50,50", 2, "nothing to pick within 2 of 50,50"},
            {"view 0,0 1000\nPICK\npick 2,5", 0, "picked type 6 same 1 filter 2"},  // aperture 20
            {"PICK\nenter", 0, "pick status 1"},
        },
        Plan);
}

TEST(Protocol, HandlersAndCallbacksMustIssueOneRequestOrEnd) {
    // A handler or callback has to leave the host with one pending request or with the command
    // ended, otherwise the session would have nothing to answer. Breaking this is reported as a
    // protocol fault and gives exit 2.
    RunCases({
        {"NOREQ", 2, "protocol fault in NOREQ: the command handler returned without a request and without CmdEnd"},
        {"TWOREQ", 2, "protocol fault in TWOREQ: the command handler issued 2 requests in one call"},
        {"IDLECB\nint 3", 2, "protocol fault in IDLECB: the request callback returned without a request"},
        {"REQEND\nint 9", 0, "int 9 status 0"},  // ReqData, then CmdEnd: the request goes on
    });
    // The fault is also recorded as an event, and the faulting command still gets its end event,
    // so a reader of the events can pair each start with an end.
    test::RunResult r = test::Run("NOREQ", TestModule());
    ASSERT_EQ(test::EventsOf(r, "fault").size(), 1u);
    EXPECT_EQ(test::EventsOf(r, "end").back()["command"], "NOREQ");
}

TEST(Keys, APostedEscapeCancelsTheRequestAfterTheKey) {
    // The steps count presses of the Up key: x3 makes three, while a release, Down and B make
    // none. The status shows how the request ended, 2 for Escape and 0 for the point given after
    // the key.
    RunCases({
        {"KEYS\nkey up x3\nesc", 0, "keys: steps 3 status 2"},
        {"KEYS\nkey up\npoint 1,1", 0, "keys: steps 1 status 0"},
        {"KEYS\nrelease up\nesc", 0, "keys: steps 0 status 2"},
        {"KEYS\nkey down\nkey b\nesc", 0, "keys: steps 0 status 2"},
        {"KEYS\nkey escape", 0, "keys: steps 0 status 2"},  // the host's own Escape
        {"KEYS\nkey f1", 2, "unknown key \"f1\""},
    });
}

TEST(TextDialog, EditsTextAndSettingsInPlaceAndTheTimerSwitchesItToMultiLine) {
    // The timer number counts how often the module's timer callback ran before the answer. With no
    // answer delay it is 0 and the dialog is still single-line, so a line break is refused unless
    // the answer says multiline. Waiting 15 passes the first tick at 10, which switches the mode
    // and makes the same text acceptable.
    RunCases({
        {"EDIT\nedit \"new\" height=5", 0, "edit 1 \"new\" height 5 timer 1"},
        {"EDIT\nenter", 0, "edit 1 \"old\" height 2.5 timer 1"},
        {"EDIT\nedit cancel", 0, "edit 0 \"old\" height 2.5 timer 1"},
        {"EDIT\nesc", 0, "edit 0 \"old\" height 2.5 timer 1"},
        // Slow to take the focus: the timer re-arms at 10, 20, 30 and sends Alt+M at 40.
        {"set focusdelay 35\nset answerdelay 10\nEDIT\nedit \"a\\nb\"", 0, "edit 1 \"a\nb\" height 2.5 timer 4"},
        // Answered before the timer fired: no Alt+M, single-line.
        {"set answerdelay 0\nEDIT\nedit x", 0, "edit 1 \"x\" height 2.5 timer 0"},
        {"set answerdelay 0\nEDIT\nedit \"a\\nb\"", 2, "single-line mode"},
        {"set answerdelay 0\nEDIT\nedit \"a\\nb\" multiline", 0, "edit 1 \"a\nb\" height 2.5 timer 0"},
        {"set answerdelay 0\nEDIT\nwait 15\nedit \"a\\nb\"", 0, "edit 1 \"a\nb\" height 2.5 timer 1"},
        {"EDIT\nedit x size=3", 2, "\"size=3\" is no setting of the text dialog"},
        {("EDIT\nedit " + std::string(257, 'x')).c_str(), 2, "the text dialog takes at most 256"},
        {"EDIT\npoint 1,1", 2, "expected an answer to the text dialog"},
    });
    test::RunResult r = test::Run("EDIT\nedit x", TestModule());
    auto dialogs = test::EventsOf(r, "dialog");
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]["template"], "text");
    // No delay is set in this session, so the timer has run before the answer and the dialog event
    // reports the mode after the switch.
    EXPECT_EQ(dialogs[0]["multiline"], true);
    EXPECT_EQ(dialogs[0]["options"], 0x31);
}

TEST(Dialogs, ControlsGoIntoTheirVariablesWhenAButtonIsPressed) {
    // The dialog number is the id of the button that closed it: 1 for OK, 2 for Cancel, 402 for
    // Close. Close stores the controls as OK does, so "zzz" arrives, while Cancel, Escape and the
    // end of the session leave "abc". Count runs its callback and keeps the dialog open. Controls
    // are named by id or by label. Switching Zero on also switches One off, so the mode goes from
    // 1 to 0; the edit box refuses 16 characters because it takes 15.
    RunCases({
        // The opening callback filled the list and selected its first line.
        {"DLG\npress OK", 0, "dialog 1 name \"abc\" flag 1 mode 1 list 0 presses 0"},
        {"DLG\nenter", 0, "dialog 1 name \"abc\" flag 1 mode 1 list 0 presses 0"},
        {"DLG\nset 100 \"xyz\"\nset \"Flag\" off\nset Zero on\nset 300 1\npress \"Count\"\npress Count\npress OK", 0,
         "dialog 1 name \"xyz\" flag 0 mode 0 list 1 presses 2"},
        {"DLG\nset 100 zzz\npress Cancel", 0, "dialog 2 name \"abc\" flag 1 mode 1 list 0 presses 0"},
        {"DLG\nset 100 zzz\nesc", 0, "dialog 2 name \"abc\" flag 1 mode 1 list 0 presses 0"},
        {"DLG", 0, "dialog 2 name \"abc\" flag 1 mode 1 list 0 presses 0"},
        {"DLG\nset 100 zzz\npress Close", 0, "dialog 402 name \"zzz\" flag 1 mode 1 list 0 presses 0"},
        {"DLG\npress Off", 2, "button 401 is disabled"},
        {"DLG\nset 100 \"0123456789abcdef\"", 2, "edit box 100 takes at most 15"},
        {"DLG\nset 300 2", 2, "list 300 has 2 lines"},
        {"DLG\nset One off", 2, "set RADIO on"},
        {"DLG\nset 999 on", 2, "has no control 999"},
        {"DLG\npress 100", 2, "control 100 is not a button"},
        {"DLG\nint 3", 2, "expected an answer to the dialog \"Test dialog\""},
        {"PT\npress OK", 2, "expected a point"},
    });
    // A verbose run is needed here because the checks below read the dialog's controls and list
    // lines from the transcript and the events.
    test::RunOptions o = TestModule();
    o.verbose = true;
    test::RunResult r = test::Run("DLG\npress OK", o);
    auto lists = test::EventsOf(r, "list");
    ASSERT_EQ(lists.size(), 2u);
    // The extra parentheses keep the commas inside the braces from being taken as separators
    // between the macro's arguments.
    EXPECT_EQ(lists[1], (json{{"event", "list"}, {"control", 300}, {"line", "second"}}));
    EXPECT_TRUE(Contains(r.transcript, "  500 label \"Changed\"\n")) << r.transcript;  // SetWindowTextA
    EXPECT_TRUE(Contains(r.transcript, "  401 button \"Off\" (disabled)\n")) << r.transcript;
    EXPECT_EQ(test::EventsOf(r, "dialog").back()["result"], 1);
}

TEST(Dialogs, ModalServicesReadTheSessionFromInsideAScanInsideACallback) {
    // Each entity scanned asks one question, and its answer is the next statement of the session.
    // Cancel stops the scan, so two selected entities use up one answer in the second row. A file
    // name without an extension gets .TXT, which counts towards the limit: 252 characters plus 4
    // make 256, one over 255. Cancelling the save gives 0 and no name.
    RunCases(
        {
            {"ASK\nselect 1 2 3\nanswer yes\nanswer no\nanswer yes\nsave out", 0, "yes 2 saved 1 \"out.TXT\""},
            {"ASK\nselect 1 2\nanswer cancel\nsave \"dir/x.csv\"", 0, "yes 0 saved 1 \"dir/x.csv\""},
            {"ASK\nselect 1\nesc\nsave cancel", 0, "yes 0 saved 0 \"\""},
            {"ASK\nselect 1\nanswer maybe", 2, "answer yes|no|cancel"},
            {("ASK\nselect 1\nanswer no\nsave " + std::string(252, 'p')).c_str(), 2, "at most 255"},
        },
        Plan);
    test::RunResult r = test::Run("ASK\nselect 1\nanswer no\nsave out", TestModule(Plan));
    EXPECT_EQ(test::EventsOf(r, "question"),
              (std::vector<json>{{{"event", "question"}, {"text", "Take this one?"}, {"answer", "no"}}}));
}

TEST(HostServices, ScriptsRunAfterTheCommandAndErrorBoxesMakeExitOne) {
    // The shift key and ortho are set before the command and must still hold when the script's
    // last command looks at them, which the nop text confirms.
    test::RunResult r = test::Run("hold shift\northo on\nSCRIPT", TestModule());
    ASSERT_EQ(r.exitCode, 0) << r.error;
    std::vector<std::string> order;
    for (const json& e : r.events)
        if (e["event"] == "command" || e["event"] == "end" || e["event"] == "view") order.push_back(e.dump());
    // The script's commands must start after SCRIPT has ended, not nested inside it. The dumps can
    // be compared as text because the json type sorts its keys, which is why "command" comes
    // before "event" in the end events.
    EXPECT_EQ(order, (std::vector<std::string>{
                         R"({"event":"command","name":"SCRIPT"})", R"({"command":"SCRIPT","event":"end"})",
                         R"({"event":"command","name":"ZCEN"})", R"({"event":"view","x":3.0,"y":4.0})",
                         R"({"command":"ZCEN","event":"end"})", R"({"event":"command","name":"NOP"})",
                         R"({"command":"NOP","event":"end"})"}));
    EXPECT_EQ(LastInfo(r), "nop: shift 1 ctrl 0 ortho 1");

    // An error box does not stop the session as a refused statement does; the run goes to its end
    // and reports 1 instead of 2.
    r = test::Run("ERR", TestModule());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(test::EventsOf(r, "error")[0]["text"], "Unable to open file");

    r = test::Run("STATUS", TestModule());
    // The events carry UTF-8, so the degree sign is the two bytes C2 B0 here and not the single
    // Windows-1252 byte.
    EXPECT_EQ(test::EventsOf(r, "status"),
              (std::vector<json>{{{"event", "status"}, {"text", "Angle 45.0\xC2\xB0"}},
                                 {{"event", "status"}, {"text", ""}}}));
}

TEST(HostServices, WorkbenchCommands) {
    // These commands are answered by the host. The point may have a space after its comma, and an
    // argument that is no point is refused with exit 2. Undo on an untouched drawing is a message,
    // not an error.
    test::RunResult r = test::Run("ZCEN 1.5, -2\nOPENDOC SCRIVA.HTML\nUNDO", TestModule());
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(test::EventsOf(r, "view")[0], (json{{"event", "view"}, {"x", 1.5}, {"y", -2.0}}));
    EXPECT_EQ(test::EventsOf(r, "help")[0]["file"], "SCRIVA.HTML");
    EXPECT_TRUE(Contains(r.transcript, "Nothing to undo"));
    EXPECT_EQ(test::Run("ZCEN here", TestModule()).exitCode, 2);
}

TEST(Module, EveryRunStartsFromTheLibrarysInitialState) {
    // Within one run the module's variables persist, so the answer 7 becomes the default of the
    // second INT. The next run loads the library afresh and offers 5 again. The tables of cases
    // above depend on this, since they expect 5 as the default whatever ran before.
    test::RunResult r = test::Run("INT\nint 7\nINT\nenter", TestModule());
    EXPECT_EQ(Infos(r), (std::vector<std::string>{"int 7 status 0", "int 7 status 1"}));  // carried over
    r = test::Run("INT\nenter", TestModule());
    EXPECT_EQ(LastInfo(r), "int 5 status 1");  // reloaded
}

// --- the real module's frame ------------------------------------------------

std::string TempRegistry() {
    // The counter separates calls within one process and the process id separates processes, so
    // the tests never share a registry.
    static int n = 0;
    std::string path = "/tmp/scriva-engine-registry-" + std::to_string(getpid()) + "-" + std::to_string(++n);
    // Process ids are reused, so a file left by an earlier process could otherwise be read as this
    // test's registry. The path returned names no file yet; a test that lets one be written
    // removes it itself.
    std::remove(path.c_str());
    return path;
}

// The three runs share one registry file, which carries the flag between them. The first starts
// with the menu and stores zero, the second therefore starts without it and stores the flag again,
// and the third has the menu back. The menu is looked at when the host starts, so each run shows
// the effect of the one before.
TEST(Frame, TheMenuFlagTakesEffectAtTheNextStart) {
    test::RunOptions o;
    o.registryPath = TempRegistry();
    test::RunResult r = test::Run("TEXTMENUOFF", o);
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(test::EventsOf(r, "menu").size(), 1u);  // the running host keeps its menu
    EXPECT_EQ(test::EventsOf(r, "info")[0]["text"],
              "Scriva menu turned off\nThe changes will take effect in your next session.\n\n"
              "Use TEXTMENUON to turn it back on.");
    auto reg = test::EventsOf(r, "registry");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0]["key"], "Software\\Quillet\\Quillet 6\\XP\\Norvane\\Scriva (Quillet)\\");
    EXPECT_EQ(reg[0]["name"], "AddMenu");
    EXPECT_EQ(reg[0]["data"], "00000000");

    r = test::Run("TEXTMENUON", o);
    EXPECT_TRUE(test::EventsOf(r, "menu").empty());
    r = test::Run("TEXTMENUON", o);
    EXPECT_EQ(test::EventsOf(r, "menu").size(), 1u);
    EXPECT_EQ(test::EventsOf(r, "info")[0]["text"],
              "Scriva menu turned on\nThe changes will take effect in your next session.\n\n"
              "Use TEXTMENUOFF to turn it off again.");
    std::remove(o.registryPath.c_str());
}

// The module's variable starts out nonzero and the stored bytes are copied over its beginning. A
// single 00 is enough to turn the menu off, so the other three bytes must already be zero: 01 00
// 00 00 becomes 00 00 00 00. No bytes leave the default alone, and five bytes do not fit into
// four, so that value is ignored and the transcript says so.
TEST(Frame, AShorterValueFillsTheFirstBytesALongerOneIsNotRead) {
    struct Case {
        const char* stored;
        bool menu;
        bool told;  // the transcript says the value was not used
    } cases[] = {
        {"00 00", false, false}, {"00", false, false}, {"01", true, false}, {"", true, false},
        {"00 00 00 00 00", true, true},
    };
    for (const Case& c : cases) {
        std::string path = TempRegistry();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the run below reads it.
        std::ofstream(path) << "[Software\\Quillet\\Quillet 6\\XP\\Norvane\\Scriva (Quillet)\\]\nAddMenu = " << c.stored
                            << "\n";
        test::RunOptions o;
        o.registryPath = path;
        // An empty session starts the host and ends, which is enough to show whether the menu is
        // added.
        test::RunResult r = test::Run("", o);
        ASSERT_EQ(r.exitCode, 0) << r.error;
        EXPECT_EQ(test::EventsOf(r, "menu").size(), c.menu ? 1u : 0u) << c.stored;
        EXPECT_EQ(r.transcript.find("AddMenu in " + path + " holds 5 bytes, more than the 4 the module reads: not used") !=
                      std::string::npos,
                  c.told)
            << r.transcript;
        std::remove(path.c_str());
    }
}

TEST(Frame, HelpAndNotifications) {
    test::RunResult r = test::Run("TEXHELP");
    EXPECT_EQ(test::EventsOf(r, "help"), (std::vector<json>{{{"event", "help"}, {"file", "SCRIVA.HLP"}, {"context", 1000},
                                                          {"section", "scriva"}}}));

    // Notifications other than 14 do nothing.
    wb::Transcript transcript;
    wb::Session session;
    wb::Registry registry;
    std::string error;
    ASSERT_TRUE(registry.load(TempRegistry(), error)) << error;
    wb::Module module;
    // Declared after the objects it is given, the engine is destroyed before them. Keep this order
    // when adding members to the setup.
    wb::Engine engine(module, transcript, session, registry);
    ASSERT_TRUE(module.load(SCRIVA_MODULE_PATH, error)) << error;
    // The value -14 makes sure the module compares the number itself and not its magnitude. Each
    // call goes through callModule, as calls into the module do here, and must leave the
    // transcript without events.
    for (int32_t event : {0, 1, 13, 15, -14})
        engine.callModule("notification", [&] { module.descriptor()->Notify(event); });
    EXPECT_TRUE(transcript.events().empty());
    engine.callModule("notification", [&] { module.descriptor()->Notify(14); });
    EXPECT_EQ(transcript.events().size(), 1u);
    // Copies: the descriptor is packed.
    uint32_t version = module.descriptor()->HostVer;
    HWND main = module.descriptor()->hWndMain;
    HMODULE host = module.descriptor()->hInstHost;
    EXPECT_EQ(version, 603u);
    EXPECT_EQ(main, wb::ui::MainWindow());
    EXPECT_NE(host, nullptr);
}

// Name i runs handler i: each command shows its own first step.
TEST(Frame, EveryCommandNameRunsItsOwnHandler) {
    const struct {
        const char* name;
        const char* event;
        const char* text;  // the first prompt, message, dialog or help file
    } commands[] = {
        {"TEXPLODE", "prompt", "Select text: "},
        {"TEXPLODEMP", "prompt", "Select text: "},
        {"TEXPLSYM", "prompt", "Prefix for symbols: "},
        {"TEXPLSYMMP", "prompt", "Prefix for symbols: "},
        {"TEX", "dialog", "text"},
        {"TEXM", "prompt", "Text: "},
        {"TEXML", "dialog", "text"},
        {"NUMBER", "prompt", "Number [1]: "},
        {"TEXEDIT", "prompt", "TexEdit:"},
        {"TEXCOPY", "prompt", "TexEdit:"},
        {"TED", "prompt", "TED"},
        {"TFIND", "dialog", "IDD_DLGFIND"},
        {"TREPLACE", "prompt", "Select text: "},
        {"TREPLACEM", "prompt", ""},
        {"TEXPORT", "prompt", "Export type (0-6) - for reverse add 10(UD), 100(LR): "},
        {"TEXPORTM", "prompt", "Export type (0-6) - for reverse add 10(UD), 100(LR): "},
        {"TEXPORTMI", "prompt", "Filename: "},
        {"TINC", "prompt", "Select text: "},
        {"TEXTMENUON", "info", "Scriva menu turned on"},
        {"TEXTMENUOFF", "info", "Scriva menu turned off"},
        {"TEXHELP", "help", "SCRIVA.HLP"},
        {"FONTPURGE", "", ""},
        {"TBALL", "prompt", "Text []: "},
        {"ATTRIB2TXT", "prompt", ""},
        {"TEDATTR", "prompt", ""},
        {"ATTREXPL", "prompt", ""},
        {"CHDECP", "prompt", ""},
        {"TEXTARC", "dialog", "text"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        test::RunResult r = test::Run(c.name);
        std::vector<json> after;
        // Events before the command's own start, such as the menu added at start-up, do not count
        // as its first step.
        bool started = false;
        for (const json& e : r.events) {
            // The flag is set anew at each command event, so the events of another command would
            // not be collected. End and registry events are skipped because they are not something
            // the command shows; TEXTMENUON, for one, also writes a value.
            if (e["event"] == "command") started = e["name"] == c.name;
            else if (started && e["event"] != "end" && e["event"] != "registry") after.push_back(e);
        }
        // Must come before the next line, which indexes the first command event.
        ASSERT_FALSE(test::EventsOf(r, "command").empty());
        EXPECT_EQ(test::EventsOf(r, "command")[0]["name"], c.name);
        // A command whose family is not built yet ends at once and shows nothing.
        if (!*c.event || after.empty()) continue;
        const json& first = after[0];
        EXPECT_EQ(first["event"], c.event) << first.dump();
        // The text that identifies the first step sits in a different field for each kind of
        // event: a dialog has its template, help has its file, prompts and info boxes have their
        // text.
        std::string shown = first["event"] == "dialog" ? first["template"].get<std::string>()
                            : first["event"] == "help" ? first["file"].get<std::string>()
                                                       : first["text"].get<std::string>();
        // Compares the beginning only, so the table can leave out the rest of a long message such
        // as the one about the next session.
        EXPECT_EQ(shown.substr(0, std::string(c.text).size()), c.text) << first.dump();
    }
}

TEST(Session, StatementsSplitAtSemicolonsAndLinesAndSkipComments) {
    std::vector<wb::Statement> st;
    std::string error;
    ASSERT_TRUE(wb::ParseSession("TINC; select all # pick them\n  # nothing\ntext \"a;b#c\" ; number\nnumber 4", "f",
                                 st, error))
        << error;
    ASSERT_EQ(st.size(), 5u);
    EXPECT_TRUE(st[0].isCommandLine());
    EXPECT_EQ(st[0].source, "TINC");
    EXPECT_EQ(st[1].word, "select");
    EXPECT_EQ(st[2].word, "text");
    EXPECT_EQ(st[2].args[0].bytes, "a;b#c");
    EXPECT_EQ(st[2].line, 3);
    EXPECT_TRUE(st[3].isCommandLine());  // "number" alone is the NUMBER command
    EXPECT_EQ(st[4].word, "number");
    EXPECT_EQ(st[4].where(), "f:4");
}

TEST(Session, TextsAreWindows1252ForTheModule) {
    std::vector<wb::Statement> st;
    std::string error;
    // Each argument is kept twice: bytes holds the Windows-1252 form and text the UTF-8 form. The
    // letter written as C3 B6 and the escape \xF6 both end as the byte F6, and the escape's text
    // is turned back into C3 B6.
    ASSERT_TRUE(wb::ParseSession("text \"S\xC3\xB6k\" \"\\xF6\" plain\\n", "f", st, error)) << error;
    ASSERT_EQ(st[0].args.size(), 3u);
    EXPECT_EQ(st[0].args[0].bytes, "S\xF6k");
    EXPECT_EQ(st[0].args[1].bytes, "\xF6");
    EXPECT_EQ(st[0].args[1].text, "\xC3\xB6");
    EXPECT_EQ(st[0].args[2].bytes, "plain\\n");  // no escapes outside quotes
    // The byte FF cannot occur in UTF-8, so the session is refused while it is read, before a
    // statement could run.
    EXPECT_FALSE(wb::ParseSession("text \"\xFF\"", "f", st, error));
    EXPECT_EQ(error, "f:1: not valid UTF-8");
}

}  // namespace

// --- the platform's hook chain and timers, called directly --------------------

namespace platform {

// Hook and timer callbacks are plain functions without a context argument, so they log into this
// shared list. Each test clears it before it starts.
std::vector<std::string> calls;
// Each hook needs its own handle to pass a key on, so the handles are kept where the hook
// functions can reach them.
HHOOK first, second;

LRESULT CALLBACK FirstHook(int code, WPARAM w, LPARAM l) {
    calls.push_back("first " + std::to_string(w));
    // Passing the key on is the hook's own duty; without this call the chain would end here and
    // older hooks would not see the key.
    return CallNextHookEx(first, code, w, l);
}

LRESULT CALLBACK SecondHook(int code, WPARAM w, LPARAM l) {
    calls.push_back("second " + std::to_string(w));
    return CallNextHookEx(second, code, w, l);
}

// Logs the timer's id and the simulated time, with a question mark added if the message is not
// WM_TIMER. The timer removes itself at its first tick at or after 30.
void CALLBACK Tick(HWND, UINT msg, UINT_PTR id, DWORD time) {
    calls.push_back("tick " + std::to_string(id) + " at " + std::to_string(time) + (msg == WM_TIMER ? "" : " ?"));
    if (time >= 30) KillTimer(nullptr, id);
}

TEST(Platform, HooksAreCalledNewestFirstAndPassOn) {
    wb::ui::Reset();
    calls.clear();
    first = SetWindowsHookExA(WH_KEYBOARD, FirstHook, nullptr, GetCurrentThreadId());
    second = SetWindowsHookExA(WH_KEYBOARD, SecondHook, nullptr, GetCurrentThreadId());
    wb::ui::CallKeyboardHooks(VK_UP, 1);
    // VK_UP is 38 and VK_TAB is 9. The hook installed last is called first and hands the key to
    // the older one; once it is removed, the older one is called alone.
    EXPECT_EQ(calls, (std::vector<std::string>{"second 38", "first 38"}));
    EXPECT_TRUE(UnhookWindowsHookEx(second));
    calls.clear();
    wb::ui::CallKeyboardHooks(VK_TAB, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 9"}));
    EXPECT_TRUE(UnhookWindowsHookEx(first));
    // Cleared first so that the count below belongs to the second removal of the same handle,
    // which must fail and record one fault. Cleared again afterwards so that the fault does not
    // reach a later test.
    wb::ctx().faults.clear();
    EXPECT_FALSE(UnhookWindowsHookEx(first));
    EXPECT_EQ(wb::ctx().faults.size(), 1u);
    wb::ctx().faults.clear();
}

TEST(Platform, TimersRepeatOnTheSimulatedClockUntilKilled) {
    wb::ui::Reset();
    calls.clear();
    // Without a window, SetTimer ignores the id passed in and returns one of its own, so the
    // expected texts are built from the returned ids.
    UINT_PTR a = SetTimer(nullptr, 0, 10, Tick);
    wb::ui::Advance(5);
    UINT_PTR b = SetTimer(nullptr, 0, 20, Tick);  // due at 25
    wb::ui::Advance(100);
    // Timer a is set at 0 and ticks at 10, 20 and 30, where it removes itself. Timer b is set at 5
    // with a period of 20, so it ticks at 25, still under 30, and at 45, where it stops. One long
    // advance must deliver the ticks of both in order of time, and the clock ends at 5 + 100 =
    // 105.
    EXPECT_EQ(calls, (std::vector<std::string>{"tick " + std::to_string(a) + " at 10", "tick " + std::to_string(a) + " at 20",
                                               "tick " + std::to_string(b) + " at 25", "tick " + std::to_string(a) + " at 30",
                                               "tick " + std::to_string(b) + " at 45"}));
    EXPECT_EQ(wb::ui::TimerCount(), 0u);
    EXPECT_EQ(wb::ui::Now(), 105u);
    EXPECT_EQ(GetFocus(), wb::ui::MainWindow());
    // The focus change is due at 110 and the clock stands at 105, so it must not show yet;
    // advancing by 5 reaches it exactly.
    wb::ui::ScheduleFocus(wb::ui::TextDialogWindow(), 110);
    EXPECT_EQ(GetFocus(), wb::ui::MainWindow());
    wb::ui::Advance(5);
    EXPECT_EQ(GetFocus(), wb::ui::TextDialogWindow());
    // Puts the simulated clock and focus back so that later tests do not start from the text
    // dialog's window.
    wb::ui::Reset();
}

}  // namespace platform
