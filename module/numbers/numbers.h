// The module's one number grammar: reading, stepping and rewriting the
// number fields of a text.
#pragma once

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
