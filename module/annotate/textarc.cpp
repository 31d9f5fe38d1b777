// TEXTARC: a text laid out along a curve entity, one text entity per
// character, each centred on the curve and turned to its tangent; optionally
// stretched up to a second curve. Ctrl changes the height and Shift the
// spacing by vertical mouse movement while dragging.
//
// The characters stand on the side of the curve where the cursor is, their
// tops toward it. Consecutive characters are spaced by their boxes (drawn
// length by height) on the side they stand, so that on the inside of a bend
// their tops do not run into each other; the spacing Shift adds is a length
// between those boxes, never below none.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "frame/commands.h"
#include "outline/outline.h"

constexpr int32_t ARC_TEXT_LIMIT = 63;
union ArcSourceBuffer {
    TextRec rec;
    uint8_t bytes[128];
};
union ArcCharBuffer {
    TextRec rec;
    uint8_t bytes[TEXT_REC_FIXED + 1];  // one character and its NUL
};

static ArcSourceBuffer ArcSource;  // the typed text with its settings
static ArcCharBuffer ArcChar;      // the character being laid out
// From a point of the base entity, 1 unit along the left normal; only handed
// to FindAllInts.
static LineRec ArcNormal = {{sizeof(LineRec), ENT_LINE, 0, 0, 0, {}, 0, 0, {}, 0, {}}, 0, 0, 0, 0};
static GroupRec ArcGroup = {{sizeof(GroupRec), ENT_GROUP, 0, 0, 0, {}, 0, 0, {}, 0, {}}};
static EntRec* ArcBase = nullptr;
static EntRec* ArcStretch = nullptr;
static uint8_t ArcStretchOn = 0;
static float ArcParam = 0;     // where the first character is centred
static uint8_t ArcFlip = 0;    // laid out against the base entity's direction
static float ArcHeight = 0;
static float ArcSpacing = 0;   // the text's length with its spacing; ArcRefWidth when none is added
static float ArcRefWidth = 0;  // the text's length as typed, measured once per placement
static float ArcPrev[2] = {0, 0};
static uint8_t ArcMoved = 0;
static uint8_t ArcKeyAdjust = 0;
static float ArcPlacePoint[2];

// The characters placed: the typed text with each line break as one blank.
static char ArcLetters[ARC_TEXT_LIMIT + 1];
static size_t ArcLetterCount = 0;
// This placement has followed the cursor once: until then the drag has no
// previous cursor of its own to measure Ctrl and Shift steps from.
static bool ArcPlaced = false;
static float ArcWidthFactor = 1;  // the text's own
// How high the font's capitals reach, in text heights: a stroke font's
// are its height, a TrueType font's less (its height is its cell's).
static float ArcCapHeight = 1;
static bool ArcStatusShown = false;

static const float Pi = 3.14159265358979f;
static const float HalfPi = Pi / 2;
// How far from straight above a meeting point with the stretch entity may lie.
static const float StretchTolerance = 0.1f;

static void CALLBACK ArcBaseDone(int32_t status, EntRec*, int32_t);
static void CALLBACK ArcStretchDone(int32_t status, EntRec*, int32_t);
static void CALLBACK ArcPlaceDone(int32_t status, EntRec*, int32_t);
static int32_t CALLBACK ArcDrag(float x, float y, int32_t, int32_t, const uint8_t* context);
static int32_t CALLBACK ArcCurveFilter(EntRec* entity);

static const char* const ArcBasePrompt[1] = {"Select Base Entity: "};
static const char* const ArcStretchPrompt[1] = {"Select Stretch Entity [No Stretch]: "};
static const char* const ArcPlacePrompt[1] = {"Place [SHIFT=space CTRL=height]: "};

