/*
 * Runs a command module's commands from a session of statements and records what happens in a
 * transcript. A command handler or request callback runs inside a Frame; what it asks for through
 * ReqData or CmdEnd is only noted there, and settle decides after the call whether a request is
 * pending or the command is over. driveCommand then shows the prompt, reads statements and hands
 * answers to respond, which calls the module back and settles again. The frame stack, pending_ and
 * running_ tie these steps together, so module code must be entered with a frame pushed. Posted
 * messages are handled by pump between statements.
 */
#include "engine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/codepage.h"
#include "database/context.h"
#include "formst.h"
#include "database/pick_geometry.h"
#include "platform/ui.h"

namespace wb {

namespace {

// Cancelling the pending request at the end of the session more often than
// this means the command never ends.
constexpr int MAX_END_CANCELS = 16;
// Scripts that keep queueing scripts.
constexpr int MAX_SCRIPT_ROUNDS = 64;
// The pick aperture, as a share of the view's reference length.
constexpr double PICK_APERTURE = 0.02;
// Text buffers of prompts the workbench does not know.
constexpr size_t DEFAULT_TEXT_CAPACITY = 32;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Accepts a number only if the whole trimmed text is consumed, so "12x" fails. The isfinite test
// also rejects "inf", "nan" and values that overflow a double. v may already be overwritten when
// the result is false.
bool ParseDouble(const std::string& s, double& v) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    return end && *end == 0 && std::isfinite(v);
}

// The limit lies just under the largest float, about 3.4028e38, because casting a double beyond
// the float range is undefined.
bool ParseFloat(const std::string& s, float& v) {
    double d;
    if (!ParseDouble(s, d) || std::fabs(d) > 3.4e38) return false;
    v = static_cast<float>(d);
    return true;
}

bool ParseInt(const std::string& s, long long& v) {
    std::string t = Trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and never resets it, so an old error would make a
    // good number fail.
    errno = 0;
    v = std::strtoll(t.c_str(), &end, 10);
    return end && *end == 0 && errno == 0;
}

// Splits at the first comma and lets ParseFloat trim both halves, so "10, 20" gives 10 and 20.
// "1,2,3" fails because "2,3" is not a number. x may be set even when y fails.
bool ParsePoint(const std::string& s, float& x, float& y) {
    size_t comma = s.find(',');
    if (comma == std::string::npos) return false;
    return ParseFloat(s.substr(0, comma), x) && ParseFloat(s.substr(comma + 1), y);
}

std::string ShowPoint(float x, float y) { return FormatNumber(x) + "," + FormatNumber(y); }

// Buffers behind the module's text requests, by prompt text: the request
// block carries no length, so the workbench must know them to stay inside.
const std::map<std::string, size_t>& KnownCapacities() {
    // Sizes include the terminating zero, so 36 leaves room for 35 characters. The keys are raw
    // Windows-1252 prompt bytes before any formatting, hence the \xF6 and \xE4 escapes and the
    // literal [!01]; they must match the module's text exactly.
    static const std::map<std::string, size_t> known = {
        {"Increment (Avoid leading +) [!01]:", 36},
        {"Prefix for symbols: ", 128},
        {"Text: ", 260},
        {"Number [!01]: ", 260},
        {"S\xF6k efter: ", 256},
        {"Ers\xE4tt med: ", 256},
        {"Filename: ", 256},
        {"Text [!01]: ", 260},
    };
    return known;
}

// Returns a Windows virtual-key code, or 0 for an unknown name. Callers pass the name in lower
// case. Letters and digits need no table because their virtual-key codes equal their upper-case
// ASCII codes: "a" gives 65.
int KeyCode(const std::string& name) {
    static const std::map<std::string, int> keys = {
        {"up", VK_UP},     {"down", VK_DOWN},     {"left", VK_LEFT},   {"right", VK_RIGHT},
        {"tab", VK_TAB},   {"escape", VK_ESCAPE}, {"esc", VK_ESCAPE},  {"return", VK_RETURN},
        {"enter", VK_RETURN},
    };
    auto it = keys.find(name);
    if (it != keys.end()) return it->second;
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    return 0;
}

// The drag field counts as a callback address only above 0xFFFF; smaller values are never called.
bool IsDragProc(uintptr_t drag) { return drag > 0xFFFF; }

bool OnHiddenLayer(const Entity& e) {
    const Layer* layer = drawing().layer(e.hdr()->layer);
    return layer && layer->hidden;
}

// The live entities selected in a sub-list and below it.
size_t SelectedMembers(const List& list) {
    size_t n = 0;
    for (const Entity* e : list.items) {
        if (!e->live()) continue;
        if (e->selected) ++n;
        if (e->sub) n += SelectedMembers(*e->sub);
    }
    return n;
}

// Entity kinds as the drawing files name them.
int KindType(const std::string& kind) {
    static const std::map<std::string, int> kinds = {
        {"line", ENT_LINE},   {"path", ENT_PATH},     {"text", ENT_TEXT},     {"circle", ENT_CIRCLE},
        {"arc", ENT_ARC},     {"mpoly", ENT_MPOLY},   {"group", ENT_GROUP},   {"symbol", ENT_SYMBOL},
        {"insert", ENT_INSERT}, {"attribute", ENT_ATTRIB},
    };
    auto it = kinds.find(kind);
    if (it != kinds.end()) return it->second;
    long long n;
    if (ParseInt(kind, n) && n >= 0 && n < 256) return static_cast<int>(n);
    return -1;
}

}  // namespace

