// The number grammar: reading typed values, stepping and adding to the
// first number or the last field, re-formatting decimals; and all of it
// against an arbitrary-precision reference over random texts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "support/files.h"

namespace {

std::string Written(const DecimalDigits& v) {
    return std::string(v.negative ? "-" : "") + std::string(v.whole, v.wholeLen) + "." +
           std::string(v.fraction, v.fractionLen);
}

TEST(NumberGrammar, ScanDecimalReadsATypedValue) {
    struct Case {
        const char* in;
        const char* value;  // sign, whole digits, '.', fraction digits; null: no number
        const char* rest;   // where the position stands afterwards
    } cases[] = {
        {"12.50", "12.50", ""},
        {".5", ".5", ""},
        {"-.5", "-.5", ""},
        {"5.", "5.", ""},
        {"- 5", "-5.", ""},
        {"--5", "5.", ""},  // the two signs combine
        {"12abc", "12.", "abc"},
        {"99999999999", "99999999999.", ""},  // no 32-bit limit
        {"0.000000000001", "0.000000000001", ""},
        {"1.2.3", "1.2", ".3"},
        {".", nullptr, ""},  // the point is consumed
        {"-x", nullptr, "x"},
        {"+5", nullptr, "+5"},  // a leading '+' or blank is no number
        {" 5", nullptr, " 5"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        const char* p = c.in;
        DecimalDigits v;
        const bool found = ScanDecimal(&p, &v);
        EXPECT_EQ(found, c.value != nullptr) << c.in;
        if (found && c.value) {
            EXPECT_EQ(Written(v), c.value) << c.in;
        }
        EXPECT_STREQ(p, c.rest) << c.in;
    }
}

std::string Stepped(const std::string& text, int options) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() + 3, '\0');
    EXPECT_FALSE(StepNumber(buffer.data(), options)) << text;
    return buffer.data();
}

TEST(NumberGrammar, StepNumberStepsTheFirstNumberOrTheLastField) {
    const int last = STEP_LAST, down = STEP_DOWN;
    struct Case {
        const char* in;
        int options;
        const char* want;
    } cases[] = {
        {"Room 12", 0, "Room 13"},
        {"Room 12", down, "Room 11"},
        {"A9", 0, "A10"},
        {"A-1", 0, "A0"},  // a hyphen directly before the digits is a sign
        {"A0", down, "A-1"},
        {"A-01", 0, "A0"},
        {"007", 0, "8"},  // the first number's leading zeros go
        {"X09Y", 0, "X10Y"},
        {"A007", last, "A008"},  // the last field's stay in front of it
        {"A009", last, "A0010"},
        {"A010", last | down, "A09"},
        {"A00", last, "A01"},
        {"5-3", last, "5-2"},
        {"5-3", 0, "6-3"},
        {"-007", last, "-008"},
        {"Rm - 5", 0, "Rm - 6"},  // a hyphen apart from the digits is no sign
        // A character the code page lacks ("\U+4E2D", 中) is one character:
        // its digits are none of the text's.
        {"\\U+4E2D\\U+6587 12", 0, "\\U+4E2D\\U+6587 13"},
        {"\\U+4E2D\\U+6587 12", last, "\\U+4E2D\\U+6587 13"},
        {"12 \\U+5E74", last, "13 \\U+5E74"},
        {"\\U+0416-5", 0, "\\U+0416-4"},
        {"\\U+12 3", 0, "\\U+13 3"},  // no four digits: no escape
        // Digits of any length.
        {"NR 20240517001", 0, "NR 20240517002"},
        {"X 2147483647", 0, "X 2147483648"},
        {"-2147483648", down, "-2147483649"},
        {"99999999999999999999999999999", 0, "100000000000000000000000000000"},
        {"Lot 1000000000000000000000", down, "Lot 999999999999999999999"},
        // The first number with its decimals: a step keeps its value right
        // across zero and its decimals as written.
        {"1.5", 0, "2.5"},
        {"1.5", last, "1.6"},
        {"EL -0.5", 0, "EL 0.5"},
        {"EL 0.5", down, "EL -0.5"},
        {"-1.25", 0, "-0.25"},
        {"-0.25", down, "-1.25"},
        {"12.50 m", 0, "13.50 m"},
        {"9.99", 0, "10.99"},
        {"Room 5.", 0, "Room 6."},
        {"v1.2.3", 0, "v2.2.3"},
        {".5", 0, "1.5"},  // a point before the digits starts a fraction
        {".5", down, "-.5"},
        {"-.5", 0, ".5"},
        {".0", down, "-1.0"},
        {"EL .25", down, "EL -.75"},
        {"No.5", 0, "No.6"},  // after a letter it is no decimal point
        {"x-.5", 0, "x-.6"},
        // '+' directly before the digits is a sign.
        {"+1", down, "+0"},
        {"+0", down, "-1"},
        {"+0.50", down, "-0.50"},
        {"+3.20", down, "+2.20"},
        {"-1", 0, "0"},
        {"A+9", last, "A+10"},
        {"5+0", last | down, "5-1"},
        {"ABC", 0, "ABC"},
        {"ABC", last, "ABC"},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Stepped(c.in, c.options), c.want) << c.in << " options " << c.options;
}

