// CHDECP: give the number at the start of every selected text a fixed
// number of decimals ('12.5' with 2 becomes '12.50', '12.5 m' becomes
// '12.50 m', '7.25' with 1 becomes '7.3'), on its written digits.
#include "frame/commands.h"
#include "numbers.h"

namespace {

// The decimals entered last time: the prompt's result buffer and default.
int32_t WantedDecimals = 2;

const char* const SelectPrompt = "";
FormRecN<1> DecimalsPrompt = {"Decimals [!01]:", {{&WantedDecimals, FORM_INT, 0, 5, 3}}};

// Declared ahead because the request blocks below hold these addresses, while ChdecpSelectDone
// itself needs DecimalsReq.
void CALLBACK ChdecpSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK DecimalsDone(int32_t status, EntRec*, int32_t);

ReqBlk ChdecpSelectReq = {49,      REQ_SELECT, 0, REQOPT_STDCALL, nullptr, &SelectPrompt, REQ_SELECT_CODE,
                          reinterpret_cast<void*>(ChdecpSelectDone), nullptr, nullptr, 0, 0, nullptr, 0};
ReqBlk DecimalsReq = {49,      REQ_INT, 0, REQOPT_STDCALL, &WantedDecimals, &DecimalsPrompt, 1,
                      reinterpret_cast<void*>(DecimalsDone), nullptr, nullptr, 0, 0, nullptr, 0};

void LeaveAlone(EntRec* entity) {
    DLUnSelect(entity);
    EDraw(entity);
}

int32_t CALLBACK ChdecpFormatText(DLLIST, EntRec* entity, void*, int32_t) {
    NumberScratch scratch;
    NumberRewrite r;
    // The order matters: the type is checked before the cast, and a terminator must lie inside the
    // record before ChangeDecimals reads the text as a string. A text such as '12.50' with 2
    // decimals also ends here, as it needs no change.
    if (entity->type != ENT_TEXT || TextLengthInRecord(entity) < 0 ||
        !ChangeDecimals(reinterpret_cast<TextRec*>(entity)->text, static_cast<uint32_t>(WantedDecimals), scratch,
                        &r)) {
        LeaveAlone(entity);
        return 0;
    }
    EUndraw(entity);
    EntRec* work = DLClone(entity);
    if (!work) {
        // The entity was undrawn above, so it has to be drawn again when there is no clone to take
        // its place.
        EDraw(entity);
        return 0;
    }
    // r.number points into scratch, which must live until this call returns. The call may move the
    // record and then updates work, so work is drawn only afterwards.
    ReplaceInText(work, r.from, r.to, r.number, r.numberLen);
    EDraw(work);
    return 0;
}

void CALLBACK ChdecpSelectDone(int32_t status, EntRec*, int32_t) {
    // The command stays open for the second prompt; DecimalsDone ends it on both of its paths.
    if (status == STATUS_INPUT) {
        ReqData(&DecimalsReq);
        return;
    }
    CmdEnd();
}

void CALLBACK DecimalsDone(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT && status != STATUS_ENTER) {
        AbortEdit();
        CmdEnd();
        return;
    }
    // ChdecpFormatText casts this to unsigned, where -1 would become 4294967295 decimals.
    if (WantedDecimals < 0) WantedDecimals = 0;
    if (WantedDecimals > 10) WantedDecimals = 10;
    MarkUndo();
    ScanSelectedTree(nullptr, ChdecpFormatText, 0x11000, nullptr);
    CmdEnd();
}

}  // namespace

void CmdChdecp() { ReqData(&ChdecpSelectReq); }
