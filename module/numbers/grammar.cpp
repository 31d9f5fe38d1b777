// The number grammar: finding numbers in texts, reading typed values, and
// adding to and re-formatting numbers on their written digits.
//
// Values are never converted to binary: a sum is worked out digit by digit
// from the two digit runs, so a number of any length and any decimals comes
// out exact.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/records.h"
#include "numbers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Letters end an abbreviation ('No.5'); bytes 0x80 and above are taken as
// the code page's letters.
bool IsLetter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

uint32_t DigitRun(const char* p) {
    uint32_t n = 0;
    while (IsDigit(p[n])) ++n;
    return n;
}

// Whether the point at text[point] starts a fraction written without whole
// digits: not when a letter stands before it, signs in between skipped.
bool PointStartsFraction(const char* text, uint32_t point) {
    uint32_t b = point;
    while (b > 0 && (text[b - 1] == '-' || text[b - 1] == '+')) --b;
    return b == 0 || !IsLetter(text[b - 1]);
}

void TakeSign(const char* text, WrittenNumber* n) {
    n->sign = 0;
    if (n->start > 0 && (text[n->start - 1] == '-' || text[n->start - 1] == '+')) {
        n->sign = text[n->start - 1];
        --n->start;
    }
}

// The whole digits at text[whole], then a point and its fraction digits.
void ReadFrom(const char* text, uint32_t whole, WrittenNumber* n) {
    n->start = n->whole = whole;
    n->wholeLen = DigitRun(text + whole);
    uint32_t end = whole + n->wholeLen;
    n->point = text[end] == '.';
    n->fractionLen = 0;
    if (n->point) {
        n->fractionLen = DigitRun(text + end + 1);
        end += 1 + n->fractionLen;
    }
    n->end = end;
}

// Digits of a value by weight: position k counts 10^(k - scale) with the
// given scale, 0 beyond the written digits.
int DigitAt(const DecimalDigits& v, uint32_t scale, uint32_t k) {
    if (k < scale) {
        const uint32_t f = scale - 1 - k;
        return f < v.fractionLen ? v.fraction[f] - '0' : 0;
    }
    const uint32_t w = k - scale;
    return w < v.wholeLen ? v.whole[v.wholeLen - 1 - w] - '0' : 0;
}

uint32_t SignificantWhole(const DecimalDigits& v) {
    uint32_t skip = 0;
    while (skip < v.wholeLen && v.whole[skip] == '0') ++skip;
    return v.wholeLen - skip;
}

int CompareMagnitudes(const DecimalDigits& a, const DecimalDigits& b) {
    const uint32_t wa = SignificantWhole(a), wb = SignificantWhole(b);
    if (wa != wb) return wa < wb ? -1 : 1;
    const uint32_t scale = std::max(a.fractionLen, b.fractionLen);
    for (uint32_t k = wa + scale; k-- > 0;) {
        const int da = DigitAt(a, scale, k), db = DigitAt(b, scale, k);
        if (da != db) return da < db ? -1 : 1;
    }
    return 0;
}

// Room SumDigits needs for a + b at scale decimals.
size_t SumRoom(const DecimalDigits& a, const DecimalDigits& b, uint32_t scale) {
    return static_cast<size_t>(std::max(a.wholeLen, b.wholeLen)) + 1 + scale;
}

