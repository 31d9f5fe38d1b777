// The match test of find and replace, called directly: a table of texts and
// patterns in each mode, with and without case.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "search/match.h"

namespace {

struct SettingsGuard {
    std::string find = FindText;
    int32_t mode = MatchMode, ignore = IgnoreCase;
    ~SettingsGuard() {
        std::snprintf(FindText, sizeof FindText, "%s", find.c_str());
        MatchMode = mode;
        IgnoreCase = ignore;
    }
};

bool Matches(int32_t mode, bool ignoreCase, const char* pattern, const char* text) {
    std::snprintf(FindText, sizeof FindText, "%s", pattern);
    MatchMode = mode;
    IgnoreCase = ignoreCase ? 1 : 0;
    return TextMatches(text) != 0;
}

TEST(SearchMatch, SettingsAtLoadSearchForPartsIgnoringCase) {
    EXPECT_EQ(MatchMode, MATCH_PART);
    EXPECT_EQ(IgnoreCase, 1);
    EXPECT_STREQ(FindText, "");
    EXPECT_STREQ(ReplaceText, "");
}

TEST(SearchMatch, FoldCharFoldsOnlyAsciiLettersAndThreeAccented) {
    for (int c = 0; c < 256; ++c) {
        uint8_t want = static_cast<uint8_t>(c);
        if (c >= 'a' && c <= 'z') want = static_cast<uint8_t>(c - 32);
        if (c == 0xE5) want = 0xC5;
        if (c == 0xE4) want = 0xC4;
        if (c == 0xF6) want = 0xD6;
        EXPECT_EQ(FoldChar(static_cast<uint8_t>(c)), want) << c;
    }
}

TEST(SearchMatch, ModesAndCase) {
    SettingsGuard guard;
    struct Case {
        int32_t mode;
        bool ignoreCase;
        const char* pattern;
        const char* text;
        bool want;
    } cases[] = {
        // å is its own letter; only its case folds.
        {MATCH_PART, true, "m\xE5r", "SM\xC5RE", true},
        {MATCH_PART, true, "m\xE5r", "sm\xE5re", true},
        {MATCH_PART, true, "m\xE5r", "SMARE", false},
        {MATCH_PART, true, "\xF6", "X\xD6", true},
        {MATCH_PART, true, "\xE4", "\xC4", true},
        // é and É: equal only through the platform's whole-text comparison.
        {MATCH_PART, true, "\xE9", "\xC9", false},
        {MATCH_BEGINNING, true, "\xE9", "\xC9t\xE9", false},
        {MATCH_WHOLE, true, "\xE9t\xE9", "\xC9T\xC9", true},
        {MATCH_WHOLE, false, "\xE9t\xE9", "\xC9T\xC9", false},
        // Case respected: never a match across case.
        {MATCH_WHOLE, false, "abc", "ABC", false},
        {MATCH_PART, false, "abc", "xABCx", false},
        {MATCH_BEGINNING, false, "abc", "ABC", false},
        {MATCH_PART, false, "abc", "xabcx", true},
        // Whole text.
        {MATCH_WHOLE, true, "Door", "door", true},
        {MATCH_WHOLE, true, "door", "DOOR", true},
        {MATCH_WHOLE, false, "Door", "door", false},
        {MATCH_WHOLE, true, "Door", "Door 1", false},
        {MATCH_WHOLE, false, "Door", "Door", true},
        // Empty pattern.
        {MATCH_WHOLE, true, "", "", true},
        {MATCH_WHOLE, true, "", "a", false},
        {MATCH_PART, true, "", "a", true},
        {MATCH_PART, true, "", "", false},
        {MATCH_BEGINNING, true, "", "", true},
        {MATCH_BEGINNING, true, "", "abc", true},
        // An escaped character ("\U+4E2D", 中) matches only itself: no
        // letter or digit of the pattern matches inside it.
        {MATCH_PART, true, "u", "\\U+4E2D", false},
        {MATCH_PART, true, "4E", "\\U+4E2D", false},
        {MATCH_PART, true, "\\U+4E2D", "x\\U+4E2Dy", true},
        {MATCH_PART, true, "\\U", "\\U+4E2D", false},
        {MATCH_BEGINNING, true, "\\U+4E2D", "\\u+4e2d", false},
        {MATCH_PART, true, "d", "\\U+4E2Dd", true},
        // Longer than the text.
        {MATCH_PART, true, "abcd", "abc", false},
        {MATCH_BEGINNING, false, "abcd", "abc", false},
        // Beginning against part.
        {MATCH_BEGINNING, true, "12", "123", true},
        {MATCH_BEGINNING, true, "12", "12", true},
        {MATCH_BEGINNING, true, "12", "312", false},
        {MATCH_PART, true, "12", "123", true},
        {MATCH_PART, true, "12", "12", true},
        {MATCH_PART, true, "12", "312", true},
        // The match is at the end of the text, not past it.
        {MATCH_PART, true, "bc", "abc", true},
        {MATCH_PART, true, "bcd", "abc", false},
        // A mode outside 0..2 tests the beginning.
        {7, true, "ab", "abc", true},
        {7, true, "bc", "abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Matches(c.mode, c.ignoreCase, c.pattern, c.text), c.want)
            << "mode " << c.mode << " ignore " << c.ignoreCase << " '" << c.pattern << "' in '" << c.text << "'";
}

TEST(SearchMatch, MatchAtReadsNoFurtherThanTheTerminator) {
    // The text ends in the middle of the pattern: the byte after its NUL would
    // match the rest of the pattern, and must not be read.
    const char buffer[] = {'a', 'b', 0, 'c', 0};
    EXPECT_EQ(MatchAt("abc", buffer, 0), 0);
    EXPECT_EQ(MatchAt("ab", buffer, 0), 1);
    EXPECT_EQ(MatchAnywhere("c", buffer, 0), 0);
}

}  // namespace
