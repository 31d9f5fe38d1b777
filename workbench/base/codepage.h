// Texts are Windows-1252 bytes in records and UTF-8 in files and on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace wb {

// Every byte maps to one character (the five unassigned ones to U+0081 etc.),
// so the conversion round-trips.
std::string Cp1252ToUtf8(const std::string& bytes);
// Empty optional when the text holds a character the code page cannot hold,
// or is not valid UTF-8; `bad` then names it.
std::optional<std::string> Utf8ToCp1252(const std::string& utf8, std::string* bad = nullptr);

// The other Windows code pages a drawing file may be written in: the
// single-byte ones (874, 1250 to 1258) and the double-byte ones (932, 936,
// 949, 950), converted by the C library; 1252 is always known.
bool CodePageKnown(int codePage);
// The character at s[0..n) and its length in bytes (1, or 2 for a double-byte
// character); kNoChar when the code page has none there (length 1 then).
constexpr uint32_t kNoChar = 0xFFFFFFFF;
uint32_t CodePageChar(int codePage, const unsigned char* s, size_t n, size_t& length);
// Appends the character's bytes in the code page; false when it has none.
bool CodePageAppend(int codePage, uint32_t ch, std::string& out);
// A character as UTF-8 (none of the surrogates; at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t ch);

// Case mapping of the code page (the whole letter repertoire, not only a-z).
unsigned char Cp1252Upper(unsigned char c);
unsigned char Cp1252Lower(unsigned char c);

}  // namespace wb
