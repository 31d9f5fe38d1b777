// The font layer behind the platform's font calls: fontconfig finds the file,
// FreeType reads the outlines. Faces are opened once per run and kept; a
// request's match is remembered, so a command that creates a font per text
// costs one match per distinct request.
#include "font_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace pf {

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// status. The return after it catches values outside the enum.
const char* FontStatusText(FontStatus status) {
    switch (status) {
    case FontStatus::Ok: return "ok";
    case FontStatus::NoMatch: return "no installed outline font matches";
    case FontStatus::FileUnreadable: return "the font file cannot be read";
    case FontStatus::NotAFont: return "the file is not a readable font";
    case FontStatus::BadFaceIndex: return "the font file has no face of that index";
    case FontStatus::NotScalable: return "the font has no outlines";
    case FontStatus::BadGlyph: return "the glyph's data are damaged";
    case FontStatus::BadHandle: return "no such font";
    case FontStatus::LibraryFailure: return "the font libraries could not start";
    }
    return "unknown font failure";
}

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Yields 0 for the codes the table leaves unassigned, and callers must handle that: the name
// conversion keeps the byte, while the glyph tables in Describe map it to glyph 0.
uint32_t Cp1252ToUnicode(unsigned char c) { return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c; }

// Converts a face name to the UTF-8 that fontconfig expects. Three bytes are enough because no
// table entry exceeds 0xFFFF. Byte 0x80 becomes U+20AC and leaves as E2 82 AC; byte 0xE9 stays
// U+00E9 and leaves as C3 A9.
std::string Cp1252ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        uint32_t u = Cp1252ToUnicode(c);
        if (u == 0) u = c;  // unassigned codes keep their C1 control
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Compares byte by byte without regard to case. The casts to unsigned char are needed because
// tolower is undefined for negative values, which bytes of 0x80 and above would be where char is
// signed.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Starts FreeType on first use. The separate flag keeps a failed start from being tried again,
// since a null pointer alone could not tell failed from not yet tried. The library is never shut
// down, so faces still held by the static cache at exit can release themselves.
FT_Library Library() {
    static FT_Library lib = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    }
    return lib;
}

// The static initialiser runs once, so a failure is remembered for the run just like a success.
bool FontconfigReady() {
    static bool ok = FcInit() == FcTrue;
    return ok;
}

}  // namespace

// An open face with all that sizing and metrics need, read once by Describe and kept in font
// units; a SizedFont only adds scale factors. It owns the FreeType face, so it is held by pointer
// and must not be copied.
struct FontFace {
    FT_Face face = nullptr;
    std::string file;
    int index = 0;
    double unitsPerEm = 1000;
    double ascent = 0, descent = 0;  // cell above and below the baseline, font units
    double lineGap = 0;              // hhea line gap beyond the cell
    double avgWidth = 0;
    double maxAdvance = 0;
    int weight = 400;
    bool italic = false;
    bool fixedPitch = false;
    uint8_t family = 0;  // FF_* as the platform reports it, 0 FF_DONTCARE
    uint16_t firstChar = 0x20, lastChar = 0xFFFF, defaultChar = 0, breakChar = 0x20;
    uint32_t unicodeGlyph[256] = {};  // glyph index per code, 0 = default glyph
    uint32_t symbolGlyph[256] = {};
    bool hasSymbolMap = false;

    // The null check covers a face whose opening failed: OpenFace resets the pointer before it
    // drops the object.
    ~FontFace() {
        if (face) FT_Done_Face(face);
    }
};

