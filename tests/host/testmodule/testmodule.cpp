// A stand-in module for the input engine's tests: a few commands that use
// each request type, status, option bit and protocol rule, and report what
// they received in message boxes, so that tests read it from the transcript.
#include <services.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

// The descriptor's host fields, filled by the workbench.
HWND XPDefTest_MainWindow();
HINSTANCE XPDefTest_Instance();

namespace {

// Scratch buffer shared by every Report and by the SEL scan. Report formats into it, so a caller
// must not pass Line itself as an argument; SelectDone copies its text out first.
char Line[512];

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters plus the terminator.
    std::vsnprintf(Line, sizeof Line, format, args);
    va_end(args);
    InfoBox(Line);
}

// Starts from a zeroed block, so a member without a parameter here, such as filter, stays zero
// until the command sets it. The pointers are stored as given, which is why results, prompts and
// blocks live at namespace scope: they must outlast the command function that issues the request.
ReqBlk Block(uint32_t type, uint32_t options, void* result, const void* prompt, uintptr_t drag, void* done) {
    ReqBlk b{};
    b.size = 49;
    b.type = type;
    b.options = options;
    b.result = result;
    b.prompt = prompt;
    b.drag = drag;
    b.done = done;
    return b;
}

// --- point requests: PT (no options), PTX (Enter and typed numbers), PTN
// (typed numbers only) ----------------------------------------------------------

float Point[2];
int32_t DragCalls;
// A variable, because the request takes the address of this pointer rather than the string itself.
const char* PointPrompt = "Point: ";
const char* PointXPrompt = "Point or number [done]: ";
ReqBlk PointReq;

// Packs two facts into one return value: the offset of the first non-zero length times 100000,
// plus that length without its fraction. A length of 12.7 at offset 40 would give 4000012; with
// all three places zero the result is 0. Lengths must stay below 100000 for the two parts to be
// told apart.
int32_t CALLBACK PointDrag(float, float, int32_t, int32_t, const uint8_t* context) {
    ++DragCalls;
    // Reports where the context holds the reference length, and its value.
    for (uint32_t offset : {DRAG_REF_OLD, DRAG_REF_600, DRAG_REF_602}) {
        float ref;
        // Copied bytewise because the context is a plain byte pointer with no promise of float
        // alignment.
        std::memcpy(&ref, context + offset, sizeof ref);
        if (ref != 0) return static_cast<int32_t>(offset) * 100000 + static_cast<int32_t>(ref);
    }
    return 0;
}

// Shared by PT, PTN and PTX. A typed number is reported from Point[0] alone. The command is ended
// here, not in the function that issued the request, since it lasts until the answer arrives.
void CALLBACK PointDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_NUMBER)
        Report("number %g status 4", Point[0]);
    else
        Report("point %g,%g status %d drags %d", Point[0], Point[1], status, DragCalls);
    CmdEnd();
}

void CmdPt() {
    DragCalls = 0;
    // PT alone passes a drag callback; the other two pass REQ_NO_DRAG, so their drag count stays
    // at the 0 set beforehand.
    PointReq = Block(REQ_POINT, REQOPT_STDCALL, Point, &PointPrompt, reinterpret_cast<uintptr_t>(PointDrag),
                     reinterpret_cast<void*>(PointDone));
    ReqData(&PointReq);
}

void CmdPtn() {
    DragCalls = 0;
    PointReq = Block(REQ_POINT, REQOPT_NUMBER, Point, &PointPrompt, REQ_NO_DRAG, reinterpret_cast<void*>(PointDone));
    ReqData(&PointReq);
}

void CmdPtx() {
    DragCalls = 0;
    PointReq = Block(REQ_POINT, REQOPT_ENTER | REQOPT_NUMBER, Point, &PointXPrompt, REQ_NO_DRAG,
                     reinterpret_cast<void*>(PointDone));
    ReqData(&PointReq);
}

// --- text and integer requests ----------------------------------------------------

