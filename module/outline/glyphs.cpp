// Characters into geometry: TrueType glyph outlines from GDI as path
// entities, stroke-font programs as lines and arcs. Every entity passes
// through the host's current transform and is appended to the caller's list.
#include <cstdlib>
#include <cstring>

#include "frame/commands.h"
#include "outline.h"

// Set by the command before the selection starts. Nonzero gives each character an MPOLY of its own
// and sends its outline through the merge first.
int32_t MpolyMode = 0;

namespace {

// The record is transformed where it lies. That does not disturb the pieces after it, because the
// walk keeps its points in variables of its own and writes them anew for each record.
void AppendPath(PathRec* record, void* list) {
    ETran(record);
    DLApnd(static_cast<DLLIST>(list), record);
}

// The per-character MPOLY takes the prototype's header (the exploded text's
// colour, layer and other properties), so the characters stay what the text
// was wherever the current settings stand.
DLLIST CharacterMpoly(DLLIST list, const EntRec* prototype) {
    MpolyRec mpoly;
    std::memset(&mpoly, 0, sizeof mpoly);
    std::memcpy(&mpoly.hdr, prototype, sizeof(EntRec));
    mpoly.hdr.size = sizeof mpoly;
    mpoly.hdr.type = ENT_MPOLY;
    mpoly.hdr.flag5 = 0;
    mpoly.hdr.flag6 = 0;
    mpoly.hdr.field0e = 0;
    mpoly.hdr.field12 = 1;
    // Null when either the append or the sub-list fails; the caller then puts the character's
    // paths straight into the outer list.
    EntRec* e = DLApnd(list, &mpoly);
    if (!e) return nullptr;
    e = DLMakeSubList(e);
    return e ? DLGetSubList(e) : nullptr;
}

// Copied byte by byte since the values in a font block need not lie at even addresses.
int16_t S16At(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

// Growing does not keep the contents: the buffers are refilled for each glyph, and `size` counts
// the outline bytes, not the larger record.
bool GrowGlyphScratch(GlyphScratch* scratch, uint32_t size) {
    if (size <= scratch->size) return true;
    // Both or neither: a failed grow leaves the old buffers, still usable for
    // smaller glyphs.
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size));
    PathRec* record = static_cast<PathRec*>(std::malloc(size + PATH_FIXED));
    if (!buffer || !record) {
        std::free(buffer);
        std::free(record);
        return false;
    }
    // The old pair goes only once both new blocks exist.
    FreeGlyphScratch(scratch);
    scratch->buffer = buffer;
    scratch->record = record;
    scratch->size = size;
    return true;
}

void FreeGlyphScratch(GlyphScratch* scratch) {
    std::free(scratch->buffer);
    std::free(scratch->record);
    *scratch = GlyphScratch{};
}

namespace {

// The outline of a byte of the code page (GetGlyphOutlineA) or of a
// character by its code (GetGlyphOutlineW) as paths; the pen advances.
void OutlineOf(DLLIST list, HDC dc, UINT ch, bool wide, float pen[2], const EntRec* prototype, GlyphScratch* scratch) {
    // Each FIXED lists its fraction before its whole part, so {0, 1} is 1.0 and this is the
    // identity.
    const MAT2 matrix = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    GLYPHMETRICS metrics;
    std::memset(&metrics, 0, sizeof metrics);
    auto outline = [&](DWORD size, void* buffer) {
        // As a signed number GDI_ERROR becomes -1, so one test for a positive size rejects both a
        // failure and a glyph without an outline.
        return static_cast<int32_t>(wide ? GetGlyphOutlineW(dc, ch, GGO_NATIVE, &metrics, size, buffer, &matrix)
                                         : GetGlyphOutlineA(dc, ch, GGO_NATIVE, &metrics, size, buffer, &matrix));
    };
    // The first call asks for the size and also fills the metrics, which is how a space, with no
    // outline, still moves the pen.
    const int32_t size = outline(0, nullptr);
    if (size > 0 && GrowGlyphScratch(scratch, static_cast<uint32_t>(size))) {
        // Always enough for the longest piece: one contour of one piece with three points takes 16
        // + 4 + 24 = 44 bytes, room for 5 points where the record needs 4.
        const uint32_t capacity = static_cast<uint32_t>(size) + PATH_FIXED;
        PathRec* record = scratch->record;
        const int32_t got = outline(static_cast<DWORD>(size), scratch->buffer);
        if (got > 0) {
            std::memset(record, 0, capacity);
            // The paths take the text's properties from its header; the size is set later, per
            // piece.
            std::memcpy(record, prototype, sizeof(EntRec));
            record->hdr.type = ENT_PATH;
            const uint32_t walked = static_cast<uint32_t>(got < size ? got : size);
            // An MPOLY fills even-odd: overlapping contours go in merged.
            if (!MpolyMode || !MergedOutlineToPaths(scratch->buffer, walked, pen, record, capacity, AppendPath, list))
                OutlineToPaths(scratch->buffer, walked, pen, record, capacity, AppendPath, list);
        }
    }
    // Outside the test above, so the pen moves even when nothing was drawn.
    pen[0] += static_cast<float>(metrics.gmCellIncX);
    pen[1] += static_cast<float>(metrics.gmCellIncY);
}

}  // namespace