namespace {

// Has three states: a face is set (open), the status is not Ok (failed for good), or Ok with no
// face, which is how a new slot starts and means not tried yet.
struct FaceSlot {
    FontStatus status = FontStatus::Ok;
    std::unique_ptr<FontFace> face;
};

// Owns each opened face until the program ends. Nothing is ever erased, so the FontFace pointers
// handed out and stored in glyph keys stay valid and are not reused for another face.
std::map<std::pair<std::string, int>, FaceSlot>& FaceCache() {
    static std::map<std::pair<std::string, int>, FaceSlot> cache;
    return cache;
}

using MatchKey = std::tuple<std::string, int, bool, int>;
// Failed requests are stored too, so a name without a match does not send fontconfig searching
// again.
struct MatchSlot {
    FontStatus status;
    FontMatch match;
};
std::map<MatchKey, MatchSlot>& MatchCache() {
    static std::map<MatchKey, MatchSlot> cache;
    return cache;
}

// Sorts FreeType's open errors by what a caller can report. An invalid argument is read as a bad
// index because the library pointer has been checked by then; errors not named here count as
// unparsable font data.
FontStatus StatusOfOpenError(FT_Error err) {
    switch (err) {
    case FT_Err_Cannot_Open_Resource:
    case FT_Err_Cannot_Open_Stream: return FontStatus::FileUnreadable;
    case FT_Err_Invalid_Argument: return FontStatus::BadFaceIndex;
    case FT_Err_Out_Of_Memory: return FontStatus::LibraryFailure;
    default: return FontStatus::NotAFont;
    }
}

// The family the platform reports for a TrueType face (the high nibble of
// tmPitchAndFamily): from its PANOSE classification, else its IBM family
// class; monospaced faces are FF_MODERN.
uint8_t FamilyOf(const TT_OS2* os2, bool fixedPitch) {
    constexpr uint8_t ROMAN = 0x10, SWISS = 0x20, MODERN = 0x30, SCRIPT = 0x40, DECORATIVE = 0x50;
    // Fixed pitch is decided before the OS/2 table is looked at, so a monospaced face without that
    // table still gets its family.
    if (fixedPitch) return MODERN;
    // FreeType marks a missing OS/2 table with version 0xFFFF, so the pointer alone does not prove
    // that there is data to read.
    if (!os2 || os2->version == 0xFFFF) return 0;
    const FT_Byte* panose = os2->panose;
    // Kinds not listed, and Latin text with a serif style of 0 or 1, decide nothing here and go on
    // to the family class below.
    switch (panose[0]) {  // family kind
    case 2:               // Latin text: proportion, then serif style
        if (panose[3] == 9) return MODERN;
        if (panose[1] >= 11 && panose[1] <= 15) return SWISS;  // sans serif, flared, rounded
        if (panose[1] >= 2 && panose[1] <= 10) return ROMAN;
        break;
    case 3: return SCRIPT;
    case 4:
    case 5: return DECORATIVE;  // decorative, pictorial
    }
    // The class is in the high byte and the subclass in the low one: 0x0802 gives 8, a sans serif.
    switch (os2->sFamilyClass >> 8) {
    case 1: case 2: case 3: case 4: case 5: case 7: return ROMAN;  // the serif classes
    case 8: return SWISS;
    case 9: case 12: return DECORATIVE;  // ornamentals, symbolic
    case 10: return SCRIPT;
    }
    return 0;
}

// Reads the tables the platform's metrics come from.
FontStatus Describe(FontFace& f) {
    FT_Face face = f.face;
    // An em of zero is refused here because the sizing code later divides by it.
    if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) return FontStatus::NotScalable;
    f.unitsPerEm = face->units_per_EM;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    double hheaAsc = hhea ? hhea->Ascender : face->ascender;
    // Both sources store the descender as a negative number below the baseline. It is negated so
    // that ascent and descent are both positive and can be added to give the cell height.
    double hheaDesc = hhea ? -hhea->Descender : -face->descender;
    // The Windows ascent and descent define the cell when present; the hhea values stand in when
    // the table is missing or both fields are zero.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        f.ascent = os2->usWinAscent;
        f.descent = os2->usWinDescent;
    } else {
        f.ascent = hheaAsc;
        f.descent = hheaDesc;
    }
    // Guarantees a cell height above zero, which SizeFace divides by. With an em of 1000 the
    // substitute is 800 above and 200 below the baseline.
    if (f.ascent + f.descent <= 0) {
        f.ascent = f.unitsPerEm * 0.8;
        f.descent = f.unitsPerEm * 0.2;
    }
    double gap = hhea ? hhea->Line_Gap : 0;
    // The part of the hhea gap that the larger Windows cell already covers is taken off. With a
    // gap of 300, a Windows cell of 1200 and an hhea cell of 1100, 200 remains; a negative result
    // becomes 0.
    f.lineGap = std::max(0.0, gap - ((f.ascent + f.descent) - (hheaAsc + hheaDesc)));
    f.maxAdvance = hhea ? hhea->advance_Width_Max : face->max_advance_width;
    f.fixedPitch = FT_IS_FIXED_WIDTH(face);
    f.italic = face->style_flags & FT_STYLE_FLAG_ITALIC;
    f.family = FamilyOf(os2, f.fixedPitch);
    if (os2 && os2->version != 0xFFFF) {
        f.avgWidth = os2->xAvgCharWidth;
        f.weight = os2->usWeightClass ? os2->usWeightClass : 400;
        f.firstChar = os2->usFirstCharIndex;
        f.lastChar = os2->usLastCharIndex;
        // The default and break character fields exist only from version 2 of the table on; older
        // tables keep the member initialisers.
        if (os2->version >= 2) {
            f.defaultChar = os2->usDefaultChar;
            f.breakChar = os2->usBreakChar ? os2->usBreakChar : 0x20;
        }
    } else {
        f.weight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    }
    // Covers both a missing table and a zero or negative average, so that SizeFace can divide by
    // this value.
    if (f.avgWidth <= 0) f.avgWidth = f.unitsPerEm / 2;

    // Glyph indices per byte code, for both ways a code can be mapped.
    if (FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0) {
        f.hasSymbolMap = true;
        for (int c = 0; c < 256; ++c) {
            // Symbol fonts usually place their glyphs at 0xF000 plus the code, so 0x41 is looked
            // up as 0xF041 first and as plain 0x41 if that finds nothing.
            FT_UInt g = FT_Get_Char_Index(face, 0xF000 + c);
            f.symbolGlyph[c] = g ? g : FT_Get_Char_Index(face, c);
        }
    }
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
        for (int c = 0; c < 256; ++c) {
            uint32_t u = Cp1252ToUnicode(static_cast<unsigned char>(c));
            f.unicodeGlyph[c] = u ? FT_Get_Char_Index(face, u) : 0;
        }
    } else if (f.hasSymbolMap) {
        // With only a symbol map, ordinary requests use the same glyphs rather than showing the
        // default glyph for every code.
        std::copy(std::begin(f.symbolGlyph), std::end(f.symbolGlyph), std::begin(f.unicodeGlyph));
    }
    return FontStatus::Ok;
}

