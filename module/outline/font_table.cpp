// The font table walk, fixed-point conversion, justification grid and the
// outline buffer walk: the pieces of the outline commands that only read
// memory handed to them.
#include <cstring>

#include "outline.h"

// Entries have varying lengths, so the walk steps from one to the next by the length each stores
// at its start, within the total in the table's first four bytes. An unknown number gets the first
// complete entry as a fallback; null comes back only for a null table or one without a complete
// entry.
const FontEntry* FindFontEntry(const void* table, int32_t number) {
    if (!table) return nullptr;
    const uint8_t* t = static_cast<const uint8_t*>(table);
    uint32_t total;
    std::memcpy(&total, t, 4);
    const FontEntry* first = nullptr;
    // Fields up to the number and kind must be readable to test an entry.
    constexpr uint32_t NEED = offsetof(FontEntry, face);
    // The test of `at` against `total` comes first because the subtraction is unsigned and would
    // wrap to a huge remainder otherwise.
    for (uint32_t at = FONT_TABLE_FIRST; at <= total && total - at >= NEED;) {
        uint32_t length;
        std::memcpy(&length, t + at, 4);
        // A length of zero would keep the walk on the same entry forever, and one past the
        // remainder would carry it out of the block; either ends the walk with what was found so
        // far.
        if (length < NEED || length > total - at) break;
        const FontEntry* e = reinterpret_cast<const FontEntry*>(t + at);
        // Callers read every field of the entry: it must lie inside the block.
        if (total - at >= sizeof(FontEntry)) {
            if (!first) first = e;
            // The stored number is compared as a signed 16-bit value, so 0xFFFF in the table
            // matches -1.
            if (static_cast<int16_t>(e->number) == number) return e;
        }
        at += length;
    }
    return first;
}

LOGFONTA FontEntryLogFont(const FontEntry* entry, uint16_t style) {
    LOGFONTA lf;
    std::memset(&lf, 0, sizeof lf);
    // The font is asked for at ten times the entry's size, and CreateEntryFont multiplies that
    // again by its own factor.
    lf.lfHeight = 10 * entry->height;
    lf.lfWidth = 10 * entry->width;
    lf.lfWeight = (style & STYLE_BOLD) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style & STYLE_ITALIC) ? 1 : 0;
    lf.lfUnderline = (style & STYLE_UNDERLINE) ? 1 : 0;
    lf.lfStrikeOut = (style & STYLE_STRIKEOUT) ? 1 : 0;
    lf.lfCharSet = entry->u.tt.charSet;
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = DEFAULT_QUALITY;
    lf.lfPitchAndFamily = entry->u.tt.pitchFamily;
    // At most 31 bytes of the name are taken, and the last byte is set to zero, so the name ends
    // even when the entry's field is full.
    std::memcpy(lf.lfFaceName, entry->face, LF_FACESIZE - 1);
    lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    return lf;
}

// The whole part is signed and the fraction is added to it, also below zero: -1.25 is value -2
// with fract 49152, that is -2 + 0.75.
float FixedToFloat(FIXED f) { return static_cast<float>(f.value + f.fract / 65536.0); }

// The result is a cell from 0 to 8, which ExplodeLines splits into column (cell % 3) and row (cell
// / 3). Codes 9 to 20 go through the table: 10 becomes 5, the right column of the middle row. A
// code outside 0 to 20 becomes 0, left on the bottom row.
int32_t GridJustification(int32_t code) {
    static const int16_t AltJustify[21] = {11, 13, 15, 9, 4, 10, 16, 18, 20, 3, 5, 0, 0, 1, 2, 2, 6, 6, 7, 8, 8};
    if (code >= 9 && code <= 20) return AltJustify[code];
    return code >= 0 && code <= 8 ? code : 0;
}

namespace {

FIXED FixedAt(const uint8_t* p) {
    FIXED f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

PathPoint PointAt(const uint8_t* p, const float pen[2]) {
    return {FixedToFloat(FixedAt(p)) + pen[0], FixedToFloat(FixedAt(p + 4)) + pen[1]};
}

// Points live behind the fixed part of the record, unaligned.
void SetPoint(PathRec* record, uint32_t i, PathPoint p) {
    std::memcpy(reinterpret_cast<uint8_t*>(record) + PATH_FIXED + 8 * i, &p, sizeof p);
}

}  // namespace

// One record serves for every piece, so `emit` must be done with it on return. Its header comes
// from the caller; only the size, spline flag, count, last index and points are set here.
void OutlineToPaths(const uint8_t* buffer, uint32_t size, const float pen[2], PathRec* record, uint32_t capacity,
                    PathEmit emit, void* context, ContourEnd contourEnd) {
    const uint32_t maxPoints = capacity > PATH_FIXED ? (capacity - PATH_FIXED) / 8 : 0;
    uint32_t contour = 0;
    while (contour < size && size - contour >= sizeof(TTPOLYGONHEADER)) {
        TTPOLYGONHEADER header;
        std::memcpy(&header, buffer + contour, sizeof header);
        // A contour shorter than its own header or longer than what remains ends the whole walk; a
        // zero length would otherwise repeat it endlessly.
        if (header.cb < sizeof header || header.cb > size - contour) break;
        const uint8_t* c = buffer + contour;
        const PathPoint start = PointAt(c + offsetof(TTPOLYGONHEADER, pfxStart), pen);
        PathPoint previous = start;
        uint32_t curve = sizeof header;
        while (curve < header.cb && header.cb - curve >= 4) {
            uint16_t type, n;
            std::memcpy(&type, c + curve, 2);
            std::memcpy(&n, c + curve + 2, 2);
            // The piece needs 4 bytes of head and 8 per point, and the record one point more than
            // the piece has. A piece that fails ends this contour's pieces only: the contour is
            // still closed and the next one read.
            if (8u * n > header.cb - curve - 4 || n + 1u > maxPoints) break;
            record->spline = type == TT_PRIM_QSPLINE ? 1 : 0;
            record->lastIndex = static_cast<float>(n);
            record->count = static_cast<uint16_t>(n + 1);
            record->hdr.size = PathSize(n + 1u);
            // A piece lists only the points after the current one, so that point is put in front:
            // three points in the buffer make a count of 4 and a last index of 3.
            SetPoint(record, 0, previous);
            for (uint32_t i = 0; i < n; ++i) {
                previous = PointAt(c + curve + 4 + 8 * i, pen);
                SetPoint(record, i + 1, previous);
            }
            emit(record, context);
            curve += 4 + 8u * n;
        }
        float a[2] = {previous.x, previous.y}, b[2] = {start.x, start.y};
        // The buffer does not repeat the start point, so a contour that ends elsewhere gets a
        // straight line back to it.
        if (maxPoints >= 2 && !FNSame2(a, b)) {
            record->spline = 0;
            record->lastIndex = 1.0f;
            record->count = 2;
            record->hdr.size = PathSize(2);
            SetPoint(record, 0, previous);
            SetPoint(record, 1, start);
            emit(record, context);
        }
        if (contourEnd) contourEnd(context);
        contour += header.cb;
    }
}
