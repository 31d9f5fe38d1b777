// The placement drag: the text under the cursor, turned with Shift (15-degree
// steps) or Shift+Ctrl (freely), scaled with Ctrl by vertical movement.
#include <cstring>

#include "placement.h"

// Kept from call to call and from command to command.
static float LastCursorX = 0, LastCursorY = 0;
static float AnchorX = 0, AnchorY = 0;  // where the last plain move left the text
static bool Rotating = false;
static float StatusAngle = 0;   // degrees
static float StatusHeight = 0;

static const FormRecN<1> AngleStatus = {"Angle !01\xB0", {{&StatusAngle, FORM_FLOAT, 0, 5, 1}}};
static const FormRecN<1> HeightStatus = {"Height !01", {{&StatusHeight, FORM_FLOAT, 0, 5, 3}}};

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
        body.height = static_cast<float>(body.height * factor);
    }
    StatusHeight = body.height;
    FormSt(&HeightStatus, FORMST_STATUS);
    Rotating = false;
}

static void Turn(float x, float y, bool snap) {
    const float pi = 3.14159265358979f;
    float angle = Angle(AnchorX, AnchorY, x, y);
    if (snap) {
        const float halfStep = pi / 24;
        const float step = pi / 12;
        angle = static_cast<float>(static_cast<int>((angle + halfStep) / step)) * step;
    }
    PlacementRec.rec.body.angle = angle;
    NewCsrOrg(AnchorX, AnchorY);
    Rotating = true;
    StatusAngle = 180 * angle / pi;
    FormSt(&AngleStatus, FORMST_STATUS);
}

int32_t HOSTCALL PlacementDrag(float x, float y, int32_t, int32_t, const uint8_t* context) {
    if (x != LastCursorX || y != LastCursorY) {
        switch ((QKeyShift() != 0) + 2 * (QKeyCtrl() != 0)) {
        case 0:
            PlacementRec.rec.body.x = AnchorX = x;
            PlacementRec.rec.body.y = AnchorY = y;
            Rotating = false;
            StatusMsg(0);
            break;
        case 2:
            Scale(y, context);
            break;
        case 1:
            Turn(x, y, true);
            break;
        default:
            Turn(x, y, false);
            break;
        }
    }
    DText2(&PlacementRec.rec.body);
    LastCursorX = x;
    LastCursorY = y;
    return Rotating ? 4 : 7;
}