// Set to zero before the selection is scanned and reported after it, so it counts over all texts
// of one command.
uint32_t MissingCharacters = 0;

void GlyphToPaths(DLLIST list, HDC dc, int32_t code, float pen[2], const EntRec* prototype, GlyphScratch* scratch) {
    OutlineOf(list, dc, static_cast<uint8_t>(code), false, pen, prototype, scratch);
}

// The caller owns the font and must delete it; null when GDI cannot make it.
HFONT CreateEntryFont(const FontEntry* entry, uint16_t style, int32_t magnify) {
    LOGFONTA lf = FontEntryLogFont(entry, style);
    lf.lfHeight *= magnify;
    lf.lfWidth *= magnify;
    return CreateFontIndirectA(&lf);
}

// On failure the outputs stay untouched, so ExplodeTrueType keeps the row heights it set
// beforehand.
bool FontCellOf(HFONT font, float* ascent, float* descent) {
    HDC dc = GetDC(XPDef.hWndMain);
    if (!dc) return false;
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof metrics);
    bool ok = GetTextMetricsA(dc, &metrics) != 0;
    // The font must be out of the device context before the caller deletes it.
    if (previous) SelectObject(dc, previous);
    ReleaseDC(XPDef.hWndMain, dc);
    if (!ok) return false;
    *ascent = static_cast<float>(metrics.tmAscent);
    *descent = static_cast<float>(metrics.tmDescent);
    return true;
}

// Measures the top of the H above the base line, in the font's own units. A top at or below the
// base line counts as failure.
bool CapHeightOf(HFONT font, float* height) {
    HDC dc = GetDC(XPDef.hWndMain);
    if (!dc) return false;
    HGDIOBJ previous = SelectObject(dc, font);
    GLYPHMETRICS metrics;
    std::memset(&metrics, 0, sizeof metrics);
    const MAT2 identity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    DWORD got = GetGlyphOutlineA(dc, 'H', GGO_METRICS, &metrics, 0, nullptr, &identity);
    if (previous) SelectObject(dc, previous);
    ReleaseDC(XPDef.hWndMain, dc);
    if (got == GDI_ERROR || metrics.gmptGlyphOrigin.y <= 0) return false;
    *height = static_cast<float>(metrics.gmptGlyphOrigin.y);
    return true;
}

// Works in glyph units from a pen at zero; the current transform, set up by the caller, does the
// scaling and placing. Returns how far the pen went, or 0 without a device context.
float TrueTypeTextToPaths(DLLIST list, HFONT font, const char* text, const EntRec* prototype) {
    float pen[2] = {0, 0};
    HDC dc = GetDC(XPDef.hWndMain);
    if (!dc) return 0;
    HGDIOBJ previous = SelectObject(dc, font);
    GlyphScratch scratch;
    for (const char* c = text; *c; c += TextCharLength(c)) {
        // A character the code page lacks ("\U+4E2D") is drawn from the
        // font by its code where the font has it, and left out otherwise.
        const uint32_t wide = TextEscapedChar(c);
        if (wide) {
            const WCHAR w = static_cast<WCHAR>(wide);
            WORD index = 0xFFFF;
            // The marking flag gives 0xFFFF for a character the font lacks. Such a character is
            // counted and skipped before its MPOLY is made, and the pen stays where it is.
            if (GetGlyphIndicesW(dc, &w, 1, &index, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR || index == 0xFFFF) {
                ++MissingCharacters;
                continue;
            }
        }
        DLLIST target = list;
        if (MpolyMode) {
            // Made before the outline is asked for: a space keeps an empty MPOLY.
            if (DLLIST sub = CharacterMpoly(list, prototype)) target = sub;
        }
        if (wide)
            OutlineOf(target, dc, wide, true, pen, prototype, &scratch);
        else
            GlyphToPaths(target, dc, static_cast<uint8_t>(*c), pen, prototype, &scratch);
        // Only the horizontal advance carries over, so each character starts on the base line.
        pen[1] = 0;
    }
    FreeGlyphScratch(&scratch);
    if (previous) SelectObject(dc, previous);
    ReleaseDC(XPDef.hWndMain, dc);
    return pen[0];
}

float TrueTypeTextAdvance(HFONT font, const char* text) {
    HDC dc = GetDC(XPDef.hWndMain);
    if (!dc) return 0;
    HGDIOBJ previous = SelectObject(dc, font);
    const MAT2 matrix = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};
    float advance = 0;
    for (const char* c = text; *c; ++c) {
        GLYPHMETRICS metrics;
        // Cleared for each character, so that a failed call does not add the previous character's
        // width again.
        std::memset(&metrics, 0, sizeof metrics);
        GetGlyphOutlineA(dc, static_cast<uint8_t>(*c), GGO_METRICS, &metrics, 0, nullptr, &matrix);
        advance += static_cast<float>(metrics.gmCellIncX);
    }
    if (previous) SelectObject(dc, previous);
    ReleaseDC(XPDef.hWndMain, dc);
    return advance;
}