std::string Shown(const char* text) { return text ? Cp1252ToUtf8(text) : std::string(); }

Engine* CurrentEngine() { return ctx().engine; }

// Registers this engine in the shared context, where the C entry points find it, and makes pump
// the UI layer's message handler. Faults already in the context's list are skipped, so only those
// raised from now on reach the transcript.
Engine::Engine(Module& m, Transcript& t, Session& s, Registry& r)
    : module(m), transcript(t), session(s), registry(r), capacities_(KnownCapacities()) {
    ctx().engine = this;
    ctx().transcript = &transcript;
    ui::SetPump([this] { pump(); });
    faultsReported_ = ctx().faults.size();
}

// The pump is removed first because its lambda holds this pointer. The context entries are cleared
// only if they still point here, so a newer engine that has replaced this one keeps its
// registration.
Engine::~Engine() {
    ui::SetPump(nullptr);
    if (ctx().engine == this) ctx().engine = nullptr;
    if (ctx().transcript == &transcript) ctx().transcript = nullptr;
}

// A prompt that is not listed gets 32 bytes, which allows 31 characters and the terminating zero.
size_t Engine::textCapacity(const std::string& prompt) const {
    auto it = capacities_.find(prompt);
    return it == capacities_.end() ? DEFAULT_TEXT_CAPACITY : it->second;
}

// faultsReported_ is the index of the first fault not yet written, so repeated calls write each
// fault once. It relies on the context's list only growing while the engine lives.
void Engine::reportFaults() {
    const auto& faults = ctx().faults;
    for (; faultsReported_ < faults.size(); ++faultsReported_) transcript.fault(faults[faultsReported_]);
}

// --- statements ---------------------------------------------------------

const Statement* Engine::next() { return session.next(); }

void Engine::refuse(const Statement& st, const std::string& expected) {
    fail(st, "expected " + expected + ", got \"" + st.source + "\"");
}

void Engine::fail(const Statement& st, const std::string& message) { fail(&st, message); }

// In an interactive session the message is a note and control returns, so callers must leave the
// statement without acting on it. Otherwise it throws SessionError and ends the playback. A null
// statement simply omits the position.
void Engine::fail(const Statement* st, const std::string& message) {
    std::string text = st ? st->where() + ": " + message : message;
    if (session.interactive()) {
        transcript.note("! " + text);
        return;
    }
    throw SessionError(text);
}

// Applies state statements such as hold or wait on the way and returns the first one that is
// something else, or null at the end of the session. Pumping before each read lets posted messages
// act before the next statement.
const Statement* Engine::nextAnswer() {
    for (;;) {
        pump();
        const Statement* st = next();
        if (!st || !applyState(*st)) return st;
    }
}

// Returns true when the statement is consumed, which includes a refused one: the caller must not
// try it again as an answer or command. False means the word is not a state statement.
bool Engine::applyState(const Statement& st) {
    const std::string& w = st.word;
    if (w == "hold") {
        std::string keys = st.args.size() == 1 ? Lower(st.args[0].text) : "";
        if (keys == "shift") {
            shift = true, ctrl = false;
        } else if (keys == "ctrl") {
            shift = false, ctrl = true;
        } else if (keys == "shift+ctrl" || keys == "ctrl+shift") {
            shift = ctrl = true;
        } else if (keys == "none") {
            shift = ctrl = false;
        } else {
            refuse(st, "hold shift, ctrl, shift+ctrl or none");
            return true;
        }
        // The UI layer keeps its own modifier state, so it must be told whenever shift or ctrl
        // changes here.
        ui::SetModifiers(shift, ctrl);
        return true;
    }
    if (w == "ortho") {
        std::string v = st.args.size() == 1 ? Lower(st.args[0].text) : "";
        if (v != "on" && v != "off") {
            refuse(st, "ortho on or ortho off");
            return true;
        }
        ortho = v == "on";
        return true;
    }
    if (w == "view") {
        float x, y, r;
        // Both values are parsed into locals first, so a bad reference length leaves the old view
        // centre in place. Zero is allowed; it shrinks the pick aperture to zero.
        if (st.args.size() != 2 || !ParsePoint(st.args[0].text, x, y) || !ParseFloat(st.args[1].text, r) || r < 0) {
            refuse(st, "view X,Y R (R the reference length, not negative)");
            return true;
        }
        viewX = x, viewY = y, refLength = r;
        transcript.view(x, y);
        return true;
    }
    if (w == "wait") {
        long long ms;
        // The upper limit is 24 hours in milliseconds, which also fits the uint32_t cast below.
        if (st.args.size() != 1 || !ParseInt(st.args[0].text, ms) || ms < 0 || ms > 86400000) {
            refuse(st, "wait MS (milliseconds, 0 to 86400000)");
            return true;
        }
        ui::Advance(static_cast<uint32_t>(ms));
        return true;
    }
    // Only these two unquoted names are taken here. Any other set statement falls through to the
    // caller as an ordinary one.
    if (w == "set" && !st.args.empty() && !st.args[0].quoted &&
        (st.args[0].text == "focusdelay" || st.args[0].text == "answerdelay")) {
        long long ms;
        if (st.args.size() != 2 || !ParseInt(st.args[1].text, ms) || ms < 0 || ms > 86400000) {
            refuse(st, "set " + st.args[0].text + " MS");
            return true;
        }
        (st.args[0].text == "focusdelay" ? focusDelay : answerDelay) = static_cast<uint32_t>(ms);
        return true;
    }
    return false;
}

