// The match test of TFIND, TREPLACE and TREPLACEM, and the search settings the
// three share: what one command's dialog or prompts leave here is what the
// next one shows and uses.
#pragma once

#include <windows.h>

#include <cstdint>

// The platform's dialog header names its find and replace dialogs FindText and
// ReplaceText through macros; here they are the search settings.
#undef FindText
#undef ReplaceText

constexpr int SEARCH_TEXT_SIZE = 256;  // dialogs bind at most 255 characters

extern char FindText[SEARCH_TEXT_SIZE];
extern char ReplaceText[SEARCH_TEXT_SIZE];
// 0 the whole text, 1 a part of it, 2 its beginning.
enum : int32_t { MATCH_WHOLE = 0, MATCH_PART = 1, MATCH_BEGINNING = 2 };
extern int32_t MatchMode;
extern int32_t IgnoreCase;

// Upper-case form of a byte as the part and beginning tests fold it: a-z and
// the three Windows-1252 letters å, ä, ö; every other byte as it is.
uint8_t FoldChar(uint8_t ch);
// 1 when pattern occurs at position (a pointer into a text), else 0. Never
// reads the text past its terminator.
uint8_t MatchAt(const char* pattern, const char* position, int32_t ignoreCase);
// 1 when pattern occurs at some position before the text's terminator.
uint8_t MatchAnywhere(const char* pattern, const char* text, int32_t ignoreCase);
// The test with FindText, MatchMode and IgnoreCase.
uint8_t TextMatches(const char* text);
