// TEXPLSYM and TEXPLSYMMP: the current TrueType font turned into symbol
// definitions, one per character code of the font, named "<prefix>_<code>",
// each holding the glyph's outline in the font's own units centred on the
// glyph's extents (in one MPOLY per symbol for TEXPLSYMMP).
#include <cstring>

#include "frame/commands.h"
#include "outline.h"

namespace {

constexpr int PREFIX_BUFFER = 128;
constexpr int PREFIX_KEPT = 26;

char SymbolPrefix[PREFIX_BUFFER];

const char* const PrefixPrompt[1] = {"Prefix for symbols: "};

void CALLBACK MakeFontSymbols(int32_t status, EntRec*, int32_t);

ReqBlk PrefixReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, SymbolPrefix, PrefixPrompt, 0,
    reinterpret_cast<void*>(&MakeFontSymbols), nullptr, nullptr, 0, 0, nullptr, 0,
};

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
    const void* table = GetIBlk(FONT_TABLE_BLOCK);
    if (!table) {
        CmdEnd();
        return;
    }
    const FontEntry* entry = FindFontEntry(table, GetHeaderAdr()->font);
    HFONT font = nullptr;
    if (entry && entry->kind == FONT_KIND_TRUETYPE) {
        font = CreateEntryFont(entry, 0, 1);
    }
    if (!font) {
        InfoBox("Only TTF-fonts are supported. Please change the current font");
        CmdEnd();
        return;
    }

    HDC dc = GetDC(XPDef.hWndMain);
    if (dc) {
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICA metrics;
        std::memset(&metrics, 0, sizeof metrics);
        GetTextMetricsA(dc, &metrics);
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

}  // namespace

void CmdTexplSym() {
    MpolyMode = 0;
    ReqData(&PrefixReq);
}

void CmdTexplSymMp() {
    MpolyMode = 1;
    ReqData(&PrefixReq);
}