// --- commands -----------------------------------------------------------

void Engine::startUp() {
    XPDescriptor* def = module.descriptor();
    if (def && def->Notify) callModule("start-up notification", [&] { def->Notify(14); });
    reportFaults();
}

// Main loop outside a command. The comma expression pumps before each statement is read. A command
// line runs to its end inside runCommandLine, which reads its own answers from the same session,
// so the statements seen here are those between commands.
void Engine::play() {
    while (const Statement* st = (pump(), next())) {
        if (applyState(*st)) continue;
        if (st->isCommandLine()) {
            runCommandLine(st->source, st);
        } else if (st->word == "key" || st->word == "release") {
            pressKey(*st, st->word == "release");
        } else {
            refuse(*st, "a command");
        }
    }
}

// Splits the line at the first blank: "ZCEN 10,20" gives the name "ZCEN" and the rest "10,20".
// UNDO, ZCEN and OPENDOC are handled here without entering the module; other names must be module
// commands, which take no arguments. origin only locates error messages and may be null.
void Engine::runCommandLine(const std::string& line, const Statement* origin, bool runScriptsAfter) {
    std::string text = Trim(line);
    if (text.empty()) return;
    size_t blank = text.find_first_of(" \t");
    std::string name = text.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : Trim(text.substr(blank));
    std::string upper = Upper(name);
    // Checked before the built-in names as well, so neither an undo nor a view change can happen
    // in the middle of a running command.
    if (running_) {
        fail(origin, "cannot start " + upper + " while " + command_ + " runs");
        return;
    }
    if (upper == "UNDO") {
        transcript.command("UNDO");
        if (!drawing().undo()) transcript.note("Nothing to undo");
        transcript.end("UNDO");
        return;
    }
    if (upper == "ZCEN") {
        float x, y;
        if (!ParsePoint(rest, x, y)) {
            fail(origin, "ZCEN needs a point X,Y, got \"" + rest + "\"");
            return;
        }
        transcript.command("ZCEN");
        viewX = x, viewY = y;
        transcript.view(x, y);
        transcript.end("ZCEN");
        return;
    }
    if (upper == "OPENDOC") {
        transcript.command("OPENDOC");
        transcript.document(rest);
        transcript.end("OPENDOC");
        return;
    }
    // Command indexes start at 1 and 0 means not found, hence the index - 1 when the name is
    // looked up below.
    int index = module.commandIndex(name);
    if (index == 0) {
        fail(origin, "unknown command " + name);
        return;
    }
    if (!rest.empty()) {
        fail(origin, upper + " takes no arguments on the command line");
        return;
    }
    startCommand(index, module.commandNames()[index - 1], origin);
    driveCommand();
    // runScripts passes false so that a command it starts does not run the queue recursively;
    // newly queued scripts wait for its next round.
    if (runScriptsAfter) runScripts(origin);
}

// Works in rounds: the queue is swapped out, and whatever those commands queue lands in the
// emptied list for the next round. After 64 rounds with scripts still waiting it gives up with an
// error.
void Engine::runScripts(const Statement* origin) {
    for (int round = 0; !scripts.empty(); ++round) {
        if (round >= MAX_SCRIPT_ROUNDS) {
            transcript.fault("scripts keep queueing scripts");
            throw SessionError((origin ? origin->where() + ": " : "") + "scripts keep queueing scripts");
        }
        std::vector<std::string> queued;
        queued.swap(scripts);
        for (const std::string& script : queued) {
            size_t start = 0;
            // With "A;B" the first pass runs "A" and sets start to 2, the second runs "B" and sets
            // start to 4, past the size of 3. A trailing semicolon yields an empty line, which
            // runCommandLine ignores.
            while (start <= script.size()) {
                size_t semi = script.find(';', start);
                if (semi == std::string::npos) semi = script.size();
                runCommandLine(script.substr(start, semi - start), origin, false);
                start = semi + 1;
            }
        }
    }
}