// TXT asks with TINC's increment prompt into a 36-byte buffer followed by a
// guard that must never change.
struct {
    char text[36];
    // Directly follows text with no padding, so the first byte written past 36 lands here. The
    // pattern is 15 characters plus its terminator, and the check compares all 16 bytes.
    char guard[16];
} Increment = {"1", "GUARD-GUARD-GUA"};
// Points at the same buffer the request uses for its result, so an answer stays there for the next
// TXT.
FormRecN<1> IncrementPrompt = {"Increment (Avoid leading +) [!01]:", {{Increment.text, FORM_TEXT, 0, 5, 3}}};
ReqBlk TextReq;

void CALLBACK TextDone(int32_t status, EntRec*, int32_t) {
    Report("text \"%s\" status %d guard %s", Increment.text, status,
           std::memcmp(Increment.guard, "GUARD-GUARD-GUA", 16) == 0 ? "intact" : "BROKEN");
    CmdEnd();
}

void CmdTxt() {
    TextReq = Block(REQ_TEXT, REQOPT_STDCALL, Increment.text, &IncrementPrompt, 0, reinterpret_cast<void*>(TextDone));
    ReqData(&TextReq);
}

// Result of INT, TWOREQ, REQEND and IDLECB alike and never reset, so what one command leaves is
// what the next starts from.
int32_t Count = 5;
FormRecN<1> CountPrompt = {"Count [!01]: ", {{&Count, FORM_INT, 0, 5, 0}}};
ReqBlk IntReq;

void CALLBACK IntDone(int32_t status, EntRec*, int32_t) {
    Report("int %d status %d", Count, status);
    CmdEnd();
}

void CmdInt() {
    IntReq = Block(REQ_INT, REQOPT_STDCALL, &Count, &CountPrompt, 0, reinterpret_cast<void*>(IntDone));
    ReqData(&IntReq);
}

// --- selection and pick -------------------------------------------------------------

const char* SelectPrompt = "Select: ";
ReqBlk SelectReq;
int32_t Seen;

// Appends the entity's type at the current end of Line: types 3 and 5 turn "types" into "types 3
// 5". Once Line is full nothing more is added, but Seen keeps counting.
int32_t CALLBACK CountSelected(DLLIST, EntRec* e, void*, int32_t) {
    ++Seen;
    std::snprintf(Line + std::strlen(Line), sizeof Line - std::strlen(Line), " %u", e->type);
    return 0;
}

void CALLBACK SelectDone(int32_t status, EntRec*, int32_t) {
    Seen = 0;
    // Must come before the scan, whose callback appends to whatever Line holds; otherwise the
    // types would follow the previous report.
    std::snprintf(Line, sizeof Line, "types");
    DLScan(nullptr, CountSelected, DLS_SELECTED, nullptr, 0);
    char types[sizeof Line];
    std::snprintf(types, sizeof types, "%s", Line);
    Report("selected %d status %d %s", Seen, status, types);
    CmdEnd();
}

void CmdSel() {
    SelectReq = Block(REQ_SELECT, REQOPT_STDCALL, nullptr, &SelectPrompt, REQ_SELECT_CODE,
                      reinterpret_cast<void*>(SelectDone));
    ReqData(&SelectReq);
}

// PICK takes circles only; every entity the filter is asked about is counted.
const char* PickPrompt = "Pick a circle: ";
EntRec* Picked;
int32_t FilterCalls;
ReqBlk PickReq;

// Counts refused entities too, so the reported number shows how often the filter was consulted.
int32_t CALLBACK CircleFilter(EntRec* e) {
    ++FilterCalls;
    return e->type == ENT_CIRCLE;
}

// The entity is read only on STATUS_INPUT. "same" is 1 when the callback's entity equals the
// pointer stored in Picked.
void CALLBACK PickDone(int32_t status, EntRec* e, int32_t) {
    if (status == STATUS_INPUT)
        Report("picked type %u same %d filter %d", e->type, e == Picked, FilterCalls);
    else
        Report("pick status %d", status);
    CmdEnd();
}

void CmdPick() {
    FilterCalls = 0;
    // Cleared so that a pointer left by an earlier PICK cannot pass for this one's result.
    Picked = nullptr;
    PickReq = Block(REQ_PICK, REQOPT_STDCALL, &Picked, &PickPrompt, REQ_SELECT_CODE, reinterpret_cast<void*>(PickDone));
    PickReq.filter = reinterpret_cast<void*>(CircleFilter);
    ReqData(&PickReq);
}