// Picks from the tables Describe filled, without calling FreeType. The face must not be null;
// callers check that first. A symbol request on a face without a symbol map uses the Unicode
// table.
uint32_t GlyphIndex(const SizedFont& font, unsigned char code) {
    const FontFace& f = *font.face;
    return font.symbol && f.hasSymbolMap ? f.symbolGlyph[code] : f.unicodeGlyph[code];
}

// A point of a contour on its way to the native records, in device units.
struct Pt {
    double x, y;
    bool on;
};

// Rounds to the nearest 1/65536, so 1.5 becomes 98304. The value must lie within the signed 16-bit
// whole range or the cast loses it; LoadGlyphIndex checks the points before they get here.
int32_t ToFixed(double v) { return static_cast<int32_t>(std::llround(v * 65536.0)); }

// A cubic segment p0 c1 c2 p3 as two quadratic ones split at its middle:
// adds q1, the split point (on the curve) and q2; p3 follows.
void CubicToQuads(const Pt& p0, const Pt& c1, const Pt& c2, const Pt& p3, std::vector<Pt>& out) {
    auto mid = [](const Pt& a, const Pt& b) { return Pt{(a.x + b.x) / 2, (a.y + b.y) / 2, false}; };
    Pt a = mid(p0, c1), b = mid(c1, c2), c = mid(c2, p3);
    Pt d = mid(a, b), e = mid(b, c);
    Pt m = mid(d, e);
    m.on = true;
    // Each half (p0 a d m) and (m e c p3) approximated by one quadratic.
    Pt q1{(3 * (a.x + d.x) - p0.x - m.x) / 4, (3 * (a.y + d.y) - p0.y - m.y) / 4, false};
    Pt q2{(3 * (e.x + c.x) - m.x - p3.x) / 4, (3 * (e.y + c.y) - m.y - p3.y) / 4, false};
    out.push_back(q1);
    out.push_back(m);
    out.push_back(q2);
}

// Groups one contour's points into records the way the platform does: a run
// of on-curve points is one line record, a run of off-curve points with the
// next on-curve point one spline record; the start point is repeated at the
// end only when the contour ends in a spline.
void BuildContour(const std::vector<Pt>& pts, GlyphShape& shape) {
    // Picks the start point, then walks the others with a small state machine. On A, off B, on C,
    // on D starts at A and gives a spline record B C and a line record D; the edge from D back to
    // A is implied.
    size_t n = pts.size();
    if (n < 2) return;  // single points draw nothing
    Pt start;
    size_t first = 0, count = n;
    if (pts[0].on) {
        start = pts[0];
        first = 1;
        count = n - 1;
    } else if (pts[n - 1].on) {
        // The contour starts off the curve but ends on it, so the last point becomes the start and
        // is left out of the walk. If a spline is still open at the end, it is added back as the
        // closing point.
        start = pts[n - 1];
        count = n - 1;
    } else {
        // With both ends off the curve, the quadratic outline has an implied on-curve point
        // halfway between them, which serves as the start. The walk then covers all points and
        // ends in an open spline, which the start closes.
        start = {(pts[0].x + pts[n - 1].x) / 2, (pts[0].y + pts[n - 1].y) / 2, true};
    }
    GlyphContour contour;
    contour.startX = ToFixed(start.x);
    contour.startY = ToFixed(start.y);
    // An open spline still needs its on-curve end point; a finished one does not. The difference
    // makes the next on-curve point start a line record instead of joining the spline.
    enum { NONE, LINE, SPLINE_OPEN, SPLINE_DONE } state = NONE;
    auto add = [&](const Pt& p) {
        contour.curves.back().xy.push_back(ToFixed(p.x));
        contour.curves.back().xy.push_back(ToFixed(p.y));
    };
    for (size_t k = 0; k < count; ++k) {
        const Pt& p = pts[first + k];
        if (p.on) {
            if (state == SPLINE_OPEN) {
                add(p);
                state = SPLINE_DONE;
            } else if (state == LINE) {
                add(p);
            } else {
                contour.curves.push_back({TT_PRIM_LINE, {}});
                add(p);
                state = LINE;
            }
        } else {
            // Further off-curve points join the open record. The on-curve points implied between
            // them are not written out, as the native spline record leaves them implied too.
            if (state != SPLINE_OPEN) {
                contour.curves.push_back({TT_PRIM_QSPLINE, {}});
                state = SPLINE_OPEN;
            }
            add(p);
        }
    }
    // A record left open has no end point yet, so the contour's start closes it. The two points on
    // A, off B give the single spline record B A.
    if (state == SPLINE_OPEN) add(start);
    if (!contour.curves.empty()) shape.contours.push_back(std::move(contour));
}

}  // namespace