// The running state is set before the handler is called, because the handler can reach back into
// the engine and faults need the command's name. pending_ stays null until settle has looked at
// what the handler issued.
void Engine::startCommand(int index, const std::string& name, const Statement* origin) {
    command_ = name;
    origin_ = origin;
    running_ = true;
    pending_ = nullptr;
    ctx().command = name;
    drawing().beginCommand();
    transcript.command(name);
    CmdProc handler = module.handler(index);
    Frame frame{"command handler", true};
    {
        frames_.push_back(&frame);
        // Pops the frame even when the handler throws; a leftover pointer to this local would
        // dangle and make pump hold back Escape for good.
        struct Pop {
            std::vector<Frame*>& v;
            ~Pop() { v.pop_back(); }
        } pop{frames_};
        handler();
    }
    reportFaults();
    // Runs after the frame is popped, since it may finish the command or throw.
    settle(frame, "command handler");
}

// Each handler or callback call must leave exactly one request, or none together with CmdEnd. One
// request becomes pending and keeps the command alive, none with CmdEnd finishes it, and none
// without CmdEnd or two and more are protocol faults.
void Engine::settle(const Frame& frame, const char* what) {
    if (frame.issued == 1) {
        pending_ = frame.block;
        promptShown_ = false;
        return;
    }
    if (frame.issued == 0 && frame.ended) {
        finishCommand();
        return;
    }
    if (frame.issued == 0)
        protocolFault(std::string("the ") + what + " returned without a request and without CmdEnd");
    protocolFault(std::string("the ") + what + " issued " + std::to_string(frame.issued) + " requests in one call");
}

// Does not return. The command is finished before the throw, so the drawing and transcript are
// closed properly and the engine can start another command if the error is caught.
void Engine::protocolFault(const std::string& what) {
    std::string text = "protocol fault in " + command_ + ": " + what;
    transcript.fault(text);
    finishCommand();
    throw SessionError((origin_ ? origin_->where() + ": " : "") + text);
}

// The guard makes a second call harmless, so begin and end stay paired for the drawing and the
// transcript. command_ keeps its value afterwards.
void Engine::finishCommand() {
    if (!running_) return;
    running_ = false;
    pending_ = nullptr;
    drawing().endCommand();
    transcript.end(command_);
    ctx().command.clear();
}

// Loops until settle finishes the command. A refused statement leaves the request pending, and the
// loop simply reads the next one. promptShown_ prevents the prompt from being repeated after
// refusals, keys and state statements; settle clears it for a new request.
void Engine::driveCommand() {
    // Counts over the whole command and is never reset. Cancelling may lead to another request, so
    // up to 16 cancels are sent and the 17th attempt is a protocol fault.
    int endCancels = 0;
    while (running_) {
        pump();
        // A posted Escape handled by pump can answer the request and end the command, so the state
        // must be tested again before pending_ is used.
        if (!running_) break;
        if (!pending_) protocolFault("no request is pending");
        if (!promptShown_) {
            transcript.prompt(promptText());
            promptShown_ = true;
        }
        const Statement* st = next();
        if (!st) {
            // The session has ended: cancel as Escape would.
            if (++endCancels > MAX_END_CANCELS) protocolFault("the command does not end when its request is cancelled");
            respond(STATUS_CANCEL, nullptr, "<Esc: end of session>");
            continue;
        }
        if (applyState(*st)) continue;
        answerRequest(*st);
    }
}

std::string Engine::promptText() const {
    if (!pending_ || !pending_->prompt) return "";
    return Cp1252ToUtf8(FormatFormRec(pending_->prompt));
}

// --- the protocol services ----------------------------------------------

void Engine::reqData(ReqBlk* block) {
    Frame* frame = frames_.empty() ? nullptr : frames_.back();
    if (!frame || !frame->requests) {
        Fault("ReqData", std::string("called from ") + (frame ? frame->what : "outside any command"));
        return;
    }
    if (!block) {
        Fault("ReqData", "null block");
        return;
    }
    // Two sizes are accepted: 49, and whatever sizeof(ReqBlk) is in this build.
    if (block->size != 49 && block->size != sizeof(ReqBlk)) {
        Fault("ReqData", "block size is " + std::to_string(block->size) + ", not 49");
        return;
    }
    switch (block->type) {
        case REQ_POINT: case REQ_TEXT: case REQ_SELECT: case REQ_PICK: case REQ_INT: break;
        default:
            Fault("ReqData", "unknown request type " + std::to_string(block->type));
            return;
    }
    if (!block->done) {
        Fault("ReqData", "block without a main callback");
        return;
    }
    if (block->helpFile) lastHelpFile = Shown(block->helpFile);
    ++frame->issued;
    frame->block = block;
}

// Sets a flag only. The command is still running while the module unwinds, and settle finishes it
// once the call has returned.
void Engine::cmdEnd() {
    Frame* frame = frames_.empty() ? nullptr : frames_.back();
    if (!frame || !frame->requests) {
        Fault("CmdEnd", std::string("called from ") + (frame ? frame->what : "outside any command"));
        return;
    }
    frame->ended = true;
}

void Engine::abortEdit() {
    Frame* frame = frames_.empty() ? nullptr : frames_.back();
    if (!frame || !frame->requests)
        Fault("AbortEdit", std::string("called from ") + (frame ? frame->what : "outside any command"));
}

// --- answering requests --------------------------------------------------