// --- protocol: NOREQ, TWOREQ, REQEND, IDLECB ------------------------------------------

void CmdNoReq() {}

// Issues the block that CmdInt has just filled and issued a second time, within the same command.
void CmdTwoReq() {
    CmdInt();
    ReqData(&IntReq);
}

// Neither issues another request nor calls CmdEnd, which is the case IDLECB exists to provoke.
void CALLBACK IdleDone(int32_t, EntRec*, int32_t) {}

// Calls CmdEnd straight after issuing a request whose own callback calls it as well.
void CmdReqEnd() {
    IntReq = Block(REQ_INT, REQOPT_STDCALL, &Count, &CountPrompt, 0, reinterpret_cast<void*>(IntDone));
    ReqData(&IntReq);
    CmdEnd();
}

void CmdIdleCb() {
    IntReq = Block(REQ_INT, REQOPT_STDCALL, &Count, &CountPrompt, 0, reinterpret_cast<void*>(IdleDone));
    ReqData(&IntReq);
}

// --- keys: KEYS repeats its point request for every Up caught by its hook ------------

HHOOK Hook;
// Tells an Escape posted by the hook from one the user typed; cleared at every issue.
uint8_t Recorded;
int32_t Steps;
ReqBlk KeyReq;
const char* KeyPrompt = "Place: ";

// Acts on key presses only: negative codes must be passed on untouched, and bit 31 of lParam marks
// a release. The Escape it posts ends the pending request, and KeyDone then finds VK_UP in
// Recorded and asks again.
LRESULT CALLBACK KeyProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code >= 0 && !(lParam & 0x80000000) && wParam == VK_UP) {
        Recorded = VK_UP;
        PostMessageA(XPDefTest_MainWindow(), WM_KEYDOWN, VK_ESCAPE, 0);
    }
    return CallNextHookEx(Hook, code, wParam, lParam);
}

// Reuses KeyReq as CmdKeys filled it. The hook covers this thread only and is in place before the
// request goes out.
void IssueKeyRequest() {
    Recorded = 0;
    Hook = SetWindowsHookExA(WH_KEYBOARD, KeyProc, nullptr, GetCurrentThreadId());
    ReqData(&KeyReq);
}

void CALLBACK KeyDone(int32_t status, EntRec*, int32_t) {
    // Removed first, because KeyDone may install a new one at once and Hook can hold only one
    // handle.
    UnhookWindowsHookEx(Hook);
    Hook = nullptr;
    // Two Ups and then a click give two reissues and finally "steps 2". Input ends the command
    // even if Up was recorded.
    if (status != STATUS_INPUT && Recorded == VK_UP) {
        ++Steps;
        IssueKeyRequest();
        return;
    }
    Report("keys: steps %d status %d", Steps, status);
    CmdEnd();
}

void CmdKeys() {
    Steps = 0;
    KeyReq = Block(REQ_POINT, REQOPT_STDCALL, Point, &KeyPrompt, REQ_NO_DRAG, reinterpret_cast<void*>(KeyDone));
    IssueKeyRequest();
}

// --- the text dialog with the multi-line timer: EDIT --------------------------------

struct {
    // TEdit receives only the address of text, while the text settings lie at 0x1c in this header,
    // 0x20 bytes before it. TextSpecs has to fit in that space.
    uint8_t header[0x3c];
    char text[260];
} EditRec;
UINT_PTR Timer;
int32_t TimerFires;

// Win32 timers repeat, so each firing kills its own and arms a new one while the main window still
// has the focus. Once the focus has moved, it posts Alt+M there and stays off. TimerFires includes
// the waiting rounds, so it depends on timing.
void CALLBACK MultiLineTimer(HWND, UINT, UINT_PTR, DWORD) {
    KillTimer(nullptr, Timer);
    Timer = 0;
    ++TimerFires;
    HWND focus = GetFocus();
    if (focus == XPDefTest_MainWindow()) {
        Timer = SetTimer(nullptr, 0, 10, MultiLineTimer);
        return;
    }
    PostMessageA(focus, WM_SYSKEYDOWN, 'M', 0);
}