// a + b with scale decimals (at least those of both), written into out as
// whole digits (a leading zero or more) followed by the fraction digits.
DecimalDigits SumDigits(const DecimalDigits& a, const DecimalDigits& b, uint32_t scale, char* out) {
    const uint32_t wholeLen = std::max(a.wholeLen, b.wholeLen) + 1;
    const uint32_t total = wholeLen + scale;
    DecimalDigits sum = {false, out, wholeLen, out + wholeLen, scale};
    if (a.negative == b.negative) {
        int carry = 0;
        for (uint32_t k = 0; k < total; ++k) {
            const int d = DigitAt(a, scale, k) + DigitAt(b, scale, k) + carry;
            out[total - 1 - k] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        sum.negative = a.negative && !IsZero(sum);
        return sum;
    }
    // Different signs: the smaller magnitude from the larger; the sum takes
    // the larger one's sign.
    const int order = CompareMagnitudes(a, b);
    const DecimalDigits& big = order >= 0 ? a : b;
    const DecimalDigits& small = order >= 0 ? b : a;
    int borrow = 0;
    for (uint32_t k = 0; k < total; ++k) {
        int d = DigitAt(big, scale, k) - DigitAt(small, scale, k) - borrow;
        borrow = d < 0;
        if (borrow) d += 10;
        out[total - 1 - k] = static_cast<char>('0' + d);
    }
    sum.negative = order != 0 && big.negative;
    return sum;
}

// sign, the whole digits without leading zeros ("0" for none only when
// zeroWhole), the point when point, the fraction digits.
uint32_t WriteNumber(char sign, const DecimalDigits& v, bool zeroWhole, bool point, char* out) {
    uint32_t n = 0;
    if (sign) out[n++] = sign;
    uint32_t skip = 0;
    while (skip < v.wholeLen && v.whole[skip] == '0') ++skip;
    if (skip < v.wholeLen) {
        std::memcpy(out + n, v.whole + skip, v.wholeLen - skip);
        n += v.wholeLen - skip;
    } else if (zeroWhole) {
        out[n++] = '0';
    }
    if (point) {
        out[n++] = '.';
        std::memcpy(out + n, v.fraction, v.fractionLen);
        n += v.fractionLen;
    }
    return n;
}

// The last integer field: the last digit run without its leading zeros (one
// digit stays), a sign directly in front.
bool FindLastField(const char* text, WrittenNumber* n) {
    // Read forwards, character by character: the digits of an escaped
    // character are none of the text's.
    uint32_t start = 0, end = 0;
    bool found = false;
    for (uint32_t at = 0; text[at];) {
        if (!IsDigit(text[at])) {
            at += TextCharLength(text + at);
            continue;
        }
        start = at;
        while (IsDigit(text[at])) ++at;
        end = at;
        found = true;
    }
    if (!found) return false;
    while (text[start] == '0' && start + 1 < end) ++start;
    n->start = n->whole = start;
    n->wholeLen = end - start;
    n->fractionLen = 0;
    n->point = false;
    n->end = end;
    TakeSign(text, n);
    return true;
}

// number + increment as the number is rewritten: at decimals digits, a '+'
// kept while the sum is not negative, a number written '.5' written so again
// while its whole part is zero.
bool AddToNumber(const char* text, const WrittenNumber& number, const DecimalDigits& increment, uint32_t decimals,
                 NumberScratch& scratch, NumberRewrite* rewrite) {
    const DecimalDigits value = ValueOf(text, number);
    const size_t sumRoom = SumRoom(value, increment, decimals);
    char* room = scratch.Room(2 * sumRoom + 2);
    if (!room) return false;
    const DecimalDigits sum = SumDigits(value, increment, decimals, room);
    const char sign = sum.negative ? '-' : number.sign == '+' ? '+' : 0;
    char* out = room + sumRoom;
    rewrite->from = number.start;
    rewrite->to = number.end;
    rewrite->number = out;
    rewrite->numberLen = WriteNumber(sign, sum, number.wholeLen > 0, number.point || decimals > 0, out);
    return true;
}

const DecimalDigits One = {false, "1", 1, "", 0};

}  // namespace

bool IsWhole(const DecimalDigits& v) {
    for (uint32_t i = 0; i < v.fractionLen; ++i)
        if (v.fraction[i] != '0') return false;
    return true;
}

bool IsZero(const DecimalDigits& v) { return SignificantWhole(v) == 0 && IsWhole(v); }

DecimalDigits ValueOf(const char* text, const WrittenNumber& n) {
    return {n.sign == '-', text + n.whole, n.wholeLen, text + n.whole + n.wholeLen + 1, n.fractionLen};
}

bool FindFirstNumber(const char* text, WrittenNumber* n) {
    const char* p = text;
    while (*p && !IsDigit(*p)) p += TextCharLength(p);  // an escaped character's digits are none
    if (!*p) return false;
    const uint32_t first = static_cast<uint32_t>(p - text);
    if (first > 0 && text[first - 1] == '.' && PointStartsFraction(text, first - 1)) {
        n->start = n->whole = first - 1;
        n->wholeLen = 0;
        n->point = true;
        n->fractionLen = DigitRun(p);
        n->end = first + n->fractionLen;
    } else {
        ReadFrom(text, first, n);
    }
    TakeSign(text, n);
    return true;
}