static ReqBlk ArcBaseReq = {
    sizeof(ReqBlk), REQ_PICK, 0, REQOPT_STDCALL, &ArcBase, ArcBasePrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ArcBaseDone), reinterpret_cast<void*>(&ArcCurveFilter), nullptr, 0, 0, nullptr, 0,
};
static ReqBlk ArcStretchReq = {
    sizeof(ReqBlk), REQ_PICK, 0, REQOPT_STDCALL, &ArcStretch, ArcStretchPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ArcStretchDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
static ReqBlk ArcPlaceReq = {
    sizeof(ReqBlk), REQ_POINT, 0, REQOPT_STDCALL | REQOPT_ENTER, ArcPlacePoint, ArcPlacePrompt,
    reinterpret_cast<uintptr_t>(&ArcDrag), reinterpret_cast<void*>(&ArcPlaceDone), nullptr, nullptr, 0, 0, nullptr, 0,
};

static int32_t StatusPlaced = 0, StatusTotal = 0;
static FormRecN<2> CutShortStatus = {
    "Text longer than the curve: !01 of !02 characters placed",
    {{&StatusPlaced, FORM_INT, 0, 5, 0}, {&StatusTotal, FORM_INT, 0, 5, 0}},
};

static char* SourceText() { return TextOf(ArcSource.bytes); }

// Only an entity with a length can carry the text: the curve services give
// any other (a text, a group, a line from a point to itself) a length of 0.
static int32_t CALLBACK ArcCurveFilter(EntRec* entity) {
    float length = EInfoLength(entity);
    return std::isfinite(length) && length > 0 ? 1 : 0;
}

static bool ArcTextInput() {
    GetCStuff(ArcSource.bytes);
    ArcSource.rec.hdr.size = TextRecSize(std::strlen(SourceText()));
    ArcSource.rec.hdr.type = ENT_TEXT;
    ArcSource.rec.hdr.flag5 = 0;
    ArcSource.rec.hdr.flag6 = 0;
    ArcSource.rec.body.font = GetHeaderAdr()->font;
    GetTextSpecs(&ArcSource.rec.body);
    if (!TEdit(SourceText(), ARC_TEXT_LIMIT, 0x11)) return false;
    // The dialog's settings become the current text settings; the step
    // opened here gives them back on undo, with the text if one is placed.
    MarkUndo();
    StoreTextSpecs(ArcSource.rec.body);
    return true;
}

void TextArcCmd() {
    if (ArcTextInput()) ReqData(&ArcBaseReq);
    CmdEnd();
}

static void CALLBACK ArcBaseDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) ReqData(&ArcStretchReq);
    CmdEnd();
}

static bool Centred(int16_t justification) {
    switch (justification) {
    case 1: case 4: case 7: case 13: case 18: return true;
    default: return false;
    }
}

// The characters to place: a line break (CR, LF or both) between words is
// one blank, at either end none; other control characters are blanks too.
static void CollectLetters() {
    const char* text = SourceText();
    ArcLetterCount = 0;
    bool pendingBreak = false;
    for (size_t i = 0; text[i] && ArcLetterCount < ARC_TEXT_LIMIT; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && text[i + 1] == '\n') ++i;
            pendingBreak = ArcLetterCount > 0;
            continue;
        }
        if (pendingBreak && ArcLetterCount < ARC_TEXT_LIMIT) ArcLetters[ArcLetterCount++] = ' ';
        pendingBreak = false;
        if (ArcLetterCount < ARC_TEXT_LIMIT)
            ArcLetters[ArcLetterCount++] = static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    ArcLetters[ArcLetterCount] = '\0';
}

// The capitals of ArcChar's font, in text heights. A TrueType font is
// measured at 16 times the size its texts are drawn at, for whole device
// units to be fine enough.
static void MeasureFont() {
    ArcCapHeight = 1;
    const FontEntry* entry = FindFontEntry(GetIBlk(FONT_TABLE_BLOCK), ArcChar.rec.body.font);
    if (!entry || entry->kind != FONT_KIND_TRUETYPE) return;
    const int32_t magnify = 16;
    HFONT font = CreateEntryFont(entry, ArcChar.rec.body.style, magnify);
    if (!font) return;
    // A text of height h is drawn h / 250 to a device unit of its font.
    float cap;
    if (CapHeightOf(font, &cap)) ArcCapHeight = cap / (250.0f * magnify);
    DeleteObject(font);
}

