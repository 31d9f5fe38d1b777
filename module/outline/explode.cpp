// TEXPLODE and TEXPLODEMP: each selected text replaced by the geometry of its
// characters, where the text is drawn, line by line: TrueType texts as glyph
// outline paths (a group, holding one MPOLY per character in MPOLY mode),
// stroke-font texts as lines and arcs in a group (in MPOLY mode too: strokes
// have no area to fill). SHX texts stay as they are.
#include <cstdlib>
#include <cstring>

#include "frame/commands.h"
#include "numbers/numbers.h"
#include "outline.h"

namespace {

const void* ExplodeFontTable = nullptr;

const char* const SelectTextPrompt[1] = {"Select text: "};

void CALLBACK ExplodeSelection(int32_t status, EntRec*, int32_t);

ReqBlk ExplodeReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, SelectTextPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ExplodeSelection), nullptr, nullptr, 1001, 0, HelpFile, 0,
};

// Appends a container made from the text's header to the list the text lies
// in (a text selected inside a group is exploded into that group) and returns
// its sub-list (the container in *made); null when the host could not make it.
DLLIST AppendContainer(DLLIST list, const void* record, EntRec** made) {
    EntRec* e = DLApnd(list, record);
    if (e) e = DLMakeSubList(e);
    *made = e;
    return e ? DLGetSubList(e) : nullptr;
}

// The font a text's lines are converted in: a TrueType font, or a stroke
// font's block.
struct LineFont {
    HFONT font;
    const uint8_t* block;
};

float LineAdvance(const LineFont& f, const char* line) {
    return f.block ? StrokeTextAdvance(f.block, line) : TrueTypeTextAdvance(f.font, line);
}

void ConvertLine(DLLIST sub, const LineFont& f, const char* line, const EntRec* prototype) {
    if (f.block) StrokeTextToEntities(sub, f.block, prototype, line);
    else TrueTypeTextToPaths(sub, f.font, line, prototype);
}

// Converts the text line by line (a line ends at a line feed, which draws
// nothing, nor does a carriage return right before it), each line under the
// transform that puts it where the text is drawn: back along the base line by
// none, half or all of the line's own advance (left, centre, right column),
// down by drop[row] (bottom, middle, top row) and by one line step
// (height × spacing / 100) per line above it; the alternative codes as their
// partners. `kx` and `ky` scale glyph units to drawing units along
// and across the base line; `baseline` is the glyph y of the base line.
// `buffer` (from LineBuffer) holds one line at a time.
void ExplodeLines(TextRec* text, char* buffer, DLLIST sub, const LineFont& f, float kx, float ky, float baseline,
                  const float drop[3]) {
    const TextSpecs& t = text->body;
    const int32_t grid = GridJustification(t.justification);
    const float column = static_cast<float>(grid % 3);
    const int32_t row = grid / 3;
    const float step = t.height * t.spacing / 100;
    const char* all = text->text;
    const bool lines = buffer != nullptr;
    int32_t number = 0;
    for (const char* at = all;; ++number) {
        const char* feed = std::strchr(at, '\n');
        const char* line = at;
        if (lines) {
            size_t length = feed ? static_cast<size_t>(feed - at) : std::strlen(at);
            if (feed && length > 0 && at[length - 1] == '\r') --length;
            std::memcpy(buffer, at, length);
            buffer[length] = '\0';
            line = buffer;
        }
        const float advance = column != 0 ? LineAdvance(f, line) : 0;
        CTMI2();
        CTMT2(-column * advance / 2, -baseline);
        CTMS2(kx, ky);
        CTMT2(0, -drop[row] - static_cast<float>(number) * step);
        CTMR2(t.angle);
        CTMT2(t.x, t.y);
        ConvertLine(sub, f, line, &text->hdr);
        if (!feed) break;
        at = feed + 1;
    }
}

// Room for the longest line of a text of several lines; null for a text of
// one line, converted as it stands. False when there is no memory for it.
bool LineBuffer(const char* text, char** buffer) {
    *buffer = nullptr;
    if (!std::strchr(text, '\n')) return true;
    *buffer = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    return *buffer != nullptr;
}