// The block's bytes, indexed by character code, are signed widths, each followed by the common
// spacing: widths 20 and 18 with spacing 4 give 46. Code 0 ends the text, so byte 0, the format
// mark, is not read as a width.
float StrokeTextAdvance(const uint8_t* block, const char* text) {
    const int16_t spacing = S16At(block + STROKE_SPACING);
    float advance = 0;
    for (const char* c = text; *c; ++c) advance += static_cast<int8_t>(block[static_cast<uint8_t>(*c)]) + spacing;
    return advance;
}

// Runs each character's small drawing program. The line and arc are templates holding the text's
// properties; their coordinates are written anew before every transform, which changes them in
// place.
float StrokeTextToEntities(DLLIST list, const uint8_t* block, const EntRec* prototype, const char* text) {
    LineRec line;
    std::memset(&line, 0, sizeof line);
    std::memcpy(&line.hdr, prototype, sizeof(EntRec));
    line.hdr.size = sizeof line;
    line.hdr.type = ENT_LINE;
    ArcRec arc;
    std::memset(&arc, 0, sizeof arc);
    std::memcpy(&arc.hdr, prototype, sizeof(EntRec));
    arc.hdr.size = sizeof arc;
    arc.hdr.type = ENT_ARC;

    const float pi = 3.14159265358979f;
    const int16_t baseline = S16At(block + STROKE_BASELINE);
    const int16_t spacing = S16At(block + STROKE_SPACING);
    float penX = 0;
    for (const char* c = text; *c; ++c) {
        const uint8_t code = static_cast<uint8_t>(*c);
        uint16_t offset;
        // A table of 16-bit offsets, counted from the start of the block, leads to each code's
        // program.
        std::memcpy(&offset, block + STROKE_PROGRAMS + 2 * code, 2);
        const uint8_t* p = block + offset;
        // Each program starts at the left edge on the base line, which ExplodeLines has the
        // transform move to zero.
        float x = 0, y = baseline;
        while (p[0] != 0xFF) {
            const uint8_t b1 = p[0], b2 = p[1];
            // The high bit of the second byte marks an arc of five bytes: centre x and y, radius,
            // start and end angle. Other steps take two bytes.
            if (b2 & 0x80) {
                int units = p[4] - p[3];
                // Angles count 256 to the full turn, and an arc may pass through zero: from 192 to
                // 64 is -128, made 128, half a turn.
                if (units < 0) units += 256;
                arc.cx = (b1 & 0x7F) + penX;
                arc.cy = b2 & 0x7F;
                arc.r = p[2] & 0x7F;
                arc.start = p[3] * pi / 128;
                arc.extent = units * pi / 128;
                ETran(&arc);
                DLApnd(list, &arc);
                p += 5;
            } else {
                // The high bit of the first byte draws; without it the pen only moves. 0x85 draws
                // a line to x = 5, 0x05 goes there without one.
                if (b1 & 0x80) {
                    line.x1 = x + penX;
                    line.y1 = y;
                    line.x2 = (b1 & 0x7F) + penX;
                    line.y2 = b2;
                    ETran(&line);
                    DLApnd(list, &line);
                }
                p += 2;
            }
            // After an arc the current point is its centre, so a line drawn right after it starts
            // there.
            x = b1 & 0x7F;
            y = b2 & 0x7F;
        }
        // The same sum as in StrokeTextAdvance, so a line set back by that advance lands in its
        // column.
        penX += static_cast<int8_t>(block[code]) + spacing;
    }
    return penX;
}
