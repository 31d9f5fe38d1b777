// Entity records as the host stores them in its drawing database.
//
// Every record is one contiguous block: the 28-byte common header, then a body
// whose layout depends on the entity type. Integers and floats are
// little-endian, floats 32-bit IEEE, angles radians. None of these records
// holds a pointer, so the layouts are byte-exact on every target.
//
// Fields are read and written through the packed structs below and nothing
// else; the static_asserts pin every offset the host fixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)

// EntRec, the common header (28 bytes)
//   OFFSET SIZE DESCRIPTION
//   +0x00  4    size of the whole record, header and trailing text included
//   +0x04  1    entity type (ENT_*)
//   +0x05  1    header flag byte (zeroed on many built records)
//   +0x06  1    header flag byte (zeroed with +0x05)
//   +0x07  1    colour number
//   +0x08  4    entity properties, not interpreted
//   +0x0c  2    layer number (signed)
//   +0x0e  2    zero on the per-character MPOLY, otherwise not interpreted
//   +0x10  2    not interpreted
//   +0x12  2    1 on containers the module builds
//   +0x14  8    entity properties, not interpreted
struct EntRec {
    uint32_t size;
    uint8_t type;
    uint8_t flag5;
    uint8_t flag6;
    uint8_t colour;
    uint8_t props8[4];
    int16_t layer;
    uint16_t field0e;
    uint8_t props10[2];
    uint16_t field12;
    uint8_t props14[8];
};
static_assert(sizeof(EntRec) == 0x1c);
static_assert(offsetof(EntRec, type) == 0x04);
static_assert(offsetof(EntRec, flag5) == 0x05);
static_assert(offsetof(EntRec, flag6) == 0x06);
static_assert(offsetof(EntRec, colour) == 0x07);
static_assert(offsetof(EntRec, layer) == 0x0c);
static_assert(offsetof(EntRec, field0e) == 0x0e);
static_assert(offsetof(EntRec, field12) == 0x12);
static_assert(offsetof(EntRec, props14) == 0x14);

enum : uint8_t {
    ENT_LINE = 2,
    ENT_PATH = 3,
    ENT_TEXT = 5,
    ENT_CIRCLE = 6,
    ENT_ARC = 7,
    ENT_FONT10 = 10,
    ENT_MPOLY = 17,
    ENT_GROUP = 18,
    ENT_SYMBOL = 28,
    ENT_INSERT = 29,
    ENT_ATTRIB = 30,
};

// TextSpecs, the text body (32 bytes): current text settings and the body of
// every text record from +0x1c.
//   OFFSET SIZE DESCRIPTION (relative to the body; +0x1c in a TextRec)
//   +0x00  2    font number (signed)
//   +0x02  4    insertion point x
//   +0x06  4    insertion point y
//   +0x0a  4    height
//   +0x0e  4    width factor
//   +0x12  4    angle of the base line, radians
//   +0x16  4    line spacing, percent of the height
//   +0x1a  2    style bits (STYLE_*)
//   +0x1c  2    not interpreted
//   +0x1e  2    justification (signed): 0..8 row*3+column, 9..20 second set
struct TextSpecs {
    int16_t font;
    float x;
    float y;
    float height;
    float widthFactor;
    float angle;
    float spacing;
    uint16_t style;
    uint16_t field38;
    int16_t justification;
};
static_assert(sizeof(TextSpecs) == 0x20);
static_assert(offsetof(TextSpecs, x) == 0x02);
static_assert(offsetof(TextSpecs, y) == 0x06);
static_assert(offsetof(TextSpecs, height) == 0x0a);
static_assert(offsetof(TextSpecs, widthFactor) == 0x0e);
static_assert(offsetof(TextSpecs, angle) == 0x12);
static_assert(offsetof(TextSpecs, spacing) == 0x16);
static_assert(offsetof(TextSpecs, style) == 0x1a);
static_assert(offsetof(TextSpecs, justification) == 0x1e);

