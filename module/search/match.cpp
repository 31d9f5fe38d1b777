// Text matching. Part and beginning modes fold only the letters FoldChar
// knows; whole-text mode uses the platform's comparison, which folds every
// letter of the code page.
#include "match.h"

#include "host/records.h"

#include <windows.h>

#include <cstring>

char FindText[SEARCH_TEXT_SIZE];
char ReplaceText[SEARCH_TEXT_SIZE];
int32_t MatchMode = MATCH_PART;
int32_t IgnoreCase = 1;

uint8_t FoldChar(uint8_t ch) {
    if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 0x20);
    switch (ch) {
    case 0xE5: return 0xC5;  // å
    case 0xE4: return 0xC4;  // ä
    case 0xF6: return 0xD6;  // ö
    default: return ch;
    }
}

uint8_t MatchAt(const char* pattern, const char* position, int32_t ignoreCase) {
    // Character by character: an escaped character ("\U+4E2D") matches only
    // itself, and no letter of the pattern matches a letter of its escape.
    // The pattern is never at its end inside the loop, so a text that ends
    // first fails the comparison at its terminator and is read no further.
    const char* p = pattern;
    const char* t = position;
    while (*p) {
        const uint32_t lp = TextCharLength(p), lt = TextCharLength(t);
        if (lp != lt) return 0;
        if (lp > 1) {
            if (std::memcmp(p, t, lp) != 0) return 0;
        } else {
            uint8_t a = static_cast<uint8_t>(*p), b = static_cast<uint8_t>(*t);
            if (ignoreCase) {
                a = FoldChar(a);
                b = FoldChar(b);
            }
            if (a != b) return 0;
        }
        p += lp;
        t += lt;
    }
    return 1;
}

uint8_t MatchAnywhere(const char* pattern, const char* text, int32_t ignoreCase) {
    for (const char* at = text; *at; at += TextCharLength(at))
        if (MatchAt(pattern, at, ignoreCase)) return 1;
    return 0;
}

uint8_t TextMatches(const char* text) {
    switch (MatchMode) {
    case MATCH_WHOLE:
        return (IgnoreCase ? lstrcmpiA(FindText, text) : lstrcmpA(FindText, text)) == 0;
    case MATCH_PART:
        return MatchAnywhere(FindText, text, IgnoreCase);
    default:
        return MatchAt(FindText, text, IgnoreCase);
    }
}
