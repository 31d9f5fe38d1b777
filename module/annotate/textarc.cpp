// TEXTARC: a text laid out along a curve entity, one text entity per
// character, each centred on the curve and turned to its tangent; optionally
// stretched up to a second curve. Ctrl changes the height and Shift the
// spacing by vertical mouse movement while dragging.
#include <cmath>
#include <cstring>

#include "frame/commands.h"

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
static float ArcSpacing = 0;   // ArcRefWidth when no spacing is added
static float ArcRefWidth = 0;  // the whole text's length as typed
static float ArcPrev[2] = {0, 0};
static uint8_t ArcMoved = 0;
static uint8_t ArcKeyAdjust = 0;
static float ArcPlacePoint[2];

static const float Pi = 3.14159265358979f;
static const float HalfPi = Pi / 2;
// How far from straight above a meeting point with the stretch entity may lie.
static const float StretchTolerance = 0.1f;

static void CALLBACK ArcBaseDone(int32_t status, EntRec*, int32_t);
static void CALLBACK ArcStretchDone(int32_t status, EntRec*, int32_t);
static void CALLBACK ArcPlaceDone(int32_t status, EntRec*, int32_t);
static int32_t CALLBACK ArcDrag(float x, float y, int32_t, int32_t, const uint8_t* context);

static const char* const ArcBasePrompt[1] = {"Select Base Entity: "};
static const char* const ArcStretchPrompt[1] = {"Select Stretch Entity [No Stretch]: "};
static const char* const ArcPlacePrompt[1] = {"Place [SHIFT=space CTRL=height]: "};