namespace {

// The platform's own faces for a face name it does not have, by the family
// the request names: what its font mapper picks for them.
const char* FallbackFace(int pitchAndFamily) {
    // The family bits are tested before the pitch bits: 0x11 gives Times New Roman although it
    // asks for fixed pitch, 0x21 gives Courier New, and 0x22 gives Arial.
    switch (pitchAndFamily & 0xF0) {
    case 0x10: return "Times New Roman";  // FF_ROMAN
    case 0x30: return "Courier New";      // FF_MODERN
    default: return (pitchAndFamily & 0x03) == 1 ? "Courier New" : "Arial";  // FIXED_PITCH
    }
}

// fontconfig's answer for one family name. `answered`: the font found is the
// family asked for or one of the families configured to stand in for it
// (the metric-compatible ones: Arial → Liberation Sans), not a default that
// fontconfig falls back to for a family it does not know.
FontStatus MatchFamily(const std::string& family, int weight, bool italic, FontMatch* match, bool* answered) {
    *answered = false;
    // Both patterns are owned here and destroyed before returning. The strings fontconfig returns
    // belong to those patterns, so they are copied into std::string while the patterns are alive.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, pattern, &result);
    FontStatus status = FontStatus::NoMatch;
    if (found) {
        FcChar8* file = nullptr;
        FcBool outline = FcFalse;
        int index = 0;
        if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetBool(found, FC_OUTLINE, 0, &outline) == FcResultMatch && outline) {
            // The index is optional: if the pattern has none, it stays 0, the file's first face.
            FcPatternGetInteger(found, FC_INDEX, 0, &index);
            match->file = reinterpret_cast<const char*>(file);
            match->index = index;
            // The families bound strongly to the request are the name itself
            // and its configured stand-ins; the defaults come weakly bound.
            std::vector<std::string> strong;
            FcPatternIter it;
            // The request pattern is walked, not the found one, because it holds the family list
            // with its bindings after substitution.
            FcPatternIterStart(pattern, &it);
            do {
                const char* object = FcPatternIterGetObject(pattern, &it);
                // In a do-while loop, continue jumps to the condition, so the iterator still
                // advances past properties other than the family.
                if (!object || std::strcmp(object, FC_FAMILY) != 0) continue;
                for (int i = 0, n = FcPatternIterValueCount(pattern, &it); i < n; ++i) {
                    FcValue value;
                    FcValueBinding binding;
                    if (FcPatternIterGetValue(pattern, &it, i, &value, &binding) == FcResultMatch &&
                        value.type == FcTypeString && binding != FcValueBindingWeak)
                        strong.emplace_back(reinterpret_cast<const char*>(value.u.s));
                }
            } while (FcPatternIterNext(pattern, &it));
            FcChar8* name = nullptr;
            match->substituted = true;
            // A font can carry several family names, for instance in different languages. The
            // first is reported, but a match on any of them counts, so asking by a secondary name
            // is not taken for a substitution.
            for (int i = 0; FcPatternGetString(found, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
                if (i == 0) match->family = reinterpret_cast<const char*>(name);
                if (SameName(reinterpret_cast<const char*>(name), family)) match->substituted = false;
                for (const std::string& s : strong)
                    if (SameName(reinterpret_cast<const char*>(name), s)) *answered = true;
            }
            if (FcPatternGetString(found, FC_STYLE, 0, &name) == FcResultMatch)
                match->style = reinterpret_cast<const char*>(name);
            status = FontStatus::Ok;
        }
        FcPatternDestroy(found);
    }
    FcPatternDestroy(pattern);
    return status;
}

}  // namespace

