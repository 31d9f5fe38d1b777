// What the DXF reader and writer share: the tokenizer, the string codings,
// the pair texts of kept records and the table data block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/drawing.h"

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

// How a file's strings stand for the records' bytes: the drawing's code page
// (records hold its bytes, a character it lacks as a \U+XXXX escape), and
// whether the file writes its strings as UTF-8 (AC1021 on).
struct Codec {
    int codePage = 1252;
    bool utf8 = false;
};
// A file string to record bytes: UTF-8 converted, \U+XXXX and \M+nXXXX
// escapes of characters the code page has decoded, the others kept as
// \U+XXXX. `lost`, when given, is set when a character could not be kept
// (malformed UTF-8, a character beyond U+FFFF).
std::string DecodeString(std::string_view value, const Codec& codec, bool* lost = nullptr);
// The same with caret notation decoded (^J line feed, "^ " a caret); ^@
// stays as it is, since a record's text ends at NUL.
std::string DecodeText(std::string_view value, const Codec& codec, bool* lost = nullptr);
// Record bytes to a file value: control characters and carets in caret
// notation, the code page's characters as UTF-8 for a UTF-8 file.
void AppendEncoded(std::string& out, std::string_view bytes, const Codec& codec);
// The code page a $DWGCODEPAGE value names ("ANSI_1251" -> 1251); 0 when it
// names none this workbench knows.
int CodePageOfName(std::string_view name);

// MTEXT's string (its 3 groups and its 1 group joined, as in the file) as
// the lines a reader shows: paragraphs split, inline formatting removed,
// \S a^b; as a/b, \~ a space. Every byte of a line's text knows the bytes
// of the file string it came from, so that a changed line can be written
// back into the string without touching its formatting.
struct MTextLine {
    std::string text;                 // record bytes
    std::vector<uint32_t> from, to;   // per byte of text: the file bytes it came from
    uint32_t end = 0;                 // where the line's content ends in the file string
};
std::vector<MTextLine> ParseMText(std::string_view raw, const Codec& codec);
// Record bytes as MTEXT string bytes: backslashes and braces escaped (a
// \U+XXXX escape stays one), then as AppendEncoded.
void AppendMTextEncoded(std::string& out, std::string_view bytes, const Codec& codec);

// Pair texts ("code\nvalue\n" per pair) of kept records.
using Pairs = std::vector<std::pair<int, std::string>>;
void AppendPair(std::string& text, int code, std::string_view value);
// A pair whose value is record bytes, encoded as AppendEncoded does.
void AppendEncodedPair(std::string& text, int code, std::string_view bytes, const Codec& codec);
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

// A float as text: its exact value where that is short (2600100.75), else
// the shortest text that reads back as the same float (0.1).
std::string FormatFloat(double v);
// The same into `buf` (32 bytes are enough); the text's length.
size_t FormatFloatTo(char* buf, double v);
// A double as the shortest text that reads back as the same double.
size_t FormatDoubleTo(char* buf, double v);

// A message's quotation of a file's value: at most 40 characters, control
// characters shown as \xNN, cut values marked with "...".
std::string Quote(std::string_view value);

// A record's bytes reduced to 64 bits, to tell whether it changed.
uint64_t RecordHash(const uint8_t* rec, uint32_t size);

// The most groups nested in groups a file may hold (anonymous blocks placed
// once, each inside the next): reading them, and what walks the records
// later, take stack for each level (about 10 KiB a level under the address
// sanitizer), and no drawing nests groups so deep.
constexpr int MAX_GROUP_DEPTH = 256;

// Font files and face names.
std::string FaceOfFontFile(const std::string& file);  // "arial.ttf" -> "Arial"
std::string FontFileOfFace(const std::string& face);  // "Arial" -> "arial.ttf"
// Bold and italic told by a font file's name ("arialbd.ttf", "Times Bold.ttf").
void StyleOfFontFile(const std::string& file, bool& bold, bool& italic);

// TrueType style flags of a STYLE's ACAD extended data (group 1071).
constexpr uint32_t TT_ITALIC = 0x01000000;
constexpr uint32_t TT_BOLD = 0x02000000;