void ExplodeTrueType(DLLIST list, TextRec* text, const FontEntry* entry) {
    const TextSpecs& t = text->body;
    HFONT font = CreateEntryFont(entry, t.style, 1);
    if (!font) return;
    char* lines;
    if (!LineBuffer(text->text, &lines)) {
        DeleteObject(font);
        return;
    }

    // A group also in MPOLY mode: each character gets an MPOLY of its own
    // inside it.
    GroupRec group;
    std::memcpy(&group.hdr, text, sizeof(EntRec));
    group.hdr.size = sizeof group;
    group.hdr.type = ENT_GROUP;
    group.hdr.field12 = 1;
    EntRec* container = nullptr;
    DLLIST sub = AppendContainer(list, &group, &container);
    if (sub) {
        const float h = t.height;
        // The middle row stands at the middle of the font's cell, the top row
        // at its ascent, as the host draws them.
        float ascent, descent, drop[3] = {0, h / 2, h};
        if (FontCellOf(font, &ascent, &descent)) {
            drop[1] = (ascent - descent) / 2 * (h / 250);
            drop[2] = ascent * (h / 250);
        }
        ExplodeLines(text, lines, sub, {font, nullptr}, h / 276 * t.widthFactor, h / 250, 0, drop);
        EUndraw(text);
        DLErase(&text->hdr);
        EDraw(container);
    }
    std::free(lines);
    DeleteObject(font);
}

void ExplodeStroke(DLLIST list, TextRec* text, const FontEntry* entry) {
    const uint8_t* block = StrokeBlockOf(entry);
    int16_t designHeight = 0;
    if (block) std::memcpy(&designHeight, block + STROKE_HEIGHT, 2);
    // A font that is not a usable stroke font (no block, a wrong format mark,
    // no design height to scale by) leaves the text as it is.
    if (!block || block[0] != 2 || designHeight == 0) {
        EDraw(text);
        return;
    }
    int16_t baseline;
    std::memcpy(&baseline, block + STROKE_BASELINE, 2);

    char* lines;
    if (!LineBuffer(text->text, &lines)) return;
    // Strokes are lines, not areas: a group in MPOLY mode too, or an MPOLY
    // would fill every letter that closes on itself (O, 8, o).
    GroupRec record;
    std::memcpy(&record.hdr, text, sizeof(EntRec));
    record.hdr.flag5 = 0;
    record.hdr.flag6 = 0;
    record.hdr.type = ENT_GROUP;
    record.hdr.size = sizeof(GroupRec);
    EntRec* container = nullptr;
    DLLIST sub = AppendContainer(list, &record, &container);
    if (sub) {
        const float k = text->body.height / designHeight;
        const float drop[3] = {0, text->body.height / 2, text->body.height};
        ExplodeLines(text, lines, sub, {nullptr, block}, k, k, baseline, drop);
        EUndraw(text);
        DLErase(&text->hdr);
        EDraw(container);
    }
    std::free(lines);
}

int32_t CALLBACK ExplodeText(DLLIST list, EntRec* entity, void*, int32_t) {
    // Not a text, or a record too short for one or whose text has no end
    // inside it: left as it is.
    if (entity->type != ENT_TEXT || TextLengthInRecord(entity) < 0) {
        EDraw(entity);
        DLUnSelect(entity);
        return 0;
    }
    TextRec* text = reinterpret_cast<TextRec*>(entity);
    const FontEntry* entry = FindFontEntry(ExplodeFontTable, text->body.font);
    if (!entry) return 0;
    switch (entry->kind) {
    case FONT_KIND_STROKE: ExplodeStroke(list, text, entry); break;
    case FONT_KIND_TRUETYPE: ExplodeTrueType(list, text, entry); break;
    case FONT_KIND_SHX:
        EDraw(entity);
        DLUnSelect(entity);
        break;
    default: break;
    }
    return 0;
}

void CALLBACK ExplodeSelection(int32_t status, EntRec*, int32_t) {
    if (status != STATUS_INPUT) {
        CmdEnd();
        return;
    }
    ExplodeFontTable = GetIBlk(FONT_TABLE_BLOCK);
    if (!ExplodeFontTable) {
        CmdEnd();
        return;
    }
    MarkUndo();
    MissingCharacters = 0;
    // Texts selected inside containers too, as TFIND's OK leaves the texts it
    // found.
    ScanSelectedTree(nullptr, ExplodeText, 0x10200, nullptr);
    if (MissingCharacters) {
        char message[96];
        wsprintfA(message, "Characters the font does not have were left out: %u", MissingCharacters);
        InfoBox(message);
    }
    CmdEnd();
}

}  // namespace

void CmdTexplode() {
    MpolyMode = 0;
    ReqData(&ExplodeReq);
}

void CmdTexplodeMp() {
    MpolyMode = 1;
    ReqData(&ExplodeReq);
}