enum : uint16_t {
    STYLE_BOLD = 0x10,
    STYLE_ITALIC = 0x20,
    STYLE_UNDERLINE = 0x40,
    STYLE_STRIKEOUT = 0x80,
    STYLE_EXTRA = 0x100,
};

// TextRec, type 5: header, body, NUL-terminated text as the last field.
// A built record is exactly 61 + text length bytes; a record may be larger,
// the text's end is found by its NUL.
struct TextRec {
    EntRec hdr;
    TextSpecs body;
    char text[1];
};
static_assert(offsetof(TextRec, body) == 0x1c);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, font) == 0x1c);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, x) == 0x1e);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, y) == 0x22);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, height) == 0x26);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, widthFactor) == 0x2a);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, angle) == 0x2e);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, spacing) == 0x32);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, style) == 0x36);
static_assert(offsetof(TextRec, body) + offsetof(TextSpecs, justification) == 0x3a);
static_assert(offsetof(TextRec, text) == 0x3c);

constexpr uint32_t TEXT_HEADER_SIZE = 0x3c;
constexpr uint32_t TEXT_REC_FIXED = 61;  // header, body and the terminator

// Line, type 2, 44 bytes.
struct LineRec {
    EntRec hdr;
    float x1, y1, x2, y2;
};
static_assert(sizeof(LineRec) == 44);
static_assert(offsetof(LineRec, x1) == 0x1c);
static_assert(offsetof(LineRec, y2) == 0x28);

// Circle, type 6, 40 bytes.
struct CircleRec {
    EntRec hdr;
    float cx, cy, r;
};
static_assert(sizeof(CircleRec) == 40);
static_assert(offsetof(CircleRec, r) == 0x24);

// Arc, type 7, 48 bytes; extent measured counter-clockwise from start.
struct ArcRec {
    EntRec hdr;
    float cx, cy, r, start, extent;
};
static_assert(sizeof(ArcRec) == 48);
static_assert(offsetof(ArcRec, start) == 0x28);
static_assert(offsetof(ArcRec, extent) == 0x2c);

// Path, type 3, 42 + 8 per point.
//   +0x1c  1    1 = quadratic B-spline control polygon, 0 = polyline
//   +0x1d  1    0
//   +0x1e  4    0
//   +0x22  4    float: number of points minus one
//   +0x26  2    number of points n
//   +0x28  2    byte 0, then one byte not interpreted
//   +0x2a  8n   points, float x then float y
struct PathPoint {
    float x, y;
};
struct PathRec {
    EntRec hdr;
    uint8_t spline;
    uint8_t zero1d;
    uint32_t zero1e;
    float lastIndex;
    uint16_t count;
    uint8_t zero28;
    uint8_t field29;
    PathPoint pts[1];
};
static_assert(offsetof(PathRec, spline) == 0x1c);
static_assert(offsetof(PathRec, zero1e) == 0x1e);
static_assert(offsetof(PathRec, lastIndex) == 0x22);
static_assert(offsetof(PathRec, count) == 0x26);
static_assert(offsetof(PathRec, zero28) == 0x28);
static_assert(offsetof(PathRec, pts) == 0x2a);
constexpr uint32_t PATH_FIXED = 0x2a;
constexpr uint32_t PathSize(uint32_t n) { return PATH_FIXED + 8 * n; }

// MPOLY, type 17, 30 bytes; group, type 18, 28 bytes.
struct MpolyRec {
    EntRec hdr;
    uint8_t zero[2];
};
static_assert(sizeof(MpolyRec) == 30);
struct GroupRec {
    EntRec hdr;
};
static_assert(sizeof(GroupRec) == 28);

// Symbol definition, type 28, 88 bytes.
struct SymbolRec {
    EntRec hdr;
    float min[3];
    float max[3];
    uint8_t res34[4];
    char name[32];
};
static_assert(sizeof(SymbolRec) == 88);
static_assert(offsetof(SymbolRec, min) == 0x1c);
static_assert(offsetof(SymbolRec, max) == 0x28);
static_assert(offsetof(SymbolRec, name) == 0x38);