// Looks in the cache, asks fontconfig for the name itself, then for the platform's fallback face,
// and stores the outcome whatever it is. The returned match is meaningful only with an Ok status.
FontStatus MatchFont(const std::string& faceName, int weight, bool italic, int pitchAndFamily,
                     FontMatch* out) {
    // Weight is normalised before the key is built, so 0 and 400 share one entry, and values above
    // 1000 share the one for 1000.
    if (weight <= 0) weight = FW_NORMAL;
    weight = std::clamp(weight, 1, 1000);
    // Only the family and pitch bits are kept because the fallback choice reads no others;
    // requests that differ elsewhere in the byte share an entry.
    MatchKey key{faceName, weight, italic, pitchAndFamily & 0xF3};
    auto& cache = MatchCache();
    if (auto it = cache.find(key); it != cache.end()) {
        *out = it->second.match;
        return it->second.status;
    }
    FontStatus status = FontStatus::NoMatch;
    FontMatch match;
    if (!FontconfigReady()) {
        status = FontStatus::LibraryFailure;
    } else {
        std::string family = Cp1252ToUtf8(faceName);
        // An empty name asks for a generic family directly. It skips the fallback below, so
        // whatever fontconfig finds for the generic name stands.
        if (family.empty()) {
            int f = pitchAndFamily & 0xF0;
            family = f == 0x10 ? "serif" : f == 0x30 ? "monospace" : "sans-serif";
        }
        bool answered = false;
        status = MatchFamily(family, weight, italic, &match, &answered);
        // A face that is not installed: the platform's own face for the
        // family asked for, as its font mapper gives it.
        if (!faceName.empty() && (status != FontStatus::Ok || !answered)) {
            FontMatch fallback;
            // If the fallback fails as well, the first result is kept, so a default that
            // fontconfig chose is still better than none.
            if (MatchFamily(FallbackFace(pitchAndFamily), weight, italic, &fallback, &answered) == FontStatus::Ok) {
                match = fallback;
                // Set by hand because MatchFamily compared against the fallback's name and may
                // have found that one exactly, while the caller asked for another.
                match.substituted = true;
                status = FontStatus::Ok;
            }
        }
    }
    cache[key] = {status, match};
    *out = match;
    return status;
}

FontStatus RegisterFontFile(const std::string& path) {
    if (!FontconfigReady()) return FontStatus::LibraryFailure;
    // Fontconfig reports only success or failure here, so the file is opened once more to tell an
    // unreadable file from one that is not a font.
    if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) != FcTrue) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return FontStatus::FileUnreadable;
        std::fclose(f);
        return FontStatus::NotAFont;
    }
    // Remembered answers, including failures and fallbacks, could now be different with the new
    // font. Open faces are kept, since pointers to them are in use.
    MatchCache().clear();
    return FontStatus::Ok;
}

FontStatus OpenFace(const std::string& file, int index, FontFace** out) {
    *out = nullptr;
    // Creates an untried slot on first request. The reference stays good because map nodes do not
    // move.
    auto& slot = FaceCache()[{file, index}];
    if (slot.face) {
        *out = slot.face.get();
        return FontStatus::Ok;
    }
    if (slot.status != FontStatus::Ok) return slot.status;
    FT_Library lib = Library();
    if (!lib) return slot.status = FontStatus::LibraryFailure;
    // FreeType takes a negative index as a question about the number of faces rather than a face
    // to open, so it is refused first.
    if (index < 0) return slot.status = FontStatus::BadFaceIndex;
    auto face = std::make_unique<FontFace>();
    face->file = file;
    face->index = index;
    FT_Error err = FT_New_Face(lib, file.c_str(), index, &face->face);
    if (err != 0) {
        // Keeps the destructor from releasing a face that was never opened.
        face->face = nullptr;
        return slot.status = StatusOfOpenError(err);
    }
    FontStatus status = Describe(*face);
    // Returning here drops the local object, whose destructor closes the FreeType face; only the
    // status stays in the slot.
    if (status != FontStatus::Ok) return slot.status = status;
    slot.face = std::move(face);
    *out = slot.face.get();
    return FontStatus::Ok;
}

// Works out the scale factors only; FreeType itself is never told a size, because glyphs are
// loaded in font units and multiplied afterwards. One open face therefore serves all sizes.
FontStatus SizeFace(FontFace* face, LONG lfHeight, LONG lfWidth, bool symbolCharSet, SizedFont* out) {
    if (!face) return FontStatus::BadHandle;
    SizedFont font;
    font.face = face;
    double cell = face->ascent + face->descent;
    // With a cell of 2000 units, a height of 32 gives 0.016 per unit. A height of -16 on a
    // 2048-unit em gives 0.0078125. The conversion to double comes before the negation, so the
    // lowest LONG value does not overflow.
    if (lfHeight > 0) font.sy = lfHeight / cell;
    else if (lfHeight < 0) font.sy = -static_cast<double>(lfHeight) / face->unitsPerEm;
    else font.sy = 16.0 / cell;
    // The sign of the width is ignored. A width of 10 with an average of 1000 units gives 0.01,
    // independent of the vertical scale.
    font.sx = lfWidth == 0 ? font.sy : std::fabs(static_cast<double>(lfWidth)) / face->avgWidth;
    font.symbol = symbolCharSet;
    font.match.file = face->file;
    font.match.index = face->index;
    font.match.family = face->face->family_name ? face->face->family_name : "";
    font.match.style = face->face->style_name ? face->face->style_name : "";
    *out = font;
    return FontStatus::Ok;
}

// Stops at the first step that fails and leaves the output untouched in that case.
FontStatus CreateSizedFont(const LOGFONTA& lf, SizedFont* out) {
    // A name that fills the whole array has no terminator, so the length is bounded by the array
    // size.
    std::string name(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE));
    FontMatch match;
    FontStatus status = MatchFont(name, lf.lfWeight, lf.lfItalic != 0, lf.lfPitchAndFamily, &match);
    if (status != FontStatus::Ok) return status;
    FontFace* face = nullptr;
    status = OpenFace(match.file, match.index, &face);
    if (status != FontStatus::Ok) return status;
    constexpr BYTE kSymbolCharSet = 2;
    status = SizeFace(face, lf.lfHeight, lf.lfWidth, lf.lfCharSet == kSymbolCharSet, out);
    // Replaces the names SizeFace took from FreeType with the matcher's result, which alone knows
    // whether the font is a substitute.
    out->match = match;
    return status;
}

