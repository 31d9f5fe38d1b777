// What the DXF reader and writer share: the tokenizer, the string codings,
// the pair texts of kept records and the table data block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wb::dxf {

// One group: code and value as they stand in the file (the value without its
// line end), and the line number of the code.
struct Pair {
    std::string_view value;
    int code;
    uint32_t line;
};

// Values longer than this are refused: no DXF writer makes them, and a file
// that has one is damaged or made to exhaust memory.
constexpr size_t MAX_VALUE_LENGTH = 1u << 20;

// Splits the file into pairs up to and including 0/EOF, in one pass. A bad
// group code, a code without its value or an overlong value fail with the
// line number in `error`; anything after EOF is a warning. `sawEof` tells
// whether the file had its EOF.
bool Tokenize(std::string_view bytes, const std::string& name, std::vector<Pair>& pairs,
              bool& sawEof, std::vector<std::string>& warnings, std::string& error);

// Message prefixes: "name:LINE: " ("line LINE: " without a name), "name: ".
std::string At(const std::string& name, uint32_t line);
std::string Named(const std::string& name);

// What a group code's value is.
enum class Kind { String, Double, Integer, Handle, Binary };
Kind KindOf(int code);
// Codes whose value is a handle of another object of the file: a kept record
// drops them, since every write gives out handles anew.
bool IsReference(int code);

// A file string to record bytes (Windows-1252). `utf8` for files from AC1021
// on: characters outside the code page become \U+XXXX, as DXF writes them.
// \U+XXXX escapes of characters the code page has are decoded; others stay.
std::string DecodeString(std::string_view value, bool utf8);
// Caret notation (^J for LF, "^ " for a caret) decoded; ^@ stays as it is,
// since a record's text ends at NUL.
std::string DecodeCarets(const std::string& s);
// Record bytes to a file value: control characters and carets in caret
// notation.
std::string EncodeString(const std::string& bytes);
// The character a Windows-1252 byte stands for, and back (-1: none).
uint32_t Cp1252Char(unsigned char b);
int Cp1252Byte(uint32_t ch);

// Pair texts ("code\nvalue\n" per pair) of kept records.
using Pairs = std::vector<std::pair<int, std::string>>;
void AppendPair(std::string& text, int code, std::string_view value);
// A pair whose value is record bytes, encoded as EncodeString does.
void AppendEncodedPair(std::string& text, int code, std::string_view bytes);
Pairs ParsePairs(std::string_view text);

// The table data block: records of pairs, each starting with a 0 pair.
struct TableRecord {
    std::string type;
    Pairs pairs;  // without the 0 pair
};
// In a kept STYLE record: the font number the style became.
constexpr int STYLE_FONT_NUMBER = -1;
std::vector<TableRecord> ParseTables(const void* block, uint32_t size);
std::string TablesText(const std::vector<TableRecord>& records);

// A float as the shortest text that reads back as the same float.
std::string FormatFloat(double v);
// The same into `buf` (32 bytes are enough); the text's length.
size_t FormatFloatTo(char* buf, double v);

// Font files and face names.
std::string FaceOfFontFile(const std::string& file);  // "arial.ttf" -> "Arial"
std::string FontFileOfFace(const std::string& face);  // "Arial" -> "arial.ttf"
// Bold and italic told by a font file's name ("arialbd.ttf", "Times Bold.ttf").
void StyleOfFontFile(const std::string& file, bool& bold, bool& italic);

// TrueType style flags of a STYLE's ACAD extended data (group 1071).
constexpr uint32_t TT_ITALIC = 0x01000000;
constexpr uint32_t TT_BOLD = 0x02000000;

}  // namespace wb::dxf
