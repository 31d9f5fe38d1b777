// The text being composed and placed, and the placement request shared by
// TEX, TEXM, TEXML, NUMBER, TEXEDIT and TEXCOPY.
#pragma once

#include "frame/commands.h"

// One text entity record being placed; DLApnd copies it at each insertion.
constexpr size_t PLACEMENT_REC_SIZE = 320;
constexpr size_t PLACEMENT_TEXT_SIZE = PLACEMENT_REC_SIZE - TEXT_HEADER_SIZE;  // 260
union PlacementBuffer {
    TextRec rec;
    uint8_t bytes[PLACEMENT_REC_SIZE];
};
extern PlacementBuffer PlacementRec;
inline char* PlacementText() { return TextOf(PlacementRec.bytes); }
void SetPlacementSize();  // 61 + text length

extern ReqBlk PlaceReq;
extern const char* const JustifyPrompt[1];
extern const char* const PriorPositionPrompt[1];

extern bool NumberMode;
extern bool RefreshSettings;
extern bool EditPending;
extern EntRec* EditedEntity;
extern bool FirstPlacement;

// Installs the hook, arms Enter for the first placement and issues PlaceReq.
// The text turns about anchor (the picked text's insertion point), or about
// the first cursor position when anchor is null.
void IssueFirstPlacement(const char* const* prompt, const float* anchor);

void HOSTCALL PlacementDone(int32_t status, EntRec* picked, int32_t reserved);
int32_t HOSTCALL PlacementDrag(float x, float y, int32_t a, int32_t b, const uint8_t* context);

// The drag's part in a placement: a fresh start with its own anchor; where a
// click puts the text (the anchor, while the text is turned or scaled there);
// the status line cleared of a readout.
void StartPlacementDrag(const float* anchor);
bool TextHeldAtAnchor(float* x, float* y);
void ClearPlacementStatus();
