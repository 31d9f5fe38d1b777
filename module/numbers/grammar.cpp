// The number grammar: ScanInt, ScanDecimal, StepNumber, and the planned form
// of many steps that TINC uses for whole increments.
//
// Integers accumulate in 32 bits without an overflow test; the arithmetic is
// done unsigned so that the wrap is defined and matches the host's.
#include <cstring>

#include "numbers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "%d" of value into out (room for 12); returns the length.
uint32_t FormatInt(int32_t value, char* out) {
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[10];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    uint32_t len = 0;
    if (value < 0) out[len++] = '-';
    while (n > 0) out[len++] = digits[--n];
    out[len] = '\0';
    return len;
}

uint32_t FormattedLength(int64_t value) {
    uint32_t len = value < 0 ? 1 : 0;
    uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
    do {
        ++len;
        magnitude /= 10;
    } while (magnitude != 0);
    return len;
}

// The first integer field as StepNumber finds it without STEP_LAST: the first
// digit run, with a hyphen directly before it as its sign.
const char* FirstFieldStart(const char* text) {
    const char* p = text;
    while (*p && !IsDigit(*p)) ++p;
    if (!*p) return nullptr;
    if (p > text && p[-1] == '-') --p;
    return p;
}

constexpr int64_t INT_MIN32 = -2147483648LL;
constexpr int64_t INT_MAX32 = 2147483647LL;
constexpr int64_t WRAP = 4294967296LL;

uint32_t LongestOfRange(int64_t a, int64_t b) {
    uint32_t la = FormattedLength(a), lb = FormattedLength(b);
    return la > lb ? la : lb;
}

// The longest "%d" among the k values that k steps from value pass through
// (value itself not counted). The length of "%d" only grows away from zero, so
// each run between wraps has its longest at one of its ends; k < 2^32 wraps
// at most once.
uint32_t LongestOnTheWay(int32_t value, uint32_t k, bool down) {
    int64_t v = value;
    uint32_t longest = 0;
    auto take = [&](int64_t a, int64_t b) {
        uint32_t l = LongestOfRange(a, b);
        if (l > longest) longest = l;
    };
    if (!down) {
        int64_t lo = v + 1, hi = v + k;
        if (lo <= INT_MAX32) take(lo, hi < INT_MAX32 ? hi : INT_MAX32);
        if (hi > INT_MAX32) take((lo > INT_MAX32 ? lo : INT_MAX32 + 1) - WRAP, hi - WRAP);
    } else {
        int64_t hi = v - 1, lo = v - static_cast<int64_t>(k);
        if (hi >= INT_MIN32) take(lo > INT_MIN32 ? lo : INT_MIN32, hi);
        if (lo < INT_MIN32) take(lo + WRAP, (hi < INT_MIN32 ? hi : INT_MIN32 - 1) + WRAP);
    }
    return longest;
}

// Steps from u until the value is not negative for the first time (1 or more).
uint64_t StepsToNonNegative(uint32_t u, bool down) {
    if (!down) {
        if (static_cast<uint32_t>(u + 1) < 0x80000000u) return 1;
        return WRAP - u;  // up through the wrap to 0
    }
    if (static_cast<uint32_t>(u - 1) < 0x80000000u) return 1;
    return static_cast<uint32_t>(u - 0x7FFFFFFFu);  // down through the wrap to 2147483647
}

}  // namespace

bool ScanInt(const char** position, int* value) {
    const char* p = *position;
    while (*p == ' ') ++p;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    if (!IsDigit(*p)) {
        *position = p;
        return false;
    }
    uint32_t v = 0;
    while (IsDigit(*p)) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
    if (negative) v = 0u - v;
    *value = static_cast<int32_t>(v);
    *position = p;
    return true;
}

bool ScanDecimal(const char** position, float* value, int* decimals) {
    const char* p = *position;
    const char c = *p;
    // A '+' passes this test but is never consumed, so it reads as no number.
    if (!IsDigit(c) && c != '.' && c != '-' && c != '+') return false;
    if (decimals) *decimals = 0;
    bool negative = false;
    if (c == '-') {
        negative = true;
        ++p;
    }
    bool found = false;
    float v = 0.0f;
    int whole;
    if (ScanInt(&p, &whole)) {
        v = static_cast<float>(whole);
        found = true;
    }
    if (*p == '.') {
        ++p;
        float scale = 0.1f;
        while (IsDigit(*p)) {
            // The product of a digit and a float is exact in double, so the
            // sum is rounded to single precision once.
            v = static_cast<float>(static_cast<double>(v) + (*p - '0') * static_cast<double>(scale));
            scale = scale / 10.0f;
            if (decimals) ++*decimals;
            found = true;
            ++p;
        }
    }
    if (negative) v = -v;
    *value = v;
    *position = p;
    return found;
}

