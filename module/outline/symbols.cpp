// TEXPLSYM and TEXPLSYMMP: the current TrueType font turned into symbol
// definitions, one per character code of the font, named "<prefix>_<code>",
// each holding the glyph's outline in the font's own units centred on the
// glyph's extents (in one MPOLY per symbol for TEXPLSYMMP). A current font
// that cannot be converted is refused before the prefix is asked for; a
// prefix whose names the drawing has already is refused, since a symbol name
// names one definition.
#include <cstring>

#include "frame/commands.h"
#include "outline.h"

namespace {

constexpr int PREFIX_BUFFER = 128;
constexpr int PREFIX_KEPT = 26;

char SymbolPrefix[PREFIX_BUFFER];

const char* const PrefixPrompt[1] = {"Prefix for symbols: "};

void CALLBACK MakeFontSymbols(int32_t status, EntRec*, int32_t);

// The value 1 at +0x15 is the host's, as for the other free-text prompts
// without a default (TREPLACEM's).
ReqBlk PrefixReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, SymbolPrefix, PrefixPrompt, 1,
    reinterpret_cast<void*>(&MakeFontSymbols), nullptr, nullptr, 0, 0, nullptr, 0,
};

const char* const TrueTypeOnly = "Only TTF-fonts are supported. Please change the current font";

// The GDI font of the drawing's current font; null when there is none to
// convert, and the command has ended: quietly without a font table, with
// the message for a font that is no TrueType font or cannot be created.
HFONT CurrentFontOrEnd() {
    const void* table = GetIBlk(FONT_TABLE_BLOCK);
    if (!table) {
        CmdEnd();
        return nullptr;
    }
    const FontEntry* entry = FindFontEntry(table, GetHeaderAdr()->font);
    HFONT font = nullptr;
    if (entry && entry->kind == FONT_KIND_TRUETYPE) font = CreateEntryFont(entry, 0, 1);
    if (!font) {
        InfoBox(TrueTypeOnly);
        CmdEnd();
    }
    return font;
}

// The codes the run would name symbols for, and the first such name the
// drawing has already (a symbol definition of that name, in any case).
struct NameClash {
    int32_t first, last;
    char name[sizeof(SymbolRec::name) + 1];
};

int32_t CALLBACK FindNameClash(DLLIST, EntRec* entity, void* data, int32_t) {
    if (entity->type != ENT_SYMBOL || entity->size < sizeof(SymbolRec)) return 0;
    NameClash* clash = static_cast<NameClash*>(data);
    char name[sizeof clash->name];
    std::memcpy(name, reinterpret_cast<const SymbolRec*>(entity)->name, sizeof(SymbolRec::name));
    name[sizeof(SymbolRec::name)] = '\0';
    // "<prefix>_<code>", the code as "%d" writes it: the code follows the
    // last underscore.
    char* underscore = std::strrchr(name, '_');
    if (!underscore) return 0;
    const char* digits = underscore + 1;
    if (!*digits || (digits[0] == '0' && digits[1])) return 0;
    int32_t code = 0;
    for (const char* d = digits; *d; ++d) {
        if (*d < '0' || *d > '9' || code > 0xFFFF) return 0;
        code = code * 10 + (*d - '0');
    }
    if (code < clash->first || code > clash->last) return 0;
    *underscore = '\0';
    const bool same = lstrcmpiA(name, SymbolPrefix) == 0;
    *underscore = '_';
    if (!same) return 0;
    std::memcpy(clash->name, name, sizeof name);
    return 1;
}

int32_t CALLBACK ExtentsVisit(DLLIST, EntRec* entity, void* data, int32_t) {
    if (data) ETran(entity);
    EXCheck(entity);
    return 0;
}

void CALLBACK MakeFontSymbols(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    SymbolPrefix[PREFIX_KEPT] = '\0';
    HFONT font = CurrentFontOrEnd();
    if (!font) return;

    HDC dc = GetDC(XPDef.hWndMain);
    if (dc) {
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICA metrics;
        std::memset(&metrics, 0, sizeof metrics);
        GetTextMetricsA(dc, &metrics);
        NameClash clash = {metrics.tmFirstChar, metrics.tmLastChar, {}};
        if (DLScan(nullptr, FindNameClash, 0, &clash, 0)) {
            char message[96];
            wsprintfA(message, "Symbol %s exists already. Please choose another prefix", clash.name);
            InfoBox(message);
            if (previous) SelectObject(dc, previous);
            ReleaseDC(XPDef.hWndMain, dc);
            DeleteObject(font);
            CmdEnd();
            return;
        }
        MarkUndoAdd();

        SymbolRec symbol;
        std::memset(&symbol, 0, sizeof symbol);
        symbol.hdr.size = sizeof symbol;
        symbol.hdr.type = ENT_SYMBOL;
        GetCStuff(&symbol);
        MpolyRec mpoly;
        std::memset(&mpoly, 0, sizeof mpoly);
        mpoly.hdr.size = sizeof mpoly;
        mpoly.hdr.type = ENT_MPOLY;
        GetCStuff(&mpoly);
        mpoly.hdr.field12 = 1;

        GlyphScratch scratch;
        for (int code = metrics.tmFirstChar; code <= metrics.tmLastChar; ++code) {
            float pen[2] = {0, 0};
            wsprintfA(symbol.name, "%s_%d", SymbolPrefix, code);
            EntRec* made = DLApnd(nullptr, &symbol);
            if (made) made = DLMakeSubList(made);
            DLLIST list = made ? DLGetSubList(made) : nullptr;
            if (!list) continue;
            if (MpolyMode) {
                EntRec* m = DLApnd(list, &mpoly);
                if (m) m = DLMakeSubList(m);
                DLLIST inner = m ? DLGetSubList(m) : nullptr;
                if (!inner) continue;
                list = inner;
            }
            CTMI2();
            GlyphToPaths(list, dc, code, pen, &symbol.hdr, &scratch);

            float extents[6];
            BgnPExtents();
            DLScan(list, ExtentsVisit, 0, nullptr, 0);
            EndPExtents(extents);
            CTMI2();
            CTMT2(-(extents[0] + extents[3]) / 2, -(extents[1] + extents[4]) / 2);
            BgnPExtents();
            DLScan(list, ExtentsVisit, 0, reinterpret_cast<void*>(1), 0);
            EndPExtents(extents);
            SymbolRec* placed = reinterpret_cast<SymbolRec*>(made);
            std::memcpy(placed->min, extents, 3 * sizeof(float));
            std::memcpy(placed->max, extents + 3, 3 * sizeof(float));
        }
        FreeGlyphScratch(&scratch);
        if (previous) SelectObject(dc, previous);
        ReleaseDC(XPDef.hWndMain, dc);
    }
    DeleteObject(font);
    CmdEnd();
}

// The current font is checked before the prefix is asked for: typing a
// prefix for a font that cannot be converted would be work lost.
void StartFontSymbols(int32_t mpoly) {
    MpolyMode = mpoly;
    HFONT font = CurrentFontOrEnd();
    if (!font) return;
    DeleteObject(font);
    ReqData(&PrefixReq);
}

}  // namespace

void CmdTexplSym() { StartFontSymbols(0); }

void CmdTexplSymMp() { StartFontSymbols(1); }