namespace {
FontStatus LoadGlyphIndex(const SizedFont& font, uint32_t index, GlyphShape* out);
}

// The shape is cleared before anything can fail, and LoadGlyphIndex depends on this because it
// appends contours to what it is given.
FontStatus LoadGlyph(const SizedFont& font, unsigned char code, GlyphShape* out) {
    *out = GlyphShape{};
    if (!font.face) return FontStatus::BadHandle;
    return LoadGlyphIndex(font, GlyphIndex(font, code), out);
}

// Asks the face's active character map, not the byte tables, so the symbol flag has no influence.
// A null font and character 0 both give 0.
uint32_t WideGlyphIndex(const SizedFont& font, uint32_t ch) {
    return font.face && ch != 0 ? FT_Get_Char_Index(font.face->face, ch) : 0;
}

namespace {

FontStatus LoadGlyphIndex(const SizedFont& font, uint32_t index, GlyphShape* out) {
    FT_Face face = font.face->face;
    // Loads in unscaled font units into the face's single glyph slot, which the next load on the
    // same face overwrites; the points must be used up before then.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return FontStatus::BadGlyph;
    FT_GlyphSlot slot = face->glyph;
    out->metrics.gmCellIncX = static_cast<SHORT>(std::lround(slot->metrics.horiAdvance * font.sx));
    out->metrics.gmCellIncY = 0;
    // A glyph without an outline, such as a space, keeps this 1 by 1 box and its advance, and
    // returns Ok with no contours.
    out->metrics.gmBlackBoxX = 1;
    out->metrics.gmBlackBoxY = 1;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return FontStatus::Ok;

    const FT_Outline& ol = slot->outline;
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    int startIdx = 0;
    std::vector<Pt> pts;
    for (int c = 0; c < ol.n_contours; ++c) {
        int end = ol.contours[c];
        // Contour ends must rise and stay inside the point array. This is checked before any point
        // is read, since the helpers below index the arrays directly.
        if (end < startIdx || end >= ol.n_points) return FontStatus::BadGlyph;
        int n = end - startIdx + 1;
        auto at = [&](int k) {
            // Wraps in both directions, as a contour is closed. The remainder of -1 is -1 in C++,
            // so n is added: with 4 points, k = -1 reads point 3 and k = 4 reads point 0.
            const FT_Vector& v = ol.points[startIdx + ((k % n) + n) % n];
            return Pt{v.x * font.sx, v.y * font.sy, (FT_CURVE_TAG(ol.tags[startIdx + ((k % n) + n) % n]) == FT_CURVE_TAG_ON)};
        };
        auto cubic = [&](int k) { return FT_CURVE_TAG(ol.tags[startIdx + ((k % n) + n) % n]) == FT_CURVE_TAG_CUBIC; };
        pts.clear();
        for (int k = 0; k < n; ++k) {
            Pt p = at(k);
            // Takes two cubic controls between on-curve neighbours as one segment. On, cubic,
            // cubic, on becomes p0 q1 m q2 p3: the helper adds the middle three, the extra step
            // skips the second control, and the end point is added in its own turn.
            if (cubic(k) && cubic(k + 1) && at(k - 1).on && at(k + 2).on) {
                CubicToQuads(at(k - 1), p, at(k + 1), at(k + 2), pts);
                ++k;
                continue;
            }
            pts.push_back(p);
        }
        for (const Pt& p : pts) {
            // The bound keeps each coordinate within what a 16.16 value in 32 bits can hold.
            // Checking after the cubic split covers the computed points as well.
            if (std::fabs(p.x) >= 32767 || std::fabs(p.y) >= 32767) return FontStatus::BadGlyph;
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        BuildContour(pts, *out);
        startIdx = end + 1;
    }
    // The bounds come from all points, control points included, so the box can be larger than the
    // visible curve. They are rounded outwards: x from 0.4 to 7.2 gives an origin of 0 and a width
    // of 8.
    if (!out->contours.empty()) {
        out->metrics.gmptGlyphOrigin.x = static_cast<LONG>(std::floor(minX));
        out->metrics.gmptGlyphOrigin.y = static_cast<LONG>(std::ceil(maxY));
        out->metrics.gmBlackBoxX = std::max<UINT>(1, static_cast<UINT>(std::ceil(maxX) - std::floor(minX)));
        out->metrics.gmBlackBoxY = std::max<UINT>(1, static_cast<UINT>(std::ceil(maxY) - std::floor(minY)));
    }
    return FontStatus::Ok;
}

}  // namespace

// A polygon header takes 16 bytes, a curve record 4 plus 8 per point. A triangle with one line
// record of two points is therefore 16 + 4 + 16 = 36 bytes.
std::vector<uint8_t> NativeBuffer(const GlyphShape& shape) {
    std::vector<uint8_t> buf;
    auto put32 = [&](uint32_t v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        buf.insert(buf.end(), b, b + 4);
    };
    auto put16 = [&](uint16_t v) {
        buf.push_back(static_cast<uint8_t>(v));
        buf.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (const GlyphContour& c : shape.contours) {
        // Remembered as an offset, not a pointer, because the buffer may move as it grows. The
        // size field is written as 0 and filled in once the contour's records are complete.
        size_t headerAt = buf.size();
        put32(0);
        put32(TT_POLYGON_TYPE);
        put32(static_cast<uint32_t>(c.startX));
        put32(static_cast<uint32_t>(c.startY));
        for (const GlyphCurve& curve : c.curves) {
            put16(curve.type);
            put16(static_cast<uint16_t>(curve.xy.size() / 2));
            for (int32_t v : curve.xy) put32(static_cast<uint32_t>(v));
        }
        // The size covers the header as well as its curve records, so a reader adds it to the
        // header's address to reach the next contour.
        uint32_t cb = static_cast<uint32_t>(buf.size() - headerAt);
        std::memcpy(&buf[headerAt], &cb, 4);
    }
    return buf;
}

namespace {

// Holds the scale factors rather than the LOGFONT values, so requests that lead to the same face
// and scale share glyphs. The wide offset keeps the two kinds of code apart: byte 0x41 stays 0x41,
// character 0x41 becomes 0x141.
struct GlyphKey {
    const FontFace* face;
    double sx, sy;
    bool symbol;
    uint32_t code;  // a byte's code, or 0x100 + a character for the wide call
    bool operator==(const GlyphKey& o) const {
        return face == o.face && sx == o.sx && sy == o.sy && symbol == o.symbol && code == o.code;
    }
};

struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const {
        uint64_t x, y;
        // Copies the bits of the doubles so that fractions count; converting to an integer would
        // put nearly all scales, which are well below 1, on the same value.
        std::memcpy(&x, &k.sx, 8);
        std::memcpy(&y, &k.sy, 8);
        uint64_t h = reinterpret_cast<uintptr_t>(k.face) * 0x9E3779B97F4A7C15ULL;
        h ^= x + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
        h ^= y + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
        // The symbol flag takes the lowest bit and the code the bits above it, so the two cannot
        // mask each other.
        h ^= (static_cast<uint64_t>(k.code) << 1 | k.symbol) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

// The status is kept with the glyph so that a damaged glyph is not loaded again on each request.
struct GlyphSlotEntry {
    FontStatus status;
    CachedGlyph glyph;
};

// Enough for many sizes of a few fonts; emptied when full.
constexpr size_t kGlyphCacheLimit = 8192;

// Growth of the map does not move its entries, so pointers to glyphs last until the cache is
// emptied.
std::unordered_map<GlyphKey, GlyphSlotEntry, GlyphKeyHash>& GlyphCache() {
    static std::unordered_map<GlyphKey, GlyphSlotEntry, GlyphKeyHash> cache;
    return cache;
}

}  // namespace

namespace {
FontStatus CachedGlyphOf(const SizedFont& font, uint32_t code, const CachedGlyph** out);
}

FontStatus GlyphOf(const SizedFont& font, unsigned char code, const CachedGlyph** out) {
    return CachedGlyphOf(font, code, out);
}

FontStatus WideGlyphOf(const SizedFont& font, uint32_t ch, const CachedGlyph** out) {
    return CachedGlyphOf(font, 0x100 + ch, out);
}

namespace {

FontStatus CachedGlyphOf(const SizedFont& font, uint32_t code, const CachedGlyph** out) {
    *out = nullptr;
    if (!font.face) return FontStatus::BadHandle;
    auto& cache = GlyphCache();
    GlyphKey key{font.face, font.sx, font.sy, font.symbol, code};
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Clearing happens before the new entry is made, so the glyph about to be returned
        // survives. Every glyph pointer handed out earlier becomes invalid here, which is why
        // callers must not hold one across calls.
        if (cache.size() >= kGlyphCacheLimit) cache.clear();
        GlyphSlotEntry entry;
        entry.glyph.shape = GlyphShape{};
        // Byte codes go through the tables and the symbol flag, wide characters through the active
        // character map. A character the face lacks gets index 0, the default glyph.
        entry.status = code < 0x100 ? LoadGlyph(font, static_cast<unsigned char>(code), &entry.glyph.shape)
                                    : LoadGlyphIndex(font, FT_Get_Char_Index(font.face->face, code - 0x100),
                                                     &entry.glyph.shape);
        if (entry.status == FontStatus::Ok) entry.glyph.native = NativeBuffer(entry.glyph.shape);
        it = cache.emplace(key, std::move(entry)).first;
    }
    // A failed entry leaves the output null, so the pointer is set only together with Ok.
    if (it->second.status == FontStatus::Ok) *out = &it->second.glyph;
    return it->second.status;
}

}  // namespace

FontStatus TextMetrics(const SizedFont& font, TEXTMETRICA* tm) {
    if (!font.face) return FontStatus::BadHandle;
    const FontFace& f = *font.face;
    *tm = TEXTMETRICA{};
    tm->tmHeight = static_cast<LONG>(std::lround((f.ascent + f.descent) * font.sy));
    tm->tmAscent = static_cast<LONG>(std::lround(f.ascent * font.sy));
    // Taken as a difference so that ascent and descent add up to the height after rounding. For
    // 10.6 and 2.7 the height is 13 and the ascent 11, so the descent is 2, where rounding it
    // alone would give 3.
    tm->tmDescent = tm->tmHeight - tm->tmAscent;
    // The part of the cell beyond the em height; it is negative when the cell is smaller than the
    // em.
    tm->tmInternalLeading = tm->tmHeight - static_cast<LONG>(std::lround(f.unitsPerEm * font.sy));
    tm->tmExternalLeading = static_cast<LONG>(std::lround(f.lineGap * font.sy));
    tm->tmAveCharWidth = static_cast<LONG>(std::lround(f.avgWidth * font.sx));
    tm->tmMaxCharWidth = static_cast<LONG>(std::lround(f.maxAdvance * font.sx));
    tm->tmWeight = f.weight;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    tm->tmItalic = f.italic ? 255 : 0;
    // The family in the high nibble; TMPF_TRUETYPE | TMPF_VECTOR; and the
    // "fixed pitch" bit, which the platform sets for variable-pitch fonts.
    tm->tmPitchAndFamily = static_cast<BYTE>(f.family | 0x06 | (f.fixedPitch ? 0 : 1));
    if (font.symbol && f.hasSymbolMap) {
        tm->tmCharSet = 2;
        // Symbol faces number their characters from 0xF000, so the range 0xF020 to 0xF0FF is
        // reported as 0x20 to 0xFF.
        tm->tmFirstChar = static_cast<BYTE>(std::min<int>(f.firstChar & 0xFF, 0xFF));
        tm->tmLastChar = static_cast<BYTE>(f.lastChar >= 0xF000 ? std::min(f.lastChar - 0xF000, 0xFF)
                                                                : std::min<int>(f.lastChar, 0xFF));
        tm->tmDefaultChar = tm->tmFirstChar;
        tm->tmBreakChar = tm->tmFirstChar;
    } else {
        // An ANSI font starts one below its default character, which sits
        // one below the break character unless the face names its own.
        int breakChar = std::clamp<int>(f.breakChar, 2, 0xFF);
        int defaultChar = f.defaultChar >= 1 && f.defaultChar <= 0xFF ? f.defaultChar : breakChar - 1;
        tm->tmCharSet = 0;
        tm->tmBreakChar = static_cast<BYTE>(breakChar);
        tm->tmDefaultChar = static_cast<BYTE>(defaultChar);
        tm->tmFirstChar = static_cast<BYTE>(defaultChar - 1);
        tm->tmLastChar = static_cast<BYTE>(std::min<int>(f.lastChar, 0xFF));
    }
    return FontStatus::Ok;
}

FontStatus CellIncrement(const SizedFont& font, unsigned char code, int* out) {
    *out = 0;
    if (!font.face) return FontStatus::BadHandle;
    FT_Fixed advance = 0;
    // With the no-scale flag the advance comes in font units, not 16.16, so it can be multiplied
    // by the scale directly. It is rounded the same way as in LoadGlyphIndex, so both give the
    // same number.
    if (FT_Get_Advance(font.face->face, GlyphIndex(font, code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP,
                       &advance) != 0)
        return FontStatus::BadGlyph;
    *out = static_cast<int>(std::lround(advance * font.sx));
    return FontStatus::Ok;
}

// Goes past the glyph cache on purpose of measurement: each call loads the glyph anew.
FontStatus DecomposeOnly(const SizedFont& font, unsigned char code, int* segments) {
    *segments = 0;
    if (!font.face) return FontStatus::BadHandle;
    FT_Face face = font.face->face;
    if (FT_Load_Glyph(face, GlyphIndex(font, code), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return FontStatus::BadGlyph;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return FontStatus::Ok;
    FT_Outline_Funcs funcs{};
    // Each callback adds one to the counter passed as user data and returns 0, which tells
    // FreeType to go on. The start of a contour is counted like a line or curve, since both use
    // this callback or its equivalent.
    funcs.move_to = [](const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; };
    funcs.line_to = funcs.move_to;
    funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void* n) { return ++*static_cast<int*>(n), 0; };
    funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* n) {
        return ++*static_cast<int*>(n), 0;
    };
    return FT_Outline_Decompose(&face->glyph->outline, &funcs, segments) == 0 ? FontStatus::Ok
                                                                             : FontStatus::BadGlyph;
}

}  // namespace pf
