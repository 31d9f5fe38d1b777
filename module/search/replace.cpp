// TREPLACE and TREPLACEM: replace the search pattern by the replacement in the
// selected texts, each changed through its clone, the whole run one undo step.
#include <cstring>

#include "edit/crosshair.h"
#include "frame/commands.h"
#include "match.h"
#include "numbers/numbers.h"

namespace {

int32_t PromptEach = 0;
uint8_t ReplaceAll = 0;
uint8_t ReplaceStop = 0;
int32_t ReplacedCount = 0;  // texts changed by the run

const FormRecN<1> ReplacedOne = {"1 text replaced", {{&ReplacedCount, FORM_INT, 0, 5, 0}}};
const FormRecN<1> ReplacedMany = {"!01 texts replaced", {{&ReplacedCount, FORM_INT, 0, 5, 0}}};

const char* const SelectPrompt[1] = {"Select text: "};
const char* const EmptyPrompt[1] = {""};
const char* const FindPrompt[1] = {"S\xF6k efter: "};
const char* const ReplacePrompt[1] = {"Ers\xE4tt med: "};

void CALLBACK ReplaceSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK ReplaceMSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK FindTextDone(int32_t status, EntRec*, int32_t);
void CALLBACK ReplaceTextDone(int32_t status, EntRec*, int32_t);

ReqBlk ReplaceSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, SelectPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ReplaceSelectDone), nullptr, nullptr, 1007, 0, HelpFile, 0,
};
ReqBlk ReplaceMSelectReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, EmptyPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ReplaceMSelectDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
ReqBlk FindTextReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, FindText, FindPrompt, 1,
    reinterpret_cast<void*>(&FindTextDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
ReqBlk ReplaceTextReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, ReplaceText, ReplacePrompt, 1,
    reinterpret_cast<void*>(&ReplaceTextDone), nullptr, nullptr, 0, 0, nullptr, 0,
};

// One substitution of F pattern bytes at offset `at` of the clone's string by
// the R bytes of ReplaceText. The record is resized by exactly R - F: before
// the move when it grows, after it when it shrinks, so the bytes moved always
// lie inside the record. The clone follows the record when it moves. False
// when the host refuses to grow it: nothing of this substitution was made.
bool Substitute(EntRec*& clone, size_t at, size_t findLen, size_t replaceLen) {
    const int64_t delta = static_cast<int64_t>(replaceLen) - static_cast<int64_t>(findLen);
    if (delta > 0) {
        EntRec* grown = DLResize(clone, static_cast<uint32_t>(clone->size + delta));
        if (!grown) return false;
        clone = grown;
    }
    char* text = TextOf(clone);
    const size_t tail = std::strlen(text + at + findLen) + 1;  // the NUL moves too
    std::memmove(text + at + replaceLen, text + at + findLen, tail);
    std::memcpy(text + at, ReplaceText, replaceLen);
    if (delta < 0) {
        // A refused cut leaves the text whole in a larger record.
        if (EntRec* cut = DLResize(clone, static_cast<uint32_t>(clone->size + delta))) clone = cut;
    }
    return true;
}

// Rewrites the clone's string by MatchMode; offsets, not pointers, so a
// record moved by DLResize is followed. False when a resize was refused part
// way: the clone then holds only some of the substitutions.
bool RewriteString(EntRec*& clone) {
    const size_t findLen = std::strlen(FindText);
    const size_t replaceLen = std::strlen(ReplaceText);
    if (MatchMode != MATCH_PART) return Substitute(clone, 0, findLen, replaceLen);
    size_t at = 0;
    while (TextOf(clone)[at] != 0) {
        if (!MatchAt(FindText, TextOf(clone) + at, IgnoreCase)) {
            at += TextCharLength(TextOf(clone) + at);
            continue;
        }
        if (!Substitute(clone, at, findLen, replaceLen)) return false;
        // The inserted replacement is never tested again; an empty pattern
        // also steps over the character it was inserted before.
        at += replaceLen;
        if (findLen == 0) at += TextCharLength(TextOf(clone) + at);
    }
    return true;
}

bool ConfirmReplace(EntRec* entity) {
    EntRec *vertical, *horizontal;
    ShowTextCrosshair(entity, &vertical, &horizontal);
    const int32_t answer = CancelBox("Replace this text?");
    RemoveTextCrosshair(vertical, horizontal);
    if (answer == 6) return true;
    if (answer == 2) {
        ReplaceAll = 0;
        ReplaceStop = 1;
    }
    return false;
}