void CmdEdit() {
    std::memset(&EditRec, 0, sizeof EditRec);
    TextSpecs body{};
    body.height = 2.5f;
    std::memcpy(EditRec.header + 0x1c, &body, sizeof body);
    std::strcpy(EditRec.text, "old");
    TimerFires = 0;
    Timer = SetTimer(nullptr, 0, 10, MultiLineTimer);
    int32_t ok = TEdit(EditRec.text, 256, 0x31);
    // Still set if the dialog closed before the timer saw it; left running, it would later post
    // its key to whatever has the focus.
    if (Timer) {
        KillTimer(nullptr, Timer);
        Timer = 0;
    }
    // The local body is a separate copy, so a height changed in the record shows only after
    // copying it back.
    std::memcpy(&body, EditRec.header + 0x1c, sizeof body);
    Report("edit %d \"%s\" height %g timer %d", ok, EditRec.text, body.height, TimerFires);
    CmdEnd();
}

// --- a dialog: DLG ----------------------------------------------------------------------

char Name[16] = "abc";
int32_t Flag = 1;
int32_t Mode = 1;
// Like Name, Flag and Mode it keeps its value between runs; CmdDlg resets only Presses, and
// FillList sets this to 0.
int32_t ListSel = -1;
int32_t Presses;

int32_t CALLBACK FillList() {
    AddLstStr(300, "first");
    AddLstStr(300, "second");
    ListSel = 0;
    DsAbCtl(401);
    SetWindowTextA(GetDlgItem(GetDlgWin(), 500), "Changed");
    return 0;
}

int32_t CALLBACK CountPress() {
    ++Presses;
    return 0;
}

int32_t CALLBACK ClosePress() { return 2; }

void CmdDlg() {
    Presses = 0;
    HDLG d = DefDlg("IDD_TEST", 0, 0, FillList, 0, 0);
    EDCTL(d, 100, 0, 0, 15, Name, 0);
    CHKCTL(d, 200, 0, 0, &Flag, 1, 0);
    // Both radio buttons share Mode, with the values 0 and 1.
    RBCTL(d, 201, 0, 0, &Mode, 0, 0);
    RBCTL(d, 202, 0, 0, &Mode, 1, 0);
    LSTCTL(d, 300, 0, 0, &ListSel, "", 0, 0);
    BTNCTL(d, 400, 0, 0, CountPress, 0);
    BTNCTL(d, 401, 0, 0, ClosePress, 0);
    BTNCTL(d, 402, 0, 0, ClosePress, 0);
    int32_t r = XPDlog(d, XPDefTest_Instance(), 0);
    // The report needs only the result and the globals, so the dialog can be released before it.
    RelDlg(d);
    Report("dialog %d name \"%s\" flag %d mode %d list %d presses %d", r, Name, Flag, Mode, ListSel, Presses);
    CmdEnd();
}

// --- modal services inside a scan inside a request callback: ASK --------------------

const char* AskPrompt = "Select: ";
ReqBlk AskReq;
int32_t Yes;

// Answer 6, IDYES in Win32, adds to Yes; answer 2, IDCANCEL, returns 1, and any other returns 0.
int32_t CALLBACK AskEach(DLLIST, EntRec*, void*, int32_t) {
    int32_t a = CancelBox("Take this one?");
    if (a == 6) ++Yes;
    return a == 2;
}

void CALLBACK AskDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) {
        Yes = 0;
        DLScan(nullptr, AskEach, DLS_SELECTED, nullptr, 0);
        char path[256] = "";
        // The file filter is a list of null-terminated strings; the literal's own terminator
        // supplies the closing second null.
        SaveFNRec rec{path, nullptr, "TXT", "Textfiles\0*.TXT\0", 0, 0, 0, "Save"};
        int32_t saved = GetSaveFN("Save", &rec);
        Report("yes %d saved %d \"%s\"", Yes, saved, path);
    }
    CmdEnd();
}

void CmdAsk() {
    AskReq = Block(REQ_SELECT, REQOPT_STDCALL, nullptr, &AskPrompt, REQ_SELECT_CODE, reinterpret_cast<void*>(AskDone));
    ReqData(&AskReq);
}