// Attribute, type 30: strings follow the body in any order, located by
// offsets from the record start (0 = none for prompt and value).
//   +0x1c  2    attribute flags (ATTR_*)
//   +0x1e  4    offset of the tag name
//   +0x22  4    offset of the prompt, 0 = none
//   +0x26  4    offset of the value, 0 = none
//   +0x2a  32   text body (TextSpecs)
//   +0x4a  ...  strings
struct AttribRec {
    EntRec hdr;
    uint16_t flags;
    uint32_t tagOffset;
    uint32_t promptOffset;
    uint32_t valueOffset;
    TextSpecs body;
};
static_assert(offsetof(AttribRec, flags) == 0x1c);
static_assert(offsetof(AttribRec, tagOffset) == 0x1e);
static_assert(offsetof(AttribRec, promptOffset) == 0x22);
static_assert(offsetof(AttribRec, valueOffset) == 0x26);
static_assert(offsetof(AttribRec, body) == 0x2a);
static_assert(offsetof(AttribRec, body) + offsetof(TextSpecs, x) == 0x2c);
static_assert(sizeof(AttribRec) == 0x4a);

enum : uint16_t {
    ATTR_INVISIBLE = 0x01,
    ATTR_CONSTANT = 0x02,
    ATTR_VERIFY = 0x04,
    ATTR_PRESET = 0x08,
};

// The drawing header returned by GetHeaderAdr.
//   +0x20  4    extents, lowest x        +0x2c  4  extents, highest x
//   +0x24  4    extents, lowest y        +0x30  4  extents, highest y
//   +0x41  1    decimals shown for coordinates
//   +0x46  2    current font             +0x48  4  current text height
//   +0x4c  4    current width factor     +0x50  4  current line spacing
//   +0x54  4    current text angle       +0x58  2  current justification
//   +0x5a  2    current style bits
// Bytes not listed belong to the host and are carried unchanged.
struct DrawingHeader {
    uint8_t res00[0x20];
    float extMinX;
    float extMinY;
    uint8_t res28[4];
    float extMaxX;
    float extMaxY;
    uint8_t res34[0x0d];
    uint8_t decimals;
    uint8_t res42[4];
    int16_t font;
    float height;
    float widthFactor;
    float spacing;
    float angle;
    int16_t justification;
    uint16_t style;
    uint8_t res5c[0x100 - 0x5c];
};
static_assert(offsetof(DrawingHeader, extMinX) == 0x20);
static_assert(offsetof(DrawingHeader, extMinY) == 0x24);
static_assert(offsetof(DrawingHeader, extMaxX) == 0x2c);
static_assert(offsetof(DrawingHeader, extMaxY) == 0x30);
static_assert(offsetof(DrawingHeader, decimals) == 0x41);
static_assert(offsetof(DrawingHeader, font) == 0x46);
static_assert(offsetof(DrawingHeader, height) == 0x48);
static_assert(offsetof(DrawingHeader, widthFactor) == 0x4c);
static_assert(offsetof(DrawingHeader, spacing) == 0x50);
static_assert(offsetof(DrawingHeader, angle) == 0x54);
static_assert(offsetof(DrawingHeader, justification) == 0x58);
static_assert(offsetof(DrawingHeader, style) == 0x5a);
constexpr uint32_t DRAWING_HEADER_SIZE = 0x100;
static_assert(sizeof(DrawingHeader) == DRAWING_HEADER_SIZE);

// The drag context handed to drag callbacks; the reference length lives at an
// offset chosen by the host version.
constexpr uint32_t DRAG_REF_OLD = 0x84;    // HostVer below 600
constexpr uint32_t DRAG_REF_600 = 0x88;    // HostVer 600 and 601
constexpr uint32_t DRAG_REF_602 = 0x90;    // HostVer 602 and above, if not 0
constexpr uint32_t DRAG_CONTEXT_SIZE = 0xa0;

// Font table, host data block 17.
//   +0x00  4    total size of the block, entries included
//   +0x10  2    next free font number
//   +0x12  ...  FontEntry records without gaps, ended by a length of 0
constexpr int FONT_TABLE_BLOCK = 17;
constexpr uint32_t FONT_TABLE_NEXT = 0x10;
constexpr uint32_t FONT_TABLE_FIRST = 0x12;

