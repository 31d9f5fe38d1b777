// Texts are Windows-1252 bytes in records and UTF-8 in files and on screen.
#pragma once

#include <optional>
#include <string>

namespace wb {

// Every byte maps to one character (the five unassigned ones to U+0081 etc.),
// so the conversion round-trips.
std::string Cp1252ToUtf8(const std::string& bytes);
// Empty optional when the text holds a character the code page cannot hold,
// or is not valid UTF-8; `bad` then names it.
std::optional<std::string> Utf8ToCp1252(const std::string& utf8, std::string* bad = nullptr);

// Case mapping of the code page (the whole letter repertoire, not only a-z).
unsigned char Cp1252Upper(unsigned char c);
unsigned char Cp1252Lower(unsigned char c);

}  // namespace wb