// --- the rest: ERR, SCRIPT, STATUS, HELP --------------------------------------------------

void CmdErr() {
    ErrorBox("Unable to open file");
    CmdEnd();
}

void CmdScript() {
    // NOP is this module's own command, so its report shows that the script got that far.
    ExecScriptStg("ZCEN 3,4;NOP;");
    CmdEnd();
}

void CmdNop() {
    Report("nop: shift %d ctrl %d ortho %d", QKeyShift(), QKeyCtrl(), (UpdGrid() & GRID_ORTHO) != 0);
    CmdEnd();
}

float Angle = 45.0f;
FormRecN<1> AngleStatus = {"Angle !01\xB0", {{&Angle, FORM_FLOAT, 0, 5, 1}}};

void CmdStatus() {
    FormSt(&AngleStatus, FORMST_STATUS);
    StatusMsg(0);
    CmdEnd();
}

// The nth name, counted from one, belongs to Handlers[n]: PICK is sixth and runs Handlers[6],
// CmdPick. New commands go at the end of both lists. The last explicit null plus the literal's own
// closes the list.
const char Commands[] =
    "PT\0PTX\0TXT\0INT\0SEL\0PICK\0NOREQ\0TWOREQ\0REQEND\0IDLECB\0KEYS\0EDIT\0DLG\0ASK\0ERR\0SCRIPT\0NOP\0"
    "STATUS\0PTN\0";
void Default() {}
const CmdProc Handlers[] = {Default,  CmdPt,   CmdPtx,   CmdTxt,   CmdInt,   CmdSel, CmdPick,
                            CmdNoReq, CmdTwoReq, CmdReqEnd, CmdIdleCb, CmdKeys, CmdEdit, CmdDlg,
                            CmdAsk,   CmdErr,  CmdScript, CmdNop,   CmdStatus, CmdPtn};

void Notify(int32_t event) { Report("notify %d", event); }

// Not const, since DllMain writes hInst into it.
XPDescriptor Def = {0, Commands, Handlers, 0, Notify, 0, 0xF000, nullptr, 603, 0, 0, 603, nullptr, 0, nullptr, {}};

}  // namespace

// Defined down here because Def must be declared first, while KeyProc and others above already
// call it.
HWND XPDefTest_MainWindow() { return Def.hWndMain; }
HINSTANCE XPDefTest_Instance() { return Def.hInst; }

// The name and control numbers must match those in CmdDlg and FillList. With extern "C" the const
// array gets external linkage and an unmangled name to look up.
extern "C" __attribute__((visibility("default"))) const char ScrivaResourceScript[] =
    "IDD_TEST DIALOGEX 0, 0, 200, 100\n"
    "CAPTION \"Test dialog\"\n"
    "FONT 8, \"MS Sans Serif\"\n"
    "BEGIN\n"
    "    EDITTEXT        100,7,7,126,14,ES_AUTOHSCROLL\n"
    "    CONTROL         \"Flag\",200,\"Button\",BS_AUTOCHECKBOX | WS_TABSTOP,7,28,54,10\n"
    "    CONTROL         \"Zero\",201,\"Button\",BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP,7,40,40,10\n"
    "    CONTROL         \"One\",202,\"Button\",BS_AUTORADIOBUTTON,7,52,40,10\n"
    "    LISTBOX         300,80,28,100,40,LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP\n"
    "    LTEXT           \"Label\",500,7,70,40,8,WS_GROUP\n"
    "    PUSHBUTTON      \"Count\",400,7,80,40,14\n"
    "    PUSHBUTTON      \"Off\",401,50,80,40,14\n"
    "    PUSHBUTTON      \"Close\",402,93,80,40,14\n"
    "    PUSHBUTTON      \"Cancel\",2,136,80,30,14\n"
    "    DEFPUSHBUTTON   \"OK\",1,168,80,30,14\n"
    "END\n";

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Set before registering, so that the descriptor already carries the instance when it is
        // handed over.
        Def.hInst = instance;
        XPRegCmd(&Def);
    } else if (reason == DLL_PROCESS_DETACH) {
        XPUnregCmd(&Def);
    }
    return TRUE;
}
