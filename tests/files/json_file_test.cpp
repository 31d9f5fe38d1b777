// JSON drawing files: every kind of entity round-trips byte for byte,
// malformed files are refused with the entity and field named, texts convert
// between Windows-1252 and UTF-8 without loss.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "database/context.h"
#include "database/drawing.h"
#include "files/drawing_file.h"
#include "files/json_file.h"

namespace {

namespace fs = std::filesystem;

// Every kind of entity, nested containers, uninterpreted bytes, odd sizes.
const char* kEveryKind = R"({
  "format": "scriva-drawing", "version": 1,
  "header": {"font": 2, "height": 3.5, "widthFactor": 0.8, "spacing": 120, "angle": 0.1,
             "justification": 4, "style": 16, "colour": 3, "layer": 2, "decimals": 2,
             "raw": [[16, "0a0b"]], "propsRaw": [[20, "ff"]]},
  "layers": [{"number": 0, "name": "0"}, {"number": 2, "name": "Walls", "hidden": true}, {"number": 7}],
  "fonts": [{"number": 0, "kind": "stroke"},
            {"number": 1, "kind": "truetype", "face": "Arial", "height": 25},
            {"number": 2, "kind": "truetype", "face": "Times New Roman", "height": 30, "width": 12,
             "charset": 238, "pitchFamily": 18},
            {"number": 4, "kind": "shx", "name": "txt.shx"}],
  "nextFont": 5,
  "entities": [
    {"id": 10, "kind": "text", "x": 1.5, "y": -2.25, "text": "Größe € 12", "selected": true},
    {"id": 11, "kind": "text", "x": 0.1, "y": 1e-7, "font": 1, "height": 2.5, "angle": 3.1415927,
     "style": 272, "justification": 11, "text": "spare", "size": 80, "raw": [[6, "01"], [70, "4142"]]},
    {"id": 12, "kind": "line", "x1": 0, "y1": 0, "x2": 10, "y2": 5, "colour": 1, "layer": 0},
    {"id": 13, "kind": "circle", "cx": 3, "cy": 4, "r": 5},
    {"id": 14, "kind": "arc", "cx": 0, "cy": 0, "r": 2, "start": 0.5, "extent": 4.71238899},
    {"id": 15, "kind": "path", "spline": true, "points": [[0, 0], [1, 2], [3, 2], [4, 0]]},
    {"id": 16, "kind": "group", "members": [
        {"id": 17, "kind": "line", "x1": 1, "y1": 1, "x2": 2, "y2": 2},
        {"id": 18, "kind": "mpoly", "members": [{"id": 19, "kind": "path", "points": [[0, 0], [1, 1]]}]}]},
    {"id": 20, "kind": "symbol", "name": "ABC_65", "min": [0, 0, 0], "max": [1, 2, 0],
     "members": [{"id": 21, "kind": "path", "points": [[0, 0], [1, 2], [0, 2]]}]},
    {"id": 22, "kind": "insert", "size": 40, "raw": [[28, "0102030405"]], "members": [
        {"id": 23, "kind": "attribute", "flags": 4, "tag": "ROOM", "prompt": null, "value": "Kök 3",
         "x": 5, "y": 6},
        {"id": 24, "kind": "attribute", "tag": "AREA", "prompt": "Area?", "value": null, "x": 5, "y": 4}]},
    {"id": 25, "kind": "other", "type": 10, "body": "0000000000000000000000000000000001000000"},
    {"id": 26, "kind": "group", "members": []}
  ]
})";

// Every live record, depth first, with its id, nesting and selection.
void Collect(const wb::List& l, int depth, std::vector<std::vector<uint8_t>>& out) {
    // Builds one byte string per live entity, so a plain vector comparison covers the record and
    // the facts kept outside it. A container comes before its members, and siblings keep their
    // list order; two drawings therefore match only when the order of entities matches too.
    for (const wb::Entity* e : l.items) {
        if (!e->live()) continue;
        // The whole record is copied by its own size, including bytes that no field describes, so
        // a lost spare or padding byte shows up as a difference.
        std::vector<uint8_t> b(e->rec, e->rec + e->size());
        // The trailer has a fixed seven bytes: four for the id, lowest byte first, then nesting,
        // selection and the sub-list mark. Id 10 gives 0a 00 00 00.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(e->id >> (8 * i)));
        // One byte holds the depth modulo 256: level 1,000 is stored as 232. The sequence of
        // records carries the rest of the structure.
        b.push_back(static_cast<uint8_t>(depth));
        b.push_back(e->selected);
        // Tells an entity with an empty sub-list from one with none; both would otherwise yield
        // the same bytes, as no member follows either.
        b.push_back(e->sub != nullptr);
        out.push_back(b);
        // This recursion goes as deep as the drawing, so the helper is meant for drawings the
        // reader accepts, not for the 50,000 levels built further down.
        if (e->sub) Collect(*e->sub, depth + 1, out);
    }
}
std::vector<std::vector<uint8_t>> Records(const wb::Drawing& d) {
    std::vector<std::vector<uint8_t>> out;
    Collect(d.root(), 0, out);
    return out;
}

