// The platform's GDI font calls, answered from installed font files through
// the font layer (font_face.h). Handles are checked against the live ones, so
// a stale or foreign handle fails as the platform's calls fail instead of
// being followed.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "font_face.h"

namespace {

struct GdiFont {
    pf::SizedFont font;
    LOGFONTA lf{};
    int selections = 0;  // device contexts holding it
};

struct GdiDc {
    GdiFont* selected = nullptr;
};

std::unordered_map<HGDIOBJ, std::unique_ptr<GdiFont>>& Fonts() {
    static std::unordered_map<HGDIOBJ, std::unique_ptr<GdiFont>> fonts;
    return fonts;
}

std::unordered_map<HDC, std::unique_ptr<GdiDc>>& Dcs() {
    static std::unordered_map<HDC, std::unique_ptr<GdiDc>> dcs;
    return dcs;
}

GdiFont* FontOf(HGDIOBJ h) {
    auto it = Fonts().find(h);
    return it == Fonts().end() ? nullptr : it->second.get();
}

GdiDc* DcOf(HDC h) {
    auto it = Dcs().find(h);
    return it == Dcs().end() ? nullptr : it->second.get();
}

// A new device context holds the platform's default font, as a real one does.
HFONT StockFont() {
    static HFONT stock = [] {
        LOGFONTA lf{};
        lf.lfWeight = FW_NORMAL;
        return CreateFontIndirectA(&lf);
    }();
    return stock;
}

double FixedValue(FIXED f) { return f.value + f.fract / 65536.0; }

bool IsIdentity(const MAT2& m) {
    return FixedValue(m.eM11) == 1.0 && FixedValue(m.eM22) == 1.0 && FixedValue(m.eM12) == 0.0 &&
           FixedValue(m.eM21) == 0.0;
}

// The matrix maps (x, y) to (x·eM11 + y·eM21, x·eM12 + y·eM22).
void Transform(pf::GlyphShape& shape, const MAT2& m) {
    double a = FixedValue(m.eM11), b = FixedValue(m.eM12), c = FixedValue(m.eM21), d = FixedValue(m.eM22);
    auto map = [&](int32_t& x, int32_t& y) {
        double fx = x / 65536.0, fy = y / 65536.0;
        x = static_cast<int32_t>(std::llround((fx * a + fy * c) * 65536.0));
        y = static_cast<int32_t>(std::llround((fx * b + fy * d) * 65536.0));
    };
    for (auto& contour : shape.contours) {
        map(contour.startX, contour.startY);
        for (auto& curve : contour.curves)
            for (size_t i = 0; i + 1 < curve.xy.size(); i += 2) map(curve.xy[i], curve.xy[i + 1]);
    }
    double incX = shape.metrics.gmCellIncX, incY = shape.metrics.gmCellIncY;
    shape.metrics.gmCellIncX = static_cast<SHORT>(std::lround(incX * a + incY * c));
    shape.metrics.gmCellIncY = static_cast<SHORT>(std::lround(incX * b + incY * d));
}

}  // namespace

extern "C" {

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lplf) {
    if (!lplf) return nullptr;
    auto font = std::make_unique<GdiFont>();
    font->lf = *lplf;
    if (pf::CreateSizedFont(*lplf, &font->font) != pf::FontStatus::Ok) return nullptr;
    HFONT h = reinterpret_cast<HFONT>(font.get());
    Fonts()[h] = std::move(font);
    return h;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    GdiFont* font = FontOf(ho);
    // The platform refuses to delete an object still selected into a context.
    if (!font || font->selections > 0 || ho == StockFont()) return FALSE;
    Fonts().erase(ho);
    return TRUE;
}

HDC WINAPI GetDC(HWND) {
    auto dc = std::make_unique<GdiDc>();
    HDC h = reinterpret_cast<HDC>(dc.get());
    if (GdiFont* stock = FontOf(StockFont())) {
        dc->selected = stock;
        ++stock->selections;
    }
    Dcs()[h] = std::move(dc);
    return h;
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
    GdiDc* dc = DcOf(hDC);
    if (!dc) return 0;
    if (dc->selected) --dc->selected->selections;
    Dcs().erase(hDC);
    return 1;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    GdiDc* dc = DcOf(hdc);
    GdiFont* font = FontOf(h);
    if (!dc || !font) return nullptr;
    GdiFont* previous = dc->selected;
    if (previous) --previous->selections;
    dc->selected = font;
    ++font->selections;
    return reinterpret_cast<HGDIOBJ>(previous);
}