// The width of ArcChar's character at its height and width factor; a
// character the host cannot measure (an SHX font) is taken as wide as high.
static float MeasureCharacter() {
    float w = Tx2Len(&ArcChar.rec.body);
    if (w >= 0 && std::isfinite(w)) return w;
    return std::fabs(ArcChar.rec.body.height * ArcChar.rec.body.widthFactor);
}

// A character's width at the text's height and width factor, unstretched.
static float PlainWidth(char letter) {
    ArcChar.rec.body.height = ArcHeight;
    ArcChar.rec.body.widthFactor = ArcWidthFactor;
    TextOf(ArcChar.bytes)[0] = letter;
    return MeasureCharacter();
}

static void CALLBACK ArcStretchDone(int32_t status, EntRec*, int32_t) {
    ArcStretchOn = status == STATUS_INPUT ? 1 : 0;
    GetCStuff(&ArcNormal);
    GetCStuff(ArcChar.bytes);
    ArcChar.rec.hdr.type = ENT_TEXT;
    ArcChar.rec.body.font = GetHeaderAdr()->font;
    GetTextSpecs(&ArcChar.rec.body);
    TextOf(ArcChar.bytes)[1] = '\0';
    ArcHeight = ArcChar.rec.body.height;
    ArcWidthFactor = ArcChar.rec.body.widthFactor;
    if (!Centred(ArcChar.rec.body.justification)) ArcChar.rec.body.justification = 1;
    MeasureFont();
    CollectLetters();
    // The length as typed: the characters' widths, one by one as they are
    // placed.
    float width = 0;
    for (size_t i = 0; i < ArcLetterCount; ++i) width += PlainWidth(ArcLetters[i]);
    ArcRefWidth = width;
    ArcSpacing = ArcRefWidth;
    ArcPlaced = false;
    ArcKeyAdjust = 0;
    ArcStatusShown = false;
    ReqData(&ArcPlaceReq);
}

// Up enlarges, down shrinks; a step up and an equal step down cancel out.
static float StepFactor(float s) { return s > 0 ? s + 1 : 1 / (1 - s); }

