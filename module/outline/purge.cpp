// FONTPURGE: every font of the drawing's font table that no entity uses is
// removed, except fonts 0 and 1 and the drawing's current font (the next text
// is set up in it); the next free font number becomes one more than the
// highest number kept. Font numbers of the remaining fonts do not change, so
// texts keep pointing at their fonts. The purge is one undo step: UNDO gives
// the table back as it was.
//
// One scan over the drawing notes every font number in use (sub-lists
// searched to any depth); one walk over the table then keeps the entries in
// use or numbered 0 or 1, in their order. This is the table that removing one
// unused entry per walk and rescanning the drawing for every entry would
// leave, at the cost of a single scan.
#include <cstring>

#include "frame/commands.h"
#include "outline.h"

namespace {

// One bit per font number an entity refers to. Entities carry their font as
// a signed 16-bit number; a negative one names no entry.
struct FontsUsed {
    uint8_t bits[65536 / 8];
    void note(int16_t number) {
        if (number >= 0) bits[number >> 3] |= static_cast<uint8_t>(1u << (number & 7));
    }
    bool has(uint16_t number) const { return bits[number >> 3] & (1u << (number & 7)); }
};

FontsUsed Used;

// Where an entity type keeps its font number; 0 for a type without one.
uint32_t FontOffset(uint8_t type) {
    switch (type) {
    case ENT_TEXT: return 0x1c;
    case ENT_FONT10: return 0x2c;
    case 20:
    case 21:
    case 22:
    case 23: return 0x1c;
    case ENT_ATTRIB: return 0x2a;
    default: return 0;
    }
}

int32_t CALLBACK NoteFontsUsed(DLLIST, EntRec* entity, void* data, int32_t) {
    FontsUsed* used = static_cast<FontsUsed*>(data);
    if (uint32_t at = FontOffset(entity->type)) {
        if (entity->size >= at + 2) {
            int16_t number;
            std::memcpy(&number, reinterpret_cast<const uint8_t*>(entity) + at, 2);
            used->note(number);
        }
    } else if (DLLIST sub = DLGetSubList(entity)) {
        DLScan(sub, NoteFontsUsed, 0x80000, used, 0);
    }
    return 0;
}

}  // namespace

void CmdFontPurge() {
    uint8_t* table = static_cast<uint8_t*>(GetIBlk(FONT_TABLE_BLOCK));
    if (!table) {
        CmdEnd();
        return;
    }
    std::memset(&Used, 0, sizeof Used);
    DLScan(nullptr, NoteFontsUsed, 0x80000, &Used, 0);
    Used.note(GetHeaderAdr()->font);

    uint32_t total;
    std::memcpy(&total, table, 4);
    // A block too small for the table's header has no next-number field.
    if (total < FONT_TABLE_FIRST) {
        CmdEnd();
        return;
    }
    // Before the first change: the step gives the table back on UNDO (a
    // purge that changed nothing leaves no step).
    MarkUndo();
    // Kept entries move down over the removed ones. The walk ends where the
    // table does (length 0) or where an entry would not fit in the block;
    // whatever follows that point moves down unchanged.
    uint32_t read = FONT_TABLE_FIRST, write = FONT_TABLE_FIRST;
    int32_t highest = 0;
    while (read <= total && total - read >= offsetof(FontEntry, face)) {
        uint32_t length;
        std::memcpy(&length, table + read, 4);
        if (length < offsetof(FontEntry, face) || length > total - read) break;
        // Signed, as entities and FindFontEntry take it: an entry numbered
        // 0xFFFF is the font of a text with font -1, so it stays like 0 and 1.
        int16_t number;
        std::memcpy(&number, table + read + offsetof(FontEntry, number), 2);
        if (number <= 1 || Used.has(number)) {
            if (number > highest) highest = number;
            if (write != read) std::memmove(table + write, table + read, length);
            write += length;
        }
        read += length;
    }
    const uint32_t removed = read - write;
    if (removed > 0) {
        if (read < total) std::memmove(table + write, table + read, total - read);
        SizeIBlk(FONT_TABLE_BLOCK, total - removed);
        table = static_cast<uint8_t*>(GetIBlk(FONT_TABLE_BLOCK));
        if (!table) {
            CmdEnd();
            return;
        }
        total -= removed;
        std::memcpy(table, &total, 4);
    }
    const uint16_t next = static_cast<uint16_t>(highest + 1);
    std::memcpy(table + FONT_TABLE_NEXT, &next, 2);
    IBlkSVC(FONT_TABLE_BLOCK, 3, table);
    CmdEnd();
}