bool NumberAtStart(const char* text, WrittenNumber* n) {
    const uint32_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (IsDigit(text[at])) {
        ReadFrom(text, at, n);
    } else if (text[at] == '.' && IsDigit(text[at + 1])) {
        n->whole = at;
        n->wholeLen = 0;
        n->point = true;
        n->fractionLen = DigitRun(text + at + 1);
        n->end = at + 1 + n->fractionLen;
    } else {
        return false;
    }
    n->start = 0;
    n->sign = at ? text[0] : 0;
    return true;
}

bool ScanDecimal(const char** position, DecimalDigits* value) {
    const char* p = *position;
    const char c = *p;
    if (!IsDigit(c) && c != '.' && c != '-') return false;
    bool negative = false;
    if (c == '-') {
        negative = true;
        ++p;
    }
    // Blanks and one more sign may stand before the whole digits; the second
    // sign counts only when digits follow it.
    while (*p == ' ') ++p;
    bool second = false;
    if (*p == '-') {
        second = true;
        ++p;
    }
    DecimalDigits v = {false, p, DigitRun(p), "", 0};
    p += v.wholeLen;
    if (v.wholeLen > 0 && second) negative = !negative;
    if (v.wholeLen == 0 && !second && *p != '.') {
        *position = p;
        return false;
    }
    if (*p == '.') {
        ++p;
        v.fraction = p;
        v.fractionLen = DigitRun(p);
        p += v.fractionLen;
    }
    *position = p;
    if (v.wholeLen == 0 && v.fractionLen == 0) return false;
    v.negative = negative;
    *value = v;
    return true;
}

NumberScratch::~NumberScratch() { std::free(heap_); }

char* NumberScratch::Room(size_t size) {
    if (size <= sizeof local_) return local_;
    if (size > heapSize_) {
        char* grown = static_cast<char*>(std::realloc(heap_, size));
        if (!grown) return nullptr;
        heap_ = grown;
        heapSize_ = size;
    }
    return heap_;
}