// In an exact record the text's terminator is the record's last byte: a step
// that grows the text by one leaves the byte behind the record alone and
// reports it; one that does not grow moves the terminator as usual; one
// that would grow it by two is not made.
TEST(NumberGrammar, StepInRecordReportsGrowth) {
    struct Case {
        const char* in;
        int options;
        const char* want;
        bool grew;
    } cases[] = {
        {"A9", 0, "A10", true},         {"A10", STEP_DOWN, "A9", false}, {"9 m", 0, "10 m", true},
        {"A0", STEP_DOWN, "A-1", true}, {"A-1", 0, "A0", false},         {"A5", 0, "A6", false},
        {"ABC", 0, "ABC", false},       {".0", STEP_DOWN, ".0", false},  {"+.0", STEP_DOWN, "-1.0", true},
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

TEST(NumberGrammar, StepNumberWithinLeavesATextThatWouldNotFit) {
    struct Case {
        std::string in;
        size_t capacity;
        StepOutcome outcome;
        std::string want;
    } cases[] = {
        {"A98", 4, StepOutcome::Stepped, "A99"},
        {"A99", 4, StepOutcome::NoRoom, "A99"},
        {"A99", 5, StepOutcome::Stepped, "A100"},
        {"Hall", 5, StepOutcome::NoNumber, "Hall"},
        {std::string(400, '9'), 401, StepOutcome::NoRoom, std::string(400, '9')},
        {std::string(400, '9'), 402, StepOutcome::Stepped, "1" + std::string(400, '0')},
    };
    for (Case& c : cases) {
        std::vector<char> buffer(c.capacity, 'x');
        std::memcpy(buffer.data(), c.in.c_str(), c.in.size() + 1);
        EXPECT_EQ(StepNumberWithin(buffer.data(), c.capacity, 0), c.outcome) << c.in;
        EXPECT_EQ(std::string(buffer.data()), c.want) << c.in;
    }
}

DecimalDigits Typed(const char* typed) {
    DecimalDigits v;
    const char* p = typed;
    EXPECT_TRUE(ScanDecimal(&p, &v)) << typed;
    return v;
}

std::string Added(const std::string& text, const char* increment) {
    NumberScratch scratch;
    NumberRewrite r;
    if (!AddToFirstNumber(text.c_str(), Typed(increment), scratch, &r)) return text;
    std::vector<char> buffer(RewrittenLength(text.c_str(), r) + 1 + text.size());
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    ApplyRewrite(buffer.data(), r);
    EXPECT_EQ(std::strlen(buffer.data()), RewrittenLength(text.c_str(), r)) << text;
    return buffer.data();
}

// TINC's arithmetic: exact on the written digits, whole increments keep the
// number's decimals, fractional ones write as many as either has.
TEST(NumberGrammar, AddToFirstNumber) {
    struct Case {
        const char* text;
        const char* increment;
        const char* want;
    } cases[] = {
        {"A1", "99999999999", "A100000000000"},
        {"NR 20240517001", "1", "NR 20240517002"},
        {"1234567.89", "0.01", "1234567.90"},
        {"12345678.25", "0.5", "12345678.75"},
        {"L 12", "0.5", "L 12.5"},
        {"1.5 m", "0.25", "1.75 m"},
        {"2.00", "0.5", "2.50"},
        {"x10.25y", "-0.5", "x9.75y"},
        {"EL -0.5", "1", "EL 0.5"},
        {"EL 0.5", "-1", "EL -0.5"},
        {"+0.50", "-2", "-1.50"},
        {"+1", "-2", "-1"},
        {"+3.20", "-2", "+1.20"},
        {"Rm - 5", "1", "Rm - 6"},  // both increments read the same number
        {"Rm - 5", "0.5", "Rm - 5.5"},
        {"A-1", "3", "A2"},
        // A hyphen before a sign is read once the number reaches zero, as
        // stepping unit by unit reads it: the text keeps saying its value.
        {"a--1", "2", "a1"},
        {"a---1", "3", "a0"},
        {"a--5", "100000000000000000000", "a99999999999999999995"},
        {"a+-1", "2", "a+1"},
        {"a--0.5", "2", "a0.5"},
        {"007", "1", "8"},
        {"007", "0", "007"},  // no step at all
        {"Room 9", "1.0", "Room 10"},  // 1.0 is the whole increment 1
        {"0.1", "0.2", "0.3"},
        {"-0.5", "0.5", "0.0"},  // zero has no sign
        {".5", "0.25", ".75"},
        {"Room 5.", "0.5", "Room 5.5"},
        {"A-B 5", "0.5", "A-B 5.5"},
        {"ABC", "0.5", "ABC"},
        {"-x", "0.5", "-x"},
    };
    for (const Case& c : cases) EXPECT_EQ(Added(c.text, c.increment), c.want) << c.text << " + " << c.increment;
}

std::string Redecimalled(const std::string& text, uint32_t decimals) {
    NumberScratch scratch;
    NumberRewrite r;
    if (!ChangeDecimals(text.c_str(), decimals, scratch, &r)) return text;
    return text.substr(0, r.from) + std::string(r.number, r.numberLen) + text.substr(r.to);
}

TEST(NumberGrammar, ChangeDecimalsAddsZerosOrRoundsHalfAwayFromZero) {
    struct Case {
        const char* text;
        uint32_t decimals;
        const char* want;  // the same text: left alone
    } cases[] = {
        {"12.5", 2, "12.50"},
        {"12", 2, "12.00"},
        {"12.50", 2, "12.50"},
        {"1234567.89", 3, "1234567.890"},
        {"13.9", 10, "13.9000000000"},
        {"12.5", 0, "13"},
        {"7.25", 1, "7.3"},
        {"0.005", 2, "0.01"},
        {"2.675", 2, "2.68"},
        {"-12.5", 0, "-13"},
        {"-2.675", 2, "-2.68"},
        {"9.96", 1, "10.0"},
        {"09.96", 1, "10.0"},
        {"99.5", 0, "100"},
        {"007.25", 1, "007.3"},  // the whole digits stay as written
        {"-0.004", 2, "0.00"},   // rounded to zero: no minus sign
        {"-0.0", 2, "-0.00"},
        {"-.5", 2, "-0.50"},
        {".96", 1, "1.0"},
        {"+1.5", 2, "+1.50"},
        {"5.", 2, "5.00"},
        {"5.", 0, "5."},
        {"12.5 m", 2, "12.50 m"},
        {"3.14159 rad", 2, "3.14 rad"},
        {"L=12.5", 2, "L=12.5"},
        {"- 5", 2, "- 5"},
        {".", 2, "."},
    };
    for (const Case& c : cases) EXPECT_EQ(Redecimalled(c.text, c.decimals), c.want) << c.text << " at " << c.decimals;
}

// --- against the reference ------------------------------------------------

std::string Hex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& s) {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
    return out;
}

// Texts up to 259 characters: digit runs of any length with points, signs,
// blanks, letters and high bytes around and between them.
std::string RandomText(std::mt19937& rng) {
    static const char* const pieces[] = {".", "-", "+", " ", "--", "-.", "+.", ". ", "m", "No", "x", "\xB0",
                                         "\xC4", "0", "00", "9", "99", "/", "=", "(", "e"};
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::string t;
    const size_t limit = below(4) == 0 ? 259 : 40;
    for (int parts = 1 + below(8); parts > 0 && t.size() < limit; --parts) {
        if (below(2)) {
            const int digits = below(6) == 0 ? 1 + below(120) : 1 + below(12);
            for (int i = 0; i < digits; ++i) t += static_cast<char>('0' + below(10));
        } else {
            t += pieces[below(sizeof pieces / sizeof pieces[0])];
        }
    }
    return t.substr(0, limit);
}

std::string RandomDigits(std::mt19937& rng, int most) {
    std::string d;
    for (int n = std::uniform_int_distribution<int>(1, most)(rng); n > 0; --n)
        d += static_cast<char>('0' + rng() % 10);
    return d;
}

// An increment as TINC reads it from its 35-character prompt.
std::string RandomIncrement(std::mt19937& rng) {
    std::string inc = rng() % 2 ? "-" : "";
    switch (rng() % 4) {
    case 0: inc += RandomDigits(rng, 3); break;
    case 1: inc += RandomDigits(rng, 25); break;
    case 2: inc += RandomDigits(rng, 8) + "." + RandomDigits(rng, 10); break;
    default: inc += RandomDigits(rng, 2) + "." + std::string(rng() % 3 + 1, '0'); break;  // whole: 2.00
    }
    return inc;
}

// A whole increment is what stepping unit by unit gives, however it is
// reached: checked step by step over texts full of signs, points and zeros.
TEST(NumberGrammar, AWholeIncrementEqualsItsUnitSteps) {
    std::mt19937 rng(7);
    int failures = 0;
    for (int i = 0; i < 4000 && failures < 10; ++i) {
        const std::string text = RandomText(rng);
        const int n = static_cast<int>(rng() % 41) - 20;
        std::string stepped = text;
        for (int k = 0; k < std::abs(n); ++k) stepped = Stepped(stepped, n < 0 ? STEP_DOWN : 0);
        NumberScratch scratch;
        NumberRewrite r;
        const std::string added = AddToFirstNumber(text.c_str(), Typed(std::to_string(n).c_str()), scratch, &r)
                                      ? text.substr(0, r.from) + std::string(r.number, r.numberLen) + text.substr(r.to)
                                      : text;
        if (added != stepped && failures++ < 10)
            ADD_FAILURE() << "'" << text << "' + " << n << ": added '" << added << "', stepped '" << stepped << "'";
    }
}

TEST(NumberGrammar, AgreesWithAnArbitraryPrecisionReference) {
    std::string probe;
    if (test::Shell("/usr/bin/python3 -c 'import decimal' 2>&1", probe) != 0)
        GTEST_SKIP() << "python3 is not installed (scripts/setup installs it)";
    std::mt19937 rng(20240517);
    struct Asked {
        std::string text, arg, got;
    };
    std::vector<Asked> asked;
    std::ostringstream input;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = RandomText(rng);
        std::string arg, got;
        switch (i % 3) {
        case 0: {
            arg = RandomIncrement(rng);
            NumberScratch scratch;
            NumberRewrite r;
            got = AddToFirstNumber(text.c_str(), Typed(arg.c_str()), scratch, &r)
                      ? text.substr(0, r.from) + std::string(r.number, r.numberLen) + text.substr(r.to)
                      : "-";
            input << "add " << Hex(text) << " " << arg << "\n";
            break;
        }
        case 1: {
            const int options = static_cast<int>(rng() % 4);
            arg = std::to_string(options);
            got = Stepped(text, options);
            input << "step " << Hex(text) << " " << arg << "\n";
            break;
        }
        default: {
            const uint32_t decimals = rng() % 11;
            arg = std::to_string(decimals);
            got = Redecimalled(text, decimals);
            input << "decimals " << Hex(text) << " " << arg << "\n";
            break;
        }
        }
        asked.push_back({text, arg, got});
    }
    const std::filesystem::path cases =
        std::filesystem::temp_directory_path() / ("scriva-numbers-" + std::to_string(::getpid()) + ".txt");
    test::WriteFile(cases, input.str());
    std::string out;
    const int status = test::Shell("/usr/bin/python3 '" SCRIVA_TEST_DATA "/numbers/reference.py' < '" +
                                       cases.string() + "'",
                                   out);
    std::filesystem::remove(cases);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    int failures = 0;
    for (const Asked& a : asked) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "the reference gave fewer answers";
        // "-": the reference leaves the text alone; the module then gives it back unchanged.
        const std::string want = line == "-" ? (a.got == "-" ? "-" : a.text) : Unhex(line);
        if (a.got != want && failures++ < 10)
            ADD_FAILURE() << "'" << a.text << "' " << a.arg << ": got '" << a.got << "', the reference '" << want
                          << "'";
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