// A missing block comes back as an empty vector, which lets two drawings that both lack the block
// compare equal without a special case.
std::vector<uint8_t> Block(const wb::Drawing& d, int n) {
    const uint8_t* p = static_cast<const uint8_t*>(d.block(n));
    return p ? std::vector<uint8_t>(p, p + d.blockSize(n)) : std::vector<uint8_t>{};
}

// Returns null when the text is refused, because the pointer starts null and a refusal leaves it
// alone. The check is an EXPECT since a fatal gtest assertion cannot be used in a function that
// returns a value; callers that go on to use the drawing assert on the pointer themselves.
std::unique_ptr<wb::Drawing> Parse(const std::string& text) {
    std::unique_ptr<wb::Drawing> d;
    std::string error;
    EXPECT_TRUE(wb::ParseDrawingJson(text, d, error)) << error;
    return d;
}

// Saved, read back and saved again: the same records, tables and text.
void ExpectRoundTrip(const wb::Drawing& d) {
    // The reference is the text saved from the drawing, not the text it was parsed from, so the
    // input of a test may use any spacing or leave fields out.
    std::string first = wb::DrawingToJson(d);
    std::unique_ptr<wb::Drawing> back = Parse(first);
    // A fatal assertion leaves this helper only; the calling test carries on after it.
    ASSERT_TRUE(back) << first;
    EXPECT_EQ(Records(*back), Records(d)) << first;
    // Bytes are compared instead of fields, so a NaN equals itself and -0.0 differs from 0.0.
    EXPECT_EQ(std::memcmp(&back->header(), &d.header(), sizeof(DrawingHeader)), 0);
    EXPECT_EQ(std::memcmp(back->currentProps(), d.currentProps(), sizeof(EntRec)), 0);
    EXPECT_EQ(Block(*back, FONT_TABLE_BLOCK), Block(d, FONT_TABLE_BLOCK));
    // Layers are not compared directly above; a layer name or hidden flag lost in reading is
    // caught here, when the second text differs from the first.
    EXPECT_EQ(wb::DrawingToJson(*back), first);
}

// First checks that the sample survives a save and a load, then looks at single fields. The second
// half is needed because a value dropped by the first parse would be missing from both sides of
// the round trip and go unnoticed.
TEST(JsonFile, EveryKindOfEntityRoundTripsByteForByte) {
    std::unique_ptr<wb::Drawing> d = Parse(kEveryKind);
    ASSERT_TRUE(d);
    ExpectRoundTrip(*d);

    // What the file says reached the records.
    const wb::Entity* t = d->byId(10);
    ASSERT_TRUE(t);
    // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
    // and the letter e is one. The euro sign is the single byte 0x80 in Windows-1252.
    EXPECT_EQ(std::string(TextOf(t->rec)), "Gr\xF6\xDF" "e \x80 12");
    EXPECT_TRUE(t->selected);
    const wb::Entity* spare = d->byId(11);
    // The text starts at offset 60, so "spare" and its NUL end at 66. The size of 80 given in the
    // file leaves bytes 66 to 79 as spare room, and the raw run at 70 puts 'A' and 'B' there.
    EXPECT_EQ(spare->size(), 80u);
    EXPECT_EQ(spare->rec[70], 'A');
    // The raw run [6, "01"] reaches a header byte in the same way, by its offset in the record.
    EXPECT_EQ(spare->hdr()->flag6, 1);
    const wb::Entity* ins = d->byId(22);
    ASSERT_TRUE(ins->sub);
    const uint8_t* a = d->byId(23)->rec;
    const AttribRec* ar = reinterpret_cast<const AttribRec*>(a);
    // A null prompt is stored as offset 0, not as an empty string. The unary plus makes a
    // temporary: EXPECT_EQ takes its arguments by reference, and these offset fields are not
    // aligned to four bytes (the tag's lies at 0x1e).
    EXPECT_EQ(+ar->promptOffset, 0u);
    EXPECT_STREQ(AttrString(a, ar->tagOffset), "ROOM");
    EXPECT_STREQ(AttrString(a, ar->valueOffset), "K\xF6k 3");
    // "ROOM" takes 5 bytes with its NUL and "Kök 3" takes 6, as ö is one byte in the record though
    // two in the file. The null prompt adds nothing.
    EXPECT_EQ(RecSize(a), sizeof(AttribRec) + 5 + 6);
    // One more than the highest id in the file, 26, nested ids included.
    EXPECT_EQ(d->nextId(), 27u);
    // An empty "members" array still creates the sub-list.
    EXPECT_TRUE(d->byId(26)->sub);
    // A layer listed without a name has no name at all, which is kept apart from an empty one.
    EXPECT_EQ(d->layer(7)->name, std::nullopt);
    EXPECT_TRUE(d->layer(2)->hidden);
    uint16_t next;
    // Copied out bytewise, since the block is raw memory and the position of the number in it need
    // not suit a 16-bit read.
    std::memcpy(&next, static_cast<const uint8_t*>(d->block(FONT_TABLE_BLOCK)) + FONT_TABLE_NEXT, 2);
    EXPECT_EQ(next, 5);
    EXPECT_EQ(d->header().decimals, 2);
}

