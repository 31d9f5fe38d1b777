// The number grammar on any bytes: ScanInt and ScanDecimal, StepNumber with
// every option, and the planned steps against stepping one by one. Every text
// lies in a heap buffer of exactly the size its contract asks, so a read or
// write one byte outside shows as an AddressSanitizer report.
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

// A text record's text grown as TINC grows the record: exact size, one more
// byte when StepNumber reports growth.
std::string StepInRecord(std::string text, uint32_t count, int options, size_t* longest) {
    *longest = text.size();
    for (uint32_t i = 0; i < count; ++i) {
        Buffer b(text, 0);
        if (StepNumber(b.bytes.get(), options | STEP_IN_RECORD)) {
            text.assign(b.bytes.get(), b.size);  // the last byte holds the last character now
        } else {
            text.assign(b.bytes.get());
        }
        if (text.size() > *longest) *longest = text.size();
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int options = data[0] & 7;
    const uint32_t count = data[1] % 40 + 1;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.substr(0, text.find('\0'));

    {
        Buffer b(text, 0);
        const char* p = b.bytes.get();
        int value;
        ScanInt(&p, &value);
        if (p < b.bytes.get() || p > b.bytes.get() + text.size()) std::abort();
        p = b.bytes.get();
        float f;
        int decimals;
        ScanDecimal(&p, &f, &decimals);
        if (p < b.bytes.get() || p > b.bytes.get() + text.size()) std::abort();
    }
    // Without STEP_IN_RECORD a step may need one byte more than the text.
    {
        Buffer b(text, (options & STEP_IN_RECORD) ? 0 : 1);
        bool grew = StepNumber(b.bytes.get(), options);
        if (grew != false && !(options & STEP_IN_RECORD)) std::abort();
        if (!grew && std::strlen(b.bytes.get()) > text.size() + 1) std::abort();
    }
    // Planned steps: the same text as count single steps, never longer on
    // the way than planned.
    FieldSteps plan;
    const int planOptions = options & STEP_DOWN;
    if (PlanFieldSteps(text.c_str(), count, planOptions, &plan)) {
        size_t longest;
        const std::string stepped = StepInRecord(text, count, planOptions, &longest);
        if (plan.longest < longest || plan.keep > text.size() || plan.restFrom > text.size()) std::abort();
        Buffer b(text, plan.longest - text.size());
        ApplyFieldSteps(b.bytes.get(), plan);
        if (stepped != b.bytes.get()) std::abort();
    }
    return 0;
}
