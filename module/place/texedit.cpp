// TEXEDIT and TEXCOPY: placement that starts from a picked text, with all its
// settings, instead of from the current text settings.
#include <cstring>

#include "keyhook.h"
#include "placement.h"

// The whole record is copied into PlacementRec, which holds this with room to grow.
constexpr uint32_t PICKABLE_TEXT_LIMIT = 256;

static const char* const TexEditPrompt[1] = {"TexEdit:"};

static int32_t CALLBACK TextPickFilter(EntRec* entity);
static void CALLBACK TexEditPicked(int32_t status, EntRec* entity, int32_t);

static ReqBlk TexEditPickReq = {
    sizeof(ReqBlk), REQ_PICK, 0, REQOPT_STDCALL, nullptr, TexEditPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&TexEditPicked), reinterpret_cast<void*>(&TextPickFilter), nullptr, 1004, 0,
    HelpFile, 0,
};

static bool Pickable(const EntRec* entity) {
    return entity != nullptr && entity->type == ENT_TEXT && entity->size < PICKABLE_TEXT_LIMIT;
}

static int32_t CALLBACK TextPickFilter(EntRec* entity) { return Pickable(entity); }

static void CALLBACK TexEditPicked(int32_t status, EntRec* entity, int32_t) {
    if (status != STATUS_INPUT || !Pickable(entity)) {
        CmdEnd();
        return;
    }
    // The rest of the buffer is cleared so that the text is terminated inside
    // it whatever the record holds.
    std::memcpy(PlacementRec.bytes, entity, entity->size);
    std::memset(PlacementRec.bytes + entity->size, 0, PLACEMENT_REC_SIZE - entity->size);
    char* text = PlacementText();
    if (!TEdit(text, 256, 0x31) || text[0] == 0) {
        CmdEnd();
        return;
    }
    NumberMode = false;
    if (EditPending) {
        MarkUndo();
        EUndraw(entity);
        DLErase(entity);
        EditedEntity = entity;
    }
    SetPlacementSize();
    // The text turns about its own insertion point.
    const float anchor[2] = {PlacementRec.rec.body.x, PlacementRec.rec.body.y};
    IssueFirstPlacement(EditPending ? PriorPositionPrompt : JustifyPrompt, anchor);
}

void CmdTexedit() {
    EditPending = true;
    RefreshSettings = false;
    ReqData(&TexEditPickReq);
}

void CmdTexcopy() {
    EditPending = false;
    RefreshSettings = false;
    ReqData(&TexEditPickReq);
}
