// The input engine: runs commands by name, holds the pending input request,
// answers it from the session, and checks the request protocol (every
// handler or callback either issues one request or ends the command).
//
// The session is read on demand: the engine reads a statement when it waits
// for a command or for the answer to the pending request, and the modal
// services (dialogs, the text dialog, question and file boxes) read theirs
// through nextAnswer() at the moment they are called, even from inside a scan
// callback inside a request callback.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module_loader.h"
#include "registry.h"
#include "session.h"
#include "transcript.h"
#include "module/host/xp.h"

namespace wb {

// What Enter answers to a request: status 1 (the default) at text, integer,
// selection and pick requests and at point requests with REQOPT_ENTER;
// status 2 at a point request that takes a typed number but not Enter (the
// text placement after its first insertion), where Enter ends the request as
// Escape does; 0 at other point requests, where Enter is no answer.
int32_t EnterStatus(const ReqBlk& block);

class Engine {
public:
    Engine(Module& module, Transcript& transcript, Session& session, Registry& registry);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Sends the start-up notification (event 14).
    void startUp();
    // Plays the session to its end. Throws SessionError for a statement that
    // does not fit, a protocol fault, or a fault of a host service.
    void play();
    // Runs one host command line ("NUMBER", "ZCEN 1,2", "UNDO") to its end.
    void runCommandLine(const std::string& line, const Statement* origin, bool runScriptsAfter = true);

    // The request protocol (ReqData, CmdEnd, AbortEdit).
    void reqData(ReqBlk* block);
    void cmdEnd();
    void abortEdit();

    // For modal services: the next statement that answers them; statements
    // of workbench state (hold, ortho, view, wait, set focusdelay) are applied
    // on the way. Null when the session has ended.
    const Statement* nextAnswer();
    // Refuses a statement: "FILE:LINE: expected WHAT, got ...". Throws
    // SessionError; in an interactive session it prints the message and
    // returns, and the caller reads again.
    void refuse(const Statement& st, const std::string& expected);
    void fail(const Statement& st, const std::string& message);
    // The same for a statement that may be missing (scripts): no location.
    void fail(const Statement* st, const std::string& message);

    // Runs module code that must not issue requests (dialog, scan, filter,
    // drag callbacks), reporting faults it causes.
    template <class F>
    auto callModule(const char* what, F&& f) {
        Frame frame{what, false};
        frames_.push_back(&frame);
        struct Pop {
            std::vector<Frame*>& v;
            ~Pop() { v.pop_back(); }
        } pop{frames_};
        return f();
    }

    // Pumps the posted messages: an Escape posted to the main window cancels
    // the pending request; Alt+M posted to the text dialog switches it to
    // multi-line mode.
    void pump();

    // Workbench state the services read.
    Module& module;
    Transcript& transcript;
    Session& session;
    Registry& registry;
    bool shift = false;
    bool ctrl = false;
    bool ortho = false;
    float viewX = 0;
    float viewY = 0;
    float refLength = 100;      // reference length of the drag context
    uint32_t focusDelay = 0;    // ms until the text dialog has the focus
    uint32_t answerDelay = 20;  // ms the answer to the text dialog takes after that
    bool errorBoxShown = false;
    bool registryChanged = false;  // RMSetValue stored something
    std::vector<std::string> scripts;  // ExecScriptStg, run after the command ends
    std::string menuText;              // AddMenu
    bool menuAdded = false;
    std::string lastHelpFile;

    bool verbose = false;  // list dialog controls as dialogs open
    int modalDepth = 0;    // modal dialogs open; the main window waits meanwhile

    // The text dialog while TEdit runs.
    bool textDialogOpen = false;
    bool textDialogMultiLine = false;

    bool commandRunning() const { return running_; }
    const std::string& commandName() const { return command_; }
    ReqBlk* pendingRequest() const { return pending_; }
    // Capacity in bytes of the module's buffer behind a text request with
    // this prompt text (Windows-1252, placeholders unfilled).
    size_t textCapacity(const std::string& prompt) const;
    void setTextCapacity(const std::string& prompt, size_t bytes) { capacities_[prompt] = bytes; }

    // Faults of host services found so far (reported as fault events).
    size_t faultCount() const { return faultsReported_; }
    void reportFaults();

private:
    struct Frame {
        const char* what;
        bool requests;  // ReqData and CmdEnd belong here
        int issued = 0;
        bool ended = false;
        ReqBlk* block = nullptr;
    };

    const Statement* next();
    bool applyState(const Statement& st);
    void startCommand(int index, const std::string& name, const Statement* origin);
    void settle(const Frame& frame, const char* what);
    void finishCommand();
    void driveCommand();
    void answerRequest(const Statement& st);
    void respond(int32_t status, EntRec* picked, const std::string& shown);
    [[noreturn]] void protocolFault(const std::string& what);
    void pressKey(const Statement& st, bool release);
    void moveCursor(float x, float y);
    bool answerPoint(const Statement& st);
    bool answerSelection(const Statement& st);
    bool answerPick(const Statement& st);
    bool answerText(const Statement& st);
    std::string expectedAnswer() const;
    std::string promptText() const;
    void runScripts(const Statement* origin);

    std::vector<Frame*> frames_;
    ReqBlk* pending_ = nullptr;
    bool promptShown_ = false;
    bool running_ = false;
    std::string command_;
    const Statement* origin_ = nullptr;  // the statement that started the command
    float cursorX_ = 0;
    float cursorY_ = 0;
    std::map<std::string, size_t> capacities_;
    size_t faultsReported_ = 0;
};

// The running engine, or null (services called outside a run).
Engine* CurrentEngine();

// Drops the dialogs and help contexts a run left behind (host_app.cpp).
void ResetHostDialogs();

// Module text (Windows-1252) to UTF-8 for the transcript.
std::string Shown(const char* text);

}  // namespace wb
