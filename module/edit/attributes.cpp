// Accessors of the attribute record's strings and the in-place value rewrite.
#include "attributes.h"

#include <cstring>

static const AttribRec* AsAttrib(const EntRec* entity) {
    return reinterpret_cast<const AttribRec*>(entity);
}

const char* AttrLabel(const EntRec* attribute) {
    if (!attribute) return nullptr;
    const AttribRec* a = AsAttrib(attribute);
    const char* prompt = AttrString(a, a->promptOffset);
    if (prompt && *prompt) return prompt;
    const char* tag = AttrString(a, a->tagOffset);
    // With neither a prompt nor a tag the label is an empty string, so null comes back only for a
    // missing attribute.
    return tag ? tag : "";
}

const char* AttrValue(const EntRec* attribute) {
    if (!attribute) return nullptr;
    const AttribRec* a = AsAttrib(attribute);
    return AttrString(a, a->valueOffset);
}

// An attribute without a value text takes one behind its last byte; the
// strings already there stay where they are. No text, no value.
static EntRec* AddAttrValue(EntRec* attribute, const char* text) {
    const size_t length = std::strlen(text);
    if (length == 0) return attribute;
    const uint32_t size = attribute->size;
    EntRec* grown = DLResize(attribute, static_cast<uint32_t>(size + length + 1));
    if (!grown) return attribute;
    std::memcpy(reinterpret_cast<uint8_t*>(grown) + size, text, length + 1);
    // The old size is the offset of the first added byte: a 120-byte record given "AB" grows to
    // 123 and its value starts at 120.
    reinterpret_cast<AttribRec*>(grown)->valueOffset = size;
    return grown;
}

EntRec* SetAttrValue(EntRec* attribute, const char* text) {
    if (!attribute) return nullptr;
    const uint32_t valueOffset = AsAttrib(attribute)->valueOffset;
    if (valueOffset == 0) return AddAttrValue(attribute, text);

    const uint32_t size = attribute->size;
    const size_t oldLen = std::strlen(reinterpret_cast<const char*>(attribute) + valueOffset);
    const size_t newLen = std::strlen(text);
    // Signed, because a shorter text gives a negative difference.
    const int64_t d = static_cast<int64_t>(newLen) - static_cast<int64_t>(oldLen);

    // Grow before moving and shrink after, so the bytes moved always lie
    // inside the record.
    if (d > 0) {
        EntRec* grown = DLResize(attribute, static_cast<uint32_t>(size + d));
        if (!grown) return attribute;
        attribute = grown;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(attribute);
        // The whole tail moves, old value included. With size 100 and "AB" at 80 becoming "ABCDE",
        // d is 3: 20 bytes move from 80 to 83, and a tag at 83 ends up at 86.
        std::memmove(bytes + valueOffset + d, bytes + valueOffset, size - valueOffset);
    } else if (d < 0) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(attribute);
        const uint32_t cut = static_cast<uint32_t>(-d);
        std::memmove(bytes + valueOffset, bytes + valueOffset + cut, size - valueOffset - cut);
        // If the shrink fails, the record keeps its old size with spare bytes at the end; strings
        // and offsets still agree.
        if (EntRec* shrunk = DLResize(attribute, static_cast<uint32_t>(size + d))) attribute = shrunk;
    }
    if (d != 0) {
        AttribRec* a = reinterpret_cast<AttribRec*>(attribute);
        // Strings ahead of the value have not moved, and an offset of 0 stays 0 because
        // valueOffset is nonzero here.
        if (a->tagOffset > valueOffset) a->tagOffset = static_cast<uint32_t>(a->tagOffset + d);
        if (a->promptOffset > valueOffset) a->promptOffset = static_cast<uint32_t>(a->promptOffset + d);
    }
    // Copied last, over the gap or leftover old characters, terminator included. The text must not
    // lie inside this record, whose bytes have already moved.
    std::memcpy(reinterpret_cast<uint8_t*>(attribute) + valueOffset, text, newLen + 1);
    return attribute;
}
