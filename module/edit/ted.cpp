// TED: each selected text in turn, marked by the crosshair, is opened in the
// host's text dialog; the whole run is one undo step.
#include <cstring>

#include "crosshair.h"
#include "frame/commands.h"
#include "numbers/numbers.h"

// Room the text dialog may grow the string into.
constexpr uint32_t TED_SPARE = 256;

static uint8_t TedCancelled = 0;
static uint8_t TedChanged = 0;  // a text of the run was edited

static const char* const TedPrompt[1] = {"TED"};

static void CALLBACK TedSelectDone(int32_t status, EntRec*, int32_t);

static ReqBlk TedSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, TedPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&TedSelectDone), nullptr, nullptr, 1003, 0, HelpFile, 0,
};

// The clone is dropped and the selected text is back as it was, selected.
static void RestoreText(EntRec* entity, EntRec* clone) {
    DLDelete(clone);
    DLUnErase(entity);
    DLSelect(entity);
    EDraw(entity);
}

static int32_t CALLBACK TedEditText(DLLIST, EntRec* entity, void*, int32_t) {
    // A record too short for a text or whose text has no end inside it is
    // no text to edit: offered, an OK would rewrite it as one.
    if (entity->type != ENT_TEXT || TedCancelled || TextLengthInRecord(entity) < 0) {
        EDraw(entity);
        return 0;
    }
    const uint32_t size = entity->size;
    EntRec* copy = DLClone(entity);
    EntRec* clone = copy ? DLResize(copy, size + TED_SPARE) : nullptr;
    if (!clone) {
        // No room to edit in: the text stays as it was.
        if (copy)
            RestoreText(entity, copy);
        else
            EDraw(entity);
        return 0;
    }

    EntRec* vertical = nullptr;
    EntRec* horizontal = nullptr;
    ShowTextCrosshair(clone, &vertical, &horizontal);

    const size_t length = std::strlen(TextOf(clone));
    const int32_t limit = length >= TED_SPARE ? static_cast<int32_t>(length) : static_cast<int32_t>(TED_SPARE);
    if (TEdit(TextOf(clone), limit, 0x11)) {
        EntRec* fitted = DLResize(clone, TextRecSize(std::strlen(TextOf(clone))));
        if (fitted) clone = fitted;
        // The original is kept untouched behind its clone. An edit accepted
        // as it was shown changes nothing.
        if (SameText(clone, entity)) {
            RestoreText(entity, clone);
        } else {
            EUndraw(entity);
            EDraw(clone);
            TedChanged = 1;
        }
    } else {
        RestoreText(entity, clone);
        TedCancelled = 1;
    }

    RemoveTextCrosshair(vertical, horizontal);
    return 0;
}

static void CALLBACK TedSelectDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    MarkUndo();
    TedCancelled = 0;
    TedChanged = 0;
    // Texts selected inside containers too, as TFIND's OK leaves the texts it
    // found.
    ScanSelectedTree(0, TedEditText, 0x11000, nullptr);
    // Every text cancelled or accepted unchanged: the clones and crosshairs
    // are gone again and the run leaves no undo step.
    if (!TedChanged) CancelUndo();
    CmdEnd();
}

void CmdTed() { ReqData(&TedSelectReq); }