// Builds records by hand that the named fields of the format would not reproduce, and expects the
// same bytes back. The checks are all in the round trip at the end, so each odd byte has to be
// nonzero or misplaced enough to be missed if it were lost.
TEST(JsonFile, RecordsTheFieldsCannotDescribeStillRoundTrip) {
    wb::Drawing d;
    auto add = [&](std::vector<uint8_t> r) {
        // The leading size field is filled in from the length of the vector, so the cases below
        // set just the type at offset 4 and the bytes that make them odd.
        uint32_t size = static_cast<uint32_t>(r.size());
        std::memcpy(r.data(), &size, 4);
        return d.append(d.root(), r.data());
    };
    // A line of the wrong size, a text without NUL, a path whose point count
    // disagrees with its size, odd floats, an attribute with its strings in
    // another order, a text holding a sub-list.
    std::vector<uint8_t> line(50, 0);
    line[4] = ENT_LINE;
    // A line record has 44 bytes, so this one carries six more. Marking the last of them shows
    // whether the tail is kept to its very end.
    line[49] = 9;
    add(line);
    std::vector<uint8_t> text(70, 'x');
    // Zeroes offsets 4 to 0x3b and leaves the fill from 0x3c on: the text is ten 'x' that run up
    // to the end of the record.
    std::memset(text.data() + 4, 0, 0x3c - 4);
    text[4] = ENT_TEXT;
    add(text);
    std::vector<uint8_t> path(PathSize(2), 0);
    path[4] = ENT_PATH;
    // The count claims five points where the record has room for two.
    path[0x26] = 5;
    add(path);
    std::vector<uint8_t> odd(sizeof(LineRec), 0);
    odd[4] = ENT_LINE;
    float values[4] = {-0.0f, NAN, INFINITY, 1e-45f};
    // The four values fill the coordinates from 0x1c to 0x2b, the end of the 44-byte record.
    std::memcpy(odd.data() + 0x1c, values, sizeof values);
    // Replaces the plain NaN in the second coordinate with one that has extra bits set in its low
    // half. Writing it as a mere "not a number" would lose the 0x1234.
    uint32_t payload = 0x7fc01234;
    std::memcpy(odd.data() + 0x20, &payload, 4);
    add(odd);
    std::vector<uint8_t> attr(sizeof(AttribRec) + 4 + 3, 0);
    attr[4] = ENT_ATTRIB;
    // The value "v12" with its NUL takes the first four bytes after the fixed part and the tag
    // "TG" the three after that. The prompt offset stays zero, so there is no prompt.
    uint32_t valueAt = sizeof(AttribRec), tagAt = sizeof(AttribRec) + 4;
    std::memcpy(attr.data() + 0x1e, &tagAt, 4);
    std::memcpy(attr.data() + 0x26, &valueAt, 4);
    std::memcpy(attr.data() + valueAt, "v12", 4);
    std::memcpy(attr.data() + tagAt, "TG", 3);
    add(attr);
    std::vector<uint8_t> holder(TextRecSize(1), 0);
    holder[4] = ENT_TEXT;
    holder[0x3c] = 'h';
    wb::Entity* h = add(holder);
    std::vector<uint8_t> member(sizeof(LineRec), 0);
    member[4] = ENT_LINE;
    // The size is written by hand, 0x2c being the 44 bytes of a line, because the helper above
    // appends to the root and this record belongs in the sub-list of the text.
    std::memcpy(member.data(), "\x2c\0\0\0", 4);
    d.append(*d.makeSubList(h), member.data());
    // The reader gives a new drawing a font table of its own, so the absence of one has to be
    // recorded in the file for both sides to match.
    d.removeBlock(FONT_TABLE_BLOCK);
    ExpectRoundTrip(d);
}

