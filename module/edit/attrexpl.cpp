// ATTREXPL and ATTRIB2TXT: attributes turned into plain texts that keep the
// attribute's header (colour, layer, ...) and text settings. The text is the
// attribute's clone, so undo brings the attribute back.
#include <cstring>

#include "attributes.h"
#include "frame/commands.h"

namespace {

// Attribute flags that ATTRIB2TXT reads.
constexpr uint16_t LEFT_AS_ATTRIBUTE = 0x02;
constexpr uint16_t TEXT_FROM_TAG = 0x04;

const char* const EmptyPrompt[1] = {""};

void CALLBACK AttrExplDone(int32_t status, EntRec*, int32_t);
void CALLBACK Attr2TxtDone(int32_t status, EntRec*, int32_t);

ReqBlk AttrExplReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, EmptyPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&AttrExplDone), nullptr, nullptr, 0, 0, nullptr, 0,
};
ReqBlk Attr2TxtReq = {
    sizeof(ReqBlk), REQ_SELECT, 0, REQOPT_STDCALL, nullptr, EmptyPrompt, REQ_SELECT_CODE,
    reinterpret_cast<void*>(&Attr2TxtDone), nullptr, nullptr, 0, 0, nullptr, 0,
};

// Clones the attribute and rewrites the clone in place as a text: the text
// body from the attribute's, the string from the one at stringOffset (empty
// for 0). The strings lie behind the attribute's body, so the string moves
// towards the record start and the record is at least as large as the text.
// Returns the clone, still of the attribute's size.
EntRec* CloneAsText(EntRec* attribute, uint32_t stringOffset) {
    EntRec* clone = DLClone(attribute);
    if (!clone) return nullptr;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(clone);
    TextSpecs body;
    std::memcpy(&body, bytes + offsetof(AttribRec, body), sizeof body);
    if (stringOffset) {
        const size_t length = std::strlen(reinterpret_cast<const char*>(bytes) + stringOffset);
        std::memmove(bytes + TEXT_HEADER_SIZE, bytes + stringOffset, length + 1);
    } else {
        bytes[TEXT_HEADER_SIZE] = 0;
    }
    std::memcpy(bytes + offsetof(TextRec, body), &body, sizeof body);
    clone->type = ENT_TEXT;
    return clone;
}

int32_t CALLBACK ExplodeAttr(DLLIST, EntRec* entity, void*, int32_t) {
    EDraw(entity);
    if (entity->type != ENT_ATTRIB) {
        DLUnSelect(entity);
        return 0;
    }
    const uint32_t valueOffset = reinterpret_cast<const AttribRec*>(entity)->valueOffset;
    if (valueOffset == 0) {
        DLErase(entity);
        return 0;
    }
    if (EntRec* text = CloneAsText(entity, valueOffset)) DLResize(text, TextRecSize(std::strlen(TextOf(text))));
    return 0;
}

int32_t CALLBACK AttrToText(DLLIST, EntRec* entity, void*, int32_t) {
    EDraw(entity);
    if (entity->type == ENT_GROUP || entity->type == ENT_MPOLY) {
        if (DLLIST sub = DLGetSubList(entity)) {
            DLUnSelect(entity);
            DLScan(sub, AttrToText, 0, nullptr, 0);
            return 0;
        }
    }
    const AttribRec* attribute = reinterpret_cast<const AttribRec*>(entity);
    if (entity->type != ENT_ATTRIB || (attribute->flags & LEFT_AS_ATTRIBUTE)) {
        DLUnSelect(entity);
        return 0;
    }
    CloneAsText(entity, (attribute->flags & TEXT_FROM_TAG) ? attribute->tagOffset : attribute->valueOffset);
    return 0;
}

void CALLBACK AttrExplDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) {
        MarkUndo();
        DLScan(0, ExplodeAttr, 0x11000, nullptr, 0);
    }
    CmdEnd();
}

void CALLBACK Attr2TxtDone(int32_t status, EntRec*, int32_t) {
    if (status == STATUS_INPUT) {
        MarkUndo();
        DLScan(0, AttrToText, DLS_SELECTED, nullptr, 0);
    }
    CmdEnd();
}

}  // namespace

void CmdAttrExpl() { ReqData(&AttrExplReq); }
void CmdAttrib2Txt() { ReqData(&Attr2TxtReq); }
