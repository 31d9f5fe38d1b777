// TBALL: a short text centred in a circle sized to it, optionally with a
// leader whose first point is the arrow end and whose last segment runs into
// the circle; leader, text and circle become one group.
#include <bit>
#include <cmath>
#include <cstring>

#include "frame/commands.h"
#include "numbers/numbers.h"
#include "place/keyhook.h"

// The balloon's text entity; its text is the next run's default.
constexpr size_t BALLOON_REC_SIZE = 320;
constexpr size_t BALLOON_TEXT_SIZE = BALLOON_REC_SIZE - TEXT_HEADER_SIZE;  // 259 characters and the NUL
union BalloonBuffer {
    TextRec rec;
    uint8_t bytes[BALLOON_REC_SIZE];
};
static BalloonBuffer BalloonRec;
static CircleRec BalloonCircle = {{sizeof(CircleRec), ENT_CIRCLE, 0, 0, 0, {}, 0, 0, {}, 0, {}}, 0, 0, 0};
static EntRec* LeaderPath = nullptr;    // the leader in the drawing while it is built
static float PrevBalloon[3] = {0, 0, 0};  // centre and radius of the last balloon placed
static int32_t NextToPrevious = 0;
static int32_t DragShift = 0;            // Shift as sampled when the cursor last moved
static float LastCursor[2] = {0, 0};
static float BalloonPoint[2];            // result buffer of both point requests

// Single-precision factors and angles of the balloon rules.
static const float SmallTextFactor = std::bit_cast<float>(0x3F19999Au);  // 0.6
static const float HeightFactor = 1.5f;
static const float EighthPi = std::bit_cast<float>(0x3EC90FDBu);
static const float QuarterPi = std::bit_cast<float>(0x3F490FDBu);

static char* BalloonText() { return TextOf(BalloonRec.bytes); }

static void CALLBACK BalloonTextDone(int32_t status, EntRec*, int32_t);
static void CALLBACK ArrowEndDone(int32_t status, EntRec*, int32_t);
static void CALLBACK BalloonPointDone(int32_t status, EntRec*, int32_t);
static int32_t CALLBACK BalloonDrag(float x, float y, int32_t, int32_t, const uint8_t*);

static FormRecN<1> BalloonTextPrompt = {"Text [!01]: ", {{nullptr, FORM_TEXT, 0, 5, 3}}};
static const char* const ArrowEndPrompt[1] = {"Arrow end [skip leader]:"};
enum { PROMPT_NEXT, PROMPT_PLACE, PROMPT_TOUCH };
static const char* const BalloonPrompts[3] = {
    "Next (SHIFT - Toggle ortho) [done]: ",
    "Place bubble [next to previous]: ",
    "Place bubble (SHIFT - No lock): ",
};