TEST(JsonFile, LeftOutFieldsTakeTheCurrentSettings) {
    // The entities state little more than their coordinates, and the header leaves out the width
    // factor and spacing. Values thus come from three places: the entity, then the header, then
    // the defaults of a new drawing.
    std::unique_ptr<wb::Drawing> d = Parse(R"({"format": "scriva-drawing", "version": 1,
        "header": {"font": 3, "height": 7, "colour": 5, "layer": 4, "angle": 1},
        "entities": [{"kind": "text", "x": 1, "y": 2, "text": "AB"}, {"kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1}]})");
    ASSERT_TRUE(d);
    const wb::Entity* t = d->root().items[0];
    const TextRec* r = reinterpret_cast<const TextRec*>(t->rec);
    // 60 bytes before the text, two letters and the NUL.
    EXPECT_EQ(t->size(), 63u);
    EXPECT_EQ(+r->body.font, 3);
    EXPECT_EQ(+r->body.height, 7.0f);
    EXPECT_EQ(+r->body.angle, 1.0f);
    // Neither the entity nor the header gives these two, so the defaults 1 and 150 apply.
    EXPECT_EQ(+r->body.widthFactor, 1.0f);
    EXPECT_EQ(+r->body.spacing, 150.0f);
    EXPECT_EQ(r->hdr.colour, 5);
    EXPECT_EQ(+r->hdr.layer, 4);
    // Entities without an id are numbered in file order, starting at 1.
    EXPECT_EQ(t->id, 1u);
    EXPECT_EQ(d->root().items[1]->id, 2u);
    EXPECT_EQ(d->root().items[1]->hdr()->colour, 5);
    // The new drawing's font table and layer 0.
    EXPECT_EQ(Block(*d, FONT_TABLE_BLOCK), Block(wb::Drawing(), FONT_TABLE_BLOCK));
    EXPECT_STREQ(d->layer(0)->name->c_str(), "0");
}

TEST(JsonFile, MalformedFilesAreRefusedNamingTheEntityAndField) {
    // Puts a good line with id 1 in front of the entity under test. That makes the tested one
    // "entity 1", as positions count from zero, and provides an id for the duplicate case to
    // collide with.
    auto file = [](const std::string& entities) {
        return R"({"format": "scriva-drawing", "version": 1, "entities": [{"id": 1, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1}, )" +
               entities + "]}";
    };
    // The message is the part that must occur in the error; the full text may hold more around it.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"{\"format\": \"scriva-drawing\", ", "not valid JSON"},
        {R"({"format": "other", "version": 1})", "not a scriva drawing"},
        {R"({"format": "scriva-drawing", "version": 2})", "version 2"},
        {file(R"({"id": 5, "kind": "blob"})"), "entity 1 (id 5): field 'kind': unknown kind \"blob\""},
        {file(R"({"id": 5, "kind": "text", "x": 0, "text": "a"})"), "entity 1 (id 5): field 'y' is missing"},
        {file(R"({"id": 5, "kind": "text", "x": "a", "y": 0, "text": "a"})"), "entity 1 (id 5): field 'x': expected a number"},
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "size": 48})"),
         "entity 1 (id 5): field 'size': 48 does not match the 44 bytes"},
        {file(R"({"id": 5, "kind": "text", "x": 0, "y": 0, "text": "abc", "size": 62})"), "field 'size': 62 does not match"},
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "members": []})"),
         "entity 1 (id 5): field 'members': a line holds no members"},
        {file(R"({"id": 5, "kind": "text", "x": 0, "y": 0, "text": "中"})"),
         "entity 1 (id 5): field 'text': character U+4E2D"},
        {file(R"({"id": 5, "kind": "attribute", "x": 0, "y": 0, "tag": "T", "raw": [[38, "ff"]]})"),
         "entity 1 (id 5): field 'raw': the value offset 255 is outside the record"},
        {file(R"({"id": 5, "kind": "attribute", "x": 0, "y": 0, "tag": "T", "raw": [[90, "ff"]]})"),
         "entity 1 (id 5): field 'raw': bytes 90..91 lie outside"},
        {file(R"({"id": 1, "kind": "circle", "cx": 0, "cy": 0, "r": 1})"), "entity 1 (id 1): field 'id': 1 is used twice"},
        {file(R"({"id": 5, "kind": "group", "members": [{"id": 6, "kind": "line", "x1": 0, "colour": 1}]})"),
         "entity 1.0 (id 6): field 'y1' is missing"},
        {file(R"({"id": 5, "kind": "circle", "cx": 0, "cy": 0, "r": 1, "radius": 2})"), "entity 1 (id 5): unknown field 'radius'"},
        {file(R"({"id": 5, "kind": "circle", "cx": 0, "cy": 0, "r": 1, "colour": 256})"), "field 'colour': expected a whole number from 0 to 255"},
        {file(R"({"id": 5, "kind": "other", "type": 10, "body": "0g"})"), "field 'body': 'g' is no hex digit"},
        {R"({"format": "scriva-drawing", "version": 1, "fonts": [{"number": 1, "kind": "truetype"}]})",
         "font 0 (number 1): field 'face' is missing"},
        {R"({"format": "scriva-drawing", "version": 1, "layers": [{"number": 1}, {"number": 1}]})",
         "layer 1: field 'number': listed twice"},
        // A key twice, bytes after the end, text that is no UTF-8.
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "x1": 2})"),
         "entity 1 (id 5): field 'x1' is given twice"},
        {R"({"format": "scriva-drawing", "version": 1, "version": 1})", "field 'version' is given twice"},
        {R"({"format": "scriva-drawing", "version": 1, "header": {"font": 1, "font": 2}})",
         "header: field 'font' is given twice"},
        {R"({"format": "scriva-drawing", "version": 1} {})", "line 1, column 44: bytes after the end of the drawing"},
        {R"({"format": "scriva-drawing", "version": 1}])", "bytes after the end"},
        {file("{\"id\": 5, \"kind\": \"text\", \"x\": 0, \"y\": 0, \"text\": \"ab\xff\"}"),
         "entity 1 (id 5): field 'text': invalid UTF-8 at byte 2 of the text"},
        {file(R"({"id": 5, "kind": "text", "x": 0, "y": 0, "text": "a\udc80"})"), "a \\u escape of a lone low surrogate"},
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1e39})"), "field 'y2': 1e39 is out of range"},
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": [1, 2]})"),
         "field 'y2': expected a number, got an array"},
        {file(R"({"id": 5, "kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1,})"), "expected a key in double quotes"},
        // Members as deep as a drawing may hold them, and deeper.
        {file(std::string(R"({"kind": "group", "members": [)") + [] {
             std::string s;
             // With the group opened before this lambda there are MAX_NESTING + 1 groups inside
             // one another, one more than the reader takes. The text after the lambda closes the
             // outer one.
             for (size_t i = 0; i < wb::MAX_NESTING; ++i) s += R"({"kind": "group", "members": [)";
             for (size_t i = 0; i < wb::MAX_NESTING; ++i) s += "]}";
             return s;
         }() + "]}"),
         "containers nested deeper than 1,000 levels"},
    };
    for (const auto& c : cases) {
        // Starts from an existing drawing, not null, so that the last check can show a refusal
        // leaves the caller's drawing in place, even when the fault lies after entities that were
        // read without trouble.
        auto kept = std::make_unique<wb::Drawing>();
        wb::Drawing* before = kept.get();
        std::string error;
        EXPECT_FALSE(wb::ParseDrawingJson(c.text, kept, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nwanted: " << c.message;
        EXPECT_EQ(kept.get(), before);
    }
}

TEST(JsonFile, ARefusalNamesNoMoreThanAPieceOfTheValue) {
    // Far longer than any sensible message. It stands in turn for a string where a number belongs,
    // a kind, a key, and a bare word inside the points and inside an array, since each of these is
    // a place where the reader may quote the input.
    const std::string big(100000, 'x');
    const std::string cases[] = {
        R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "line", "x1": ")" + big + R"("}]})",
        R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": ")" + big + R"("}]})",
        R"({"format": "scriva-drawing", "version": 1, "entities": [{")" + big + R"(": 1}]})",
        R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "path", "points": [[)" + big + R"(]]}]})",
        R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "line", "x1": [)" + big + R"(]}]})",
    };
    for (const std::string& text : cases) {
        std::unique_ptr<wb::Drawing> d;
        std::string error;
        EXPECT_FALSE(wb::ParseDrawingJson(text, d, error));
        // The limit covers the whole message, position and field name included. Output on failure
        // is cut as well, so that a broken limit does not flood the log.
        EXPECT_LT(error.size(), 160u) << error.substr(0, 300);
    }
}