static ReqBlk ArcBaseReq = {
    sizeof(ReqBlk), REQ_PICK, 0, REQOPT_STDCALL, &ArcBase, ArcBasePrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ArcBaseDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
static ReqBlk ArcStretchReq = {
    sizeof(ReqBlk), REQ_PICK, 0, REQOPT_STDCALL, &ArcStretch, ArcStretchPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&ArcStretchDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
static ReqBlk ArcPlaceReq = {
    sizeof(ReqBlk), REQ_POINT, 0, REQOPT_STDCALL | REQOPT_ENTER, ArcPlacePoint, ArcPlacePrompt,
    reinterpret_cast<uintptr_t>(&ArcDrag), reinterpret_cast<void*>(&ArcPlaceDone), nullptr, nullptr, 0, 0, nullptr, 0,
};

static char* SourceText() { return TextOf(ArcSource.bytes); }

static bool ArcTextInput() {
    GetCStuff(ArcSource.bytes);
    ArcSource.rec.hdr.size = TextRecSize(std::strlen(SourceText()));
    ArcSource.rec.hdr.type = ENT_TEXT;
    ArcSource.rec.hdr.flag5 = 0;
    ArcSource.rec.hdr.flag6 = 0;
    ArcSource.rec.body.font = GetHeaderAdr()->font;
    GetTextSpecs(&ArcSource.rec.body);
    if (!TEdit(SourceText(), ARC_TEXT_LIMIT, 0x11)) return false;
    // The dialog's settings become the current text settings, in the
    // command's undo step (one of its own when the command goes no further).
    MarkUndoAdd();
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

static void CALLBACK ArcStretchDone(int32_t status, EntRec*, int32_t) {
    ArcStretchOn = status == STATUS_INPUT ? 1 : 0;
    GetCStuff(&ArcNormal);
    GetCStuff(ArcChar.bytes);
    ArcChar.rec.hdr.type = ENT_TEXT;
    ArcChar.rec.body.font = GetHeaderAdr()->font;
    GetTextSpecs(&ArcChar.rec.body);
    TextOf(ArcChar.bytes)[1] = '\0';
    ArcHeight = ArcChar.rec.body.height;
    if (!Centred(ArcChar.rec.body.justification)) ArcChar.rec.body.justification = 1;
    float width = Tx2Len(&ArcSource.rec.body);
    if (width >= 0) ArcRefWidth = width;
    ArcSpacing = ArcRefWidth;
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
// entity that lies straight above it.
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
    for (int32_t k = 0; k < n; ++k) {
        float x = points[2 * k], y = points[2 * k + 1];
        float d = Dist2P(q[0], q[1], x, y);
        // A meeting point on the base itself would give no height.
        if (d <= 0 || AngleApart(up, Angle(q[0], q[1], x, y)) >= StretchTolerance) continue;
        if (d < body.height || body.height == ArcHeight) body.height = d;
    }
    body.widthFactor = ArcHeight / body.height;
}

// The width of ArcChar's character; a character the host cannot measure
// keeps the last width.
static void MeasureCharacter(float* width) {
    float w = Tx2Len(&ArcChar.rec.body);
    if (w >= 0) *width = w;
}

static void LayoutArcText(bool final, float x, float y) {
    bool follow = ArcKeyAdjust == 0 && ArcMoved == 1;
    if (follow) ENearT2(ArcBase, x, y, 0, &ArcParam);
    float t = ArcParam;
    float tangent[2], p[2], p2[2];
    ECalTan2(ArcBase, t, tangent);
    float a = Angle(0, 0, tangent[0], tangent[1]);
    ECalPt2(ArcBase, t, p);
    PConv(p[0], p[1], 1.0f, a + HalfPi, p2);
    ArcNormal.x1 = p[0];
    ArcNormal.y1 = p[1];
    ArcNormal.x2 = p2[0];
    ArcNormal.y2 = p2[1];
    if (follow) ArcFlip = Dist2P(x, y, p2[0], p2[1]) > Dist2P(x, y, p[0], p[1]) ? 1 : 0;

    DLLIST members = nullptr;
    if (final) {
        MarkUndoAdd();
        GetCStuff(&ArcGroup);
        EntRec* e = DLApnd(nullptr, &ArcGroup);
        EntRec* g = e ? DLMakeSubList(e) : nullptr;
        members = g ? DLGetSubList(g) : nullptr;
        if (!members) return;
    }
    const char* text = SourceText();
    size_t count = std::strlen(text);
    TextSpecs& body = ArcChar.rec.body;
    float width = ArcHeight;  // for a first character the host cannot measure
    for (size_t i = 0; i < count; ++i) {
        float q[2];
        ECalTan2(ArcBase, t, tangent);
        a = Angle(0, 0, tangent[0], tangent[1]);
        ECalPt2(ArcBase, t, q);
        body.angle = ArcFlip ? ANorm(a + Pi) : a;
        body.height = ArcHeight;
        if (ArcStretchOn) StretchCharacter(q, a);
        body.x = q[0];
        body.y = q[1];
        TextOf(ArcChar.bytes)[0] = text[i];
        ArcChar.rec.hdr.size = TextRecSize(1);
        if (final) {
            NewTag(ArcChar.bytes);
            if (EntRec* e = DLApnd(members, ArcChar.bytes)) EDraw(e);
        } else {
            EDraw(ArcChar.bytes);
        }
        MeasureCharacter(&width);
        if (i + 1 == count) break;
        float here = width;
        TextOf(ArcChar.bytes)[0] = text[i + 1];
        MeasureCharacter(&width);
        float length = EInfoLength(ArcBase);
        // A base of no length gives no step from the widths, and a spacing
        // measure of no width no extra spacing: both would divide by zero.
        float step = length > 0 ? (here + width) / (2 * length) : 0;
        float extra = ArcRefWidth > 0 ? ArcSpacing / ArcRefWidth - 1 : 0;
        t = ArcFlip ? t - step - extra : t + step + extra;
    }
}

static int32_t CALLBACK ArcDrag(float x, float y, int32_t, int32_t, const uint8_t* context) {
    ArcKeyAdjust = 0;
    ArcMoved = x != ArcPrev[0] || y != ArcPrev[1] ? 1 : 0;
    float reference = ReferenceLength(context);
    // Without a reference length the movement cannot be scaled; nothing changes.
    if (KeyDown(VK_CONTROL) && ArcMoved) {
        ArcKeyAdjust = 1;
        if (reference != 0) ArcHeight *= StepFactor((y - ArcPrev[1]) * 20 / reference);
    }
    if (KeyDown(VK_SHIFT) && ArcMoved) {
        ArcKeyAdjust = 1;
        if (reference != 0) ArcSpacing *= StepFactor((y - ArcPrev[1]) / reference);
        if (ArcRefWidth < 0.01f) ArcRefWidth = 0.01f;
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
