// Text insertion: TEX, TEXML, TEXM and NUMBER, and the placement request's
// final callback that TEXEDIT and TEXCOPY share.
#include <cmath>
#include <cstring>

#include "keyhook.h"
#include "numbers/numbers.h"
#include "placement.h"

PlacementBuffer PlacementRec;

// Where a typed number, or the clicked point, arrives.
static float PlacePoint[2];

const char* const JustifyPrompt[1] = {
    "Place (Shift=15\xB0 Rot, Shift+Ctrl=Rot, Ctrl=Scale, Justify): "};
const char* const PriorPositionPrompt[1] = {
    "Place (Shift=15\xB0 Rot, Shift+Ctrl=Rot, Ctrl=Scale) [prior position]: "};
static const char* const TextPrompt[1] = {"Text: "};

static char NumberText[256] = "1";
static const FormRecN<1> NumberPrompt = {"Number [!01]: ", {{NumberText, FORM_TEXT, 0, 5, 1}}};

static float PriorPositionX = 0, PriorPositionY = 0;

bool NumberMode = false;
bool RefreshSettings = false;
bool EditPending = false;
EntRec* EditedEntity = nullptr;
bool FirstPlacement = false;

static void CALLBACK TextPromptDone(int32_t status, EntRec*, int32_t);
static void CALLBACK NumberPromptDone(int32_t status, EntRec*, int32_t);

// The placement block: without REQOPT_STDCALL, so its callbacks are called in
// the host's own convention.
ReqBlk PlaceReq = {
    sizeof(ReqBlk), REQ_POINT, 0, REQOPT_NUMBER, PlacePoint, JustifyPrompt,
    reinterpret_cast<uintptr_t>(&PlacementDrag), reinterpret_cast<void*>(&PlacementDone), nullptr,
    nullptr, 1002, 0, HelpFile, 0,
};
static ReqBlk TextReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, nullptr, TextPrompt, 0,
    reinterpret_cast<void*>(&TextPromptDone), nullptr, nullptr, 1002, 0, HelpFile, 0,
};
static ReqBlk NumberReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, nullptr, &NumberPrompt, 0,
    reinterpret_cast<void*>(&NumberPromptDone), nullptr, nullptr, 1002, 0, HelpFile, 0,
};

// Alternative justification set: maps 0..8 to 9..20 and back (4 has none).
static const int16_t AltJustify[21] = {11, 13, 15, 9, 4, 10, 16, 18, 20, 3, 5,
                                       0,  0,  1,  2, 2, 6,  6,  7,  8, 8};

static int16_t Alternative(int16_t code) {
    // A picked text may carry any code; those outside the table stay as they are.
    if (code < 0 || code > 20) return code;
    return AltJustify[code];
}

void SetPlacementSize() { PlacementRec.rec.hdr.size = TextRecSize(std::strlen(PlacementText())); }

// The status line when NUMBER cannot keep the next label as its default.
static const char* const LabelTooLong[1] = {"Next number not kept: the label would be longer than 255 characters"};

// K and a typed 4 change the current text settings: they belong to the
// command's undo step, one of its own when nothing is inserted.
static bool SettingsKept = false;

static void IssuePlacement() {
    InstallKeyHook(true);
    ReqData(&PlaceReq);
}

void IssueFirstPlacement(const char* const* prompt, const float* anchor) {
    PlaceReq.options |= REQOPT_ENTER;
    PlaceReq.prompt = prompt;
    FirstPlacement = true;
    SettingsKept = false;
    StartPlacementDrag(anchor);
    IssuePlacement();
}

static void StartInsertion(bool multiLine, bool ask) {
    TextRec& rec = PlacementRec.rec;
    GetCStuff(&rec);
    rec.hdr.type = ENT_TEXT;
    GetTextSpecs(&rec.body);
    rec.body.font = GetHeaderAdr()->font;
    char* text = PlacementText();
    if (ask) {
        text[0] = 0;
        if (multiLine) StartMultiLineTimer();
        int32_t ok = TEdit(text, 256, 0x31);
        StopMultiLineTimer();
        if (!ok || text[0] == 0) {
            CmdEnd();
            return;
        }
    }
    SetPlacementSize();
    IssueFirstPlacement(JustifyPrompt, nullptr);
}