TEST(JsonFile, ContainersAsDeepAsTheLimitRoundTripAndDeeperOnesAreRefused) {
    // Wraps a single line entity in the given number of groups. With the header flag set an empty
    // header precedes the entities, so both ways of reading them can be tried.
    auto nested = [](size_t depth, bool header) {
        std::string s = R"({"format": "scriva-drawing", "version": 1, )";
        if (header) s += R"("header": {}, )";
        s += R"("entities": [)";
        for (size_t i = 0; i < depth; ++i) s += R"({"kind": "group", "members": [)";
        s += R"({"kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1})";
        for (size_t i = 0; i < depth; ++i) s += "]}";
        return s + "]}";
    };
    // Exactly the limit: 1,000 groups with a line in the innermost, which must still be accepted.
    std::unique_ptr<wb::Drawing> d = Parse(nested(wb::MAX_NESTING, true));
    ASSERT_TRUE(d);
    ExpectRoundTrip(*d);
    // 30,000 levels crashed the reader once; read with and without a header
    // before the entities (then they are read in a second pass).
    for (bool header : {true, false}) {
        std::string error;
        EXPECT_FALSE(wb::ParseDrawingJson(nested(30000, header), d, error));
        EXPECT_NE(error.find("containers nested deeper than 1,000 levels"), std::string::npos) << error;
    }
    // A drawing made deeper in memory is still written (nothing is lost),
    // without recursion.
    wb::Drawing deep;
    // Points at the list that takes the next group. Each turn appends a group there and moves on
    // to its new sub-list, so the groups form one chain.
    wb::List* list = &deep.root();
    GroupRec g{};
    g.hdr.size = sizeof g;
    g.hdr.type = ENT_GROUP;
    for (int i = 0; i < 50000; ++i) list = deep.makeSubList(deep.append(*list, &g));
    std::string text = wb::DrawingToJson(deep);
    // Counting brackets stands in for a round trip, which is impossible here as the reader refuses
    // this depth. One '[' per group shows that no level was dropped.
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 50000 + 4);  // and the extents, layers, fonts, entities
}

