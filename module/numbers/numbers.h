// The module's one number grammar: reading, stepping and rewriting the
// number fields of a text.
#pragma once

#include <cstdint>

struct EntRec;

enum : int {
    STEP_DOWN = 1,       // subtract one instead of adding
    STEP_LAST = 2,       // the last integer field instead of the first
    STEP_IN_RECORD = 4,  // the text ends a record: report growth instead of moving the terminator
};

// An optionally signed integer after blanks (spaces only); advances *position.
bool ScanInt(const char** position, int* value);
// A number with an optional fraction; counts the fraction digits.
bool ScanDecimal(const char** position, float* value, int* decimals);
// Steps the first or last integer field of text in place. True only with
// STEP_IN_RECORD when the text grew by one and its terminator is still to be written.
bool StepNumber(char* text, int options);

// What count steps of the first integer field (StepNumber without STEP_LAST,
// down with STEP_DOWN) make of a text, worked out without stepping one by one:
// the result is text[0, keep) + number + text[restFrom, end].
struct FieldSteps {
    uint32_t keep;      // characters kept in front of the new number
    uint32_t restFrom;  // where the rest behind the stepped field starts
    uint32_t longest;   // the greatest length the text reaches on the way
    char number[12];    // the new number as "%d" writes it
};
// False when the text holds no integer field or count is 0: nothing changes.
bool PlanFieldSteps(const char* text, uint32_t count, int options, FieldSteps* plan);
// Rewrites the text as planned; its buffer must hold plan.longest + 1 bytes.
void ApplyFieldSteps(char* text, const FieldSteps& plan);

// Text records (type 5) whose text is rewritten in place. A record may be
// larger than its text: the text ends at its terminator, and the record
// grows only when the new text does not fit.
//
// Steps the first integer field count times as count calls of StepNumber
// with STEP_IN_RECORD would (plus STEP_DOWN from options), resizing at most
// once; entity follows the record when it moves. False when nothing changed.
bool StepTextInRecord(EntRec*& entity, uint32_t count, int options);
// Replaces the characters [from, to) of the record's text with insert and
// sizes the record exactly to the new text. False (nothing changed) when the
// host refuses the resize.
bool ReplaceInText(EntRec*& entity, uint32_t from, uint32_t to, const char* insert);
// The length of the record's text, or -1 when no terminator lies inside the record.
int64_t TextLengthInRecord(const EntRec* entity);
