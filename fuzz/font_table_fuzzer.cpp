// FindFontEntry and FONTPURGE on hostile font tables: entries of any length
// (zero, too short, running past the block), any numbers, any bytes. The
// table lies in a block of exactly its stated size. After the purge the
// table still states its own size, and every font a text uses that the walk
// could reach is still there, byte for byte.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"
#include "database/context.h"
#include "database/drawing.h"
#include "outline/outline.h"

namespace {

void CheckInside(const FontEntry* e, const uint8_t* table, uint32_t size) {
    if (!e) return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e);
    if (p < table + FONT_TABLE_FIRST || p + sizeof(FontEntry) > table + size) std::abort();
}

std::vector<uint8_t> EntryBytes(const FontEntry* e) {
    uint32_t length;
    std::memcpy(&length, e, 4);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(e);
    return std::vector<uint8_t>(p, p + length);
}

// The entries a walk by their lengths reaches, as the purge walks them.
std::vector<std::vector<uint8_t>> Walk(const uint8_t* table) {
    uint32_t total;
    std::memcpy(&total, table, 4);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t at = FONT_TABLE_FIRST; at <= total && total - at >= offsetof(FontEntry, face);) {
        uint32_t length;
        std::memcpy(&length, table + at, 4);
        if (length < offsetof(FontEntry, face) || length > total - at) break;
        out.emplace_back(table + at, table + at + length);
        at += length;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const unsigned texts = data[0] % 8;
    if (size < 1 + 2 * texts) return 0;
    std::vector<int16_t> used(texts);
    if (texts) std::memcpy(used.data(), data + 1, 2 * texts);
    const size_t at = 1 + 2 * texts;
    const uint32_t total = static_cast<uint32_t>(std::max<size_t>(size - at, 4));
    std::unique_ptr<uint8_t[]> table(new uint8_t[total]());
    std::memcpy(table.get(), data + at, size - at);
    std::memcpy(table.get(), &total, 4);

    for (int16_t n : used) CheckInside(FindFontEntry(table.get(), n), table.get(), total);
    CheckInside(FindFontEntry(table.get(), -1), table.get(), total);

    // Fonts the texts use as the walk finds them before the purge.
    std::vector<std::vector<uint8_t>> kept;
    for (int16_t n : used) {
        const FontEntry* e = FindFontEntry(table.get(), n);
        if (e && static_cast<int16_t>(e->number) == n) kept.push_back(EntryBytes(e));
    }

    wb::Context& c = wb::ctx();
    c.drawing = std::make_unique<wb::Drawing>();
    wb::Drawing& d = *c.drawing;
    d.setBlock(FONT_TABLE_BLOCK, table.get(), total);
    for (int16_t n : used) {
        uint8_t rec[TEXT_REC_FIXED + 1] = {};
        TextRec* t = reinterpret_cast<TextRec*>(rec);
        t->hdr.size = sizeof rec;
        t->hdr.type = ENT_TEXT;
        t->body.font = n;
        rec[TEXT_HEADER_SIZE] = 'A';
        d.append(d.root(), rec);
    }
    CmdFontPurge();
    const uint8_t* after = static_cast<const uint8_t*>(d.block(FONT_TABLE_BLOCK));
    const uint32_t afterSize = d.blockSize(FONT_TABLE_BLOCK);
    if (!after || afterSize > total) std::abort();
    uint32_t stated;
    std::memcpy(&stated, after, 4);
    if (stated != afterSize) std::abort();
    const std::vector<std::vector<uint8_t>> left = Walk(after);
    for (const std::vector<uint8_t>& entry : kept)
        if (std::find(left.begin(), left.end(), entry) == left.end()) std::abort();
    c.drawing.reset();
    c.faults.clear();
    return 0;
}