// ---------------------------------------------------------------------------
// What a read keeps of the file so that a write gives back everything the
// records do not hold: the file's bytes and, for every record made from an
// entity, where that entity stands in them. A record that is unchanged when
// written is written as these bytes; a changed one keeps every group its
// record has no field for.

// Bytes [begin, end) of the file.
struct Span {
    uint64_t begin = 0, end = 0;
    bool empty() const { return begin == end; }
};

// One entity the reader made a record of.
struct EntitySource {
    Span span;           // its groups, from its 0 group up to the next entity
    uint64_t hash = 0;   // RecordHash of the record as read
    uint32_t extra = 0;  // index + 1 in DxfSource::extras, 0 for none
    bool present = false;
};

// What some entities need beyond their own groups.
struct EntityExtra {
    Span tail;                  // an INSERT's SEQEND after its attributes
    Span blockBegin, blockEnd;  // a group's anonymous block: its BLOCK and ENDBLK
    std::string blockKey;       // that block's name, upper case
    uint32_t mtext = 0;         // index + 1 in DxfSource::mtexts: a line of that MTEXT
    uint32_t line = 0;          // which line (paragraph) of it
    uint32_t members = 0;       // an MPOLY's boundary paths as read
};

// An MTEXT read as one text per line.
struct MTextSource {
    Span span;
    std::vector<uint32_t> ids;       // the texts made of its lines
    std::vector<std::string> asRead; // each text's record as read
};

struct HeaderVarSource {
    std::string name;  // upper case, with its $
    Span span;         // from its 9 group up to the next variable
};

struct TableSource {
    std::string name;  // upper case
    Span head;         // the TABLE entity
    Span end;          // its ENDTAB
    struct Entry {
        std::string name;  // upper case (group 2)
        Span span;
    };
    std::vector<Entry> entries;
    std::string handle;  // of the TABLE entity, the owner of its records
};

struct BlockSource {
    std::string key;    // name, upper case
    Span begin, end;    // the BLOCK and ENDBLK entities
    Span whole;         // from BLOCK to the end of ENDBLK
    uint32_t id = 0;    // the symbol definition made of it (groups: in the group's extra)
    bool layout = false;  // model or paper space: written as it came
    bool group = false;   // read as a group
    bool dropped = false; // a second definition of a name
};

struct DxfSource final : KeptFile {
    std::string bytes;  // the file with LF line ends
    std::string version = "AC1009";
    Codec codec;
    bool r12 = true;
    bool handles = false;  // entities carry handles (R12 with $HANDLING 1, every later version)
    // The sections as they came, by name; those the writer does not rebuild
    // (CLASSES, OBJECTS, THUMBNAILIMAGE, ...) are written as they are.
    struct Section {
        std::string name;
        Span whole;
        Span head, end;  // its SECTION and name, its ENDSEC
    };
    std::vector<Section> sections;
    Span eof;  // its 0 EOF group
    std::vector<HeaderVarSource> header;
    std::vector<TableSource> tables;
    std::vector<BlockSource> blocks;
    std::vector<EntitySource> entities;  // by record id - firstId
    uint32_t firstId = 1;
    std::vector<EntityExtra> extras;
    std::vector<MTextSource> mtexts;
    DrawingHeader headerAsRead{};
    uint64_t nextHandle = 1;  // above every handle of the file
    std::map<std::string, std::string> blockRecords;  // block name (upper) -> BLOCK_RECORD handle
    std::set<std::string> layers;  // LAYER table names, upper case
    std::vector<std::string> missingStyles;  // text styles texts name and the STYLE table lacks, as written

    const EntitySource* of(uint32_t id) const {
        if (id < firstId || id - firstId >= entities.size()) return nullptr;
        const EntitySource& s = entities[id - firstId];
        return s.present ? &s : nullptr;
    }
    const EntityExtra* extraOf(const EntitySource& s) const { return s.extra ? &extras[s.extra - 1] : nullptr; }
    std::string_view text(Span s) const { return std::string_view(bytes).substr(s.begin, s.end - s.begin); }
};

}  // namespace wb::dxf