void CmdTex() {
    NumberMode = false;
    RefreshSettings = true;
    EditPending = false;
    StartInsertion(false, true);
}

void CmdTexml() {
    NumberMode = false;
    RefreshSettings = true;
    EditPending = false;
    StartInsertion(true, true);
}

void CmdTexm() {
    NumberMode = false;
    RefreshSettings = true;
    EditPending = false;
    TextReq.result = PlacementText();
    ReqData(&TextReq);
}

// An empty answer is no text to place, as in the text dialog: the command ends.
static void CALLBACK TextPromptDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT && PlacementText()[0] != 0)
        StartInsertion(false, false);
    else
        CmdEnd();
}

void CmdNumber() {
    NumberMode = true;
    RefreshSettings = true;
    EditPending = false;
    NumberReq.result = PlacementText();
    ReqData(&NumberReq);
}

// An empty answer takes the default in brackets, as Enter does: an empty
// label would place nothing visible and lose the series.
static void CALLBACK NumberPromptDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT && PlacementText()[0] != 0) {
        StartInsertion(false, false);
    } else if (status == STATUS_ENTER || status == STATUS_INPUT) {
        std::memcpy(PlacementText(), NumberText, sizeof NumberText);
        StartInsertion(false, false);
    } else {
        CmdEnd();
    }
}

static void InsertAt(float x, float y) {
    PlacementRec.rec.body.x = x;
    PlacementRec.rec.body.y = y;
    EDraw(DLApnd(0, &PlacementRec));
}

// NUMBER, after each insertion: the next label, which the next NUMBER
// command proposes.
static void StepLabel() {
    if (!NumberMode) return;
    char* text = PlacementText();
    if (StepNumberWithin(text, sizeof NumberText, 0) == StepOutcome::NoRoom) FormSt(LabelTooLong, FORMST_STATUS);
    const size_t len = std::strlen(text);
    if (len < sizeof NumberText) std::memcpy(NumberText, text, len + 1);
    SetPlacementSize();
}

// Click: the text goes in where it stands and placing goes on.
static void InsertAtPoint() {
    PlaceReq.options &= ~REQOPT_ENTER;
    float x = PlacePoint[0], y = PlacePoint[1];
    TextHeldAtAnchor(&x, &y);  // turned or scaled, the text stands at the anchor
    PriorPositionX = x;
    PriorPositionY = y;
    if (EditPending)
        EditPending = false;  // joins the undo step begun by the erase
    else
        MarkUndoAdd();
    if (RefreshSettings) GetCStuff(&PlacementRec);
    InsertAt(x, y);
    FirstPlacement = false;
    StepLabel();
    PlaceReq.prompt = JustifyPrompt;
    IssuePlacement();
}

static void KeepTextSettings() {
    MarkUndoAdd();
    StoreTextSpecs(PlacementRec.rec.body);
    SettingsKept = true;
}

// The current text settings, not the position: the text stays where it hangs.
static void ReloadCurrentTextSettings() {
    TextSpecs& body = PlacementRec.rec.body;
    const float x = body.x, y = body.y;
    GetTextSpecs(&body);
    body.x = x;
    body.y = y;
}

static void TypedNumber(float v) {
    TextSpecs& body = PlacementRec.rec.body;
    float whole = std::trunc(v);
    if (whole >= 1 && whole <= 3)
        body.justification = static_cast<int16_t>(whole - 1);
    else if (whole == 4)
        KeepTextSettings();
    else if (whole == 5)
        ReloadCurrentTextSettings();
    if (v < 0) body.height = BoundedHeight(-static_cast<double>(v), body.height);
    IssuePlacement();
}