// The last argument of the parser sets how many bytes it gets at a time. Small and odd sizes make
// the cuts fall inside keys, numbers, escapes and multi-byte characters, and the result must not
// depend on where they fall.
TEST(JsonFile, ReadInPiecesTheSameAsWhole) {
    std::unique_ptr<wb::Drawing> whole = Parse(kEveryKind);
    ASSERT_TRUE(whole);
    // White space between a key and its ':' too (a key then lies in one piece
    // and its ':' in another).
    std::string spaced = kEveryKind;
    // The replacement is four characters long, so the search resumes right behind it.
    for (size_t at = 0; (at = spaced.find("\":", at)) != std::string::npos; at += 4) spaced.replace(at, 2, "\"  :");
    // A refusal is the same however the file is cut.
    const std::string bad = R"({"format": "scriva-drawing", "version": 00})";
    // The number 00 is refused because JSON allows no leading zero. Its first digit is byte 41 of
    // the text, so a piece of 41 bytes ends between the two zeros, where the first alone would
    // pass as a number.
    std::unique_ptr<wb::Drawing> none;
    std::string wholeError;
    EXPECT_FALSE(wb::ParseDrawingJson(bad, none, wholeError));
    for (size_t chunk : {1, 2, 3, 5, 8, 41}) {
        std::string error;
        EXPECT_FALSE(wb::ParseDrawingJson(bad, none, error, chunk));
        EXPECT_EQ(error, wholeError) << chunk;
    }
    for (const std::string& text : {std::string(kEveryKind), spaced})
        for (size_t chunk : {1, 2, 3, 5, 7, 9, 64}) {
            std::unique_ptr<wb::Drawing> d;
            std::string error;
            ASSERT_TRUE(wb::ParseDrawingJson(text, d, error, chunk)) << chunk << ": " << error;
            EXPECT_EQ(Records(*d), Records(*whole)) << chunk;
            // The saved text also covers what the records leave out, such as the header and the
            // layers.
            EXPECT_EQ(wb::DrawingToJson(*d), wb::DrawingToJson(*whole)) << chunk;
        }
    // The entities before the header (keys in alphabetical order, as other
    // tools write them): read once the header is known, from a file too.
    const std::string sorted = R"({"entities": [{"id": 3, "kind": "text", "text": "A", "x": 1, "y": 2}],
        "format": "scriva-drawing", "header": {"colour": 5, "height": 7}, "version": 1})";
    // The text entity states neither colour nor height; getting 5 and 7 proves that the later
    // header was applied to it.
    for (size_t chunk : {0, 5}) {
        std::unique_ptr<wb::Drawing> d;
        std::string error;
        ASSERT_TRUE(wb::ParseDrawingJson(sorted, d, error, chunk)) << error;
        const TextRec* t = reinterpret_cast<const TextRec*>(d->byId(3)->rec);
        EXPECT_EQ(t->hdr.colour, 5);
        EXPECT_EQ(+t->body.height, 7.0f);
    }
}