static ReqBlk BalloonTextReq = {
    sizeof(ReqBlk), REQ_TEXT, 0, REQOPT_STDCALL | REQOPT_FREETEXT, nullptr, &BalloonTextPrompt, 1,
    reinterpret_cast<void*>(&BalloonTextDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
static ReqBlk ArrowEndReq = {
    sizeof(ReqBlk), REQ_POINT, 0, REQOPT_STDCALL | REQOPT_ENTER, BalloonPoint, ArrowEndPrompt, REQ_NO_DRAG,
    reinterpret_cast<void*>(&ArrowEndDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
static ReqBlk BalloonPointReq = {
    sizeof(ReqBlk), REQ_POINT, 0, REQOPT_STDCALL | REQOPT_ENTER, BalloonPoint, &BalloonPrompts[PROMPT_NEXT],
    reinterpret_cast<uintptr_t>(&BalloonDrag), reinterpret_cast<void*>(&BalloonPointDone), nullptr, nullptr, 0, 0,
    nullptr, 0,
};

// --- the leader ------------------------------------------------------------

static uint16_t LeaderCount() {
    uint16_t n;
    std::memcpy(&n, reinterpret_cast<uint8_t*>(LeaderPath) + offsetof(PathRec, count), sizeof n);
    return n;
}

static PathPoint LeaderPoint(uint32_t i) {
    PathPoint p;
    std::memcpy(&p, reinterpret_cast<uint8_t*>(LeaderPath) + PATH_FIXED + 8 * i, sizeof p);
    return p;
}

// Appends the leader with the arrow end as its only point.
static EntRec* AppendLeader(const float* arrowEnd) {
    uint8_t rec[PathSize(1)] = {};
    PathRec head{};
    head.hdr.size = PathSize(1);
    head.hdr.type = ENT_PATH;
    head.lastIndex = 0.0f;
    head.count = 1;
    std::memcpy(rec, &head, PATH_FIXED);
    GetCStuff(rec);
    rec[offsetof(EntRec, flag5)] = 1;
    rec[offsetof(EntRec, flag6)] = 0;
    PathPoint p = {arrowEnd[0], arrowEnd[1]};
    std::memcpy(rec + PATH_FIXED, &p, sizeof p);
    return DLApnd(nullptr, rec);
}

// Adds a point; false when the host refuses to enlarge the leader.
static bool AddLeaderPoint(const float* point) {
    uint32_t size = LeaderPath->size;
    EntRec* grown = DLResize(LeaderPath, size + 8);
    if (!grown) return false;
    LeaderPath = grown;
    uint8_t* rec = reinterpret_cast<uint8_t*>(grown);
    uint16_t n = LeaderCount();
    PathPoint p = {point[0], point[1]};
    std::memcpy(rec + PATH_FIXED + 8 * n, &p, sizeof p);
    ++n;
    std::memcpy(rec + offsetof(PathRec, count), &n, sizeof n);
    float last;
    std::memcpy(&last, rec + offsetof(PathRec, lastIndex), sizeof last);
    last += 1.0f;
    std::memcpy(rec + offsetof(PathRec, lastIndex), &last, sizeof last);
    return true;
}

// --- balloon geometry --------------------------------------------------------

static float Radius() { return BalloonCircle.r; }

// Shift toggles the host's ortho mode; with ortho the segment from the
// leader's last point runs horizontally or vertically, whichever is nearer.
static void ApplyOrtho(float* p, int32_t shift) {
    bool ortho = (UpdGrid() & GRID_ORTHO) != 0;
    if (ortho == (shift != 0)) return;
    PathPoint e = LeaderPoint(LeaderCount() - 1u);
    if (std::fabs(p[1] - e.y) > std::fabs(p[0] - e.x)) p[0] = e.x;
    else p[1] = e.y;
}

// The centre touching the previous balloon in the direction of p, rounded to
// 45 degrees unless Shift is down.
static void TouchPrevious(float* p, int32_t shift) {
    float a = Angle(PrevBalloon[0], PrevBalloon[1], p[0], p[1]);
    if (!shift) a = static_cast<float>(static_cast<int>((a + EighthPi) / QuarterPi)) * QuarterPi;
    PConv(PrevBalloon[0], PrevBalloon[1], PrevBalloon[2] + Radius(), a, p);
}

// The direction from the leader's last point to p; where p is that point
// (the last corner clicked twice, the cursor resting on it), the direction
// of the last segment, so that the balloon stays on the leader's line.
static float LeaderDirection(const float* p) {
    uint16_t n = LeaderCount();
    PathPoint e = LeaderPoint(n - 1u);
    float end[2] = {e.x, e.y};
    if (!FNSame2(end, p)) return Angle(e.x, e.y, p[0], p[1]);
    if (n < 2) return 0;
    PathPoint before = LeaderPoint(n - 2u);
    return Angle(before.x, before.y, e.x, e.y);
}

static bool OnLastLeaderPoint(const float* p) {
    PathPoint e = LeaderPoint(LeaderCount() - 1u);
    float end[2] = {e.x, e.y};
    return FNSame2(end, p) != 0;
}

static void CentreAt(const float* c) {
    BalloonCircle.cx = c[0];
    BalloonCircle.cy = c[1];
    BalloonRec.rec.body.x = c[0];
    BalloonRec.rec.body.y = c[1];
}

// The text from the current settings, centred on the balloon's centre, and
// the circle sized to it.
static void SetUpBalloon() {
    GetCStuff(BalloonRec.bytes);
    BalloonRec.rec.hdr.size = TextRecSize(std::strlen(BalloonText()));
    BalloonRec.rec.hdr.type = ENT_TEXT;
    BalloonRec.rec.hdr.flag5 = 0;
    BalloonRec.rec.hdr.flag6 = 0;
    GetTextSpecs(&BalloonRec.rec.body);
    BalloonRec.rec.body.font = GetHeaderAdr()->font;
    BalloonRec.rec.body.justification = 4;

    GetCStuff(&BalloonCircle);
    BalloonCircle.hdr.flag5 = 0;
    BalloonCircle.hdr.flag6 = 0;
    float h = BalloonRec.rec.body.height;
    float length = Tx2Len(&BalloonRec.rec.body);
    if (length < 0) length = -1;
    float byLength = SmallTextFactor * length, byHeight = HeightFactor * h;
    BalloonCircle.r = byLength < byHeight ? byHeight : byLength;
}

// Appends the group and returns its sub-list, or null when the host refuses.
static DLLIST AppendGroup(EntRec** group) {
    GroupRec g{};
    g.hdr.size = sizeof g;
    g.hdr.type = ENT_GROUP;
    GetCStuff(&g);
    EntRec* e = DLApnd(nullptr, &g);
    *group = e ? DLMakeSubList(e) : nullptr;
    return *group ? DLGetSubList(*group) : nullptr;
}

static void Finish(EntRec* group, const float* centre) {
    PrevBalloon[0] = centre[0];
    PrevBalloon[1] = centre[1];
    PrevBalloon[2] = Radius();
    EDraw(group);
}

// --- callbacks ---------------------------------------------------------------

// Steps a number of the balloon text only when the result still fits its
// buffer; a text that cannot grow is left as it is.
static void StepBalloonText(int options) { StepNumberWithin(BalloonText(), BALLOON_TEXT_SIZE, options); }

static void CALLBACK BalloonTextDone(int32_t status, EntRec*, int32_t) {
    RemoveKeyHook();
    if (status == STATUS_INPUT || status == STATUS_ENTER) {
        ReqData(&ArrowEndReq);
        return;
    }
    if (RecordedKey == 0) {
        CmdEnd();
        return;
    }
    switch (RecordedKey) {
    case VK_UP: StepBalloonText(0); break;
    case VK_DOWN: StepBalloonText(STEP_DOWN); break;
    case VK_RIGHT: StepBalloonText(STEP_LAST); break;
    case VK_LEFT: StepBalloonText(STEP_LAST | STEP_DOWN); break;
    default: break;
    }
    InstallKeyHook(false);
    ReqData(&BalloonTextReq);
}

static void CALLBACK ArrowEndDone(int32_t status, EntRec*, int32_t) {
    SetUpBalloon();
    if (status == STATUS_INPUT) {
        LeaderPath = AppendLeader(BalloonPoint);
        if (!LeaderPath) {
            CmdEnd();
            return;
        }
        BalloonPointReq.prompt = &BalloonPrompts[PROMPT_NEXT];
        NewCsrOrg(BalloonPoint[0], BalloonPoint[1]);
        ReqData(&BalloonPointReq);
    } else if (status == STATUS_ENTER) {
        LeaderPath = nullptr;
        BalloonPointReq.prompt = &BalloonPrompts[PROMPT_PLACE];
        ReqData(&BalloonPointReq);
    } else {
        CmdEnd();
    }
}

static int32_t CALLBACK BalloonDrag(float x, float y, int32_t, int32_t, const uint8_t*) {
    if (x != LastCursor[0] || y != LastCursor[1]) {
        DragShift = QKeyShift();
        LastCursor[0] = x;
        LastCursor[1] = y;
    }
    float cursor[2] = {x, y}, centre[2];
    if (LeaderPath) {
        if (LeaderCount() > 1) EDraw(LeaderPath);
        ApplyOrtho(cursor, DragShift);
        // Shown touching the cursor, as if the cursor were the leader's end.
        PConv(cursor[0], cursor[1], Radius(), LeaderDirection(cursor), centre);
        PathPoint e = LeaderPoint(LeaderCount() - 1u);
        float band[4] = {e.x, e.y, cursor[0], cursor[1]};
        DLine2(band);
    } else {
        centre[0] = x;
        centre[1] = y;
        if (NextToPrevious) TouchPrevious(centre, DragShift);
    }
    CentreAt(centre);
    EDraw(&BalloonCircle);
    EDraw(BalloonRec.bytes);
    return 7;
}

static void DropLeader() {
    if (LeaderPath) DLDelete(LeaderPath);
    LeaderPath = nullptr;
}

static void CALLBACK BalloonPointDone(int32_t status, EntRec*, int32_t) {
    if (LeaderPath) ApplyOrtho(BalloonPoint, QKeyShift());
    if (NextToPrevious) TouchPrevious(BalloonPoint, QKeyShift());

    if (status == STATUS_INPUT && LeaderPath) {
        // A point clicked twice adds no segment of length 0: it would turn
        // the balloon off the leader's line.
        if (OnLastLeaderPoint(BalloonPoint)) {
            ReqData(&BalloonPointReq);
            return;
        }
        if (!AddLeaderPoint(BalloonPoint)) {
            LeaderPath = nullptr;
            CmdEnd();
            return;
        }
        NewCsrOrg(BalloonPoint[0], BalloonPoint[1]);
        ReqData(&BalloonPointReq);
        return;
    }
    if (status == STATUS_INPUT) {
        MarkUndoAdd();
        EntRec* group;
        DLLIST members = AppendGroup(&group);
        if (members) {
            CentreAt(BalloonPoint);
            DLApnd(members, &BalloonCircle);
            DLApnd(members, BalloonRec.bytes);
            Finish(group, BalloonPoint);
        }
        CmdEnd();
        return;
    }
    if (status == STATUS_ENTER && LeaderPath && LeaderCount() >= 2) {
        PathPoint end = LeaderPoint(LeaderCount() - 1u), before = LeaderPoint(LeaderCount() - 2u);
        float centre[2];
        PConv(end.x, end.y, Radius(), Angle(before.x, before.y, end.x, end.y), centre);
        CentreAt(centre);
        MarkUndoAdd();
        EntRec* group;
        DLLIST members = AppendGroup(&group);
        if (members) {
            DLCopy(members, LeaderPath);
            DLApnd(members, BalloonRec.bytes);
            DLApnd(members, &BalloonCircle);
            // The free-standing leader gives way to its copy in the group.
            DropLeader();
            Finish(group, centre);
        } else {
            DropLeader();
        }
        CmdEnd();
        return;
    }
    if (status == STATUS_ENTER && !LeaderPath) {
        NextToPrevious = 1;
        BalloonPointReq.prompt = &BalloonPrompts[PROMPT_TOUCH];
        ReqData(&BalloonPointReq);
        return;
    }
    DropLeader();
    CmdEnd();
}

void CmdTball() {
    BalloonTextReq.result = BalloonText();
    BalloonTextPrompt.items[0].value = BalloonText();
    NextToPrevious = 0;
    InstallKeyHook(false);
    ReqData(&BalloonTextReq);
}
