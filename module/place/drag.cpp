// The placement drag: the text under the cursor, turned with Shift (15-degree
// steps) or Shift+Ctrl (freely), scaled with Ctrl by vertical movement.
#include <cstring>

#include "placement.h"

// Kept from call to call and from command to command.
static float LastCursorX = 0, LastCursorY = 0;
static float AnchorX = 0, AnchorY = 0;  // the centre of turning: where the last plain move left the text
static bool Rotating = false;
static float StatusAngle = 0;   // degrees
static float StatusHeight = 0;

// Set again by each placement.
static bool AnchorSet = false;   // the placement has its centre of turning
static bool FirstCall = true;    // no drag call yet in this placement
static bool HeldAtAnchor = false;  // the text is turned or scaled where it stands, not under the cursor
static bool ReadoutShown = false;  // the status line shows the angle or the height

static const FormRecN<1> AngleStatus = {"Angle !01\xB0", {{&StatusAngle, FORM_FLOAT, 0, 5, 1}}};
static const FormRecN<1> HeightStatus = {"Height !01", {{&StatusHeight, FORM_FLOAT, 0, 5, 3}}};

// Far beyond any drawing, and small enough that a text of the longest
// length at any width factor a drawing uses keeps finite extents; the lower
// bound keeps a text that is scaled down able to grow again.
constexpr double MAX_TEXT_HEIGHT = 1e20;
constexpr double MIN_TEXT_HEIGHT = 1e-20;

float BoundedHeight(double height, float fallback) {
    if (height != height) return fallback;  // NaN
    if (height > MAX_TEXT_HEIGHT) return static_cast<float>(MAX_TEXT_HEIGHT);
    if (height < MIN_TEXT_HEIGHT) return static_cast<float>(MIN_TEXT_HEIGHT);
    return static_cast<float>(height);
}

void StartPlacementDrag(const float* anchor) {
    AnchorSet = anchor != nullptr;
    if (anchor) {
        AnchorX = anchor[0];
        AnchorY = anchor[1];
    }
    FirstCall = true;
    HeldAtAnchor = false;
    Rotating = false;
}

bool TextHeldAtAnchor(float* x, float* y) {
    if (!HeldAtAnchor) return false;
    *x = AnchorX;
    *y = AnchorY;
    return true;
}

void ClearPlacementStatus() {
    StatusMsg(0);
    ReadoutShown = false;
}

static float ReadFloat(const uint8_t* context, uint32_t offset) {
    float v;
    std::memcpy(&v, context + offset, sizeof v);
    return v;
}

float ReferenceLength(const uint8_t* context) {
    if (XPDef.HostVer >= 602) {
        float r = ReadFloat(context, DRAG_REF_602);
        if (r != 0) return r;
    }
    if (XPDef.HostVer >= 600) return ReadFloat(context, DRAG_REF_600);
    return ReadFloat(context, DRAG_REF_OLD);
}

static void Scale(float y, const uint8_t* context) {
    TextSpecs& body = PlacementRec.rec.body;
    float r = ReferenceLength(context);
    // A zero reference length would make the factor infinite; keep the height.
    if (r != 0) {
        double f = (static_cast<double>(y) - LastCursorY) * 20 / r;
        double factor = f > 0 ? 1 + f : 1 / (1 - f);
        body.height = BoundedHeight(body.height * factor, body.height);
    }
    StatusHeight = body.height;
    FormSt(&HeightStatus, FORMST_STATUS);
    ReadoutShown = true;
    Rotating = false;
}

static void Turn(float x, float y, bool snap) {
    const float pi = 3.14159265358979f;
    float angle = Angle(AnchorX, AnchorY, x, y);
    if (snap) {
        const float halfStep = pi / 24;
        const float step = pi / 12;
        // A direction just below a full turn snaps to 0, not to 360 degrees.
        const int steps = static_cast<int>((angle + halfStep) / step) % 24;
        angle = static_cast<float>(steps) * step;
    }
    PlacementRec.rec.body.angle = angle;
    NewCsrOrg(AnchorX, AnchorY);
    Rotating = true;
    StatusAngle = 180 * angle / pi;
    FormSt(&AngleStatus, FORMST_STATUS);
    ReadoutShown = true;
}

static void Move(float x, float y) {
    PlacementRec.rec.body.x = AnchorX = x;
    PlacementRec.rec.body.y = AnchorY = y;
    Rotating = false;
    HeldAtAnchor = false;
    // Only the readout is cleared: a message the placement left stays.
    if (ReadoutShown) StatusMsg(0);
    ReadoutShown = false;
}

int32_t HOSTCALL PlacementDrag(float x, float y, int32_t, int32_t, const uint8_t* context) {
    if (FirstCall || x != LastCursorX || y != LastCursorY) {
        const int mode = (QKeyShift() != 0) + 2 * (QKeyCtrl() != 0);
        // Without an anchor of its own the placement starts where the cursor
        // first is: the text goes there, and turns about it from the next move.
        const bool anchored = AnchorSet;
        if (!anchored) {
            Move(x, y);
            AnchorSet = true;
        }
        FirstCall = false;
        switch (mode) {
        case 0:
            Move(x, y);
            break;
        case 2:
            Scale(y, context);
            HeldAtAnchor = true;
            break;
        case 1:
        case 3:
            if (anchored) Turn(x, y, mode == 1);
            HeldAtAnchor = true;
            break;
        }
    }
    DText2(&PlacementRec.rec.body);
    LastCursorX = x;
    LastCursorY = y;
    return Rotating ? 4 : 7;
}
