// Attribute records (type 30): the label and value the attribute edit shows,
// and the value rewrite that TEDATTR's page store uses.
#pragma once

#include "host/services.h"

// The prompt text, or the tag name when the attribute has no prompt or an
// empty one.
const char* AttrLabel(const EntRec* attribute);
// The value text; null when the attribute has none (value offset 0) or when
// there is no attribute.
const char* AttrValue(const EntRec* attribute);
// Replaces the value by text in place. The record grows or shrinks by the
// difference in length and the tag and prompt offsets behind the value follow
// their strings. Returns the record, which may have moved; null for no
// attribute. An attribute without a value text gets one, appended behind
// the record's last byte, unless the text is empty.
EntRec* SetAttrValue(EntRec* attribute, const char* text);