bool StepNumber(char* text, int options) {
    char* end = text + std::strlen(text);
    char* start;
    if (options & STEP_LAST) {
        start = text;
        if (end > text) {
            start = end - 1;
            while (start > text && !IsDigit(*start)) --start;
            while (start > text && IsDigit(start[-1])) --start;
            // Leading zeros stay in front of the last field; one digit stays in it.
            while (*start == '0' && IsDigit(start[1])) ++start;
        }
    } else {
        start = text;
        while (*start && !IsDigit(*start)) ++start;
    }
    if (IsDigit(*start) && start > text && start[-1] == '-') --start;

    const char* fieldEnd = start;
    int value;
    if (!ScanInt(&fieldEnd, &value)) return false;
    uint32_t stepped = static_cast<uint32_t>(value);
    stepped = (options & STEP_DOWN) ? stepped - 1u : stepped + 1u;
    char number[12];
    const uint32_t numberLen = FormatInt(static_cast<int32_t>(stepped), number);

    const size_t fieldLen = static_cast<size_t>(fieldEnd - start);
    const size_t restLen = static_cast<size_t>(end - fieldEnd);
    const bool grows = numberLen > fieldLen;
    if ((options & STEP_IN_RECORD) && grows) {
        // The record ends at the old terminator: the caller adds the byte.
        std::memmove(start + numberLen, fieldEnd, restLen);
        std::memcpy(start, number, numberLen);
        return true;
    }
    std::memmove(start + numberLen, fieldEnd, restLen + 1);
    std::memcpy(start, number, numberLen);
    return false;
}

// Between rewrites the text is prefix + "%d" of the value + rest, and each
// step only changes the value, with one exception: a number that becomes
// zero or positive loses its own '-', so when the prefix ends in a hyphen the
// next step reads that hyphen as the number's sign ("a--1" +1 gives "a-0",
// read as -0, then "a1"). Runs of steps between such points are linear and
// are taken at once; there is at most one such point per hyphen.
bool PlanFieldSteps(const char* text, uint32_t count, int options, FieldSteps* plan) {
    const char* start = FirstFieldStart(text);
    if (!start || count == 0) return false;
    const char* fieldEnd = start;
    int value = 0;
    if (!ScanInt(&fieldEnd, &value)) return false;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    const uint32_t restFrom = static_cast<uint32_t>(fieldEnd - text);
    const uint32_t restLen = length - restFrom;
    uint32_t keep = static_cast<uint32_t>(start - text);
    // Hyphens directly in front of the field; only a signed field has any.
    uint32_t hyphens = 0;
    while (hyphens < keep && text[keep - 1 - hyphens] == '-') ++hyphens;

    const bool down = (options & STEP_DOWN) != 0;
    uint32_t u = static_cast<uint32_t>(value);
    uint32_t remaining = count;
    uint32_t longest = length;
    for (;;) {
        uint32_t k = remaining;
        if (hyphens > 0) {
            const uint64_t toNonNegative = StepsToNonNegative(u, down);
            if (toNonNegative < k) k = static_cast<uint32_t>(toNonNegative);
        }
        const uint32_t reached = keep + restLen + LongestOnTheWay(static_cast<int32_t>(u), k, down);
        if (reached > longest) longest = reached;
        u = down ? u - k : u + k;
        remaining -= k;
        if (remaining == 0) break;
        // The number is not negative now: the hyphen in front becomes its sign.
        --keep;
        --hyphens;
        u = 0u - u;
    }
    plan->keep = keep;
    plan->restFrom = restFrom;
    plan->longest = longest;
    FormatInt(static_cast<int32_t>(u), plan->number);
    return true;
}

void ApplyFieldSteps(char* text, const FieldSteps& plan) {
    const size_t numberLen = std::strlen(plan.number);
    const size_t restLen = std::strlen(text + plan.restFrom);
    std::memmove(text + plan.keep + numberLen, text + plan.restFrom, restLen + 1);
    std::memcpy(text + plan.keep, plan.number, numberLen);
}
