// Glyph outlines and fonts: the drawing's font table, TrueType and stroke-font
// characters turned into drawing geometry, and what the explode, symbol and
// purge commands share.
#pragma once

#include "services.h"

// 1: the explode and symbol commands build MPOLYs instead of groups.
extern int32_t MpolyMode;

// The entry numbered `number` of a font table (host block 17), else the
// table's first entry; null for a table without a usable entry. The walk
// never leaves the block (its size at +0): an entry of length 0 ends it, and
// so does one too short to be an entry or reaching past the block's end;
// only an entry whose fields all lie inside the block is returned.
const FontEntry* FindFontEntry(const void* table, int32_t number);

// The LOGFONT of a TrueType entry as the outline commands create it: 10 times
// the entry's height and width, its character set, pitch and family and face
// name; the style bits (STYLE_*) choose bold, italic, underline, strike-out.
LOGFONTA FontEntryLogFont(const FontEntry* entry, uint16_t style);

// GDI 16.16 fixed point to float: value + fract / 65536.
float FixedToFloat(FIXED f);

// The grid code (0..8) whose offsets a justification code takes: codes 9 to
// 20 take their partner's of the alternative set, anything else none (0).
int32_t GridJustification(int32_t code);

// Walks a native outline buffer of `size` bytes and hands each path to
// `emit`: one per curve record (points from the previous point on, plus the
// pen) and a straight one closing each contour unless it ends on its start.
// `record` has room for `capacity` bytes and its first 0x2a bytes are set up
// by the caller. A contour or curve record that does not fit inside what
// contains it ends the walk of that container. `contourEnd`, when given, is
// called after each contour's paths.
typedef void (*PathEmit)(PathRec* record, void* context);
typedef void (*ContourEnd)(void* context);
void OutlineToPaths(const uint8_t* buffer, uint32_t size, const float pen[2], PathRec* record, uint32_t capacity,
                    PathEmit emit, void* context, ContourEnd contourEnd = nullptr);
// For a character's MPOLY: when the glyph's contours overlap, so that the
// nonzero rule (the font's) and the even-odd rule (the MPOLY's) fill it
// differently, hands `emit` the union of its contours as closed straight
// paths and returns true; otherwise emits nothing and returns false (the
// outline goes in as it is). Arguments as for OutlineToPaths.
bool MergedOutlineToPaths(const uint8_t* buffer, uint32_t size, const float pen[2], PathRec* record, uint32_t capacity,
                          PathEmit emit, void* context);

// The outline and path buffers, kept from one character to the next so that a
// run of characters allocates them once.
struct GlyphScratch {
    uint8_t* buffer = nullptr;
    PathRec* record = nullptr;
    uint32_t size = 0;  // bytes of outline `buffer` holds; `record` has PATH_FIXED more
};
bool GrowGlyphScratch(GlyphScratch* scratch, uint32_t size);
void FreeGlyphScratch(GlyphScratch* scratch);
// Appends the outline of one character of the font selected into `dc` to
// `list` (through the current transform) and advances the pen.
void GlyphToPaths(DLLIST list, HDC dc, int32_t code, float pen[2], const EntRec* prototype, GlyphScratch* scratch);
// Characters of the code page's escapes ("\U+4E2D") that TrueTypeTextToPaths
// left out because the font has none of them; the caller resets and reports.
extern uint32_t MissingCharacters;
// Every character of `text`; the string's advance along x in glyph units.
float TrueTypeTextToPaths(DLLIST list, HFONT font, const char* text, const EntRec* prototype);
// Every character of `text` in a stroke font; the advance in font units.
float StrokeTextToEntities(DLLIST list, const uint8_t* block, const EntRec* prototype, const char* text);
// The advance those conversions return, without converting.
float TrueTypeTextAdvance(HFONT font, const char* text);
float StrokeTextAdvance(const uint8_t* block, const char* text);

// The font of a TrueType entry as its texts are drawn and exploded: 10 x the
// entry's height and width (`magnify` times more for finer measures), the
// style bits as weight, italic, underline and strike-out. Null when the
// platform cannot create it.
HFONT CreateEntryFont(const FontEntry* entry, uint16_t style, int32_t magnify);
// A created font's cell in device units: its ascent above the base line and
// its descent below it. False when the platform cannot measure it.
bool FontCellOf(HFONT font, float* ascent, float* descent);
// How high a created font's capitals reach above the base line (the top of
// the black box of 'H') in device units. False when it has no such glyph.
bool CapHeightOf(HFONT font, float* height);

// The stroke-font block a kind-0 entry points at (its 32-bit address).
inline const uint8_t* StrokeBlockOf(const FontEntry* entry) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(entry->u.strokeBlock));
}
