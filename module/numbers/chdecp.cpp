// CHDECP: give the number at the start of every selected text a fixed
// number of decimals ('12.5' with 2 becomes '12.50', '12.5 m' becomes
// '12.50 m').
#include "frame/commands.h"
#include "numbers.h"

namespace {

// The decimals entered last time: the prompt's result buffer and default.
int32_t WantedDecimals = 2;

const char* const SelectPrompt = "";
FormRecN<1> DecimalsPrompt = {"Decimals [!01]:", {{&WantedDecimals, FORM_INT, 0, 5, 3}}};

void CALLBACK ChdecpSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK DecimalsDone(int32_t status, EntRec*, int32_t);

ReqBlk ChdecpSelectReq = {49,      REQ_SELECT, 0, REQOPT_STDCALL, nullptr, &SelectPrompt, REQ_SELECT_CODE,
                          reinterpret_cast<void*>(ChdecpSelectDone), nullptr, nullptr, 0, 0, nullptr, 0};
ReqBlk DecimalsReq = {49,      REQ_INT, 0, REQOPT_STDCALL, &WantedDecimals, &DecimalsPrompt, 1,
                      reinterpret_cast<void*>(DecimalsDone), nullptr, nullptr, 0, 0, nullptr, 0};

char NumberBuffer[128];  // at most 10 decimals behind 39 integer digits

void LeaveAlone(EntRec* entity) {
    DLUnSelect(entity);
    EDraw(entity);
}

int32_t CALLBACK ChdecpFormatText(DLLIST, EntRec* entity, void*, int32_t) {
    if (entity->type != ENT_TEXT || TextLengthInRecord(entity) < 0) {
        LeaveAlone(entity);
        return 0;
    }
    const char* text = reinterpret_cast<TextRec*>(entity)->text;
    const char first = text[0];
    const char* numberEnd = text;
    float value;
    int decimals;
    // Only a number that starts the text counts.
    const bool starts = (first >= '0' && first <= '9') || first == '.' || first == '-';
    if (!starts || !ScanDecimal(&numberEnd, &value, &decimals) || decimals == WantedDecimals) {
        LeaveAlone(entity);
        return 0;
    }
    EUndraw(entity);
    FormRecN<1> rec = {"!01", {{&value, FORM_FLOAT, 0, 5, static_cast<uint8_t>(WantedDecimals)}}};
    FormSt(&rec, NumberBuffer);
    EntRec* work = DLClone(entity);
    if (!work) {
        EDraw(entity);
        return 0;
    }
    ReplaceInText(work, 0, static_cast<uint32_t>(numberEnd - text), NumberBuffer);
    EDraw(work);
    return 0;
}

void CALLBACK ChdecpSelectDone(int32_t status, EntRec*, int32_t) {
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
    if (WantedDecimals < 0) WantedDecimals = 0;
    if (WantedDecimals > 10) WantedDecimals = 10;
    MarkUndo();
    DLScan(nullptr, ChdecpFormatText, 0x11000, nullptr, 0);
    CmdEnd();
}

}  // namespace

void CmdChdecp() { ReqData(&ChdecpSelectReq); }