int32_t EnterStatus(const ReqBlk& block) {
    if (block.type != REQ_POINT) return STATUS_ENTER;  // text, integer, selection, and a pick ("no entity")
    if (block.options & REQOPT_ENTER) return STATUS_ENTER;
    // A request that reads typed numbers reads the command line, where an
    // empty line is always an answer: without a default it ends the request.
    if (block.options & REQOPT_NUMBER) return STATUS_CANCEL;
    return 0;
}

// Builds the hint for refusals from the same tests that answering uses, so it offers enter and
// number only where they are accepted. Needs a pending request.
std::string Engine::expectedAnswer() const {
    std::string enter = EnterStatus(*pending_) ? ", enter" : "";
    switch (pending_->type) {
        case REQ_POINT:
            return std::string("a point (point X,Y or move X,Y)") +
                   ((pending_->options & REQOPT_NUMBER) ? ", number V" : "") + enter + " or esc";
        case REQ_TEXT: return "a text (text STRING)" + enter + " or esc";
        case REQ_INT: return "an integer (int N)" + enter + " or esc";
        case REQ_SELECT: return "a selection (select ...)" + enter + " or esc";
        case REQ_PICK: return "a pick (pick ID or pick X,Y)" + enter + " or esc";
    }
    return "an answer";
}

// Escape, keys and Enter are dealt with first because they do not depend on the answer's form. The
// answer methods return false only for a word that does not suit the request; after their own
// error message they return true, which avoids a second refusal.
void Engine::answerRequest(const Statement& st) {
    const std::string& w = st.word;
    if (w == "esc") {
        respond(STATUS_CANCEL, nullptr, "<Esc>");
        return;
    }
    if (w == "key" || w == "release") {
        pressKey(st, w == "release");
        return;
    }
    if (w == "enter") {
        if (const int32_t status = EnterStatus(*pending_))
            respond(status, nullptr, "<Enter>");
        else
            refuse(st, expectedAnswer() + " (Enter is no answer to this prompt)");
        return;
    }
    bool handled = false;
    switch (pending_->type) {
        case REQ_POINT: handled = answerPoint(st); break;
        case REQ_TEXT:
        case REQ_INT: handled = answerText(st); break;
        case REQ_SELECT: handled = answerSelection(st); break;
        case REQ_PICK: handled = answerPick(st); break;
    }
    if (!handled) refuse(st, expectedAnswer());
}

// Callers must have written the answer to block->result already, because the callback runs here.
// On return pending_ may be a new request or the command may be over, so a caller should return at
// once and not touch the old request.
void Engine::respond(int32_t status, EntRec* picked, const std::string& shown) {
    ReqBlk* block = pending_;
    // Cleared before the callback so that an Escape or cursor move handled while it runs cannot
    // answer the same request twice.
    pending_ = nullptr;
    promptShown_ = false;
    transcript.input(shown, status);
    Frame frame{"request callback", true};
    {
        frames_.push_back(&frame);
        struct Pop {
            std::vector<Frame*>& v;
            ~Pop() { v.pop_back(); }
        } pop{frames_};
        // Blocks with and without REQOPT_STDCALL take the same call here.
        reinterpret_cast<ReqDoneProc>(block->done)(status, picked, 0);
    }
    reportFaults();
    settle(frame, "request callback");
}

// A repeated position causes no callback. The position is remembered even without a point request,
// and then nothing else happens; otherwise the drag callback gets the point and its result goes to
// the transcript.
void Engine::moveCursor(float x, float y) {
    if (x == cursorX_ && y == cursorY_) return;
    cursorX_ = x, cursorY_ = y;
    if (!pending_ || pending_->type != REQ_POINT || !IsDragProc(pending_->drag)) return;
    uint8_t context[DRAG_CONTEXT_SIZE] = {};
    uint32_t version = ctx().hostVersion;
    // The field's place depends on the host version: 602 and up use the first offset, 600 and 601
    // the second, older ones the third. The rest of the context stays zero.
    uint32_t offset = version >= 602 ? DRAG_REF_602 : version >= 600 ? DRAG_REF_600 : DRAG_REF_OLD;
    std::memcpy(context + offset, &refLength, sizeof refLength);
    auto drag = reinterpret_cast<ReqDragProc>(pending_->drag);
    int32_t result = callModule("drag callback", [&] { return drag(x, y, 0, 0, context); });
    transcript.screenDrag(x, y, result);
    reportFaults();
}