TEST(JsonFile, FloatsAreWrittenInTheirShortestFormAndReadBackExactly) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},          {10.0f, "10.0"},           {-2.5f, "-2.5"},         {1e-4f, "0.0001"},
        {1e-5f, "1e-05"},       {1e20f, "1e+20"},          {123456789.0f, "123456790.0"},
        {FLT_MAX, "3.4028235e+38"}, {-0.0f, "-0.0"},       {1e-45f, "1e-45"},       {24.952515f, "24.952515"},
    };
    // The decimal text need not equal the stored value, it just has to lead back to it. 123456789
    // is held as 123456792, as floats of that size are 8 apart, and 123456790 is enough to find it
    // again.
    for (const auto& c : cases) {
        wb::Drawing d;
        LineRec l{};
        l.hdr.size = sizeof l;
        l.hdr.type = ENT_LINE;
        l.x1 = c.value;
        d.append(d.root(), &l);
        std::string text = wb::DrawingToJson(d);
        // The key in front and the comma behind pin the number down: without the comma, "0.1"
        // would also be found in "0.10000001".
        EXPECT_NE(text.find(std::string("\"x1\":") + c.text + ","), std::string::npos) << c.text << "\n" << text;
        std::unique_ptr<wb::Drawing> back = Parse(text);
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(Records(*back), Records(d)) << c.text;
        // Even the extreme values must be written as an ordinary line, not as an entity of kind
        // "other" with its bytes in hex, which would pass the round trip as well.
        EXPECT_EQ(text.find("\"other\""), std::string::npos) << c.text;
    }
}

// The run names an offset inside the 44-byte record but holds no bytes, so it is accepted and the
// size stays that of a plain line.
TEST(JsonFile, AnEmptyRawRunChangesNothing) {
    std::unique_ptr<wb::Drawing> d = Parse(
        R"({"format": "scriva-drawing", "version": 1, "entities": [{"kind": "line", "x1": 0, "y1": 0, "x2": 1, "y2": 1, "raw": [[20, ""]]}]})");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->root().items[0]->size(), sizeof(LineRec));
}