// The keys that leave the justification alone. Only the justification keys
// go through the plain set: the way back from it is not the way there for
// every alternative code (12 comes back as 11), and K and D exchange the
// text's settings with the current ones as they are.
static bool ApplyOtherKey(BYTE key) {
    TextSpecs& body = PlacementRec.rec.body;
    char* text = PlacementText();
    switch (key) {
    case VK_TAB: {
        const float quarter = 3.14159265358979f / 2;
        body.angle = std::trunc(static_cast<float>(body.angle)) == 0 ? quarter : 0.0f;
        return true;
    }
    case VK_UP: StepNumberWithin(text, PLACEMENT_TEXT_SIZE, 0); return true;
    case VK_DOWN: StepNumberWithin(text, PLACEMENT_TEXT_SIZE, STEP_DOWN); return true;
    case VK_RIGHT: StepNumberWithin(text, PLACEMENT_TEXT_SIZE, STEP_LAST); return true;
    case VK_LEFT: StepNumberWithin(text, PLACEMENT_TEXT_SIZE, STEP_LAST | STEP_DOWN); return true;
    case 'K': KeepTextSettings(); return true;
    case 'D': ReloadCurrentTextSettings(); return true;
    case 'S': body.style ^= STYLE_BOLD; return true;
    case 'I': body.style ^= STYLE_ITALIC; return true;
    case 'U': body.style ^= STYLE_UNDERLINE; return true;
    case 'O': body.style ^= STYLE_EXTRA; return true;
    default: return false;
    }
}

static void ApplyKey(BYTE key) {
    if (ApplyOtherKey(key)) return;
    TextSpecs& body = PlacementRec.rec.body;
    bool alternative = body.justification > 8;
    if (alternative) body.justification = Alternative(body.justification);
    int16_t j = body.justification;
    switch (key) {
    case 'B': body.justification = static_cast<int16_t>(j % 3 + 0); break;
    case 'M': body.justification = static_cast<int16_t>(j % 3 + 3); break;
    case 'T': body.justification = static_cast<int16_t>(j % 3 + 6); break;
    case 'L': body.justification = static_cast<int16_t>(j / 3 * 3 + 0); break;
    case 'C': body.justification = static_cast<int16_t>(j / 3 * 3 + 1); break;
    case 'R': body.justification = static_cast<int16_t>(j / 3 * 3 + 2); break;
    case 'F': alternative = true; break;
    case 'N': alternative = false; break;
    default: break;
    }
    if (alternative) body.justification = Alternative(body.justification);
}

static void Cancelled() {
    if (RecordedKey == 0) {
        if (EditPending) {
            EditPending = false;
            DLUnErase(EditedEntity);
            EDraw(EditedEntity);
            CancelUndo();
            // The settings that K kept stay, and so does their undo step.
            if (SettingsKept) MarkUndo();
        }
        CmdEnd();
        return;
    }
    ApplyKey(RecordedKey);
    SetPlacementSize();
    IssuePlacement();
}

static void Enter() {
    if (EditPending) {
        // The edited text takes the place of the erased one.
        const TextRec* old = reinterpret_cast<const TextRec*>(EditedEntity);
        PriorPositionX = old->body.x;
        PriorPositionY = old->body.y;
        EditPending = false;
        InsertAt(PriorPositionX, PriorPositionY);
        CmdEnd();
        return;
    }
    if (!FirstPlacement) {
        Cancelled();
        return;
    }
    // One line below the text placed last: a line step per line feed, and one more.
    const TextSpecs& body = PlacementRec.rec.body;
    float lineStep = body.height * body.spacing / 100;
    float y = PriorPositionY;
    for (const char* c = PlacementText(); *c; ++c)
        if (*c == '\n') y -= lineStep;
    y -= lineStep;
    MarkUndoAdd();
    InsertAt(PriorPositionX, y);
    PriorPositionY = y;
    FirstPlacement = false;
    StepLabel();
    CmdEnd();
}

void HOSTCALL PlacementDone(int32_t status, EntRec*, int32_t) {
    RemoveKeyHook();
    ClearPlacementStatus();
    switch (status) {
    case STATUS_INPUT: InsertAtPoint(); break;
    case STATUS_ENTER: Enter(); break;
    case STATUS_NUMBER: TypedNumber(PlacePoint[0]); break;
    default: Cancelled(); break;
    }
}
