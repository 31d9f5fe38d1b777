// The number grammar: ScanInt, ScanDecimal, StepNumber, and the planned
// whole increment checked against stepping one unit at a time.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numbers/numbers.h"

namespace {

TEST(NumberGrammar, ScanInt) {
    struct Case {
        const char* in;
        bool found;
        int value;
        const char* rest;  // where the position stands afterwards
    } cases[] = {
        {"  -42x", true, -42, "x"},
        {"-x", false, 0, "x"},
        {"  x", false, 0, "x"},
        {"\t5", false, 0, "\t5"},  // only the space is a blank
        {"- 5", false, 0, " 5"},   // the sign stands directly before the digits
        {"--5", false, 0, "-5"},
        {"007", true, 7, ""},
        {"2147483647", true, 2147483647, ""},
        {"2147483648", true, -2147483647 - 1, ""},  // wraps modulo 2^32
        {"4294967297", true, 1, ""},
        {"-2147483648", true, -2147483647 - 1, ""},
        {"12.5", true, 12, ".5"},
    };
    for (const Case& c : cases) {
        const char* p = c.in;
        int value = 12345;
        EXPECT_EQ(ScanInt(&p, &value), c.found) << c.in;
        EXPECT_EQ(value, c.found ? c.value : 12345) << c.in;  // not written without a number
        EXPECT_STREQ(p, c.rest) << c.in;
    }
}

TEST(NumberGrammar, ScanDecimal) {
    struct Case {
        const char* in;
        bool found;
        uint32_t bits;  // the float's exact bits
        int decimals;
        const char* rest;
    } cases[] = {
        {"12.50", true, std::bit_cast<uint32_t>(12.5f), 2, ""},
        {".5", true, std::bit_cast<uint32_t>(0.5f), 1, ""},
        {"-.5", true, std::bit_cast<uint32_t>(-0.5f), 1, ""},
        {"-0.5", true, std::bit_cast<uint32_t>(-0.5f), 1, ""},
        {"5.", true, std::bit_cast<uint32_t>(5.0f), 0, ""},
        {"- 5", true, std::bit_cast<uint32_t>(-5.0f), 0, ""},
        {"--5", true, std::bit_cast<uint32_t>(5.0f), 0, ""},  // the two signs combine
        {"12abc", true, std::bit_cast<uint32_t>(12.0f), 0, "abc"},
        {"1.2.3", true, std::bit_cast<uint32_t>(1.2f), 1, ".3"},
        {"1.98", true, std::bit_cast<uint32_t>(1.98f), 2, ""},
        // Rounded to single precision after every digit: one unit below the nearest float.
        {"0.1111111111", true, 0x3de38e38u, 10, ""},
        {"16777217", true, std::bit_cast<uint32_t>(16777216.0f), 0, ""},
        {"1.m", true, std::bit_cast<uint32_t>(1.0f), 0, "m"},
        {".", false, 0, 0, ""},  // the point is consumed
        {"-.x", false, 0, 0, "x"},
    };
    for (const Case& c : cases) {
        const char* p = c.in;
        float value = 0;
        int decimals = -1;
        EXPECT_EQ(ScanDecimal(&p, &value, &decimals), c.found) << c.in;
        if (c.found) {
            EXPECT_EQ(std::bit_cast<uint32_t>(value), c.bits) << c.in << " read " << value;
            EXPECT_EQ(decimals, c.decimals) << c.in;
        }
        EXPECT_STREQ(p, c.rest) << c.in;
    }
    // Refused before anything is read: position and decimals stay.
    for (const char* in : {"+5", " 5", "x5", ""}) {
        const char* p = in;
        int decimals = -1;
        float value;
        EXPECT_FALSE(ScanDecimal(&p, &value, &decimals)) << in;
        EXPECT_EQ(p, in) << in;
        EXPECT_EQ(decimals, in[0] == '+' ? 0 : -1) << in;  // '+' gets past the first test
    }
    const char* p = "2.25";
    float value;
    EXPECT_TRUE(ScanDecimal(&p, &value, nullptr));
    EXPECT_EQ(value, 2.25f);
}

TEST(NumberGrammar, StepNumber) {
    struct Case {
        const char* in;
        int options;
        const char* want;
    } cases[] = {
        {"Room 12", 0, "Room 13"},
        {"Room 12", STEP_DOWN, "Room 11"},
        {"A9", 0, "A10"},
        {"A-1", 0, "A0"},
        {"A0", STEP_DOWN, "A-1"},
        {"007", 0, "8"},
        {"X09Y", 0, "X10Y"},
        {"-007", 0, "-6"},
        {"A007", STEP_LAST, "A008"},
        {"A009", STEP_LAST, "A0010"},
        {"A010", STEP_LAST | STEP_DOWN, "A09"},
        {"A00", STEP_LAST, "A01"},
        {"0", STEP_LAST, "1"},
        {"5-3", STEP_LAST, "5-2"},
        {"5-3", 0, "6-3"},
        {"-007", STEP_LAST, "-008"},  // zeros are skipped before the sign is looked at
        {"-0", STEP_LAST | STEP_DOWN, "-1"},
        {"1.5", 0, "2.5"},
        {"1.5", STEP_LAST, "1.6"},
        {"A1B2", 0, "A2B2"},
        {"A1B2", STEP_LAST, "A1B3"},
        {"R12a", STEP_LAST, "R13a"},
        {"7 ", STEP_LAST, "8 "},
        {"--1", 0, "-0"},  // the number loses its sign ...
        {"-0", 0, "1"},    // ... and the hyphen in front becomes it
        {"a-0", STEP_DOWN, "a-1"},
        {"2147483647", 0, "-2147483648"},
        {"x-2147483648", STEP_DOWN, "x2147483647"},
        {"4294967295", 0, "0"},  // reads as -1
        {"99999999999", 0, "1215752192"},
        {"ABC", 0, "ABC"},
        {"ABC", STEP_LAST, "ABC"},
        {" - -", STEP_LAST, " - -"},
        {"", 0, ""},
        {"", STEP_LAST, ""},
    };
    for (const Case& c : cases) {
        char buffer[32] = {};
        std::strcpy(buffer, c.in);
        EXPECT_FALSE(StepNumber(buffer, c.options)) << c.in;
        EXPECT_STREQ(buffer, c.want) << c.in << " options " << c.options;
    }
}

// In an exact record the text's terminator is the record's last byte: a
// step that grows the text leaves the byte behind the record alone and
// reports it; one that does not grow moves the terminator as usual.
TEST(NumberGrammar, StepInRecordReportsGrowth) {
    struct Case {
        const char* in;
        int options;
        const char* want;
        bool grew;
    } cases[] = {
        {"A9", 0, "A10", true},
        {"A10", STEP_DOWN, "A9", false},
        {"9 m", 0, "10 m", true},
        {"A0", STEP_DOWN, "A-1", true},
        {"A-1", 0, "A0", false},
        {"A5", 0, "A6", false},
        {"ABC", 0, "ABC", false},
    };
    for (const Case& c : cases) {
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        std::strcpy(buffer, c.in);
        EXPECT_EQ(StepNumber(buffer, c.options | STEP_IN_RECORD), c.grew) << c.in;
        const size_t len = std::strlen(c.want);
        EXPECT_EQ(std::string(buffer, len), c.want) << c.in;
        EXPECT_EQ(buffer[len], c.grew ? '#' : '\0') << c.in;
    }
}

// A text record: its text area holds the text and whatever spare bytes the
// record has behind the terminator.
struct RecordText {
    std::vector<char> area;  // record size - 60 bytes
    std::string text() const { return std::string(area.data()); }
    size_t recordSize() const { return area.size() + 60; }
};

RecordText MakeRecord(const std::string& text, size_t spare, char filler) {
    RecordText r;
    r.area.assign(text.begin(), text.end());
    r.area.push_back('\0');
    r.area.insert(r.area.end(), spare, filler);
    return r;
}

// The rule one unit at a time: an exact record steps with STEP_IN_RECORD and
// grows by the byte it reports; a record with room steps like any buffer.
void StepOneByOne(RecordText& r, uint32_t count, int options) {
    for (uint32_t i = 0; i < count; ++i) {
        if (std::strlen(r.area.data()) + 1 < r.area.size()) {
            StepNumber(r.area.data(), options);
        } else if (StepNumber(r.area.data(), options | STEP_IN_RECORD)) {
            r.area.push_back('\0');
        }
    }
}

void StepPlanned(RecordText& r, uint32_t count, int options) {
    FieldSteps plan;
    if (!PlanFieldSteps(r.area.data(), count, options, &plan)) return;
    if (plan.longest + 1 > r.area.size()) r.area.resize(plan.longest + 1, '\0');
    ApplyFieldSteps(r.area.data(), plan);
}

// A record larger than its text keeps its size until the text outgrows it,
// and the terminator stands right behind the text, not at the record's end.
TEST(NumberGrammar, PlannedStepsInRecordsWithRoom) {
    struct Case {
        const char* in;
        size_t spare;
        uint32_t count;
        int options;
        const char* want;
        size_t size;
    } cases[] = {
        {"A9", 17, 1, 0, "A10", 80},  // an 80-byte record
        {"A9", 0, 1, 0, "A10", 64},
        {"A10", 0, 1, STEP_DOWN, "A9", 64},
        {"A10", 0, 2, 0, "A12", 64},
        {"Room 9", 0, 1000000, 0, "Room 1000009", 73},
        {"A10", 1, 2, STEP_DOWN, "A8", 65},
        {"--1", 0, 3, 0, "2", 64},
        {"ABC", 2, 5, 0, "ABC", 66},
    };
    for (const Case& c : cases) {
        RecordText planned = MakeRecord(c.in, c.spare, 'x');
        StepPlanned(planned, c.count, c.options);
        EXPECT_EQ(planned.text(), c.want) << c.in;
        EXPECT_EQ(planned.recordSize(), c.size) << c.in;
        RecordText stepped = MakeRecord(c.in, c.spare, 'x');
        StepOneByOne(stepped, c.count, c.options);
        EXPECT_EQ(stepped.text(), c.want) << c.in;
        EXPECT_EQ(stepped.recordSize(), c.size) << c.in;
    }
}

std::string RandomText(std::mt19937& rng) {
    static const char* const fields[] = {
        "0",          "00",         "007",         "9",           "99",          "1",
        "-1",         "-0",         "-10",         "100",         "2147483647",  "2147483640",
        "-2147483648", "-2147483640", "4294967295", "4294967290", "99999999999", "2147483648",
        "000000000000000000005", "1000000", "-2147483649", "-4294967295",
    };
    static const char prefixChars[] = "-- a.X ";
    static const char restChars[] = "-. 0123456789mxy";
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::string text;
    for (int i = pick(5); i > 0; --i) text += prefixChars[pick(sizeof prefixChars - 1)];
    if (pick(8) != 0) {
        text += fields[pick(sizeof fields / sizeof fields[0])];
        if (pick(3) == 0) text += std::to_string(pick(1000));
    }
    for (int i = pick(5); i > 0; --i) text += restChars[pick(sizeof restChars - 1)];
    return text;
}

// Planned steps reach the text and record size of stepping unit by unit,
// through signs that vanish, leading zeros, hyphens that become signs and the
// wrap at 2147483647.
TEST(NumberGrammar, PlannedStepsAgreeWithOneByOne) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = RandomText(rng);
        const size_t spare = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? rng() % 4 : 0;
        const uint32_t count = rng() % 7 == 0 ? rng() % 20000 : rng() % 40;
        const int options = rng() % 2 ? STEP_DOWN : 0;
        RecordText stepped = MakeRecord(text, spare, '\0');
        RecordText planned = stepped;
        StepOneByOne(stepped, count, options);
        StepPlanned(planned, count, options);
        ASSERT_EQ(planned.text(), stepped.text())
            << "'" << text << "' " << (options ? "-" : "+") << count << " spare " << spare;
        ASSERT_EQ(planned.recordSize(), stepped.recordSize())
            << "'" << text << "' " << (options ? "-" : "+") << count << " spare " << spare;
    }
}

// Counts far beyond what one-by-one stepping can check, by their arithmetic.
TEST(NumberGrammar, PlannedStepsOverTheWholeRange) {
    struct Case {
        const char* in;
        uint32_t count;
        int options;
        const char* want;
        uint32_t longest;
    } cases[] = {
        {"A0", 2147483647u, 0, "A2147483647", 11},
        {"A0", 2147483648u, 0, "A-2147483648", 12},
        {"A0", 4294967295u, 0, "A-1", 12},
        {"A0", 2147483648u, STEP_DOWN, "A-2147483648", 12},
        {"A0", 2147483649u, STEP_DOWN, "A2147483647", 12},
        {"a--5", 2147483648u, 0, "a2147483643", 11},
    };
    for (const Case& c : cases) {
        FieldSteps plan;
        ASSERT_TRUE(PlanFieldSteps(c.in, c.count, c.options, &plan)) << c.in;
        char buffer[32] = {};
        std::strcpy(buffer, c.in);
        ApplyFieldSteps(buffer, plan);
        EXPECT_STREQ(buffer, c.want) << c.in << " " << c.count;
        EXPECT_EQ(plan.longest, c.longest) << c.in << " " << c.count;
    }
}

}  // namespace