bool Engine::answerPoint(const Statement& st) {
    if (st.word == "move") {
        if (st.args.empty()) {
            refuse(st, "move X,Y [X,Y ...]");
            return true;
        }
        // All points are parsed before the first move, so an error in a later one leaves the
        // cursor where it was and calls nothing.
        std::vector<std::pair<float, float>> points;
        for (const Arg& a : st.args) {
            float x, y;
            if (!ParsePoint(a.text, x, y)) {
                fail(st, "\"" + a.text + "\" is not a point X,Y");
                return true;
            }
            points.push_back({x, y});
        }
        for (auto [x, y] : points) moveCursor(x, y);
        return true;
    }
    if (st.word == "point") {
        float x, y;
        if (!ParsePoint(st.joined(), x, y)) {
            fail(st, "\"" + st.joined() + "\" is not a point X,Y");
            return true;
        }
        // The drag callback sees the final position before the main callback receives it as the
        // answer.
        moveCursor(x, y);
        if (pending_->result) {
            float xy[2] = {x, y};
            std::memcpy(pending_->result, xy, sizeof xy);
        } else {
            Fault("ReqData", "point request without a result buffer");
        }
        respond(STATUS_INPUT, nullptr, ShowPoint(x, y));
        return true;
    }
    if (st.word == "number") {
        if (!(pending_->options & REQOPT_NUMBER)) {
            refuse(st, expectedAnswer() + " (this prompt takes no typed number)");
            return true;
        }
        float v;
        if (st.args.size() != 1 || !ParseFloat(st.args[0].text, v)) {
            fail(st, "\"" + st.joined() + "\" is not a number");
            return true;
        }
        // Writes a single float into the buffer that otherwise takes two; STATUS_NUMBER tells the
        // callback which of the two it got.
        if (pending_->result) std::memcpy(pending_->result, &v, sizeof v);
        respond(STATUS_NUMBER, nullptr, FormatNumber(v));
        return true;
    }
    return false;
}

// Serves integer and text requests. Both check the value completely before writing, so a refused
// answer leaves the module's buffer untouched.
bool Engine::answerText(const Statement& st) {
    if (pending_->type == REQ_INT) {
        if (st.word != "int") return false;
        long long n;
        if (st.args.size() != 1 || !ParseInt(st.args[0].text, n) || n < INT32_MIN || n > INT32_MAX) {
            fail(st, "\"" + st.joined() + "\" is not a 32-bit integer");
            return true;
        }
        int32_t v = static_cast<int32_t>(n);
        if (pending_->result)
            std::memcpy(pending_->result, &v, sizeof v);
        else
            Fault("ReqData", "integer request without a result buffer");
        respond(STATUS_INPUT, nullptr, std::to_string(v));
        return true;
    }
    if (st.word != "text") return false;
    if (st.args.empty()) {
        refuse(st, "text STRING");
        return true;
    }
    // Two copies are built side by side: bytes in Windows-1252 for the module, and shown for the
    // transcript. Several arguments are joined with single blanks.
    std::string bytes, shown;
    for (size_t i = 0; i < st.args.size(); ++i) {
        const Arg& a = st.args[i];
        if (!a.bad.empty()) {
            fail(st, "\"" + a.bad + "\" has no Windows-1252 code");
            return true;
        }
        if (i) bytes += ' ', shown += ' ';
        bytes += a.bytes;
        shown += a.text;
    }
    // The capacity is looked up by the unformatted text of the record, because the table's keys
    // still contain placeholders such as [!01].
    const char* raw = pending_->prompt ? reinterpret_cast<const FormRec*>(pending_->prompt)->text : "";
    size_t capacity = textCapacity(raw ? raw : "");
    // Counts Windows-1252 bytes plus the terminating zero: for "Filename: " with 256 bytes, 255
    // characters pass and 256 are refused.
    if (bytes.size() + 1 > capacity) {
        fail(st, "the answer has " + std::to_string(bytes.size()) + " characters; the buffer behind the prompt \"" +
                     Shown(raw) + "\" holds " + std::to_string(capacity - 1));
        return true;
    }
    if (pending_->result)
        std::memcpy(pending_->result, bytes.c_str(), bytes.size() + 1);
    else
        Fault("ReqData", "text request without a result buffer");
    respond(STATUS_INPUT, nullptr, shown);
    return true;
}

