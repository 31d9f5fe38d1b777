// wsprintfA, lstrcmpA and lstrcmpiA as the module sees them.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

template <typename... Args>
std::string Fmt(const char* format, Args... args) {
    char buf[1100];
    std::memset(buf, 'x', sizeof buf);
    int n = wsprintfA(buf, format, args...);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << format;
    return buf;
}

TEST(WsprintfA, Conversions) {
    const char* none = nullptr;
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        // the module's own uses: the settings key and symbol names
        {Fmt("%s\\XP\\Norvane\\%s\\", "Software\\Maker\\Product", "Scriva (Quillet)"),
         "Software\\Maker\\Product\\XP\\Norvane\\Scriva (Quillet)\\"},
        {Fmt("%s_%d", "ARIAL", 65), "ARIAL_65"},
        {Fmt("%d|%i", -42, 7), "-42|7"},
        {Fmt("%d", INT_MIN), "-2147483648"},
        {Fmt("%u", -1), "4294967295"},
        {Fmt("%x|%X|%08X", 0xbeefu, 0xbeefu, 0x1au), "beef|BEEF|0000001A"},
        {Fmt("[%5d][%-5d][%05d][%-05d]", 42, 42, -42, 42), "[   42][42   ][-0042][42   ]"},
        {Fmt("[%6s][%-6s][%.2s]", "ab", "ab", "abc"), "[    ab][ab    ][ab]"},
        {Fmt("%ld|%lu|%lx", -5L, 5UL, 255UL), "-5|5|ff"},
        {Fmt("%c%c|%3c", 'o', 'k', 'z'), "ok|  z"},
        {Fmt("100%%"), "100%"},
        {Fmt("%s", none), "(null)"},
        {Fmt("%q%"), "q"},  // unknown conversion copied; a lone '%' at the end dropped
        {Fmt(""), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(WsprintfA, OutputStopsAt1024Characters) {
    std::string longText(2000, 'a');
    char buf[1100];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(wsprintfA(buf, "%s!", longText.c_str()), 1024);
    EXPECT_EQ(buf[1023], 'a');
    EXPECT_EQ(buf[1024], '\0');
    EXPECT_EQ(buf[1025], 'x');
    // a huge width is cut the same way
    EXPECT_EQ(wsprintfA(buf, "%5000d", 1), 1024);
}

// Texts are Windows-1252 bytes: \xE9 e-acute, \xC9 E-acute, \xE5 a-ring,
// \xC5 A-ring, \x9C oe, \x8C OE, \xFF y-diaeresis, \x9F Y-diaeresis, \xDF sharp s.
TEST(LstrcmpA, EqualityUnderTheCodePage) {
    struct Case {
        const char* a;
        const char* b;
        bool sameBytes;
        bool sameIgnoringCase;
    } cases[] = {
        {"Door", "Door", true, true},
        {"Door", "door", false, true},
        {"Door", "Door 1", false, false},
        {"\xE9", "\xC9", false, true},  // accented letters fold too
        {"m\xE5r", "M\xC5R", false, true},
        {"\x9C", "\x8C", false, true},
        {"\xFF", "\x9F", false, true},
        {"\xDF", "SS", false, false},  // no letter is expanded
        {"\xE9", "e", false, false},   // accents are not dropped
        {"a", "\xE5", false, false},
        {"", "", true, true},
        {"", "a", false, false},
        {"[", "{", false, false},  // punctuation is not case
        {"@", "`", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(lstrcmpA(c.a, c.b) == 0, c.sameBytes);
        EXPECT_EQ(lstrcmpA(c.b, c.a) == 0, c.sameBytes);
        EXPECT_EQ(lstrcmpiA(c.a, c.b) == 0, c.sameIgnoringCase);
        EXPECT_EQ(lstrcmpiA(c.b, c.a) == 0, c.sameIgnoringCase);
        // the order is antisymmetric and only -1, 0 or 1
        EXPECT_EQ(lstrcmpA(c.a, c.b), -lstrcmpA(c.b, c.a));
        EXPECT_EQ(lstrcmpiA(c.a, c.b), -lstrcmpiA(c.b, c.a));
        EXPECT_LE(std::abs(lstrcmpA(c.a, c.b)), 1);
    }
}

TEST(LstrcmpA, AlphabeticOrder) {
    struct Case {
        const char* a;
        const char* b;
        int cased;
        int uncased;
    } cases[] = {
        {"apple", "Banana", -1, -1},  // letters before case
        {"Apple", "banana", -1, -1},
        {"a", "A", -1, 0},  // lower case first among case variants
        {"ab", "aB", -1, 0},
        {"Ab", "aB", 1, 0},  // the first case difference decides
        {"ab", "abc", -1, -1},
        {"abd", "abc", 1, 1},
        {"Item 2", "item 10", 1, 1},  // no number sense: '2' > '1'
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(lstrcmpA(c.a, c.b), c.cased);
        EXPECT_EQ(lstrcmpiA(c.a, c.b), c.uncased);
    }
    EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
    EXPECT_EQ(lstrcmpA(nullptr, ""), -1);
    EXPECT_EQ(lstrcmpiA("", nullptr), 1);
}

}  // namespace
