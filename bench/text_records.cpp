/*
 * Builds a text record from the given fields in a temporary buffer and appends it to a list.
 */
#include "text_records.h"

#include <cstring>
#include <vector>

#include "module/host/records.h"

wb::Entity* AppendText(wb::Drawing& d, wb::List& list, std::string_view text, const TextFields& f) {
    // The zero fill ends the text: the memcpy below copies text.size() characters and no
    // terminator, which a string_view need not have.
    std::vector<uint8_t> rec(TextRecSize(text.size()), 0);
    TextRec* t = reinterpret_cast<TextRec*>(rec.data());
    t->hdr.size = static_cast<uint32_t>(rec.size());
    t->hdr.type = ENT_TEXT;
    t->hdr.layer = f.layer;
    t->hdr.colour = f.colour;
    t->body.font = f.font;
    t->body.x = f.x;
    t->body.y = f.y;
    t->body.height = f.height;
    t->body.widthFactor = f.widthFactor;
    t->body.angle = f.angle;
    t->body.spacing = f.spacing;
    t->body.style = f.style;
    t->body.justification = f.justification;
    std::memcpy(t->text, text.data(), text.size());
    return d.append(list, rec.data());
}
