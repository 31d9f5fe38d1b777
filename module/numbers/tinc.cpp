// TINC: add a typed increment to the number part of every selected text.
// A whole increment steps the first integer field as the arrow keys do; a
// fractional one rewrites the first decimal number with enough decimals for
// both the number and the increment.
#include <cmath>
#include <cstring>

#include "frame/commands.h"
#include "numbers.h"

namespace {

// The increment as typed last time: the prompt's result buffer and default.
char IncrementText[36] = "1";

float Increment;
int IncrementDecimals;

const char* const SelectPrompt = "Select text: ";
FormRecN<1> IncrementPrompt = {"Increment (Avoid leading +) [!01]:",
                               {{IncrementText, FORM_TEXT, 0, 5, 3}}};

void CALLBACK TincSelectDone(int32_t status, EntRec*, int32_t);
void CALLBACK TincIncrementDone(int32_t status, EntRec*, int32_t);

ReqBlk TincSelectReq = {49,      REQ_SELECT, 0, REQOPT_STDCALL, nullptr, &SelectPrompt, REQ_SELECT_CODE,
                        reinterpret_cast<void*>(TincSelectDone), nullptr, nullptr, 1005, 0, HelpFile, 0};
ReqBlk TincIncrementReq = {49,      REQ_TEXT, 0, REQOPT_STDCALL, IncrementText, &IncrementPrompt, 0,
                           reinterpret_cast<void*>(TincIncrementDone), nullptr, nullptr, 1005, 0, HelpFile, 0};

// The formatted number of a fractional step: a sign, the 39 integer digits
// of the largest float, the point and at most 255 decimals (the item's byte).
char NumberBuffer[320];

void StepFraction(EntRec*& work) {
    char* text = reinterpret_cast<TextRec*>(work)->text;
    const char* start = text;
    while (*start && !(std::strchr("0123456789.-", *start))) ++start;
    const char* numberEnd = start;
    float value;
    int decimals;
    if (!ScanDecimal(&numberEnd, &value, &decimals)) return;
    if (IncrementDecimals > decimals) decimals = IncrementDecimals;
    if (decimals > 255) decimals = 255;  // what the item's byte can say
    float stepped = value + Increment;
    FormRecN<1> rec = {"!01", {{&stepped, FORM_FLOAT, 0, 0, static_cast<uint8_t>(decimals)}}};
    FormSt(&rec, NumberBuffer);
    ReplaceInText(work, static_cast<uint32_t>(start - text), static_cast<uint32_t>(numberEnd - text),
                  NumberBuffer);
}

int32_t CALLBACK TincStepText(DLLIST, EntRec* entity, void*, int32_t) {
    if (entity->type != ENT_TEXT) {
        EDraw(entity);
        return 0;
    }
    EntRec* work = DLClone(entity);
    if (!work) return 0;
    EUndraw(work);
    if (TextLengthInRecord(work) >= 0) {
        if (Increment == std::trunc(Increment)) {
            // |Increment| is at most 2^31: ScanDecimal builds it from a 32-bit integer.
            const int64_t n = static_cast<int64_t>(Increment);
            if (n > 0) StepTextInRecord(work, static_cast<uint32_t>(n), 0);
            if (n < 0) StepTextInRecord(work, static_cast<uint32_t>(-n), STEP_DOWN);
        } else {
            StepFraction(work);
        }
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
    if ((status != STATUS_INPUT && status != STATUS_ENTER) || !ScanDecimal(&p, &Increment, &IncrementDecimals)) {
        AbortEdit();
        CmdEnd();
        return;
    }
    MarkUndo();
    DLScan(nullptr, TincStepText, DLS_SELECTED, nullptr, 0);
    CmdEnd();
}

}  // namespace

void CmdTinc() { ReqData(&TincSelectReq); }
