// TEXPLODE and TEXPLODEMP: each selected text replaced by the geometry of its
// characters, where the text is drawn: TrueType texts as glyph outline paths
// (a group, holding one MPOLY per character in MPOLY mode), stroke-font texts
// as lines and arcs (one group or one MPOLY). SHX texts stay as they are.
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

const float Pi = 3.14159265358979f;

int32_t CALLBACK TransformEntity(DLLIST, EntRec* entity, void*, int32_t) {
    ETran(entity);
    return 0;
}

// Moves the exploded text so that it covers the text as drawn: back along
// the base line by none, half or all of its drawn advance (left, centre,
// right column) and down along its up direction by drop[row] (bottom,
// middle, top row); the alternative codes as their partners. `k` turns
// glyph units into drawing units along the base line.
void ShiftForJustification(DLLIST sub, int16_t justification, float advance, float k, float angle,
                           const float drop[3]) {
    const int32_t grid = GridJustification(justification);
    if (grid == 0) return;
    const int32_t column = grid % 3, row = grid / 3;
    float along[2], down[2];
    PConv(0, 0, column * advance / 2, angle + Pi, along);
    PConv(0, 0, drop[row], angle - Pi / 2, down);
    CTMI2();
    CTMT2(k * along[0] + down[0], k * along[1] + down[1]);
    DLScan(sub, TransformEntity, 0x2000, nullptr, 0);
}

// Appends a container made from the text's header and returns its sub-list
// (the container in *made); null when the host could not make it.
DLLIST AppendContainer(const void* record, EntRec** made) {
    EntRec* e = DLApnd(nullptr, record);
    if (e) e = DLMakeSubList(e);
    *made = e;
    return e ? DLGetSubList(e) : nullptr;
}

void ExplodeTrueType(TextRec* text, const FontEntry* entry) {
    const TextSpecs& t = text->body;
    HFONT font = CreateEntryFont(entry, t.style, 1);
    if (!font) return;

    const float h = t.height, wf = t.widthFactor, a = t.angle;
    CTMI2();
    CTMS2(h / 276 * wf, h / 250);
    CTMR2(a);
    CTMT2(t.x, t.y);

    GroupRec group;
    std::memcpy(&group.hdr, text, sizeof(EntRec));
    group.hdr.size = sizeof group;
    group.hdr.type = ENT_GROUP;
    group.hdr.field12 = 1;
    EntRec* container = nullptr;
    DLLIST sub = AppendContainer(&group, &container);
    if (!sub) {
        DeleteObject(font);
        return;
    }
    const float advance = TrueTypeTextToPaths(sub, font, text->text, &text->hdr);
    // The middle row stands at the middle of the font's cell, the top row at
    // its ascent, as the host draws them.
    float ascent, descent, drop[3] = {0, h / 2, h};
    if (FontCellOf(font, &ascent, &descent)) {
        drop[1] = (ascent - descent) / 2 * (h / 250);
        drop[2] = ascent * (h / 250);
    }
    ShiftForJustification(sub, t.justification, advance, h * wf / 276, a, drop);
    EUndraw(text);
    DLErase(&text->hdr);
    EDraw(container);
    DeleteObject(font);
}

void ExplodeStroke(TextRec* text, const FontEntry* entry) {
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
    const TextSpecs& t = text->body;
    const float h = t.height, k = h / designHeight;
    CTMI2();
    CTMT2(0, -baseline);
    CTMS2(k, k);
    CTMR2(t.angle);
    CTMT2(t.x, t.y);

    MpolyRec record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record.hdr, text, sizeof(EntRec));
    record.hdr.flag5 = 0;
    record.hdr.flag6 = 0;
    record.hdr.type = MpolyMode ? ENT_MPOLY : ENT_GROUP;
    record.hdr.size = MpolyMode ? sizeof(MpolyRec) : sizeof(GroupRec);
    EntRec* container = nullptr;
    DLLIST sub = AppendContainer(&record, &container);
    if (!sub) return;
    const float advance = StrokeTextToEntities(sub, block, &text->hdr, text->text);
    const float drop[3] = {0, h / 2, h};
    ShiftForJustification(sub, t.justification, advance, k, t.angle, drop);
    EUndraw(text);
    DLErase(&text->hdr);
    EDraw(container);
}

int32_t CALLBACK ExplodeText(DLLIST, EntRec* entity, void*, int32_t) {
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
    case FONT_KIND_STROKE: ExplodeStroke(text, entry); break;
    case FONT_KIND_TRUETYPE: ExplodeTrueType(text, entry); break;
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
    DLScan(nullptr, ExplodeText, 0x10200, nullptr, 0);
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