// FontEntry
//   +0x00  4    length of this entry; 0 ends the table
//   +0x04  2    font number
//   +0x06  2    kind (FONT_KIND_*)
//   +0x08  40   TrueType face name, NUL-terminated
//   +0x30  4    TrueType height (lfHeight = 10 x this)
//   +0x34  4    TrueType width (lfWidth = 10 x this)
//   +0x38  1    character set; for a stroke font a 32-bit pointer to its block
//   +0x39  1    pitch and family
struct FontEntry {
    uint32_t length;
    uint16_t number;
    uint16_t kind;
    char face[40];
    int32_t height;
    int32_t width;
    union {
        struct {
            uint8_t charSet;
            uint8_t pitchFamily;
        } tt;
        uint32_t strokeBlock;  // address of the StrokeFont block, below 4 GiB
    } u;
};
static_assert(offsetof(FontEntry, number) == 0x04);
static_assert(offsetof(FontEntry, kind) == 0x06);
static_assert(offsetof(FontEntry, face) == 0x08);
static_assert(offsetof(FontEntry, height) == 0x30);
static_assert(offsetof(FontEntry, width) == 0x34);
static_assert(offsetof(FontEntry, u) == 0x38);
static_assert(sizeof(FontEntry) == 0x3c);

enum : uint16_t { FONT_KIND_STROKE = 0, FONT_KIND_TRUETYPE = 1, FONT_KIND_SHX = 2 };

// StrokeFont block
//   +0x000 256  signed advance per character code (byte 0 must be 2)
//   +0x100 512  u16 offset of each code's stroke program from the block start
//   +0x300 2    design height          +0x304 2  baseline y
//   +0x308 2    extra spacing added to every advance
constexpr uint32_t STROKE_ADVANCES = 0x000;
constexpr uint32_t STROKE_PROGRAMS = 0x100;
constexpr uint32_t STROKE_HEIGHT = 0x300;
constexpr uint32_t STROKE_BASELINE = 0x304;
constexpr uint32_t STROKE_SPACING = 0x308;
constexpr uint32_t STROKE_DATA = 0x30c;  // programs start here in the blocks we build

#pragma pack(pop)

// Helpers used throughout the module and the workbench.
inline char* TextOf(void* rec) { return reinterpret_cast<char*>(rec) + TEXT_HEADER_SIZE; }
inline const char* TextOf(const void* rec) {
    return reinterpret_cast<const char*>(rec) + TEXT_HEADER_SIZE;
}
inline uint32_t TextRecSize(size_t len) { return static_cast<uint32_t>(TEXT_REC_FIXED + len); }
inline uint32_t RecSize(const void* rec) {
    uint32_t s;
    std::memcpy(&s, rec, 4);
    return s;
}
inline uint8_t RecType(const void* rec) { return reinterpret_cast<const uint8_t*>(rec)[4]; }

// Attribute strings by offset; nullptr when the offset is 0.
inline const char* AttrString(const void* rec, uint32_t offset) {
    return offset ? reinterpret_cast<const char*>(rec) + offset : nullptr;
}

// A character of a text: one byte, or seven for "\U+XXXX" (four hexadecimal
// digits), the form in which texts hold a character their code page lacks.
// Whatever steps through a text by characters steps by this.
inline uint32_t TextCharLength(const char* p) {
    if (p[0] != '\\' || p[1] != 'U' || p[2] != '+') return p[0] ? 1 : 0;
    for (int i = 3; i < 7; ++i) {
        const char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return 1;
    }
    return 7;
}
// The character a "\U+XXXX" at p stands for; 0 when p holds none.
inline uint32_t TextEscapedChar(const char* p) {
    if (TextCharLength(p) != 7) return 0;
    uint32_t ch = 0;
    for (int i = 3; i < 7; ++i) {
        const char c = p[i];
        ch = ch * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return ch;
}
