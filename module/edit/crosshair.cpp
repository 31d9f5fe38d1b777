// The crosshair that marks a text on screen.
#include "crosshair.h"

#include <cstring>

static EntRec* AppendMarkedLine(float x1, float y1, float x2, float y2) {
    LineRec line;
    // Zeroed first so that fields not set below hold no stray stack bytes.
    std::memset(&line, 0, sizeof line);
    line.hdr.size = sizeof line;
    line.hdr.type = ENT_LINE;
    GetCStuff(&line);
    line.x1 = x1;
    line.y1 = y1;
    line.x2 = x2;
    line.y2 = y2;
    EntRec* added = DLApnd(0, &line);
    if (added) EMark(added);
    return added;
}

void ShowTextCrosshair(const EntRec* text, EntRec** vertical, EntRec** horizontal) {
    const TextRec* rec = reinterpret_cast<const TextRec*>(text);
    const float x = rec->body.x, y = rec->body.y;
    const DrawingHeader* header = GetHeaderAdr();
    // Full extents go to either side, so the line spans the drawing wherever inside it the text
    // sits: for extents 0 to 100 and y 30 it runs from -70 to 130.
    const float h = header->extMaxY - header->extMinY;
    const float w = header->extMaxX - header->extMinX;
    *vertical = AppendMarkedLine(x, y - h, x, y + h);
    *horizontal = AppendMarkedLine(x - w, y, x + w, y);
}

void RemoveTextCrosshair(EntRec* vertical, EntRec* horizontal) {
    // Undrawing needs the entity, so it comes before the delete; either line may be null.
    if (vertical) EUndraw(vertical);
    if (horizontal) EUndraw(horizontal);
    if (vertical) DLDelete(vertical);
    if (horizontal) DLDelete(horizontal);
}