TEST(CodePage, EveryByteRoundTripsAndCaseMapsTheWholeRepertoire) {
    std::string all;
    // Includes the NUL byte, which std::string holds like any other, and the bytes Windows-1252
    // leaves undefined.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string utf8 = wb::Cp1252ToUtf8(all);
    EXPECT_EQ(wb::Utf8ToCp1252(utf8), all);
    // 0x81 has no character in Windows-1252 and becomes the control character of the same number,
    // U+0081, which keeps the conversion reversible. The bytes beside it go to the euro sign and
    // Ÿ.
    EXPECT_EQ(wb::Cp1252ToUtf8("\x80\x81\x9F"), "\u20AC\u0081\u0178");
    std::string bad;
    EXPECT_FALSE(wb::Utf8ToCp1252("a\u0080", &bad));  // its byte stands for the euro sign
    // A lead byte with its second byte missing.
    EXPECT_FALSE(wb::Utf8ToCp1252("\xC3", &bad));
    EXPECT_NE(bad.find("UTF-8"), std::string::npos);
    EXPECT_FALSE(wb::Utf8ToCp1252("\xC0\x80"));  // over-long NUL

    // The distance between the cases varies: 0x20 for a and à, 0x10 for š, œ and ž, while ÿ at
    // 0xFF pairs with 0x9F. One fixed offset could not serve them.
    const std::pair<unsigned char, unsigned char> pairs[] = {
        {'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xFE, 0xDE}, {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
    for (auto [lower, upper] : pairs) {
        EXPECT_EQ(wb::Cp1252Upper(lower), upper) << int(lower);
        EXPECT_EQ(wb::Cp1252Lower(upper), lower) << int(upper);
    }
    // Characters without a partner in the code page stay as they are. Shifting by 0x20 would turn
    // the division sign 0xF7 into the multiplication sign 0xD7, and ß at 0xDF into ÿ at 0xFF.
    for (int same : {0xF7, 0xD7, 0xDF, 0xB5, 0x31, 0x80}) {
        EXPECT_EQ(wb::Cp1252Upper(same), same);
        EXPECT_EQ(wb::Cp1252Lower(same), same);
    }
}

// Gives each test an empty directory of its own and removes it afterwards, so tests can count the
// entries to find leftover temporaries. The process id in the name keeps test processes running at
// the same time apart.
class DrawingFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("scriva-drawing-file-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    // Needs write permission on the directory, so a test that takes it away has to give it back.
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(DrawingFileTest, SavesThroughATemporaryAndLoadsBack) {
    std::unique_ptr<wb::Drawing> d = Parse(kEveryKind);
    // The upper-case extension must select the JSON format too.
    std::string path = (dir / "plan.JSON").string(), error;
    std::ofstream(path) << "old";
    ASSERT_TRUE(wb::SaveDrawingFile(*d, path, error)) << error;
    // One entry means that the old file was replaced and no temporary was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    std::unique_ptr<wb::Drawing> back;
    ASSERT_TRUE(wb::LoadDrawingFile(path, back, error)) << error;
    EXPECT_EQ(Records(*back), Records(*d));
}

TEST_F(DrawingFileTest, FailuresNameThePathAndTheReasonAndChangeNothing) {
    wb::Drawing d;
    std::string error;
    std::string missingDir = (dir / "no" / "plan.json").string();
    EXPECT_FALSE(wb::SaveDrawingFile(d, missingDir, error));
    // Compared in full: the path as given, then the system's own reason.
    EXPECT_EQ(error, "cannot write '" + missingDir + "': No such file or directory");

    std::string target = (dir / "keep.json").string();
    std::ofstream(target) << "precious";
    // Without write permission on the directory no temporary can be created, though the target
    // file itself could still be written. A save that wrote straight into the target would succeed
    // here and destroy its content.
    chmod(dir.c_str(), 0500);
    bool saved = wb::SaveDrawingFile(d, target, error);
    // Restored before anything is checked, so the directory can be removed whatever the outcome.
    chmod(dir.c_str(), 0700);
    // Root is not held back by permission bits, so the save may succeed and there is nothing to
    // check.
    if (geteuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
        std::ifstream in(target);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "precious");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }

    // Written afresh, because under root the save above may have replaced it with a valid drawing.
    std::ofstream(target) << "precious";
    std::unique_ptr<wb::Drawing> out;
    EXPECT_FALSE(wb::LoadDrawingFile(target, out, error));
    EXPECT_NE(error.find("'" + target + "': not valid JSON"), std::string::npos) << error;
    EXPECT_FALSE(out);
    std::string absent = (dir / "absent.json").string();
    EXPECT_FALSE(wb::LoadDrawingFile(absent, out, error));
    EXPECT_EQ(error, "cannot read '" + absent + "': No such file or directory");
    // This file does not exist either, yet the error has to speak of the type and not of a missing
    // file.
    EXPECT_FALSE(wb::LoadDrawingFile((dir / "plan.xyz").string(), out, error));
    EXPECT_NE(error.find("unknown drawing file type '.xyz'"), std::string::npos) << error;
}

TEST_F(DrawingFileTest, RegisteredFormatsAreChosenByExtension) {
    // Registered with a capital letter and used in lower case below, so the match must ignore case
    // on both sides. The two functions work on bytes in memory and leave file access to the load
    // and save calls.
    wb::RegisterDrawingFormat(
        ".Probe",
        [](const std::string& bytes, std::unique_ptr<wb::Drawing>& out, std::string& error) {
            if (bytes != "probe") {
                error = "not a probe";
                return false;
            }
            out = std::make_unique<wb::Drawing>();
            return true;
        },
        [](const wb::Drawing&, std::string& bytes, std::string&) {
            bytes = "probe";
            return true;
        });
    std::string path = (dir / "a.probe").string(), error;
    ASSERT_TRUE(wb::SaveDrawingFile(wb::Drawing(), path, error)) << error;
    std::unique_ptr<wb::Drawing> out;
    EXPECT_TRUE(wb::LoadDrawingFile(path, out, error)) << error;
    std::ofstream(path) << "junk";
    EXPECT_FALSE(wb::LoadDrawingFile(path, out, error));
    // The format supplies just the reason; the path in front is added by the loader.
    EXPECT_EQ(error, "'" + path + "': not a probe");
}

}  // namespace
