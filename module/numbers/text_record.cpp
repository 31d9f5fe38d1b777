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

// One StepNumber with STEP_IN_RECORD per unit grows an exact record by one
// byte whenever the text grows, and a record with room to spare only when the
// text no longer fits; either way the record ends at the larger of its old
// size and the longest text on the way. The plan knows that length, so one
// resize before the rewrite gives the same record.
bool StepTextInRecord(EntRec*& entity, uint32_t count, int options) {
    if (TextLengthInRecord(entity) < 0) return false;
    FieldSteps plan;
    if (!PlanFieldSteps(reinterpret_cast<TextRec*>(entity)->text, count, options & STEP_DOWN, &plan))
        return false;
    const uint32_t needed = TextRecSize(plan.longest);
    if (needed > entity->size) {
        EntRec* resized = DLResize(entity, needed);
        if (!resized) return false;
        entity = resized;
    }
    ApplyFieldSteps(reinterpret_cast<TextRec*>(entity)->text, plan);
    return true;
}

bool ReplaceInText(EntRec*& entity, uint32_t from, uint32_t to, const char* insert) {
    const int64_t length = TextLengthInRecord(entity);
    if (length < 0 || to < from || to > length) return false;
    const uint32_t insertLen = static_cast<uint32_t>(std::strlen(insert));
    const uint32_t restLen = static_cast<uint32_t>(length) - to;
    const uint32_t newSize = TextRecSize(from + insertLen + restLen);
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
