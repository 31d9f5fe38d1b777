// The platform's font layer: installed font files found by face name, opened
// once per run, sized as a LOGFONT asks and turned into glyph outlines in the
// platform's native outline layout. FreeType and fontconfig stay behind this
// header; GDI (gdi.cpp) and the workbench's text geometry both build on it, so
// the outlines the module explodes are the outlines the workbench draws.
//
// Everything here runs on the one user-interface thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pf {

// Every failure of the font layer is one of these.
enum class FontStatus {
    Ok,
    NoMatch,         // no installed outline font answers the request
    FileUnreadable,  // the font file cannot be opened or read
    NotAFont,        // the file is not a font FreeType can parse
    BadFaceIndex,    // the file has no face of that index
    NotScalable,     // a bitmap-only face: no outlines
    BadGlyph,        // the glyph's data are damaged
    BadHandle,       // a null or released font
    LibraryFailure,  // FreeType or fontconfig could not start
};
const char* FontStatusText(FontStatus status);

// Where a request led: the file and face index, and the family found there.
struct FontMatch {
    std::string file;
    int index = 0;
    std::string family;
    std::string style;
    bool substituted = false;  // family differs from the one asked for
};

// Finds the installed outline font for a face name, weight (as lfWeight, 0 =
// normal) and italic flag: the face itself or a font configured to stand in
// for it (Arial → Liberation Sans). A face that is neither falls back as the
// platform's font mapper does, by the pitch-and-family byte: FF_ROMAN to
// Times New Roman, FF_MODERN or FIXED_PITCH to Courier New, anything else to
// Arial (each through its stand-in). An empty face name picks a family from
// the pitch-and-family byte (FF_ROMAN serif, FF_MODERN monospace, else sans).
// Results are cached per request for the run.
FontStatus MatchFont(const std::string& faceName, int weight, bool italic, int pitchAndFamily,
                     FontMatch* out);

// Makes a font file known to the matcher for this run (tests' own fonts).
FontStatus RegisterFontFile(const std::string& path);

struct FontFace;  // an open face, owned by the run-long cache

// Opens a face, or returns the one opened before (keyed by file and index).
// A file that failed once keeps failing with the same status.
FontStatus OpenFace(const std::string& file, int index, FontFace** out);

// A face at the size of a LOGFONT: lfHeight > 0 is the cell height (ascent +
// descent), < 0 the em height, 0 a default cell height of 16; lfWidth 0
// keeps the design aspect, otherwise it is the average character width.
struct SizedFont {
    FontFace* face = nullptr;
    double sx = 0, sy = 0;  // device units per font unit
    bool symbol = false;    // codes go through the face's symbol character map
    FontMatch match;
};
FontStatus SizeFace(FontFace* face, LONG lfHeight, LONG lfWidth, bool symbolCharSet, SizedFont* out);
// MatchFont + OpenFace + SizeFace for a whole LOGFONT.
FontStatus CreateSizedFont(const LOGFONTA& lf, SizedFont* out);

// One glyph in the platform's native terms: contours of line and quadratic
// spline records, coordinates 16.16 fixed (as int32 = value × 65536) in device
// units, y up from the baseline at the character origin. Each record starts at
// the previous record's last point, the first at the contour's start.
struct GlyphCurve {
    uint16_t type = TT_PRIM_LINE;  // TT_PRIM_LINE or TT_PRIM_QSPLINE
    std::vector<int32_t> xy;       // x, y pairs
};
struct GlyphContour {
    int32_t startX = 0, startY = 0;
    std::vector<GlyphCurve> curves;
};
struct GlyphShape {
    std::vector<GlyphContour> contours;  // empty for a glyph without outline
    GLYPHMETRICS metrics{};
};

// The glyph of a character code (a byte: 0x80..0x9F through Windows-1252,
// codes the face lacks give its default glyph). Unhinted outlines.
FontStatus LoadGlyph(const SizedFont& font, unsigned char code, GlyphShape* out);

// The native outline buffer of a shape: TTPOLYGONHEADER records, each
// followed by its TTPOLYCURVE records. Empty for a shape without contours.
std::vector<uint8_t> NativeBuffer(const GlyphShape& shape);

// A glyph as LoadGlyph gives it together with its native buffer, converted
// once per font size and code and kept (a bounded cache, as the platform
// keeps its glyphs). The entry stays valid until the next call.
struct CachedGlyph {
    GlyphShape shape;
    std::vector<uint8_t> native;
};
FontStatus GlyphOf(const SizedFont& font, unsigned char code, const CachedGlyph** out);
// The same for a character (the wide-character calls), and the face's glyph
// index for it (0: it has none of its own).
FontStatus WideGlyphOf(const SizedFont& font, uint32_t ch, const CachedGlyph** out);
uint32_t WideGlyphIndex(const SizedFont& font, uint32_t ch);

// Text metrics as GetTextMetricsA reports them for an ANSI font.
FontStatus TextMetrics(const SizedFont& font, TEXTMETRICA* out);

// The advance of a character code in device units, as a whole number
// (gmCellIncX of LoadGlyph), without loading the outline.
FontStatus CellIncrement(const SizedFont& font, unsigned char code, int* out);

// FreeType's own load and decompose of a glyph, unhinted, converted to
// nothing: the floor the outline calls are measured against (bench/).
// `segments` receives the number of outline segments visited.
FontStatus DecomposeOnly(const SizedFont& font, unsigned char code, int* segments);

}  // namespace pf
