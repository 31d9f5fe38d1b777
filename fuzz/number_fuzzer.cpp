// The number grammar on any bytes: ScanDecimal, StepNumber with every
// option, StepNumberWithin, and adding to and re-formatting the first
// number. Every text lies in a heap buffer of exactly the size its contract
// asks, so a read or write one byte outside shows as an AddressSanitizer
// report; what the routines write must keep their contracts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "numbers/numbers.h"

namespace {

struct Buffer {
    explicit Buffer(const std::string& text, size_t room) : size(text.size() + 1 + room) {
        bytes.reset(new char[size]);
        std::memcpy(bytes.get(), text.c_str(), text.size() + 1);
    }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

void Check(bool ok) {
    if (!ok) std::abort();
}

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+'; }

std::string Rewritten(const std::string& text, const NumberRewrite& r) {
    Check(r.from <= r.to && r.to <= text.size());
    for (uint32_t i = 0; i < r.numberLen; ++i) Check(IsNumberChar(r.number[i]));
    return text.substr(0, r.from) + std::string(r.number, r.numberLen) + text.substr(r.to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int options = data[0] & 7;
    const uint32_t decimals = data[1] % 12;
    // The increment is the bytes up to the first NUL after the header, the
    // text what follows it.
    std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t cut = rest.find('\0');
    const std::string typed = cut == std::string::npos ? std::string("1") : rest.substr(0, cut);
    std::string text = cut == std::string::npos ? rest : rest.substr(cut + 1);
    text = text.substr(0, text.find('\0'));

    DecimalDigits increment = {false, "1", 1, "", 0};
    {
        Buffer b(typed, 0);
        const char* p = b.bytes.get();
        if (ScanDecimal(&p, &increment)) {
            Check(increment.whole >= b.bytes.get() && increment.whole + increment.wholeLen <= p);
            increment = {false, "1", 1, "", 0};  // the buffer goes; step by one below
        }
        Check(p >= b.bytes.get() && p <= b.bytes.get() + typed.size());
    }

    // Without STEP_IN_RECORD a step may need two bytes more than the text;
    // with it, the growth of one is written over the old terminator.
    {
        Buffer b(text, (options & STEP_IN_RECORD) ? 0 : 2);
        const bool grew = StepNumber(b.bytes.get(), options);
        Check(!grew || (options & STEP_IN_RECORD));
        if (!grew) Check(std::strlen(b.bytes.get()) <= text.size() + 2);
    }
    // A step within a capacity stays inside it, and is the step StepNumber makes.
    {
        const size_t capacity = text.size() + 1 + (data[1] & 3);
        Buffer within(text, capacity - text.size() - 1);
        Buffer plain(text, 2);
        const StepOutcome outcome = StepNumberWithin(within.bytes.get(), capacity, options & (STEP_LAST | STEP_DOWN));
        StepNumber(plain.bytes.get(), options & (STEP_LAST | STEP_DOWN));
        Check(std::strlen(within.bytes.get()) < capacity);
        if (outcome == StepOutcome::Stepped) Check(std::strcmp(within.bytes.get(), plain.bytes.get()) == 0);
        if (outcome != StepOutcome::Stepped) Check(text == within.bytes.get());
    }
    // The first number plus one is the Up step.
    {
        NumberScratch scratch;
        NumberRewrite r;
        Buffer plain(text, 2);
        StepNumber(plain.bytes.get(), 0);
        if (AddToFirstNumber(text.c_str(), increment, scratch, &r))
            Check(Rewritten(text, r) == plain.bytes.get());
        else
            Check(text == plain.bytes.get());
    }
    // A whole increment of a few units is what as many unit steps give.
    {
        const int units = static_cast<int>(data[1] % 41) - 20;
        std::string stepped = text;
        for (int k = 0; k < std::abs(units); ++k) {
            Buffer b(stepped, 2);
            StepNumber(b.bytes.get(), units < 0 ? STEP_DOWN : 0);
            stepped = b.bytes.get();
        }
        const std::string typed = std::to_string(units);
        const char* p = typed.c_str();
        DecimalDigits whole;
        Check(ScanDecimal(&p, &whole));
        NumberScratch scratch;
        NumberRewrite r;
        const std::string added = AddToFirstNumber(text.c_str(), whole, scratch, &r) ? Rewritten(text, r) : text;
        Check(added == stepped);
    }
    // Re-formatted, the number has the decimals asked for.
    {
        NumberScratch scratch;
        NumberRewrite r;
        if (ChangeDecimals(text.c_str(), decimals, scratch, &r)) {
            const std::string number(r.number, r.numberLen);
            const size_t point = number.find('.');
            Check(decimals == 0 ? point == std::string::npos : number.size() - point - 1 == decimals);
            Rewritten(text, r);
        }
    }
    return 0;
}
