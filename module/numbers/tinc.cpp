// TINC: add a typed increment to the first number of every selected text,
// exactly, on its written digits. A whole increment keeps the number's
// decimals, as the arrow keys do; a fractional one writes enough decimals
// for both the number and the increment.
#include "frame/commands.h"
#include "numbers.h"

namespace {

// The increment as typed last time: the prompt's result buffer and default.
char IncrementText[36] = "1";

// The increment as read for the scan: digits in IncrementText.
DecimalDigits Increment;

const char* const SelectPrompt = "Select text: ";
FormRecN<1> IncrementPrompt = {"Increment (Avoid leading +) [!01]:",
                               {{IncrementText, FORM_TEXT, 0, 5, 3}}};

void CALLBACK TincSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK TincIncrementDone(int32_t status, EntRec*, int32_t);

ReqBlk TincSelectReq = {49,      REQ_SELECT, 0, REQOPT_STDCALL, nullptr, &SelectPrompt, REQ_SELECT_CODE,
                        reinterpret_cast<void*>(TincSelectDone), nullptr, nullptr, 1005, 0, HelpFile, 0};
ReqBlk TincIncrementReq = {49,      REQ_TEXT, 0, REQOPT_STDCALL, IncrementText, &IncrementPrompt, 0,
                           reinterpret_cast<void*>(TincIncrementDone), nullptr, nullptr, 1005, 0, HelpFile, 0};

int32_t CALLBACK TincStepText(DLLIST, EntRec* entity, void*, int32_t) {
    if (entity->type != ENT_TEXT) {
        EDraw(entity);
        return 0;
    }
    EntRec* work = DLClone(entity);
    if (!work) return 0;
    EUndraw(work);
    // An increment of 0 leaves every text as it is, leading zeros too.
    if (!IsZero(Increment)) {
        NumberScratch scratch;
        AddToNumberInRecord(work, Increment, scratch);
    }
    EDraw(work);
    return 0;
}

void CALLBACK TincSelectDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) {
        ReqData(&TincIncrementReq);
        return;
    }
    CmdEnd();
}

void CALLBACK TincIncrementDone(int32_t status, EntRec*, int32_t) {
    const char* p = IncrementText;
    if ((status != STATUS_INPUT && status != STATUS_ENTER) || !ScanDecimal(&p, &Increment)) {
        AbortEdit();
        CmdEnd();
        return;
    }
    MarkUndo();
    ScanSelectedTree(nullptr, TincStepText, DLS_SELECTED, nullptr);
    CmdEnd();
}

}  // namespace

void CmdTinc() { ReqData(&TincSelectReq); }