static bool KeyDown(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

// Angular distance of two directions, across 0 as well.
static float AngleApart(float a, float b) {
    float d = std::fabs(a - b);
    return d > Pi ? 2 * Pi - d : d;
}

// Stretches ArcChar from q up to the nearest meeting point with the stretch
// entity that lies straight above it: its capitals reach that point, as a
// stroke font's do at its height, and it keeps the width it has at
// ArcHeight with the text's width factor.
static void StretchCharacter(const float* q, float a) {
    TextSpecs& body = ArcChar.rec.body;
    float normalEnd[2];
    PConv(q[0], q[1], 1.0f, a + HalfPi, normalEnd);
    ArcNormal.x1 = q[0];
    ArcNormal.y1 = q[1];
    ArcNormal.x2 = normalEnd[0];
    ArcNormal.y2 = normalEnd[1];
    float points[2 * FINDALLINTS_MAX];
    int32_t n = FindAllInts(&ArcNormal.hdr, ArcStretch, points);
    float up = ANorm(body.angle + HalfPi);
    float reach = -1;
    for (int32_t k = 0; k < n; ++k) {
        float x = points[2 * k], y = points[2 * k + 1];
        float d = Dist2P(q[0], q[1], x, y);
        // A meeting point on the base itself would give no height.
        if (!(d > 0) || AngleApart(up, Angle(q[0], q[1], x, y)) >= StretchTolerance) continue;
        if (reach < 0 || d < reach) reach = d;
    }
    if (reach < 0) return;
    body.height = reach / ArcCapHeight;
    body.widthFactor = ArcWidthFactor * ArcHeight / body.height;
}

// --- the characters' boxes -----------------------------------------------------

// A character's box in drawing coordinates: its width along its base line
// by its height, where its justification puts it; corners in order round.
struct ArcBox {
    float x[4], y[4];
};

// Across its base line a box is the character's height, from the base line
// up, or centred on the curve, or hanging from it, by its justification's row.
static void BoxOf(const TextSpecs& body, float width, ArcBox* box) {
    const float h = body.height;
    const int32_t row = GridJustification(body.justification) / 3;
    const float bottom = -row * h / 2, top = bottom + h;
    const float c = std::cos(body.angle), s = std::sin(body.angle);
    const float u[4] = {-width / 2, width / 2, width / 2, -width / 2};
    const float v[4] = {bottom, bottom, top, top};
    for (int k = 0; k < 4; ++k) {
        box->x[k] = body.x + u[k] * c - v[k] * s;
        box->y[k] = body.y + u[k] * s + v[k] * c;
    }
}

// How far apart two boxes are along the best of their sides' normals:
// positive when they are at least that far apart, negative when they overlap
// (by at least that much).
static float Apart(const ArcBox& a, const ArcBox& b) {
    float best = -INFINITY;
    for (const ArcBox* side : {&a, &b})
        for (int k = 0; k < 2; ++k) {
            float nx = -(side->y[k + 1] - side->y[k]), ny = side->x[k + 1] - side->x[k];
            float len = std::hypot(nx, ny);
            if (!(len > 0)) continue;
            nx /= len;
            ny /= len;
            float aLo = INFINITY, aHi = -INFINITY, bLo = INFINITY, bHi = -INFINITY;
            for (int i = 0; i < 4; ++i) {
                float pa = a.x[i] * nx + a.y[i] * ny, pb = b.x[i] * nx + b.y[i] * ny;
                aLo = std::fmin(aLo, pa), aHi = std::fmax(aHi, pa);
                bLo = std::fmin(bLo, pb), bHi = std::fmax(bHi, pb);
            }
            best = std::fmax(best, std::fmax(bLo - aHi, aLo - bHi));
        }
    return best;
}

// --- layout --------------------------------------------------------------------

// One character as laid out: how far along the curve from the first it
// stands, its width and box.
struct ArcLaidOut {
    float along, width;
    ArcBox box;
};
static ArcLaidOut ArcLaid[ARC_TEXT_LIMIT];

// Puts character `letter` into ArcChar at distance `along` from the first
// character's centre, in the text's direction: point, angle, height
// (stretched), width factor; returns its width and box.
static void SetCharacterAt(char letter, float along, float length, ArcLaidOut* out) {
    TextSpecs& body = ArcChar.rec.body;
    float t = ArcParam + (length > 0 ? (ArcFlip ? -along : along) / length : 0);
    float tangent[2], q[2];
    ECalTan2(ArcBase, t, tangent);
    float a = Angle(0, 0, tangent[0], tangent[1]);
    ECalPt2(ArcBase, t, q);
    body.angle = ArcFlip ? ANorm(a + Pi) : a;
    body.height = ArcHeight;
    body.widthFactor = ArcWidthFactor;
    if (ArcStretchOn) StretchCharacter(q, a);
    body.x = q[0];
    body.y = q[1];
    TextOf(ArcChar.bytes)[0] = letter;
    ArcChar.rec.hdr.size = TextRecSize(1);
    out->along = along;
    out->width = MeasureCharacter();
    BoxOf(body, out->width, &out->box);
}

// How far round a curve reaches before it comes back to where it started:
// its length for a closed one, its circle's for an arc (the host carries
// characters past an arc's ends on round its circle); none for the others.
static float TurnLength(float length) {
    float start[2], end[2];
    ECalPt2(ArcBase, 0, start);
    ECalPt2(ArcBase, 1, end);
    if (FNSame2(start, end)) return length;
    if (RecType(ArcBase) == ENT_ARC && RecSize(ArcBase) >= sizeof(ArcRec)) {
        ArcRec arc;
        std::memcpy(&arc, ArcBase, sizeof arc);
        return 2 * Pi * std::fabs(arc.r);
    }
    return INFINITY;
}

// Characters whose boxes may touch the next one's where the curve bends:
// those within this distance behind it along the curve. A character further
// back that it would overlap is where the curve comes back on itself.
static float NeighbourReach(const ArcLaidOut& previous, float width, float gap) {
    return 2 * (previous.width + width + 2 * std::fabs(ArcHeight)) + gap;
}

// Places character i after the ones laid out: from where the baseline
// spacing puts it, on along the curve until its box keeps `gap` from the
// previous character's and overlaps no other near one. False when no such
// place lies within reach.
static bool PlaceAfter(size_t i, float gap, float length) {
    const ArcLaidOut& previous = ArcLaid[i - 1];
    ArcLaidOut& here = ArcLaid[i];
    const float width = PlainWidth(ArcLetters[i]);
    const float slack = 1e-4f * std::fabs(ArcHeight);
    const float reach = NeighbourReach(previous, width, gap);
    auto fits = [&](const ArcLaidOut& c) {
        if (Apart(previous.box, c.box) < gap - slack) return false;
        for (size_t j = i - 1; j-- > 0;) {
            if (c.along - ArcLaid[j].along > reach) break;
            if (Apart(ArcLaid[j].box, c.box) < -slack) return false;
        }
        return true;
    };
    float along = previous.along + (previous.width + width) / 2 + gap;
    if (!std::isfinite(along) || !std::isfinite(reach)) return false;
    SetCharacterAt(ArcLetters[i], along, length, &here);
    if (fits(here)) return true;
    // Step on until it fits, then back by halves to where it first does;
    // a sixteenth of the character at a time, in at most MARCH_STEPS steps.
    constexpr int MARCH_STEPS = 256;
    const float step = std::fmax(std::fmax((width + std::fabs(ArcHeight)) / 16, reach / MARCH_STEPS), 1e-6f * length);
    float bad = along;
    for (int k = 0; k < MARCH_STEPS && step > 0 && k * step <= reach; ++k) {
        along = bad + step;
        SetCharacterAt(ArcLetters[i], along, length, &here);
        if (fits(here)) {
            float good = along;
            for (int k = 0; k < 12; ++k) {
                float mid = (bad + good) / 2;
                SetCharacterAt(ArcLetters[i], mid, length, &here);
                if (fits(here)) good = mid;
                else bad = mid;
            }
            SetCharacterAt(ArcLetters[i], good, length, &here);
            return true;
        }
        bad = along;
    }
    return false;
}

// True when character i, laid out, would print over a character further
// back: the text has come round the curve to its start.
static bool ComesRound(size_t i, float gap, float turn) {
    const ArcLaidOut& here = ArcLaid[i];
    if (here.along + (here.width + ArcLaid[0].width) / 2 + gap > turn) return true;
    const float reach = NeighbourReach(ArcLaid[i - 1], here.width, gap);
    for (size_t j = 0; j + 1 < i; ++j)
        if (here.along - ArcLaid[j].along > reach && Apart(ArcLaid[j].box, here.box) < 0) return true;
    return false;
}

static void ShowCutShort(size_t placed) {
    StatusPlaced = static_cast<int32_t>(placed);
    StatusTotal = static_cast<int32_t>(ArcLetterCount);
    FormSt(&CutShortStatus, FORMST_STATUS);
    ArcStatusShown = true;
}

// Where the text goes, from the cursor: the curve's nearest point, and the
// side the cursor is on (the characters' tops toward it). On the curve
// itself the side stays as it was.
static void FollowCursor(float x, float y) {
    ENearT2(ArcBase, x, y, 0, &ArcParam);
    float tangent[2], p[2];
    ECalTan2(ArcBase, ArcParam, tangent);
    ECalPt2(ArcBase, ArcParam, p);
    float side = tangent[0] * (y - p[1]) - tangent[1] * (x - p[0]);
    if (side > 0) ArcFlip = 0;
    else if (side < 0) ArcFlip = 1;
}

static void LayoutArcText(bool final, float x, float y) {
    // Ctrl and Shift hold the text where it is while they adjust it; the
    // first call of a placement, and a click without a move, put it at the
    // cursor.
    bool follow = !ArcPlaced || (final ? ArcKeyAdjust == 0 : ArcKeyAdjust == 0 && ArcMoved == 1);
    if (follow) FollowCursor(x, y);
    ArcPlaced = true;
    if (ArcLetterCount == 0) return;

    DLLIST members = nullptr;
    if (final) {
        MarkUndoAdd();
        GetCStuff(&ArcGroup);
        EntRec* e = DLApnd(nullptr, &ArcGroup);
        EntRec* g = e ? DLMakeSubList(e) : nullptr;
        members = g ? DLGetSubList(g) : nullptr;
        if (!members) return;
    }
    float length = EInfoLength(ArcBase);
    if (!std::isfinite(length) || length < 0) length = 0;
    const float turn = TurnLength(length);
    // The spacing added: what the text's length grew by, shared between
    // its gaps; never less than none, so characters neither overlap nor
    // change places.
    float gap = ArcLetterCount > 1 ? (ArcSpacing - ArcRefWidth) / static_cast<float>(ArcLetterCount - 1) : 0;
    if (!(gap > 0)) gap = 0;
    size_t placed = 0;
    for (size_t i = 0; i < ArcLetterCount; ++i) {
        if (i == 0) SetCharacterAt(ArcLetters[0], 0, length, &ArcLaid[0]);
        else if (length > 0 && (!PlaceAfter(i, gap, length) || ComesRound(i, gap, turn))) break;
        else if (length == 0) SetCharacterAt(ArcLetters[i], 0, length, &ArcLaid[i]);
        if (final) {
            NewTag(ArcChar.bytes);
            if (EntRec* e = DLApnd(members, ArcChar.bytes)) EDraw(e);
        } else {
            EDraw(ArcChar.bytes);
        }
        ++placed;
    }
    if (placed < ArcLetterCount) ShowCutShort(placed);
    else if (ArcStatusShown) {
        StatusMsg(0);
        ArcStatusShown = false;
    }
}

static int32_t CALLBACK ArcDrag(float x, float y, int32_t, int32_t, const uint8_t* context) {
    ArcKeyAdjust = 0;
    ArcMoved = x != ArcPrev[0] || y != ArcPrev[1] ? 1 : 0;
    float reference = ReferenceLength(context);
    // Steps are measured from this placement's own previous cursor; without
    // a reference length the movement cannot be scaled and nothing changes.
    // Height and spacing stay finite and above zero, so that a far move
    // neither leaves the drawing infinite extents nor a value that the
    // opposite move cannot bring back.
    if (ArcPlaced && KeyDown(VK_CONTROL) && ArcMoved) {
        ArcKeyAdjust = 1;
        if (reference != 0)
            ArcHeight = BoundedHeight(static_cast<double>(ArcHeight) *
                                          StepFactor((y - ArcPrev[1]) * 20 / reference), ArcHeight);
    }
    if (ArcPlaced && KeyDown(VK_SHIFT) && ArcMoved) {
        ArcKeyAdjust = 1;
        if (reference != 0)
            ArcSpacing = BoundedHeight(static_cast<double>(ArcSpacing) * StepFactor((y - ArcPrev[1]) / reference),
                                       ArcSpacing);
        if (ArcSpacing < ArcRefWidth) ArcSpacing = ArcRefWidth;
    }
    ArcPrev[0] = x;
    ArcPrev[1] = y;
    LayoutArcText(false, x, y);
    return 7;
}

static void CALLBACK ArcPlaceDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) LayoutArcText(true, ArcPlacePoint[0], ArcPlacePoint[1]);
    CmdEnd();
}