// Criteria in one statement add up, and an entity named twice counts once since it only sets its
// byte again. The drawing's selection is changed after the last argument has been read, so an
// error leaves it as it was. A selection that matches nothing is still an answer, with a count of
// 0.
bool Engine::answerSelection(const Statement& st) {
    if (st.word != "select") return false;
    if (st.args.empty()) {
        refuse(st, "select all | ID... | window X1,Y1 X2,Y2 | layer N | kind K | current");
        return true;
    }
    Drawing& d = drawing();
    List& root = d.root();
    // Chosen entities by their slot in the drawing's list: a selection of a
    // million costs one byte each and no sort.
    std::vector<uint8_t> chosen(root.items.size(), 0);
    auto choose = [&](size_t slot) { chosen[slot] = 1; };
    // When no layer is hidden, visible can skip the layer lookup for each entity. The criteria
    // all, window and kind skip hidden layers; layer, current and a plain ID ask only for a live
    // entity.
    bool anyHidden = false;
    for (const Layer& l : d.layers()) anyHidden = anyHidden || l.hidden;
    auto visible = [&](const Entity* e) { return e->live() && !(anyHidden && OnHiddenLayer(*e)); };
    bool keepCurrent = false;
    for (size_t i = 0; i < st.args.size(); ++i) {
        std::string a = Lower(st.args[i].text);
        if (a == "all") {
            for (size_t k = 0; k < chosen.size(); ++k)
                if (visible(root.items[k])) choose(k);
        } else if (a == "current") {
            keepCurrent = true;
            for (size_t k = 0; k < chosen.size(); ++k)
                if (root.items[k]->live() && root.items[k]->selected) choose(k);
        } else if (a == "window") {
            float x1, y1, x2, y2;
            if (i + 2 >= st.args.size() || !ParsePoint(st.args[i + 1].text, x1, y1) ||
                !ParsePoint(st.args[i + 2].text, x2, y2)) {
                fail(st, "select window needs two corners X1,Y1 X2,Y2");
                return true;
            }
            // Steps over the two corners, which would otherwise be read as IDs.
            i += 2;
            // The corners may come in either order. An entity must lie wholly inside, edges
            // included: for 10,10 and 0,0 an extent from 8 to 12 in x is left out.
            float lx = std::min(x1, x2), hx = std::max(x1, x2), ly = std::min(y1, y2), hy = std::max(y1, y2);
            for (size_t k = 0; k < chosen.size(); ++k) {
                const Entity* e = root.items[k];
                if (!visible(e)) continue;
                Extent ext = EntityExtent(*e);
                if (ext.valid && ext.x0 >= lx && ext.x1 <= hx && ext.y0 >= ly && ext.y1 <= hy) choose(k);
            }
        } else if (a == "layer") {
            long long n;
            if (i + 1 >= st.args.size() || !ParseInt(st.args[i + 1].text, n)) {
                fail(st, "select layer needs a layer number");
                return true;
            }
            ++i;
            for (size_t k = 0; k < chosen.size(); ++k)
                if (root.items[k]->live() && root.items[k]->hdr()->layer == n) choose(k);
        } else if (a == "kind") {
            int type = i + 1 < st.args.size() ? KindType(Lower(st.args[i + 1].text)) : -1;
            if (type < 0) {
                fail(st, "select kind needs a kind (text, line, circle, arc, path, group, mpoly, symbol, insert, "
                         "attribute) or a type number");
                return true;
            }
            ++i;
            for (size_t k = 0; k < chosen.size(); ++k)
                if (visible(root.items[k]) && root.items[k]->type() == type) choose(k);
        } else {
            long long id;
            if (!ParseInt(a, id) || id <= 0 || id > UINT32_MAX) {
                fail(st, "\"" + st.args[i].text + "\" is no selection (all, ID, window, layer, kind, current)");
                return true;
            }
            Entity* e = d.byId(static_cast<uint32_t>(id));
            if (!e || !e->live()) {
                fail(st, "no entity " + std::to_string(id) + " in the drawing");
                return true;
            }
            // chosen is indexed by slot in the root list, so the slot of an entity in another list
            // would mark the wrong one.
            if (e->parent != &root) {
                fail(st, "entity " + std::to_string(id) + " lies inside a container; select the container");
                return true;
            }
            choose(e->slot);
        }
    }
    // The current selection includes the entities a command selected inside
    // containers (TFIND's OK selects the texts it found wherever they lie):
    // they stay selected with it. Any other selection replaces it whole.
    size_t count = 0;
    if (keepCurrent) {
        for (size_t k = 0; k < chosen.size(); ++k) {
            Entity* e = root.items[k];
            d.select(e, chosen[k] != 0);
            if (chosen[k]) ++count;
            // Members count along with their container: a chosen group with two selected texts
            // inside adds three.
            if (e->live() && e->sub) count += SelectedMembers(*e->sub);
        }
    } else {
        d.clearSelection();
        for (size_t k = 0; k < chosen.size(); ++k)
            if (chosen[k]) d.select(root.items[k], true), ++count;
    }
    respond(STATUS_INPUT, nullptr, "<" + std::to_string(count) + " selected>");
    return true;
}

// Takes either a point or an ID. A point picks the nearest accepted entity within the aperture and
// ignores hidden layers; an ID needs only a live entity at the top level of the drawing. The
// module's filter is asked in both cases, and a filter result of 0 refuses.
bool Engine::answerPick(const Statement& st) {
    if (st.word != "pick") return false;
    std::string spec = st.joined();
    ReqBlk* block = pending_;
    auto filter = reinterpret_cast<ReqFilterProc>(block->filter);
    auto accepts = [&](Entity* e) {
        if (!filter) return true;
        int32_t ok = callModule("pick filter", [&] { return filter(e->hdr()); });
        reportFaults();
        return ok != 0;
    };
    Entity* picked = nullptr;
    Drawing& d = drawing();
    float x, y;
    long long id;
    if (ParsePoint(spec, x, y)) {
        // A reference length of 500 gives an aperture of 10 drawing units.
        double aperture = refLength * PICK_APERTURE;
        std::vector<std::pair<double, Entity*>> near;
        for (Entity* e : d.root().items) {
            if (!e->live() || OnHiddenLayer(*e)) continue;
            double dist = EntityDistance(*e, x, y);
            if (dist <= aperture) near.push_back({dist, e});
        }
        // The stable sort leaves entities at equal distance in drawing order, which makes the pick
        // repeatable.
        std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (near.empty()) {
            fail(st, "nothing to pick within " + FormatNumber(aperture) + " of " + ShowPoint(x, y));
            return true;
        }
        // The filter sees every candidate under the cursor; the nearest one it
        // accepts is picked.
        for (auto& [dist, e] : near)
            if (accepts(e) && !picked) picked = e;
        if (!picked) {
            fail(st, "the pick filter refuses every entity within " + FormatNumber(aperture) + " of " + ShowPoint(x, y));
            return true;
        }
    } else if (ParseInt(spec, id) && id > 0 && id <= UINT32_MAX) {
        Entity* e = d.byId(static_cast<uint32_t>(id));
        if (!e || !e->live() || e->parent != &d.root()) {
            fail(st, "no entity " + spec + " to pick in the drawing");
            return true;
        }
        if (!accepts(e)) {
            fail(st, "the pick filter refuses entity " + spec);
            return true;
        }
        picked = e;
    } else {
        refuse(st, "pick ID or pick X,Y");
        return true;
    }
    if (block->result) {
        // The result buffer receives a pointer to the entity's record, not the record itself; the
        // callback gets the same pointer as its argument.
        EntRec* rec = picked->hdr();
        std::memcpy(block->result, &rec, sizeof rec);
    }
    respond(STATUS_INPUT, picked->hdr(), "<entity " + std::to_string(picked->id) + ">");
    return true;
}