// Scan callback over the selection, texts selected inside containers
// included. The host's scan does not visit the clones made during it, so a
// replacement holding the pattern is not replaced again.
int32_t CALLBACK ReplaceInText(DLLIST, EntRec* entity, void*, int32_t) {
    // A record too short for a text or whose text has no end inside it is
    // left as it is.
    if (entity->type != ENT_TEXT || ReplaceStop || TextLengthInRecord(entity) < 0 ||
        !TextMatches(TextOf(entity))) {
        EDraw(entity);
        return 0;
    }
    if (!PromptEach || ConfirmReplace(entity)) {
        EUndraw(entity);
        EntRec* clone = DLClone(entity);
        // The original stays in the drawing, untouched, until the clone is
        // deleted or the step is undone: the rewrite is compared with it.
        if (clone && RewriteString(clone) && !SameText(clone, entity)) {
            EDraw(clone);
            ++ReplacedCount;
        } else {
            // The host ran out of memory, or the replacement gave back the
            // very text: the original stays, selected as it was.
            if (clone) {
                DLDelete(clone);
                DLUnErase(entity);
                DLSelect(entity);
            }
            EDraw(entity);
        }
    }
    if (!ReplaceAll) ReplaceStop = 1;
    return 0;
}

void RunReplace() {
    const bool showCount = ReplaceAll;
    MarkUndo();
    ReplaceStop = 0;
    ReplacedCount = 0;
    ScanSelectedTree(0, ReplaceInText, DLS_SELECTED, nullptr);
    // Nothing matched, or every text was declined: the crosshairs shown on
    // the way are gone again and the run leaves no undo step.
    if (ReplacedCount == 0) CancelUndo();
    if (showCount) FormSt(ReplacedCount == 1 ? &ReplacedOne : &ReplacedMany, FORMST_STATUS);
}

int32_t CALLBACK ReplaceOneButton(void) {
    ReplaceAll = 0;
    return 2;
}

int32_t CALLBACK ReplaceAllButton(void) {
    ReplaceAll = 1;
    return 2;
}

int32_t CALLBACK ReplaceHelpButton(void) {
    ForceHelp(1007);
    return 0;
}

void CALLBACK ReplaceSelectDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    HDLG dialog = DefDlg("IDD_DLGREPLACE", 0, 0, nullptr, 0, 0);
    EDCTL(dialog, 1000, 0, 0, SEARCH_TEXT_SIZE - 1, FindText, 0);
    EDCTL(dialog, 1009, 0, 0, SEARCH_TEXT_SIZE - 1, ReplaceText, 0);
    RBCTL(dialog, 1001, 0, 0, &MatchMode, MATCH_WHOLE, 0);
    RBCTL(dialog, 1002, 0, 0, &MatchMode, MATCH_PART, 0);
    RBCTL(dialog, 1003, 0, 0, &MatchMode, MATCH_BEGINNING, 0);
    CHKCTL(dialog, 1004, 0, 0, &IgnoreCase, 1, 0);
    CHKCTL(dialog, 1010, 0, 0, &PromptEach, 1, 0);
    BTNCTL(dialog, 1012, 0, 0, ReplaceAllButton, 0);
    BTNCTL(dialog, 1011, 0, 0, ReplaceOneButton, 0);
    BTNCTL(dialog, 1028, 0, 0, ReplaceHelpButton, 0);
    const int32_t result = XPDlog(dialog, XPDef.hInst, 0);
    RelDlg(dialog);
    if (result == 2)
        AbortEdit();
    else
        RunReplace();
    CmdEnd();
}

void CALLBACK ReplaceMSelectDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    ReqData(&FindTextReq);
}

void CALLBACK FindTextDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        AbortEdit();
        CmdEnd();
        return;
    }
    ReqData(&ReplaceTextReq);
}

void CALLBACK ReplaceTextDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        AbortEdit();
    } else {
        ReplaceAll = 1;
        MatchMode = MATCH_PART;
        IgnoreCase = 1;
        PromptEach = 0;
        RunReplace();
    }
    CmdEnd();
}

}  // namespace

void CmdTreplace() { ReqData(&ReplaceSelectReq); }

void CmdTreplacem() { ReqData(&ReplaceMSelectReq); }
