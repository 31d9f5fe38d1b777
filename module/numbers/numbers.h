// The module's one number grammar: finding the numbers of a text, stepping
// them and rewriting them. Numbers are worked on as the digits are written,
// however many there are; decimals are added and rounded in decimal.
#pragma once

#include <cstddef>
#include <cstdint>

struct EntRec;

enum : int {
    STEP_DOWN = 1,       // subtract one instead of adding
    STEP_LAST = 2,       // the last integer field instead of the first number
    STEP_IN_RECORD = 4,  // the text ends a record: report growth instead of moving the terminator
};

// A signed decimal value given by digit runs in some string: whole digits
// (leading zeros allowed, possibly none) and fraction digits.
struct DecimalDigits {
    bool negative;
    const char* whole;
    uint32_t wholeLen;
    const char* fraction;
    uint32_t fractionLen;
};
bool IsZero(const DecimalDigits& value);
// No fraction digit but zeros: 2.0 is whole.
bool IsWhole(const DecimalDigits& value);

// A number as it stands in a text, by offsets: an optional sign directly in
// front ('-' or '+'), whole digits, and a point with fraction digits. The
// fraction digits follow the point at whole + wholeLen + 1.
struct WrittenNumber {
    uint32_t start;      // the sign, or the first digit or point
    uint32_t whole;      // the first whole digit (where the point stands when there is none)
    uint32_t wholeLen;   // 0 for a number written as '.5'
    uint32_t fractionLen;
    uint32_t end;        // the first character after the number
    char sign;           // '-', '+' or 0
    bool point;          // a point follows the whole digits, with or without fraction digits
};
DecimalDigits ValueOf(const char* text, const WrittenNumber& number);

// The first number of a text: its first digit run, a fraction behind it
// ('12.50', '5.'), a sign directly in front. A point directly before the run
// makes it a fraction ('.5', '-.5') unless a letter stands before the point,
// past any signs ('No.5' is the number 5).
bool FindFirstNumber(const char* text, WrittenNumber* number);
// A number that starts the text: the same forms, beginning at its first character.
bool NumberAtStart(const char* text, WrittenNumber* number);

// A typed value (TINC's increment): '-' and further blanks and a second '-'
// before the digits, then digits and a fraction ('- 5', '-.5', '12abc' is 12).
// A leading '+' or blank is no number. value points into the string; the
// position is advanced past what was read.
bool ScanDecimal(const char** position, DecimalDigits* value);

// Working room for the arithmetic: on the stack for everyday numbers, from
// the heap for long ones.
class NumberScratch {
public:
    NumberScratch() = default;
    NumberScratch(const NumberScratch&) = delete;
    NumberScratch& operator=(const NumberScratch&) = delete;
    ~NumberScratch();
    // Room for size bytes; null when the heap refuses. Invalidates what an
    // earlier call gave.
    char* Room(size_t size);

private:
    char local_[512];
    char* heap_ = nullptr;
    size_t heapSize_ = 0;
};

// How a text is rewritten: text[0, from) + number + text[to, end].
struct NumberRewrite {
    uint32_t from;
    uint32_t to;
    const char* number;  // in the scratch, numberLen characters
    uint32_t numberLen;
};

// The first number of text plus increment, exactly. A whole increment (its
// fraction digits all zero) keeps the number's decimals; a fractional one
// writes as many as the number or the increment has. The whole digits are
// written without leading zeros; a '+' stays while the number is not
// negative. False when the text holds no number (or no room was had).
bool AddToFirstNumber(const char* text, const DecimalDigits& increment, NumberScratch& scratch,
                      NumberRewrite* rewrite);
// The number that starts text with decimals digits after the point: digits
// are added as zeros, or dropped rounding half away from zero. The whole
// digits stay as written ('-.5' gains its '0'). False when the text does not
// begin with a number or it already has that many decimals.
bool ChangeDecimals(const char* text, uint32_t decimals, NumberScratch& scratch, NumberRewrite* rewrite);
// Writes the rewrite into text, whose buffer must hold the new text.
void ApplyRewrite(char* text, const NumberRewrite& rewrite);
uint32_t RewrittenLength(const char* text, const NumberRewrite& rewrite);

// Steps the first number, or the last integer field (its leading zeros stay
// in front of it), by one. Without STEP_IN_RECORD the caller leaves room for
// the text to grow by two characters (a sign and a digit: '.0' down gives
// '-1.0'; otherwise it grows by one at most). With STEP_IN_RECORD the result
// is true when the text grew by one character and its terminator is still to
// be written behind the old one; a step that would grow it by two is not made.
// False also when the text holds no number.
bool StepNumber(char* text, int options);

enum class StepOutcome { Stepped, NoNumber, NoRoom };
// StepNumber for a text in a buffer of capacity bytes: a step whose text
// would not fit leaves the text as it is.
StepOutcome StepNumberWithin(char* text, size_t capacity, int options);

// Text records (type 5) whose text is rewritten in place. A record may be
// larger than its text: the text ends at its terminator.
//
// Adds increment to the first number of the record's text (AddToFirstNumber).
// A whole increment never shrinks the record, as stepping unit by unit would
// not; a fractional one sizes it exactly to the new text. entity follows the
// record when it moves. False when nothing changed.
bool AddToNumberInRecord(EntRec*& entity, const DecimalDigits& increment, NumberScratch& scratch);
// Replaces the characters [from, to) of the record's text with insertLen
// characters and sizes the record exactly to the new text (never below its
// old size with keepSize). False (nothing changed) when the host refuses.
bool ReplaceInText(EntRec*& entity, uint32_t from, uint32_t to, const char* insert, uint32_t insertLen,
                   bool keepSize = false);
// The length of the record's text, or -1 when no terminator lies inside the record.
int64_t TextLengthInRecord(const EntRec* entity);