// --- keys and messages ---------------------------------------------------

void Engine::pressKey(const Statement& st, bool release) {
    std::string name = st.args.empty() ? "" : Lower(st.args[0].text);
    int vk = KeyCode(name);
    if (!vk) {
        fail(st, "unknown key \"" + name + "\" (up, down, left, right, tab, escape, return, a letter or digit)");
        return;
    }
    long long count = 1;
    // The condition parses the count itself, so the branch body is empty. A count out of range
    // falls through to the refusal, because there are two arguments.
    if (st.args.size() == 2 && !release && st.args[1].text.size() > 1 && Lower(st.args[1].text)[0] == 'x' &&
        ParseInt(st.args[1].text.substr(1), count) && count >= 1 && count <= 1000) {
    } else if (st.args.size() != 1) {
        refuse(st, release ? "release NAME" : "key NAME [xN] (N from 1 to 1000)");
        return;
    }
    for (long long i = 0; i < count; ++i) {
        transcript.input((release ? "<release " : "<key ") + name + ">", -1);
        // Bit 31 marks a release, bit 30 a key that was already down.
        LPARAM lParam = 1;
        if (release) lParam |= static_cast<LPARAM>(0xC0000000u);
        else if (i > 0) lParam |= static_cast<LPARAM>(0x40000000u);
        callModule("keyboard hook", [&] { ui::CallKeyboardHooks(static_cast<WPARAM>(vk), lParam); });
        reportFaults();
        // The host handles the key itself, then what was posted.
        if (!release && vk == VK_ESCAPE && pending_ && frames_.empty()) respond(STATUS_CANCEL, nullptr, "<Esc>");
        pump();
    }
}

// Handling a message can post new ones, so the queue is drained in rounds, at most 64 so that
// endless posting cannot hang the engine. It may call respond, so pending_ and running_ can differ
// afterwards.
void Engine::pump() {
    for (int round = 0; round < 64; ++round) {
        std::vector<ui::Message> messages = ui::TakeMessages();
        if (messages.empty()) return;
        std::vector<ui::Message> kept;
        bool handled = false;
        for (const ui::Message& m : messages) {
            if (m.hwnd == ui::TextDialogWindow()) {
                if (textDialogOpen && m.msg == WM_SYSKEYDOWN && (m.wParam == 'M' || m.wParam == 'm') &&
                    !textDialogMultiLine) {
                    textDialogMultiLine = true;
                    transcript.dialogLine("(multi-line mode)");
                }
                handled = true;
                continue;
            }
            if (m.hwnd == ui::MainWindow() && m.msg == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
                // The main window waits while a callback or a modal dialog runs.
                if (!frames_.empty() || modalDepth > 0) {
                    kept.push_back(m);
                    continue;
                }
                if (pending_) respond(STATUS_CANCEL, nullptr, "<Esc>");
                handled = true;
                continue;
            }
            handled = true;  // nothing else has an effect
        }
        // Messages that must wait go back to the queue. If a round held nothing else, the loop
        // stops, or it would fetch the same messages again and again.
        if (!kept.empty()) ui::Requeue(kept);
        if (!handled) return;
    }
}

}  // namespace wb

extern "C" {

// The C signature carries no engine, so the entry points find it through the shared context.
// Without one, the call is recorded as a fault and has no other effect.
void ReqData(ReqBlk* block) {
    if (wb::Engine* e = wb::CurrentEngine())
        e->reqData(block);
    else
        wb::Fault("ReqData", "no command runs");
}

void CmdEnd(void) {
    if (wb::Engine* e = wb::CurrentEngine())
        e->cmdEnd();
    else
        wb::Fault("CmdEnd", "no command runs");
}

void AbortEdit(void) {
    if (wb::Engine* e = wb::CurrentEngine()) e->abortEdit();
}

}  // extern "C"
