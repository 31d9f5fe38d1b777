// Rewriting the text of a text record in place, through the host's DLResize.
#include <cstring>

#include "numbers.h"
#include "services.h"

int64_t TextLengthInRecord(const EntRec* entity) {
    if (entity->size <= TEXT_HEADER_SIZE) return -1;
    const char* text = reinterpret_cast<const TextRec*>(entity)->text;
    const void* nul = std::memchr(text, 0, entity->size - TEXT_HEADER_SIZE);
    return nul ? static_cast<const char*>(nul) - text : -1;
}

// Stepping unit by unit grows an exact record by one byte whenever the text
// grows, and a record with room to spare only when the text no longer fits,
// but never shrinks it. The text on the way is never longer than at its two
// ends (it only gets longer away from zero), so the record ends at the larger
// of its old size and the new text's.
bool AddToNumberInRecord(EntRec*& entity, const DecimalDigits& increment, NumberScratch& scratch) {
    if (TextLengthInRecord(entity) < 0) return false;
    NumberRewrite r;
    if (!AddToFirstNumber(reinterpret_cast<TextRec*>(entity)->text, increment, scratch, &r)) return false;
    return ReplaceInText(entity, r.from, r.to, r.number, r.numberLen, IsWhole(increment));
}

bool ReplaceInText(EntRec*& entity, uint32_t from, uint32_t to, const char* insert, uint32_t insertLen,
                   bool keepSize) {
    const int64_t length = TextLengthInRecord(entity);
    if (length < 0 || to < from || to > length) return false;
    const uint32_t restLen = static_cast<uint32_t>(length) - to;
    uint32_t newSize = TextRecSize(from + insertLen + restLen);
    if (keepSize && newSize < entity->size) newSize = entity->size;
    char* text = reinterpret_cast<TextRec*>(entity)->text;
    if (newSize > entity->size) {
        EntRec* resized = DLResize(entity, newSize);
        if (!resized) return false;
        entity = resized;
        text = reinterpret_cast<TextRec*>(entity)->text;
        std::memmove(text + from + insertLen, text + to, restLen + 1);
        std::memcpy(text + from, insert, insertLen);
        return true;
    }
    // Shrinking or the same size: move the rest first, then cut the record.
    std::memmove(text + from + insertLen, text + to, restLen + 1);
    std::memcpy(text + from, insert, insertLen);
    if (newSize != entity->size) {
        EntRec* resized = DLResize(entity, newSize);
        if (resized) entity = resized;  // a refused cut leaves the text whole in a larger record
    }
    return true;
}