namespace {

// GetGlyphOutlineA and W: the glyph of a byte of the code page, or of a
// character.
DWORD GlyphOutline(HDC hdc, UINT uChar, bool wide, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer,
                   LPVOID pvBuffer, const MAT2* lpmat2) {
    GdiDc* dc = DcOf(hdc);
    if (!dc || !dc->selected || !lpgm || !lpmat2 || uChar > (wide ? 0xFFFFu : 0xFFu)) return GDI_ERROR;
    if (fuFormat != GGO_NATIVE && fuFormat != GGO_METRICS) return GDI_ERROR;
    GdiFont* font = dc->selected;
    const pf::CachedGlyph* glyph = nullptr;
    const pf::FontStatus status = wide ? pf::WideGlyphOf(font->font, uChar, &glyph)
                                       : pf::GlyphOf(font->font, static_cast<unsigned char>(uChar), &glyph);
    if (status != pf::FontStatus::Ok) return GDI_ERROR;
    const std::vector<uint8_t>* buffer = &glyph->native;
    std::vector<uint8_t> transformed;
    *lpgm = glyph->shape.metrics;
    if (!IsIdentity(*lpmat2)) {
        pf::GlyphShape shape = glyph->shape;
        Transform(shape, *lpmat2);
        transformed = pf::NativeBuffer(shape);
        buffer = &transformed;
        *lpgm = shape.metrics;
    }
    if (fuFormat == GGO_METRICS) return 1;
    DWORD size = static_cast<DWORD>(buffer->size());
    if (size == 0) return 0;
    if (cjBuffer == 0 || !pvBuffer) return size;
    if (cjBuffer < size) return GDI_ERROR;
    std::memcpy(pvBuffer, buffer->data(), size);
    return size;
}

}  // namespace

DWORD WINAPI GetGlyphOutlineA(HDC hdc, UINT uChar, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer,
                              LPVOID pvBuffer, const MAT2* lpmat2) {
    return GlyphOutline(hdc, uChar, false, fuFormat, lpgm, cjBuffer, pvBuffer, lpmat2);
}

DWORD WINAPI GetGlyphOutlineW(HDC hdc, UINT uChar, UINT fuFormat, GLYPHMETRICS* lpgm, DWORD cjBuffer,
                              LPVOID pvBuffer, const MAT2* lpmat2) {
    return GlyphOutline(hdc, uChar, true, fuFormat, lpgm, cjBuffer, pvBuffer, lpmat2);
}

DWORD WINAPI GetGlyphIndicesW(HDC hdc, LPCWSTR lpstr, int c, LPWORD pgi, DWORD fl) {
    GdiDc* dc = DcOf(hdc);
    if (!dc || !dc->selected || !lpstr || !pgi || c < 0) return GDI_ERROR;
    for (int i = 0; i < c; ++i) {
        const uint32_t index = pf::WideGlyphIndex(dc->selected->font, lpstr[i]);
        // Without the flag a missing character gets the default glyph's index, 0.
        pgi[i] = index ? static_cast<WORD>(index) : (fl & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : 0;
    }
    return static_cast<DWORD>(c);
}

BOOL WINAPI GetTextMetricsA(HDC hdc, TEXTMETRICA* lptm) {
    GdiDc* dc = DcOf(hdc);
    if (!dc || !dc->selected || !lptm) return FALSE;
    if (pf::TextMetrics(dc->selected->font, lptm) != pf::FontStatus::Ok) return FALSE;
    lptm->tmUnderlined = dc->selected->lf.lfUnderline ? 1 : 0;
    lptm->tmStruckOut = dc->selected->lf.lfStrikeOut ? 1 : 0;
    // An italic request is answered italic (the platform slants a face that
    // has no italic style), and the platform reports italic as 255.
    if (dc->selected->lf.lfItalic) lptm->tmItalic = 255;
    return TRUE;
}

}  // extern "C"
