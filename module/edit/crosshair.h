// TextCrosshair: two temporary lines through a text's insertion point,
// reaching across the drawing's extents, that mark the text while the user
// decides about it (TED's edit, the replace prompt's question).
#pragma once

#include "host/services.h"

// Appends the vertical and then the horizontal line to the drawing, each
// marked; the new entities are handed back for RemoveTextCrosshair. Either may
// be null when the host could not append it.
void ShowTextCrosshair(const EntRec* text, EntRec** vertical, EntRec** horizontal);
// Erases both lines from the screen, then deletes them, vertical first.
void RemoveTextCrosshair(EntRec* vertical, EntRec* horizontal);