namespace {

// Whether a '-', '+' or point stands before the number: once the number is
// written without a sign, the next unit step reads it as part of the number.
bool SignOrPointBefore(const char* text, const WrittenNumber& n) {
    if (n.start == 0) return false;
    const char c = text[n.start - 1];
    return c == '-' || c == '+' || c == '.';
}

// The unit steps that bring a value below zero to its first value at or
// above zero (at least one: '-0' + 1 is 1), written into out (the value's
// own digits change with the text).
DecimalDigits StepsToNonNegative(const DecimalDigits& v, char* out) {
    const DecimalDigits whole = {false, v.whole, v.wholeLen, "", 0};
    if (!IsWhole(v) || SignificantWhole(v) == 0) return SumDigits(whole, One, 0, out);
    std::memcpy(out, v.whole, v.wholeLen);
    return {false, out, v.wholeLen, "", 0};
}

// The unit steps down that bring a value at or above zero below it: its
// whole part and one more (0.75 - 1 is -0.25).
DecimalDigits StepsToNegative(const DecimalDigits& v, char* out) {
    const DecimalDigits whole = {false, v.whole, v.wholeLen, "", 0};
    return SumDigits(whole, One, 0, out);
}

// A whole increment as unit steps apply it, reached in few jumps. Each step
// reads the first number anew, so when a sign or point stands before the
// number, a step that changes how the number begins (its sign comes or
// goes, a number written '.5' gains whole digits) may make the next step read
// that character as part of it ('a--1' + 2 goes through 'a-0', whose number
// is '-0', to 'a1'). A jump ends at such a step, and the rest goes on from
// the text as it then reads. A text whose reading keeps changing for longer
// than its length allows is left as it is.
bool AddWholeInJumps(const char* text, const WrittenNumber& first, const DecimalDigits& increment,
                     NumberScratch& scratch, NumberRewrite* rewrite) {
    const size_t length = std::strlen(text);
    const size_t maxTurns = 2 * length + 16;
    // No value on the way is longer than the first or the last one, and a
    // turn that changes the reading grows the text by two characters at most.
    const size_t capacity = length + increment.wholeLen + 8 + 2 * (maxTurns + 1);
    NumberScratch workRoom, sumRoom, jumpRoom, restRoom[2];
    char* work = workRoom.Room(capacity + 1);
    const size_t restSize = std::max<size_t>(increment.wholeLen, capacity) + 2;
    char* rest[2] = {restRoom[0].Room(restSize), restRoom[1].Room(restSize)};
    if (!work || !rest[0] || !rest[1]) return false;
    std::memcpy(work, text, length + 1);
    std::memcpy(rest[0], increment.whole, increment.wholeLen);
    DecimalDigits remaining = {increment.negative, rest[0], increment.wholeLen, "", 0};
    int spare = 1;
    WrittenNumber n = first;
    DecimalDigits unit = One;
    unit.negative = increment.negative;
    for (size_t turns = 0; !IsZero(remaining); ++turns) {
        if (turns > maxTurns) return false;
        const DecimalDigits v = ValueOf(work, n);
        DecimalDigits jump = remaining;
        if (SignOrPointBefore(work, n)) {
            char* steps = jumpRoom.Room(v.wholeLen + 2);
            if (!steps) return false;
            if (n.wholeLen == 0) {
                jump = unit;
            } else if (!remaining.negative && n.sign == '-') {
                const DecimalDigits k = StepsToNonNegative(v, steps);
                if (CompareMagnitudes(k, remaining) < 0) jump = k;
            } else if (remaining.negative && n.sign != '-') {
                DecimalDigits k = StepsToNegative(v, steps);
                k.negative = true;
                if (CompareMagnitudes(k, remaining) < 0) jump = k;
            }
        }
        NumberRewrite r;
        if (!AddToNumber(work, n, jump, n.fractionLen, sumRoom, &r)) return false;
        if (RewrittenLength(work, r) > capacity) return false;
        ApplyRewrite(work, r);
        DecimalDigits back = jump;
        back.negative = !jump.negative;
        remaining = SumDigits(remaining, back, 0, rest[spare]);
        while (remaining.wholeLen > 0 && remaining.whole[0] == '0') ++remaining.whole, --remaining.wholeLen;
        spare = 1 - spare;
        if (!FindFirstNumber(work, &n)) return false;
    }
    // The rewrite of the text as given: what lies between the parts both share.
    const size_t newLength = std::strlen(work);
    size_t head = 0;
    while (head < length && head < newLength && text[head] == work[head]) ++head;
    size_t tail = 0;
    while (tail < length - head && tail < newLength - head && text[length - 1 - tail] == work[newLength - 1 - tail])
        ++tail;
    const size_t middle = newLength - head - tail;
    char* out = scratch.Room(middle + 1);
    if (!out) return false;
    std::memcpy(out, work + head, middle);
    rewrite->from = static_cast<uint32_t>(head);
    rewrite->to = static_cast<uint32_t>(length - tail);
    rewrite->number = out;
    rewrite->numberLen = static_cast<uint32_t>(middle);
    return true;
}

}  // namespace

bool AddToFirstNumber(const char* text, const DecimalDigits& increment, NumberScratch& scratch,
                      NumberRewrite* rewrite) {
    WrittenNumber number;
    if (!FindFirstNumber(text, &number)) return false;
    DecimalDigits step = increment;
    uint32_t decimals = number.fractionLen;
    if (IsWhole(increment)) {
        step.fractionLen = 0;  // 1.0 is the whole increment 1
        if (IsZero(step)) {
            // No unit step at all: the number stays as written ('007' + 0).
            *rewrite = {number.start, number.start, "", 0};
            return true;
        }
        if (SignOrPointBefore(text, number)) return AddWholeInJumps(text, number, step, scratch, rewrite);
    } else {
        decimals = std::max(decimals, increment.fractionLen);
    }
    return AddToNumber(text, number, step, decimals, scratch, rewrite);
}

bool ChangeDecimals(const char* text, uint32_t decimals, NumberScratch& scratch, NumberRewrite* rewrite) {
    WrittenNumber n;
    if (!NumberAtStart(text, &n) || n.fractionLen == decimals) return false;
    const DecimalDigits value = ValueOf(text, n);
    const uint32_t wholeLen = n.wholeLen > 0 ? n.wholeLen : 1;  // '-.5' gains its '0'
    // The digits are laid out after room for a sign and a carry; the point
    // goes in last.
    char* room = scratch.Room(static_cast<size_t>(wholeLen) + decimals + 4);
    if (!room) return false;
    char* first = room + 2;
    if (n.wholeLen > 0)
        std::memcpy(first, value.whole, wholeLen);
    else
        first[0] = '0';
    const uint32_t kept = std::min(decimals, n.fractionLen);
    std::memcpy(first + wholeLen, value.fraction, kept);
    std::memset(first + wholeLen + kept, '0', decimals - kept);
    uint32_t len = wholeLen + decimals;
    const bool rounding = decimals < n.fractionLen;
    if (rounding && value.fraction[decimals] >= '5') {
        uint32_t i = len;
        while (i > 0 && first[i - 1] == '9') first[--i] = '0';
        if (i > 0) {
            ++first[i - 1];
        } else {
            *--first = '1';
            ++len;
        }
    }
    bool zero = true;
    for (uint32_t i = 0; i < len; ++i)
        if (first[i] != '0') zero = false;
    char* out = first;
    // A value rounded to zero carries no minus sign.
    if (n.sign && !(n.sign == '-' && zero && rounding)) *--out = n.sign;
    char* point = first + (len - decimals);
    if (decimals > 0) {
        std::memmove(point + 1, point, decimals);
        *point = '.';
    }
    rewrite->from = 0;
    rewrite->to = n.end;
    rewrite->number = out;
    rewrite->numberLen = static_cast<uint32_t>(point - out) + (decimals > 0 ? 1 + decimals : 0);
    return true;
}

uint32_t RewrittenLength(const char* text, const NumberRewrite& r) {
    return r.from + r.numberLen + static_cast<uint32_t>(std::strlen(text + r.to));
}

void ApplyRewrite(char* text, const NumberRewrite& r) {
    const size_t restLen = std::strlen(text + r.to);
    std::memmove(text + r.from + r.numberLen, text + r.to, restLen + 1);
    std::memcpy(text + r.from, r.number, r.numberLen);
}

namespace {

// One step of the field that options name.
StepOutcome PlanStep(const char* text, int options, NumberScratch& scratch, NumberRewrite* r) {
    WrittenNumber field;
    if (!((options & STEP_LAST) ? FindLastField(text, &field) : FindFirstNumber(text, &field)))
        return StepOutcome::NoNumber;
    DecimalDigits step = One;
    step.negative = (options & STEP_DOWN) != 0;
    return AddToNumber(text, field, step, field.fractionLen, scratch, r) ? StepOutcome::Stepped : StepOutcome::NoRoom;
}

}  // namespace

bool StepNumber(char* text, int options) {
    NumberScratch scratch;
    NumberRewrite r;
    if (PlanStep(text, options, scratch, &r) != StepOutcome::Stepped) return false;
    const uint32_t oldLen = r.to - r.from;
    if ((options & STEP_IN_RECORD) && r.numberLen > oldLen) {
        // The record ends at the old terminator: one more byte is the caller's.
        if (r.numberLen > oldLen + 1) return false;
        const size_t restLen = std::strlen(text + r.to);
        std::memmove(text + r.from + r.numberLen, text + r.to, restLen);
        std::memcpy(text + r.from, r.number, r.numberLen);
        return true;
    }
    ApplyRewrite(text, r);
    return false;
}

StepOutcome StepNumberWithin(char* text, size_t capacity, int options) {
    if (strnlen(text, capacity) >= capacity) return StepOutcome::NoRoom;
    NumberScratch scratch;
    NumberRewrite r;
    const StepOutcome outcome = PlanStep(text, options, scratch, &r);
    if (outcome != StepOutcome::Stepped) return outcome;
    if (RewrittenLength(text, r) >= capacity) return StepOutcome::NoRoom;
    ApplyRewrite(text, r);
    return StepOutcome::Stepped;
}
