// The JSON drawing format. Every record is described by named fields; the
// bytes those fields do not give (the host's uninterpreted header bytes,
// bytes after a text's NUL, odd layouts) travel as "raw" runs: the bytes in
// which the record differs from the one its named fields build. Reading and
// writing share the one builder, so what is written reads back byte for byte.
//
// Both directions work in pieces (json_stream.h): the reader builds each
// entity as its object ends and appends it, the writer hands its output on a
// megabyte at a time; nested members are followed with a stack of our own,
// never by recursion.
#include "json_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/codepage.h"
#include "fonts/stroke_fonts.h"

namespace wb {

namespace {

// Thrown by Refuse and caught by type. Read turns it into the error text, EntityReader catches it
// to put the entity's place in front and throws it again, and the writing side takes it as "these
// fields cannot build this record" and falls back to a plainer form.
struct Refused {
    std::string what;
};

// With an empty `where` the message goes out bare. Code that runs for each field passes kNowhere
// and lets its caller add the place, so no path string is built for input that is accepted.
[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
    throw Refused{where.empty() ? what : where + ": " + what};
}

// The place of a refusal that the caller names (a message is made only then).
const std::string kNowhere;

std::string Field(std::string_view key) { return "field '" + std::string(key) + "'"; }

// Works from the right, so the positions still to be visited do not shift as commas go in: 1234567
// has 7 digits, gets a comma at index 4 ("1234,567") and then at index 1 ("1,234,567"), and stops
// because i is now 1.
std::string Thousands(uint64_t n) {
    std::string s = std::to_string(n);
    for (size_t i = s.size(); i > 3; i -= 3) s.insert(i - 3, ",");
    return s;
}

// A short, printable piece of what the file holds, for a message: never the
// whole of a long value, never a control character or broken UTF-8.
std::string Excerpt(std::string_view s, size_t limit = 32) {
    // The limit is tested before a character is appended, so a multi-byte character at the end may
    // carry the result up to three bytes past it, but a character is never cut in half.
    std::string out;
    size_t i = 0;
    while (i < s.size() && out.size() < limit) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone. A continuation byte or an impossible lead
        // byte gives 0, and the loop below then checks that enough bytes follow and that each has
        // the 10xxxxxx form.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len != 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        // Only one byte is skipped for a bad sequence, so a valid character right behind a broken
        // lead byte is still shown.
        if (!ok || c < 0x20 || c == 0x7F) {
            out += '?';
            ++i;
            continue;
        }
        out.append(s.data() + i, len);
        i += len;
    }
    // The loop ends early only because of the limit, so the dots mean that something was left out.
    if (i < s.size()) out += "...";
    return out;
}

// What a value is, for "expected ..., got ..." (short scalars as they stand).
std::string Describe(JsonIn& in) {
    // For a number or a string this reads the value out of the input, so it is meant for the path
    // to a refusal, after which nothing more is read from that value.
    bool integer;
    switch (in.peek()) {
    case JsonIn::Type::Object: return "an object";
    case JsonIn::Type::Array: return "an array";
    case JsonIn::Type::True: return "true";
    case JsonIn::Type::False: return "false";
    case JsonIn::Type::Null: return "null";
    case JsonIn::Type::Number: {
        std::string_view n = in.number(integer);
        // A long number is described by its length, since its digits would swamp the message.
        return n.size() <= 24 ? std::string(n) : "a number of " + std::to_string(n.size()) + " characters";
    }
    case JsonIn::Type::String: {
        std::string_view s = in.string();
        return s.size() <= 24 ? "\"" + Excerpt(s) + "\"" : "a string of " + Thousands(s.size()) + " bytes";
    }
    }
    return "a value";
}

// Made in one place because two checks report it: the parser's own depth limit, set up in Read,
// and the count of member levels in EntityReader::readKeys.
std::string NestingLimit() {
    return "containers nested deeper than " + Thousands(MAX_NESTING) + " levels (the most a drawing may hold)";
}

// ---------------------------------------------------------------- values

float ReadFloat(JsonIn& in, const std::string& where, std::string_view key) {
    // Takes a JSON number, or one of three strings for the values JSON has no number for. Every
    // NaN comes back as the same one, so a NaN with another bit pattern needs a raw run to restore
    // it.
    JsonIn::Type t = in.peek();
    if (t == JsonIn::Type::Number) {
        bool integer;
        std::string_view s = in.number(integer);
        float f = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), f);
        // from_chars gives this one error for too large and too small alike and leaves f as it
        // was, so the value is parsed again as a double to tell them apart: 1e-60 becomes 0, while
        // 1e39 lies above FLT_MAX and is refused. The copy into a string is needed because strtod
        // wants a NUL at the end and the view has none.
        if (r.ec == std::errc::result_out_of_range) {
            // Too small rounds to zero as it always has; too large is refused.
            double d = std::strtod(std::string(s).c_str(), nullptr);
            if (std::fabs(d) > FLT_MAX || std::isinf(d))
                Refuse(where, Field(key) + ": " + Excerpt(s, 24) + " is out of range");
            f = static_cast<float>(d);
        }
        return f;
    }
    if (t == JsonIn::Type::String) {
        std::string_view s = in.string();
        if (s == "NaN") return NAN;
        if (s == "Infinity") return INFINITY;
        if (s == "-Infinity") return -INFINITY;
        Refuse(where, Field(key) + ": expected a number, got " +
                          (s.size() <= 24 ? "\"" + Excerpt(s) + "\"" : "a string"));
    }
    Refuse(where, Field(key) + ": expected a number, got " + Describe(in));
}

// Both bounds are inclusive and appear in the message. The callers choose them to fit the field
// the number ends up in, so their later narrowing casts lose nothing.
int64_t ReadInt(JsonIn& in, int64_t lo, int64_t hi, const std::string& where, std::string_view key) {
    auto refuse = [&](const std::string& got) {
        Refuse(where, Field(key) + ": expected a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", got " + got);
    };
    if (in.peek() != JsonIn::Type::Number) refuse(Describe(in));
    bool integer;
    std::string_view s = in.number(integer);
    int64_t n = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    // All these tests are needed. from_chars stops at the first character that is no digit, so
    // "1.5" would give 1 without an error; on overflow it leaves n at 0, which may well lie within
    // the bounds.
    if (!integer || r.ec != std::errc() || n < lo || n > hi)
        refuse(s.size() <= 24 ? std::string(s) : "a number of " + std::to_string(s.size()) + " characters");
    return n;
}

// The type is checked with peek first, so a wrong value is named in the refusal.
bool ReadBool(JsonIn& in, const std::string& where, std::string_view key) {
    JsonIn::Type t = in.peek();
    if (t != JsonIn::Type::True && t != JsonIn::Type::False)
        Refuse(where, Field(key) + ": expected true or false, got " + Describe(in));
    return in.boolean();
}

// A string as the record holds it: Windows-1252, no NUL inside.
void ReadText(JsonIn& in, std::string& out, const std::string& where, std::string_view key) {
    // Fills `out` with Windows-1252 bytes, which may be fewer than the UTF-8 bytes in the file.
    // Lengths checked later, such as the 31 characters of a symbol's name, are therefore counted
    // in the record's own bytes.
    if (in.peek() != JsonIn::Type::String) Refuse(where, Field(key) + ": expected a string, got " + Describe(in));
    std::string_view s = in.string();
    bool ascii = true;
    // ASCII bytes are the same in UTF-8 and Windows-1252, so such a string is copied as it stands
    // and the conversion is kept for the others.
    for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        out.assign(s);
    } else {
        std::string bad;
        std::optional<std::string> converted = Utf8ToCp1252(std::string(s), &bad);
        if (!converted) {
            if (bad.find("UTF-8") != std::string::npos) bad += " of the text";
            Refuse(where, Field(key) + ": " + bad);
        }
        out = std::move(*converted);
    }
    if (out.find('\0') != std::string::npos) Refuse(where, Field(key) + ": holds a NUL character");
}

// Takes both cases and gives -1 for anything that is no hex digit, which ReadHex tests for.
int HexDigit(char c) {
    return (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// Replaces what `out` held, two digits to a byte: "3f" gives 3 * 16 + 15 = 63. An empty string is
// valid and gives no bytes.
void ReadHex(JsonIn& in, std::vector<uint8_t>& out, const std::string& where, std::string_view key) {
    if (in.peek() != JsonIn::Type::String) Refuse(where, Field(key) + ": expected a hex string, got " + Describe(in));
    std::string_view s = in.string();
    if (s.size() % 2) Refuse(where, Field(key) + ": odd number of hex digits");
    out.resize(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) {
            char bad = hi < 0 ? s[i] : s[i + 1];
            Refuse(where, Field(key) + ": " +
                              (static_cast<unsigned char>(bad) >= 0x20 && static_cast<unsigned char>(bad) < 0x7F
                                   ? "'" + std::string(1, bad) + "' is no hex digit"
                                   : "byte " + std::to_string(bad < 0 ? i : i + 1) + " is no hex digit"));
        }
        out[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
    }
}

// Runs of raw bytes: [[offset, "hex"], ...], kept flat.
struct RawRuns {
    // offsets[i] and sizes[i] belong together. The bytes of all runs lie one after another, so run
    // i begins at the sum of the sizes before it: [[5,"0102"],[9,"ff"]] is kept as offsets 5, 9,
    // sizes 2, 1 and bytes 01 02 ff. Keeping them flat spares an allocation for each run, and
    // clear() leaves the vectors' memory for the next entity.
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> bytes;
    void clear() {
        offsets.clear();
        sizes.clear();
        bytes.clear();
    }
    bool empty() const { return offsets.empty(); }
};

// Checks only the shape of the runs. Whether they fit the record cannot be known yet, as "raw" may
// come before the fields that fix the size, so ApplyRaw checks the offsets. Runs may come in any
// order, may overlap and may be empty.
void ReadRaw(JsonIn& in, RawRuns& runs, const std::string& where, std::string_view key) {
    const std::string shape = Field(key) + ": expected [[offset, \"hex\"], ...]";
    if (in.peek() != JsonIn::Type::Array) Refuse(where, shape);
    runs.clear();
    std::vector<uint8_t> b;
    in.beginArray();
    while (in.nextItem()) {
        if (in.peek() != JsonIn::Type::Array) Refuse(where, shape + ", got " + Describe(in));
        in.beginArray();
        if (!in.nextItem()) Refuse(where, shape + ", got an empty run");
        // The bound keeps the offset within the 32 bits it is stored in.
        int64_t off = ReadInt(in, 0, INT32_MAX, where, key);
        if (!in.nextItem()) Refuse(where, shape + ", got a run without its bytes");
        ReadHex(in, b, where, key);
        // A pair is complete only when nextItem finds the inner array's end here. The call is
        // needed for a good run too, as the outer loop can go on only from behind that end.
        if (in.nextItem()) Refuse(where, shape + ", got a run of more than two values");
        runs.offsets.push_back(static_cast<uint32_t>(off));
        runs.sizes.push_back(static_cast<uint32_t>(b.size()));
        runs.bytes.insert(runs.bytes.end(), b.begin(), b.end());
    }
}

// Copies the runs over `bytes` in the order given, so where two overlap the later one wins. Only
// bytes from `from` up to but not including n may be touched. With from 5 and n 44, a run at 4 is
// refused, 4 bytes at 40 are taken and 4 bytes at 41 are refused, since they would end at 45.
void ApplyRaw(const RawRuns& runs, uint8_t* bytes, size_t n, size_t from, const std::string& where,
              std::string_view key) {
    size_t at = 0;
    for (size_t i = 0; i < runs.offsets.size(); ++i) {
        size_t off = runs.offsets[i], len = runs.sizes[i];
        if (off < from || off + len > n)
            Refuse(where, Field(key) + ": bytes " + std::to_string(off) + ".." + std::to_string(off + len) +
                              " lie outside " + std::to_string(from) + ".." + std::to_string(n));
        // An empty run copies nothing. When all runs are empty the byte vector may have no storage
        // at all, and memcpy must not be given a null pointer even for a length of 0.
        if (len) std::memcpy(bytes + off, runs.bytes.data() + at, len);
        at += len;
    }
}

// ---------------------------------------------------------------- output

void Hex(std::string& out, const uint8_t* p, size_t n) {
    // Appends two lower-case digits for each byte, the high half first. The string grows once,
    // before the loop, because record bodies and blocks can be long.
    static const char digits[] = "0123456789abcdef";
    size_t at = out.size();
    out.resize(at + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        out[at + 2 * i] = digits[p[i] >> 4];
        out[at + 2 * i + 1] = digits[p[i] & 15];
    }
}

// The longest 64-bit value takes 20 characters, so the 24 of the buffer are enough and the result
// of to_chars needs no check. A one-byte integer comes out as a number, not as a character: a
// colour of 7 is written as 7.
template <typename T>
void Int(std::string& out, T v) {
    char num[24];
    out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
}

// A Windows-1252 string as a JSON string.
void Text(std::string& out, const char* bytes, size_t n) {
    // The reverse of ReadText: pure ASCII goes straight to the JSON escaping, anything else
    // becomes UTF-8 first.
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    if (ascii)
        AppendJsonString(out, std::string_view(bytes, n));
    else
        AppendJsonString(out, Cp1252ToUtf8(std::string(bytes, n)));
}
void Text(std::string& out, const std::string& s) { Text(out, s.data(), s.size()); }

// ,"key": for the fields after an object's first.
void Key(std::string& out, std::string_view key, bool first = false) {
    // The key is written without escaping, so it must be a plain name, as all the field names here
    // are. `first` leaves out the comma for the field that opens an object.
    if (!first) out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// Runs [[offset, "hex"], ...] of the bytes in which `actual` differs from
// `canonical` (same length), between `from` and the end; false when none.
bool Diff(std::string& out, const uint8_t* canonical, const uint8_t* actual, size_t n, size_t from = 0) {
    // Offsets are counted from the start of the record, not from `from`, just as ApplyRaw takes
    // them. Nothing at all is written when the bytes agree, so callers ask HasDiff before they
    // write the key.
    bool any = false;
    size_t i = from;
    while (i < n) {
        if (canonical[i] == actual[i]) {
            ++i;
            continue;
        }
        // A run ends only where three bytes in a row agree, since a new run costs more text than
        // one or two repeated bytes. Against eight zero bytes, 01 00 00 02 00 00 00 03 gives
        // [[0,"01000002"],[7,"03"]]: the gap of two is bridged, the gap of three is not. Near the
        // end only the bytes that exist are looked at, so a run always ends with a byte that
        // differs.
        size_t j = i;
        // Short agreeing stretches stay inside one run.
        while (j < n && (canonical[j] != actual[j] || (j + 1 < n && canonical[j + 1] != actual[j + 1]) ||
                         (j + 2 < n && canonical[j + 2] != actual[j + 2])))
            ++j;
        out += any ? ",[" : "[[";
        Int(out, i);
        out += ",\"";
        Hex(out, actual + i, j - i);
        out += "\"]";
        any = true;
        i = j;
    }
    if (any) out += ']';
    return any;
}

// `from` must not exceed n, as the length is their difference. Callers use the same start as for
// the Diff that follows, or a key could be left without a value.
bool HasDiff(const uint8_t* canonical, const uint8_t* actual, size_t n, size_t from) {
    return std::memcmp(canonical + from, actual + from, n - from) != 0;
}

// ---------------------------------------------------------------- entities

// What GetCStuff and GetTextSpecs give in the drawing being read or written.
struct Base {
    // The values an entity takes when its object leaves fields out. BaseOf makes it from the
    // drawing's header and current properties, so the header must be applied before a Base is
    // built, and a Base does not follow later changes.
    uint8_t props[sizeof(EntRec)];
    TextSpecs specs;
};

// A value here is at once the index into kFieldNames, the bit in Fields::has and the slot in the
// value arrays. Order matters in two places: F_X1 to F_Y2 and F_CX to F_EXTENT must stay in a row,
// because reading a record and writing it step through them by adding to the first. The number of
// fields must not pass 64, the bits of `has`.
enum F : uint8_t {
    F_ID, F_KIND, F_TYPE, F_SIZE, F_COLOUR, F_LAYER, F_SELECTED, F_RAW, F_MEMBERS,
    F_FONT, F_X, F_Y, F_HEIGHT, F_WIDTHFACTOR, F_ANGLE, F_SPACING, F_STYLE, F_JUSTIFICATION,
    F_TEXT, F_X1, F_Y1, F_X2, F_Y2, F_CX, F_CY, F_R, F_START, F_EXTENT, F_SPLINE, F_POINTS,
    F_NAME, F_MIN, F_MAX, F_FLAGS, F_TAG, F_PROMPT, F_VALUE, F_BODY, F_COUNT
};
// Must keep the order of the enum above; a name in the wrong place would silently read and write
// another field.
constexpr std::string_view kFieldNames[F_COUNT] = {
    "id", "kind", "type", "size", "colour", "layer", "selected", "raw", "members",
    "font", "x", "y", "height", "widthFactor", "angle", "spacing", "style", "justification",
    "text", "x1", "y1", "x2", "y2", "cx", "cy", "r", "start", "extent", "spline", "points",
    "name", "min", "max", "flags", "tag", "prompt", "value", "body",
};

// Field names by a small hash: a key costs a few multiplications and one
// comparison.
class FieldTable {
public:
    // Collisions go to the next free slot. With 38 names in 128 slots there are always empty ones,
    // and find relies on that to end its search for an unknown key.
    FieldTable() {
        slots_.fill(-1);
        for (int f = 0; f < F_COUNT; ++f) {
            size_t i = Hash(kFieldNames[f]);
            while (slots_[i] >= 0) i = (i + 1) % SLOTS;
            slots_[i] = static_cast<int8_t>(f);
        }
    }
    // Gives the field's number, or the -1 of the first empty slot when the key is no field. The
    // compare with the name is what decides; the hash only says where to start.
    int find(std::string_view key) const {
        for (size_t i = Hash(key);; i = (i + 1) % SLOTS) {
            int f = slots_[i];
            if (f < 0 || key == kFieldNames[f]) return f;
        }
    }

private:
    static constexpr size_t SLOTS = 128;
    // For "x" the sum starts at the length 1 and becomes 1 * 31 + 120 = 151, which is slot 23 of
    // 128. The cast keeps bytes from 0x80 up positive where char is signed, and overflow of the
    // unsigned sum simply wraps.
    static size_t Hash(std::string_view s) {
        uint32_t h = static_cast<uint32_t>(s.size());
        for (char c : s) h = h * 31 + static_cast<unsigned char>(c);
        return h % SLOTS;
    }
    std::array<int8_t, SLOTS> slots_;
};

// The table is built once, at the first call, and only read after that.
int FieldOf(std::string_view key) {
    static const FieldTable table;
    return table.find(key);
}

// The 64-bit 1 is needed because field numbers go beyond 31, where shifting a plain int would be
// undefined.
constexpr uint64_t Bit(int f) { return uint64_t{1} << f; }
// Allowed in an object of any kind as far as the check for unknown fields goes. "members" is among
// them, but BuildRecord refuses it separately for kinds that hold none, which gives a clearer
// message.
constexpr uint64_t COMMON = Bit(F_ID) | Bit(F_KIND) | Bit(F_TYPE) | Bit(F_SIZE) | Bit(F_COLOUR) | Bit(F_LAYER) |
                            Bit(F_SELECTED) | Bit(F_RAW) | Bit(F_MEMBERS);
// The TextSpecs fields that texts and attributes have in common; SpecsOf, SpecsFields and
// WriteSpecs handle the same nine.
constexpr uint64_t TEXT_FIELDS = Bit(F_FONT) | Bit(F_X) | Bit(F_Y) | Bit(F_HEIGHT) | Bit(F_WIDTHFACTOR) |
                                 Bit(F_ANGLE) | Bit(F_SPACING) | Bit(F_STYLE) | Bit(F_JUSTIFICATION);

enum class K : uint8_t { Text, Line, Circle, Arc, Path, Group, Mpoly, Symbol, Insert, Attribute, Other };
// One row for each "kind" the format knows. BuildRecord uses it to fix the type byte, to decide on
// members and to refuse fields that belong to other kinds.
struct Kind {
    const char* name;
    K k;
    int type;  // -1: any (other)
    bool container;
    uint64_t fields;  // besides the common ones
};
// "other" is the fallback for records no other row describes. It therefore has no fixed type, so
// "type" must be given, may hold members whatever the type is, and carries all bytes behind the
// common head as "body". Groups, mpolys and inserts have no fields of their own; what their
// records hold beyond the common ones goes into "raw".
const Kind kKinds[] = {
    {"text", K::Text, ENT_TEXT, false, TEXT_FIELDS | Bit(F_TEXT)},
    {"line", K::Line, ENT_LINE, false, Bit(F_X1) | Bit(F_Y1) | Bit(F_X2) | Bit(F_Y2)},
    {"circle", K::Circle, ENT_CIRCLE, false, Bit(F_CX) | Bit(F_CY) | Bit(F_R)},
    {"arc", K::Arc, ENT_ARC, false, Bit(F_CX) | Bit(F_CY) | Bit(F_R) | Bit(F_START) | Bit(F_EXTENT)},
    {"path", K::Path, ENT_PATH, false, Bit(F_SPLINE) | Bit(F_POINTS)},
    {"group", K::Group, ENT_GROUP, true, 0},
    {"mpoly", K::Mpoly, ENT_MPOLY, true, 0},
    {"symbol", K::Symbol, ENT_SYMBOL, true, Bit(F_NAME) | Bit(F_MIN) | Bit(F_MAX)},
    {"insert", K::Insert, ENT_INSERT, true, 0},
    {"attribute", K::Attribute, ENT_ATTRIB, false,
     TEXT_FIELDS | Bit(F_FLAGS) | Bit(F_TAG) | Bit(F_PROMPT) | Bit(F_VALUE)},
    {"other", K::Other, -1, true, Bit(F_BODY)},
};

// An entity's named fields as the file gives them (reading) or as the
// record holds them (writing); `has` tells which are given.
struct Fields {
    // A slot in the arrays or a string means something only while its bit in `has` is set. The
    // arrays start uninitialised and everything may still hold the values of an earlier entity, so
    // test given() before reading one.
    uint64_t has = 0;
    const Kind* kind = nullptr;
    int64_t ints[F_COUNT];
    float floats[F_COUNT];
    bool bools[F_COUNT];
    std::string text, name, tag, prompt, value;  // Windows-1252
    // Tells null from the empty string: null is stored as offset 0 with no string at all, while ""
    // gets an offset and one NUL byte.
    bool promptNull = false, valueNull = false;
    std::vector<uint8_t> body;
    RawRuns raw;
    std::vector<PathPoint> points;
    float min[3] = {0, 0, 0}, max[3] = {0, 0, 0};

    bool given(int f) const { return has & Bit(f); }
    // Resets only what is read without asking `has` first, or what would keep old items. The
    // strings and the body stay as they are, which keeps their memory for the next entity.
    void clear() {
        has = 0;
        kind = nullptr;
        raw.clear();
        points.clear();
    }
    void setInt(int f, int64_t v) {
        has |= Bit(f);
        ints[f] = v;
    }
    void setFloat(int f, float v) {
        has |= Bit(f);
        floats[f] = v;
    }
    void setBool(int f, bool v) {
        has |= Bit(f);
        bools[f] = v;
    }
};

// Copies exactly sizeof(T) bytes, so the argument's type decides the width and the callers cast to
// it. memcpy is used because fields such as the floats at 0x22 are not aligned. The record must
// already be large enough.
template <typename T>
void Put(std::vector<uint8_t>& r, size_t at, T v) {
    std::memcpy(r.data() + at, &v, sizeof v);
}

// Raw bytes may rewrite any byte behind the type: the record must still be
// one of its kind.
void CheckLayout(K k, const std::vector<uint8_t>& r, const std::string& where, const char* field = "raw") {
    // Called at the end of BuildRecord, after the raw runs, since those can change a count, an
    // offset or a terminating NUL. `field` names the member to blame, which is "body" for an
    // attribute given as "other". Kinds not handled here have no layout that depends on their
    // bytes.
    uint32_t size = static_cast<uint32_t>(r.size());
    // An offset must point behind the fixed part and inside the record, and a NUL must follow
    // before the record ends. strnlen gives back its limit when it finds none, which is what the
    // last comparison looks for.
    auto str = [&](uint32_t off, const char* what) {
        const char* s = reinterpret_cast<const char*>(r.data());
        if (off < sizeof(AttribRec) || off >= size || strnlen(s + off, size - off) == size - off)
            Refuse(where, Field(field) + ": the " + std::string(what) + " offset " + std::to_string(off) +
                              " is outside the record or its string has no end");
    };
    if (k == K::Text) {
        if (size < TEXT_REC_FIXED)
            Refuse(where, "a text record of " + std::to_string(size) + " bytes is shorter than its " +
                              std::to_string(TEXT_REC_FIXED) + "-byte fixed part");
        if (strnlen(reinterpret_cast<const char*>(r.data()) + TEXT_HEADER_SIZE, size - TEXT_HEADER_SIZE) ==
            size - TEXT_HEADER_SIZE)
            Refuse(where, Field(field) + ": the text has no NUL within the record");
    } else if (k == K::Path) {
        uint16_t n;
        std::memcpy(&n, r.data() + 0x26, 2);
        // The count at 0x26 must still give the record's own size, so that a raw run cannot
        // announce points the record does not hold.
        if (PathSize(n) != size) Refuse(where, Field(field) + ": the point count does not match the size");
    } else if (k == K::Attribute) {
        // Must come before the fixed part is copied out. An attribute given as "other" can have a
        // body of any length, even none.
        if (size < sizeof(AttribRec))
            Refuse(where, "an attribute record of " + std::to_string(size) + " bytes is shorter than its " +
                              std::to_string(sizeof(AttribRec)) + "-byte fixed part");
        AttribRec a;
        std::memcpy(&a, r.data(), sizeof a);
        str(a.tagOffset, "tag");
        // Offset 0 stands for "no prompt" and "no value", so it is left out of the check. The tag
        // has no such form and is always checked.
        if (a.promptOffset) str(a.promptOffset, "prompt");
        if (a.valueOffset) str(a.valueOffset, "value");
    }
}

// For fields kept in the floats array only, and only for those without a default, such as the
// coordinates.
float Required(const Fields& f, int field, const std::string& where) {
    if (!f.given(field)) Refuse(where, Field(kFieldNames[field]) + " is missing");
    return f.floats[field];
}

// Starts from the drawing's defaults and puts the given fields over them: a text without "height"
// in a drawing whose header says 2.5 becomes 2.5 high. x and y must be given because the base
// holds no position.
TextSpecs SpecsOf(const Fields& f, const TextSpecs& base, const std::string& where) {
    TextSpecs t = base;
    if (f.given(F_FONT)) t.font = static_cast<int16_t>(f.ints[F_FONT]);
    t.x = Required(f, F_X, where);
    t.y = Required(f, F_Y, where);
    if (f.given(F_HEIGHT)) t.height = f.floats[F_HEIGHT];
    if (f.given(F_WIDTHFACTOR)) t.widthFactor = f.floats[F_WIDTHFACTOR];
    if (f.given(F_ANGLE)) t.angle = f.floats[F_ANGLE];
    if (f.given(F_SPACING)) t.spacing = f.floats[F_SPACING];
    if (f.given(F_STYLE)) t.style = static_cast<uint16_t>(f.ints[F_STYLE]);
    if (f.given(F_JUSTIFICATION)) t.justification = static_cast<int16_t>(f.ints[F_JUSTIFICATION]);
    return t;
}

// The record an entity's named fields (and raw runs) describe, into `r`.
void BuildRecord(const Fields& f, const Base& base, std::vector<uint8_t>& r, const std::string& where) {
    // The one builder both directions use. The steps depend on each other: check which fields are
    // allowed, size and zero the record, put in the fields of the kind, settle the final size,
    // write the head, lay the raw runs over it, and check the layout last. A failure throws
    // Refused and leaves `r` half built. On writing no raw runs are set, so the result shows what
    // the named fields alone give.
    if (!f.kind) Refuse(where, Field("kind") + " is missing");
    const Kind& kind = *f.kind;
    // EntityReader can test this only when "kind" comes before "members" in the object; the other
    // order is caught here.
    if (f.given(F_MEMBERS) && !kind.container)
        Refuse(where, Field("members") + ": a " + std::string(kind.name) + " holds no members");
    int type = kind.type;
    if (type < 0) {
        if (!f.given(F_TYPE)) Refuse(where, Field("type") + " is missing");
        type = static_cast<int>(f.ints[F_TYPE]);
    } else if (f.given(F_TYPE) && f.ints[F_TYPE] != type) {
        Refuse(where, Field("type") + ": a " + std::string(kind.name) + " has type " + std::to_string(type));
    }
    // Catches fields that exist but not for this kind, such as "r" in a line. The message names
    // the first in the order of the enum, not of the file.
    if (uint64_t stray = f.has & ~(COMMON | kind.fields))
        for (int k = 0; k < F_COUNT; ++k)
            if (stray & Bit(k)) Refuse(where, "unknown field '" + std::string(kFieldNames[k]) + "'");

    uint32_t need = 0;    // the size the named fields take
    bool larger = false;  // a larger size is allowed (spare bytes)
    // The zeros matter: they are the NULs behind the strings copied in below, and the reserved
    // bytes whose other values would travel in "raw". It also drops the previous entity's bytes,
    // as `r` is used again.
    auto body = [&](uint32_t size) {
        need = size;
        r.assign(size, 0);
    };
    switch (kind.k) {
    case K::Text: {
        TextSpecs t = SpecsOf(f, base.specs, where);
        if (!f.given(F_TEXT)) Refuse(where, Field("text") + " is missing");
        body(TextRecSize(f.text.size()));
        std::memcpy(r.data() + 0x1c, &t, sizeof t);
        std::memcpy(r.data() + TEXT_HEADER_SIZE, f.text.data(), f.text.size());
        larger = true;
        break;
    }
    case K::Line:
        body(sizeof(LineRec));
        Put(r, 0x1c, Required(f, F_X1, where));
        Put(r, 0x20, Required(f, F_Y1, where));
        Put(r, 0x24, Required(f, F_X2, where));
        Put(r, 0x28, Required(f, F_Y2, where));
        break;
    case K::Circle:
    case K::Arc:
        // An arc's record begins like a circle's and adds the start and extent behind the radius.
        body(kind.k == K::Circle ? sizeof(CircleRec) : sizeof(ArcRec));
        Put(r, 0x1c, Required(f, F_CX, where));
        Put(r, 0x20, Required(f, F_CY, where));
        Put(r, 0x24, Required(f, F_R, where));
        if (kind.k == K::Arc) {
            Put(r, 0x28, Required(f, F_START, where));
            Put(r, 0x2c, Required(f, F_EXTENT, where));
        }
        break;
    case K::Path: {
        if (!f.given(F_POINTS)) Refuse(where, Field("points") + " is missing");
        uint32_t n = static_cast<uint32_t>(f.points.size());
        body(PathSize(n));
        r[0x1c] = f.given(F_SPLINE) && f.bools[F_SPLINE] ? 1 : 0;
        // The float at 0x22 is the number of points less one: 5 points give 4.0, none give -1.0.
        // The subtraction is done in float because the unsigned count would wrap at 0.
        Put(r, 0x22, static_cast<float>(n) - 1.0f);
        // ReadField lets at most 65535 points through, so the count fits these 16 bits.
        Put(r, 0x26, static_cast<uint16_t>(n));
        if (n) std::memcpy(r.data() + PATH_FIXED, f.points.data(), 8 * n);
        break;
    }
    case K::Group:
    case K::Insert:
        body(sizeof(GroupRec));
        larger = kind.k == K::Insert;  // the host's insert body is carried as raw bytes
        break;
    case K::Mpoly:
        body(sizeof(MpolyRec));
        break;
    case K::Symbol: {
        if (!f.given(F_NAME)) Refuse(where, Field("name") + " is missing");
        // 31 bytes and the closing NUL fill the 32 bytes of the name at 0x38.
        if (f.name.size() > 31) Refuse(where, Field("name") + ": longer than 31 characters");
        body(sizeof(SymbolRec));
        for (int i = 0; i < 3; ++i) {
            // The three floats of the lower corner lie at 0x1c, 0x20 and 0x24, those of the upper
            // one at 0x28, 0x2c and 0x30. A corner that is not given becomes zeros.
            Put(r, 0x1c + 4 * i, f.given(F_MIN) ? f.min[i] : 0.0f);
            Put(r, 0x28 + 4 * i, f.given(F_MAX) ? f.max[i] : 0.0f);
        }
        std::memcpy(r.data() + 0x38, f.name.data(), f.name.size());
        break;
    }
    case K::Attribute: {
        TextSpecs t = SpecsOf(f, base.specs, where);
        uint16_t flags = f.given(F_FLAGS) ? static_cast<uint16_t>(f.ints[F_FLAGS]) : 0;
        if (!f.given(F_TAG)) Refuse(where, Field("tag") + " is missing");
        // Null and absent are the same in the record. Both flags are needed here because
        // promptNull and valueNull keep their old state when the field is absent.
        const bool prompt = f.given(F_PROMPT) && !f.promptNull, value = f.given(F_VALUE) && !f.valueNull;
        // The strings follow the fixed part in the order tag, prompt, value, each with its NUL.
        // With S the size of the fixed part, tag "A", prompt "" and value "12" give offsets S, S +
        // 2 and S + 3 and a record of S + 6 bytes. A record that has its strings in another order
        // differs from this one, and the difference goes into "raw".
        uint32_t at = sizeof(AttribRec);
        uint32_t tagAt = at;
        at += static_cast<uint32_t>(f.tag.size()) + 1;
        uint32_t promptAt = prompt ? at : 0;
        if (prompt) at += static_cast<uint32_t>(f.prompt.size()) + 1;
        uint32_t valueAt = value ? at : 0;
        if (value) at += static_cast<uint32_t>(f.value.size()) + 1;
        body(at);
        Put(r, 0x1c, flags);
        Put(r, 0x1e, tagAt);
        Put(r, 0x22, promptAt);
        Put(r, 0x26, valueAt);
        std::memcpy(r.data() + 0x2a, &t, sizeof t);
        std::memcpy(r.data() + tagAt, f.tag.data(), f.tag.size());
        if (prompt) std::memcpy(r.data() + promptAt, f.prompt.data(), f.prompt.size());
        if (value) std::memcpy(r.data() + valueAt, f.value.data(), f.value.size());
        larger = true;
        break;
    }
    case K::Other:
        // Without "body" the record is the common head alone.
        body(static_cast<uint32_t>(sizeof(EntRec) + (f.given(F_BODY) ? f.body.size() : 0)));
        if (f.given(F_BODY) && !f.body.empty()) std::memcpy(r.data() + sizeof(EntRec), f.body.data(), f.body.size());
        break;
    }

    // The size of the fields is the default. Only texts, inserts and attributes may state a larger
    // one, and the extra bytes start as zeros: with 100 bytes needed, 104 adds four and 96 is
    // refused. For the other kinds "size" must match exactly.
    uint32_t size = need;
    if (f.given(F_SIZE)) {
        size = static_cast<uint32_t>(f.ints[F_SIZE]);
        if (size != need && !(larger && size > need))
            Refuse(where, Field("size") + ": " + std::to_string(size) + " does not match the " +
                              std::to_string(need) + " bytes of its fields");
        r.resize(size, 0);
    }
    // Bytes 0 to 4, the size and the type, are set here and cannot be changed by raw runs, which
    // start at 5. The other bytes of the head come from the drawing's current properties, and the
    // colour at 7 and the layer at 0x0c then replace the copied ones when given.
    Put(r, 0, size);
    r[4] = static_cast<uint8_t>(type);
    std::memcpy(r.data() + 5, base.props + 5, sizeof(EntRec) - 5);
    r[7] = f.given(F_COLOUR) ? static_cast<uint8_t>(f.ints[F_COLOUR]) : base.props[7];
    int16_t layer;
    std::memcpy(&layer, base.props + 0x0c, 2);
    if (f.given(F_LAYER)) layer = static_cast<int16_t>(f.ints[F_LAYER]);
    Put(r, 0x0c, layer);
    // Must come after everything else is in place, since a raw run means "whatever the fields
    // gave, these bytes are so".
    ApplyRaw(f.raw, r.data(), r.size(), 5, where, "raw");
    // The commands read an attribute's strings by their offsets, whatever
    // kind the file gave the record.
    if (kind.k == K::Other && type == ENT_ATTRIB)
        CheckLayout(K::Attribute, r, where, "body");
    else
        CheckLayout(kind.k, r, where);
}

// One named field of an entity from the file.
void ReadField(JsonIn& in, int field, Fields& f, const std::string& where) {
    // Stores one value with its range checked and marks it in `has`. Whether the field suits the
    // kind is left to BuildRecord, because "kind" may come later in the object. A refusal carries
    // no place when called from EntityReader, which adds it.
    const std::string_view key = kFieldNames[field];
    switch (field) {
    // 0 is no id, and the largest 32-bit value is kept out so that finish() can add 1 to an id
    // without wrapping.
    case F_ID: f.setInt(field, ReadInt(in, 1, UINT32_MAX - 1, where, key)); break;
    case F_TYPE: f.setInt(field, ReadInt(in, 0, 255, where, key)); break;
    case F_SIZE: f.setInt(field, ReadInt(in, sizeof(EntRec), MAX_RECORD_SIZE, where, key)); break;
    case F_COLOUR: f.setInt(field, ReadInt(in, 0, 255, where, key)); break;
    case F_LAYER:
    case F_FONT:
    case F_JUSTIFICATION: f.setInt(field, ReadInt(in, INT16_MIN, INT16_MAX, where, key)); break;
    case F_STYLE:
    case F_FLAGS: f.setInt(field, ReadInt(in, 0, UINT16_MAX, where, key)); break;
    case F_SELECTED:
    case F_SPLINE: f.setBool(field, ReadBool(in, where, key)); break;
    case F_KIND: {
        if (in.peek() != JsonIn::Type::String) Refuse(where, Field(key) + ": expected a string, got " + Describe(in));
        std::string_view name = in.string();
        // f.kind is null on entry, because clear() reset it and readKeys refuses a second "kind";
        // it being null after the loop therefore means no name matched.
        for (const Kind& k : kKinds)
            if (name == k.name) f.kind = &k;
        if (!f.kind) Refuse(where, Field(key) + ": unknown kind \"" + Excerpt(name) + "\"");
        f.has |= Bit(field);
        break;
    }
    case F_TEXT: ReadText(in, f.text, where, key); f.has |= Bit(field); break;
    case F_NAME: ReadText(in, f.name, where, key); f.has |= Bit(field); break;
    case F_TAG: ReadText(in, f.tag, where, key); f.has |= Bit(field); break;
    case F_PROMPT:
    case F_VALUE: {
        // A null leaves the string itself untouched, so an old one may remain there; the flag is
        // what BuildRecord goes by.
        bool& isNull = field == F_PROMPT ? f.promptNull : f.valueNull;
        isNull = in.peek() == JsonIn::Type::Null;
        if (isNull) in.null();
        else ReadText(in, field == F_PROMPT ? f.prompt : f.value, where, key);
        f.has |= Bit(field);
        break;
    }
    case F_BODY: ReadHex(in, f.body, where, key); f.has |= Bit(field); break;
    case F_RAW: ReadRaw(in, f.raw, where, key); f.has |= Bit(field); break;
    case F_MIN:
    case F_MAX: {
        float* out = field == F_MIN ? f.min : f.max;
        if (in.peek() != JsonIn::Type::Array) Refuse(where, Field(key) + ": expected three numbers");
        in.beginArray();
        for (int i = 0; i < 3; ++i) {
            if (!in.nextItem()) Refuse(where, Field(key) + ": expected three numbers");
            out[i] = ReadFloat(in, where, key);
        }
        // This call takes the array's end when there are just three numbers, and refuses a fourth.
        if (in.nextItem()) Refuse(where, Field(key) + ": expected three numbers");
        f.has |= Bit(field);
        break;
    }
    case F_POINTS: {
        if (in.peek() != JsonIn::Type::Array) Refuse(where, Field(key) + ": expected [[x, y], ...]");
        // Points are added one by one, so the vector has to start empty.
        f.points.clear();
        in.beginArray();
        for (size_t i = 0; in.nextItem(); ++i) {
            // i is the index of the point about to be read, so this stops at point 65536, the
            // first the 16-bit count could not hold.
            if (i == UINT16_MAX) Refuse(where, Field(key) + ": more than 65535 points");
            auto notPoint = [&] { Refuse(where, Field(key) + ": point " + std::to_string(i) + " is not [x, y]"); };
            if (in.peek() != JsonIn::Type::Array) notPoint();
            in.beginArray();
            PathPoint p;
            if (!in.nextItem()) notPoint();
            p.x = ReadFloat(in, where, key);
            if (!in.nextItem()) notPoint();
            p.y = ReadFloat(in, where, key);
            if (in.nextItem()) notPoint();
            f.points.push_back(p);
        }
        f.has |= Bit(field);
        break;
    }
    default:  // the floats
        // A field without a case of its own is read as a float, so a new field of another type
        // needs one above. "members" never gets here; readKeys handles it first.
        f.setFloat(field, ReadFloat(in, where, key));
        break;
    }
}

// Names the kind a record looks like from its type, size and sub-list; null sends it to "other". A
// text or a line with a sub-list is written as "other" too, because its own kind may hold no
// members. The contents are checked later, by NamedFields and EntityWriter::builds.
const char* KindName(const Entity* e) {
    uint32_t size = e->size();
    const uint8_t* r = e->rec;
    switch (e->type()) {
    case ENT_TEXT: return size >= TEXT_REC_FIXED && !e->sub ? "text" : nullptr;
    case ENT_LINE: return size == sizeof(LineRec) && !e->sub ? "line" : nullptr;
    case ENT_CIRCLE: return size == sizeof(CircleRec) && !e->sub ? "circle" : nullptr;
    case ENT_ARC: return size == sizeof(ArcRec) && !e->sub ? "arc" : nullptr;
    case ENT_PATH: {
        // The size test must come first, as the count lies in the fixed part and may be read only
        // when that is there.
        if (size < PATH_FIXED || e->sub) return nullptr;
        return size == PathSize(reinterpret_cast<const PathRec*>(r)->count) ? "path" : nullptr;
    }
    case ENT_GROUP: return size == sizeof(GroupRec) ? "group" : nullptr;
    case ENT_MPOLY: return size == sizeof(MpolyRec) ? "mpoly" : nullptr;
    case ENT_SYMBOL: return size == sizeof(SymbolRec) ? "symbol" : nullptr;
    // Any size passes here. One shorter than the record BuildRecord makes for an insert is refused
    // there, and the entity is then written as "other".
    case ENT_INSERT: return "insert";
    case ENT_ATTRIB: return size >= sizeof(AttribRec) && !e->sub ? "attribute" : nullptr;
    default: return nullptr;
    }
}

// The pointer leads into the static table, so it stays valid and can be kept in Fields.
const Kind* KindNamed(const char* name) {
    for (const Kind& k : kKinds)
        if (std::strcmp(name, k.name) == 0) return &k;
    return nullptr;
}

// A NUL-terminated string at an offset of the record, if it is one.
bool StringAt(const uint8_t* r, uint32_t size, uint32_t off, std::string& out) {
    // The same conditions as in CheckLayout, so an attribute whose strings are found here also
    // passes when the reader builds it.
    if (off < sizeof(AttribRec) || off >= size) return false;
    const char* s = reinterpret_cast<const char*>(r) + off;
    size_t n = strnlen(s, size - off);
    if (n == size - off) return false;
    out.assign(s, n);
    return true;
}

// A float as the file gives it back: every NaN reads as the one "NaN", so a
// payload or sign is left to the raw runs.
float AsWritten(float v) { return std::isnan(v) ? NAN : v; }

// Copies the bytes instead of casting the pointer, as the offset need not be aligned.
float FloatAt(const uint8_t* r, uint32_t at) {
    float v;
    std::memcpy(&v, r + at, 4);
    return AsWritten(v);
}

// The writing side's counterpart of SpecsOf. It sets all nine fields, so nothing falls back to the
// drawing's defaults when the file is read.
void SpecsFields(Fields& f, const TextSpecs& t) {
    f.setInt(F_FONT, t.font);
    f.setFloat(F_X, AsWritten(t.x));
    f.setFloat(F_Y, AsWritten(t.y));
    f.setFloat(F_HEIGHT, AsWritten(t.height));
    f.setFloat(F_WIDTHFACTOR, AsWritten(t.widthFactor));
    f.setFloat(F_ANGLE, AsWritten(t.angle));
    f.setFloat(F_SPACING, AsWritten(t.spacing));
    f.setInt(F_STYLE, t.style);
    f.setInt(F_JUSTIFICATION, t.justification);
}


// Named fields of a record of a known kind; false when its bytes do not
// make one (then it is written as "other").
bool NamedFields(const Entity* e, Fields& f) {
    // KindName has already checked the size, so the fixed part can be read without further tests.
    // When this gives false some fields may be set already; the caller clears them all before it
    // starts again with "other".
    const uint8_t* r = e->rec;
    uint32_t size = e->size();
    switch (f.kind->k) {
    case K::Text: {
        const char* s = TextOf(r);
        // Only the text up to the first NUL is a field. Bytes behind it are kept by "size" and
        // "raw". Without a NUL the record cannot be given as a text.
        size_t n = strnlen(s, size - TEXT_HEADER_SIZE);
        if (n == size - TEXT_HEADER_SIZE) return false;
        TextSpecs t;
        std::memcpy(&t, r + 0x1c, sizeof t);
        SpecsFields(f, t);
        f.text.assign(s, n);
        f.has |= Bit(F_TEXT);
        break;
    }
    case K::Line:
        // Relies on the enum order: k = 0 to 3 gives F_X1, F_Y1, F_X2, F_Y2 from 0x1c, 0x20, 0x24
        // and 0x28.
        for (int k = 0; k < 4; ++k) f.setFloat(F_X1 + k, FloatAt(r, 0x1c + 4 * k));
        break;
    case K::Circle:
    case K::Arc:
        // The same stepping: cx, cy and r for a circle, and start and extent as well for an arc.
        for (int k = 0; k < (f.kind->k == K::Arc ? 5 : 3); ++k) f.setFloat(F_CX + k, FloatAt(r, 0x1c + 4 * k));
        break;
    case K::Path: {
        const PathRec* p = reinterpret_cast<const PathRec*>(r);
        f.setBool(F_SPLINE, p->spline != 0);
        f.points.resize(p->count);
        if (p->count) std::memcpy(f.points.data(), r + PATH_FIXED, 8 * size_t{p->count});
        for (PathPoint& pt : f.points) {
            // BuildRecord must see the NaN the reader will get, or a different bit pattern would
            // not show up as a difference and would be lost.
            pt.x = AsWritten(pt.x);
            pt.y = AsWritten(pt.y);
        }
        f.has |= Bit(F_POINTS);
        break;
    }
    case K::Symbol: {
        const char* name = reinterpret_cast<const char*>(r + 0x38);
        size_t n = strnlen(name, 32);
        // A name that fills all 32 bytes has no NUL, and BuildRecord would refuse its 32
        // characters.
        if (n > 31) return false;
        f.name.assign(name, n);
        for (int i = 0; i < 3; ++i) {
            f.min[i] = FloatAt(r, 0x1c + 4 * i);
            f.max[i] = FloatAt(r, 0x28 + 4 * i);
        }
        f.has |= Bit(F_NAME) | Bit(F_MIN) | Bit(F_MAX);
        break;
    }
    case K::Attribute: {
        AttribRec a;
        std::memcpy(&a, r, sizeof a);
        if (!StringAt(r, size, a.tagOffset, f.tag)) return false;
        f.setInt(F_FLAGS, a.flags);
        f.has |= Bit(F_TAG) | Bit(F_PROMPT) | Bit(F_VALUE);
        // Offset 0 becomes null. Any other offset must lead to a proper string, or the whole
        // record is written as "other".
        f.promptNull = a.promptOffset == 0;
        f.valueNull = a.valueOffset == 0;
        if (!f.promptNull && !StringAt(r, size, a.promptOffset, f.prompt)) return false;
        if (!f.valueNull && !StringAt(r, size, a.valueOffset, f.value)) return false;
        SpecsFields(f, a.body);
        break;
    }
    // Groups, mpolys and inserts: no fields of their own, all differences go to "raw".
    default:
        break;
    }
    return true;
}

// Writes all nine fields even when they equal the defaults, so the text does not depend on the
// header's values.
void WriteSpecs(std::string& out, const Fields& f) {
    Key(out, "font");
    Int(out, f.ints[F_FONT]);
    for (int k : {F_X, F_Y, F_HEIGHT, F_WIDTHFACTOR, F_ANGLE, F_SPACING}) {
        Key(out, kFieldNames[k]);
        AppendJsonFloat(out, f.floats[k]);
    }
    Key(out, "style");
    Int(out, f.ints[F_STYLE]);
    Key(out, "justification");
    Int(out, f.ints[F_JUSTIFICATION]);
}

// Each field starts with a comma, so the object must already hold one; open() has written the id
// by then. The order of the fields is only for the eye, as the reader takes them in any order.
void WriteNamed(std::string& out, const Fields& f) {
    auto floats = [&](int from, int count) {
        for (int k = from; k < from + count; ++k) {
            Key(out, kFieldNames[k]);
            AppendJsonFloat(out, f.floats[k]);
        }
    };
    auto triple = [&](const char* key, const float* v) {
        Key(out, key);
        out += '[';
        for (int i = 0; i < 3; ++i) {
            if (i) out += ',';
            AppendJsonFloat(out, v[i]);
        }
        out += ']';
    };
    switch (f.kind->k) {
    case K::Text:
        WriteSpecs(out, f);
        Key(out, "text");
        Text(out, f.text);
        break;
    case K::Line: floats(F_X1, 4); break;
    case K::Circle: floats(F_CX, 3); break;
    case K::Arc: floats(F_CX, 5); break;
    case K::Path:
        Key(out, "spline");
        out += f.bools[F_SPLINE] ? "true" : "false";
        Key(out, "points");
        out += '[';
        for (size_t i = 0; i < f.points.size(); ++i) {
            out += i ? ",[" : "[";
            AppendJsonFloat(out, f.points[i].x);
            out += ',';
            AppendJsonFloat(out, f.points[i].y);
            out += ']';
        }
        out += ']';
        break;
    case K::Symbol:
        Key(out, "name");
        Text(out, f.name);
        triple("min", f.min);
        triple("max", f.max);
        break;
    case K::Attribute:
        Key(out, "flags");
        Int(out, f.ints[F_FLAGS]);
        Key(out, "tag");
        Text(out, f.tag);
        Key(out, "prompt");
        if (f.promptNull) out += "null";
        else Text(out, f.prompt);
        Key(out, "value");
        if (f.valueNull) out += "null";
        else Text(out, f.value);
        WriteSpecs(out, f);
        break;
    case K::Other:
        Key(out, "body");
        out += '"';
        Hex(out, f.body.data(), f.body.size());
        out += '"';
        break;
    default:
        break;
    }
}

// Writes entities; the record each one's fields build is compared with the
// real one, and what differs goes in "raw".
struct EntityWriter {
    // One writer serves all entities of a drawing, so `f` and `canon` keep their memory from one
    // to the next. The base must be made from the same drawing, as the reader will build on the
    // one it gets from the header.
    Base base;
    Fields f;
    std::vector<uint8_t> canon;

    // Starts the fields afresh. F_RAW stays unset and the runs empty, so the record built from
    // them is the one to compare with. The layer is taken as signed, the range the reader accepts.
    void common(const Entity* e, const Kind* kind) {
        f.clear();
        f.kind = kind;
        f.has |= Bit(F_KIND);
        f.setInt(F_ID, e->id);
        f.setInt(F_TYPE, e->type());
        f.setInt(F_SIZE, e->size());
        f.setInt(F_COLOUR, e->hdr()->colour);
        f.setInt(F_LAYER, static_cast<int16_t>(e->hdr()->layer));
        f.setBool(F_SELECTED, e->selected);
    }

    // False when the fields cannot build a record of this size at all.
    bool builds(const Entity* e) {
        // Leaves in `canon` what the reader will build from these fields. The size and the first
        // five bytes must already match, because "raw" starts at 5 and could not correct them. The
        // message of a refusal is dropped, so no place is given.
        try {
            BuildRecord(f, base, canon, kNowhere);
        } catch (const Refused&) {
            return false;
        }
        return canon.size() == e->size() && std::memcmp(canon.data(), e->rec, 5) == 0;
    }

    // The entity's object up to its members: open when it has a sub-list
    // (its "members" array is then open too).
    void open(std::string& out, const Entity* e) {
        // Two attempts: first by the record's own kind, then as "other", where the whole body is
        // carried as bytes and only the head can differ. `canon` holds the record of the attempt
        // that succeeded, and the raw runs are taken from it.
        const char* name = KindName(e);
        bool ok = false;
        if (name) {
            common(e, KindNamed(name));
            ok = NamedFields(e, f) && builds(e);
        }
        if (!ok) {
            common(e, KindNamed("other"));
            f.body.assign(e->rec + sizeof(EntRec), e->rec + e->size());
            f.has |= Bit(F_BODY);
            // The call stands outside the assert because it fills `canon`, which is needed when
            // asserts are compiled out as well.
            bool done = builds(e);
            assert(done);
            (void)done;
        }
        Key(out, "id", true);
        Int(out, e->id);
        Key(out, "kind");
        out += '"';
        out += f.kind->name;
        out += '"';
        Key(out, "type");
        Int(out, e->type());
        Key(out, "size");
        Int(out, e->size());
        Key(out, "colour");
        Int(out, e->hdr()->colour);
        Key(out, "layer");
        Int(out, static_cast<int16_t>(e->hdr()->layer));
        Key(out, "selected");
        out += e->selected ? "true" : "false";
        WriteNamed(out, f);
        if (HasDiff(canon.data(), e->rec, canon.size(), 5)) {
            Key(out, "raw");
            Diff(out, canon.data(), e->rec, canon.size(), 5);
        }
        // Write closes what is left open here with "]}" once the members are done.
        if (e->sub) {
            Key(out, "members");
            out += '[';
        } else {
            out += '}';
        }
    }
};

// ---------------------------------------------------------------- header, fonts

struct HeaderFields {
    // The defaults hold for fields the file's "header" leaves out. The same struct takes the
    // values when writing, so CanonicalHeader and CanonicalProps serve both directions.
    int64_t font = 1, justification = 0, style = 0, colour = 7, layer = 0, decimals = 3;
    float height = 2.5f, widthFactor = 1.0f, spacing = 150.0f, angle = 0.0f;
    RawRuns raw, propsRaw;
};

// Everything the fields do not give is zero, the extents included. Other values in those bytes
// travel in "raw".
DrawingHeader CanonicalHeader(const HeaderFields& h) {
    DrawingHeader c{};
    c.font = static_cast<int16_t>(h.font);
    c.height = h.height;
    c.widthFactor = h.widthFactor;
    c.spacing = h.spacing;
    c.angle = h.angle;
    c.justification = static_cast<int16_t>(h.justification);
    c.style = static_cast<uint16_t>(h.style);
    c.decimals = static_cast<uint8_t>(h.decimals);
    return c;
}

// Sets the colour at byte 7 and the layer at 0x0c, the same places BuildRecord uses in an entity.
// The size and type bytes stay zero; they are not compared when writing.
void CanonicalProps(const HeaderFields& h, uint8_t props[sizeof(EntRec)]) {
    std::memset(props, 0, sizeof(EntRec));
    props[7] = static_cast<uint8_t>(h.colour);
    int16_t layer = static_cast<int16_t>(h.layer);
    std::memcpy(props + 0x0c, &layer, 2);
}

// Extents follow from the entities, so they are zeroed before the headers are compared and after
// raw bytes are applied. Otherwise each change of the drawing's size would show up in "raw".
void ClearExtents(DrawingHeader& h) { h.extMinX = h.extMinY = h.extMaxX = h.extMaxY = 0; }

// Keys of a small object, each at most once.
class Keys {
public:
    // Opens the object. `where` is held by reference on purpose: ReadFont adds the font's number
    // to it while reading, and later messages then show it. It must therefore outlive this object,
    // as must the key names, of which only views are kept. At most 64 keys fit the bits of seen_.
    Keys(JsonIn& in, const std::string& where, std::initializer_list<const char*> known)
        : in_(in), where_(where), known_(known.begin(), known.end()) {
        if (in.peek() != JsonIn::Type::Object) Refuse(where, "expected an object, got " + Describe(in));
        in.beginObject();
    }
    // The next key's index in `known`, or -1 at the end.
    int next() {
        // The index follows the order of the list given to the constructor, and the callers'
        // switch cases depend on it. The value must be read before next() is called again. An
        // unknown or repeated key does not return.
        std::string_view key;
        if (!in_.nextKey(key)) return -1;
        int i = 0;
        for (std::string_view k : known_) {
            if (key == k) {
                if (seen_ & (uint64_t{1} << i)) Refuse(where_, Field(key) + " is given twice");
                seen_ |= uint64_t{1} << i;
                return i;
            }
            ++i;
        }
        Refuse(where_, "unknown field '" + Excerpt(key) + "'");
    }
    bool seen(int i) const { return seen_ & (uint64_t{1} << i); }

private:
    JsonIn& in_;
    const std::string& where_;
    std::vector<std::string_view> known_;
    uint64_t seen_ = 0;
};

HeaderFields ReadHeader(JsonIn& in) {
    const std::string where = "header";
    HeaderFields h;
    Keys keys(in, where, {"font", "height", "widthFactor", "spacing", "angle", "justification", "style", "colour",
                          "layer", "decimals", "extents", "raw", "propsRaw"});
    // The case numbers are positions in the list above; a key inserted in its middle moves all the
    // later ones.
    for (int k; (k = keys.next()) >= 0;) {
        switch (k) {
        case 0: h.font = ReadInt(in, INT16_MIN, INT16_MAX, where, "font"); break;
        case 1: h.height = ReadFloat(in, where, "height"); break;
        case 2: h.widthFactor = ReadFloat(in, where, "widthFactor"); break;
        case 3: h.spacing = ReadFloat(in, where, "spacing"); break;
        case 4: h.angle = ReadFloat(in, where, "angle"); break;
        case 5: h.justification = ReadInt(in, INT16_MIN, INT16_MAX, where, "justification"); break;
        case 6: h.style = ReadInt(in, 0, UINT16_MAX, where, "style"); break;
        case 7: h.colour = ReadInt(in, 0, 255, where, "colour"); break;
        case 8: h.layer = ReadInt(in, INT16_MIN, INT16_MAX, where, "layer"); break;
        case 9: h.decimals = ReadInt(in, 0, 255, where, "decimals"); break;
        case 10: in.skip(); break;  // written for information
        case 11: ReadRaw(in, h.raw, where, "raw"); break;
        case 12: ReadRaw(in, h.propsRaw, where, "propsRaw"); break;
        }
    }
    return h;
}

// The raw runs go over the canonical header before the extents are cleared, so a run that reaches
// them has no effect. The runs for the current properties start at 5, leaving the size and type
// bytes alone. Must run before any entity is built, as BaseOf reads what is set here.
void ApplyHeader(Drawing& d, const HeaderFields& h) {
    DrawingHeader header = CanonicalHeader(h);
    ApplyRaw(h.raw, reinterpret_cast<uint8_t*>(&header), sizeof header, 0, "header", "raw");
    ClearExtents(header);
    d.header() = header;
    CanonicalProps(h, d.currentProps());
    ApplyRaw(h.propsRaw, d.currentProps(), sizeof(EntRec), 5, "header", "propsRaw");
}

// Null for a kind without a name, which is then written as a number.
const char* FontKindName(uint16_t kind) {
    switch (kind) {
    case FONT_KIND_STROKE: return "stroke";
    case FONT_KIND_TRUETYPE: return "truetype";
    case FONT_KIND_SHX: return "shx";
    default: return nullptr;
    }
}

// -1 marks a number or kind that was not given; real ones are never negative. The optional members
// tell an absent name or height from an empty or zero one, since the defaults apply only to the
// absent.
struct FontFields {
    int64_t number = -1;
    std::string kind;     // "stroke", "truetype", "shx", or empty with kindNumber
    int64_t kindNumber = -1;
    std::optional<std::string> face, name;
    std::optional<int64_t> height;
    int64_t width = 0, charset = 0, pitchFamily = 0;
    RawRuns raw;
};

// The font counterpart of BuildRecord: reader and writer both build the entry here, and the writer
// puts what differs into "raw". Which fields count depends on the kind: a stroke or shx font goes
// by its name, all others by face, height, width, charset and pitch. `where` is only used in
// messages.
FontEntry CanonicalFont(const FontFields& f, const std::string& where) {
    FontEntry e{};
    e.length = sizeof(FontEntry);
    if (f.number < 0) Refuse(where, Field("number") + " is missing");
    e.number = static_cast<uint16_t>(f.number);
    if (f.kind.empty() && f.kindNumber < 0) Refuse(where, Field("kind") + " is missing");
    const std::string& kind = f.kind;
    if (kind == "stroke") e.kind = FONT_KIND_STROKE;
    else if (kind == "truetype") e.kind = FONT_KIND_TRUETYPE;
    else if (kind == "shx") e.kind = FONT_KIND_SHX;
    else e.kind = static_cast<uint16_t>(f.kindNumber);
    auto face = [&](const std::string& s, const char* key) {
        // The entry starts zeroed, so with at most 39 bytes the last one remains as the NUL.
        if (s.size() > sizeof e.face - 1) Refuse(where, Field(key) + ": longer than 39 characters");
        std::memcpy(e.face, s.data(), s.size());
    };
    if (kind == "stroke") {
        std::string name = f.name ? *f.name : DefaultStrokeFont();
        face(name, "name");
        e.u.strokeBlock = StrokeFontAddress(name);
        // A name that is not found is refused only when there are stroke fonts to choose from.
        // With none loaded the address stays zero and the name is kept in the entry.
        if (!e.u.strokeBlock && !StrokeFontNames().empty())
            Refuse(where, Field("name") + ": no stroke font named '" + Excerpt(Cp1252ToUtf8(name), 40) + "'");
    } else if (kind == "shx") {
        if (!f.name) Refuse(where, Field("name") + " is missing");
        face(*f.name, "name");
    } else {
        if (!f.face && kind == "truetype") Refuse(where, Field("face") + " is missing");
        if (f.face) face(*f.face, "face");
        // Only a font given as "truetype" gets the height 25 when none is stated; with a kind
        // given by number it is 0.
        e.height = static_cast<int32_t>(f.height ? *f.height : kind == "truetype" ? 25 : 0);
        e.width = static_cast<int32_t>(f.width);
        e.u.tt.charSet = static_cast<uint8_t>(f.charset);
        e.u.tt.pitchFamily = static_cast<uint8_t>(f.pitchFamily);
    }
    // The stroke font's block address belongs to this process and is never
    // carried in the file.
    size_t rawEnd = e.kind == FONT_KIND_STROKE && kind == "stroke" ? offsetof(FontEntry, u) : sizeof e;
    // The runs work on bytes, so the entry makes a round trip through a byte array. They may start
    // at 8 at the earliest, the same start FontsToJson uses for its comparison.
    uint8_t copy[sizeof e];
    std::memcpy(copy, &e, sizeof e);
    ApplyRaw(f.raw, copy, rawEnd, 8, where, "raw");
    std::memcpy(&e, copy, sizeof e);
    return e;
}

// `where` is changed for the caller as well: once the number is known, "font 2" becomes "font 2
// (number 5)", and the checks in CanonicalFont and ReadFonts then name both.
FontFields ReadFont(JsonIn& in, std::string& where) {
    FontFields f;
    Keys keys(in, where, {"number", "kind", "face", "name", "height", "width", "charset", "pitchFamily", "raw"});
    for (int k; (k = keys.next()) >= 0;) {
        switch (k) {
        case 0:
            f.number = ReadInt(in, 0, UINT16_MAX, where, "number");
            where += " (number " + std::to_string(f.number) + ")";
            break;
        case 1:
            // A string must be one of the three known names; a number is accepted for any kind, so
            // a table with unknown kinds survives a round trip.
            if (in.peek() == JsonIn::Type::String) {
                std::string_view s = in.string();
                if (s != "stroke" && s != "truetype" && s != "shx")
                    Refuse(where, Field("kind") + ": unknown font kind \"" + Excerpt(s) + "\"");
                f.kind = s;
            } else {
                f.kindNumber = ReadInt(in, 0, UINT16_MAX, where, "kind");
            }
            break;
        case 2: ReadText(in, f.face.emplace(), where, "face"); break;
        case 3: ReadText(in, f.name.emplace(), where, "name"); break;
        case 4: f.height = ReadInt(in, INT32_MIN, INT32_MAX, where, "height"); break;
        case 5: f.width = ReadInt(in, INT32_MIN, INT32_MAX, where, "width"); break;
        case 6: f.charset = ReadInt(in, 0, 255, where, "charset"); break;
        case 7: f.pitchFamily = ReadInt(in, 0, 255, where, "pitchFamily"); break;
        case 8: ReadRaw(in, f.raw, where, "raw"); break;
        }
    }
    return f;
}

// The font table as entries into `out`, or false when it is not one we can
// describe entry by entry.
bool FontsToJson(const uint8_t* t, uint32_t blockSize, std::string& out) {
    // The text is collected in `fonts` and added to `out` only at the end, so on false nothing is
    // written and Write can give the table as hex instead. Any irregularity leads there: a stated
    // size that is wrong, an entry of another length, a face without NUL, or an entry
    // CanonicalFont refuses.
    if (blockSize < FONT_TABLE_FIRST + 4 || RecSize(t) != blockSize) return false;
    std::string fonts = "  \"fonts\": [";
    uint32_t at = FONT_TABLE_FIRST;
    bool first = true;
    for (;;) {
        // Four bytes must remain for the next length; one of 0 ends the table.
        if (at + 4 > blockSize) return false;
        uint32_t len = RecSize(t + at);
        if (len == 0) break;
        if (len != sizeof(FontEntry) || at + len > blockSize) return false;
        FontEntry e;
        std::memcpy(&e, t + at, sizeof e);
        size_t faceLen = strnlen(e.face, sizeof e.face);
        if (faceLen == sizeof e.face) return false;
        std::string face(e.face, faceLen);
        FontFields f;
        f.number = e.number;
        const char* kind = FontKindName(e.kind);
        std::string j = "{\"number\":";
        Int(j, e.number);
        j += ",\"kind\":";
        if (kind) {
            f.kind = kind;
            j += '"';
            j += kind;
            j += '"';
        } else {
            f.kindNumber = e.kind;
            Int(j, e.kind);
        }
        if (e.kind == FONT_KIND_STROKE || e.kind == FONT_KIND_SHX) {
            // A stroke font is known in memory by the address of its block, which is turned back
            // into a name here. When that gives no name, the one in the face field is used. For
            // shx the face field is the only source.
            std::string name = e.kind == FONT_KIND_STROKE ? StrokeFontName(e.u.strokeBlock) : "";
            f.name = name.empty() ? face : name;
            j += ",\"name\":";
            Text(j, *f.name);
        } else {
            f.face = face;
            f.height = e.height;
            f.width = e.width;
            f.charset = e.u.tt.charSet;
            f.pitchFamily = e.u.tt.pitchFamily;
            j += ",\"face\":";
            Text(j, face);
            j += ",\"height\":";
            Int(j, e.height);
            j += ",\"width\":";
            Int(j, e.width);
            j += ",\"charset\":";
            Int(j, e.u.tt.charSet);
            j += ",\"pitchFamily\":";
            Int(j, e.u.tt.pitchFamily);
        }
        FontEntry canon;
        // A refusal here, for instance of a stroke font name that is not among the loaded ones,
        // means the reader would refuse it too.
        try {
            canon = CanonicalFont(f, "");
        } catch (const Refused&) {
            return false;
        }
        // Leaves the block address of a stroke font out of the comparison. The reader refuses raw
        // runs there as well, so both ends must use the same limit.
        size_t end = e.kind == FONT_KIND_STROKE ? offsetof(FontEntry, u) : sizeof e;
        const uint8_t* c = reinterpret_cast<const uint8_t*>(&canon);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&e);
        if (HasDiff(c, a, end, 8)) {
            j += ",\"raw\":";
            Diff(j, c, a, end, 8);
        }
        j += '}';
        fonts += first ? "\n    " : ",\n    ";
        fonts += j;
        first = false;
        at += len;
    }
    // The closing zero must be the last four bytes of the block. Anything behind it would be lost,
    // so such a table is written as hex.
    if (at + 4 != blockSize) return false;
    fonts += first ? "],\n" : "\n  ],\n";
    out += fonts;
    return true;
}

// ---------------------------------------------------------------- reading

// The top level's parts other than the entities, applied once all is read.
struct TopLevel {
    // Keys may come in any order, so values that depend on each other wait here. The optional
    // members keep "absent" apart from "empty": without "layers" the new drawing keeps its own,
    // while an empty array replaces them with none.
    bool format = false, version = false, header = false;
    HeaderFields headerFields;
    std::optional<std::vector<Layer>> layers;
    bool fontsGiven = false, fontsNull = false;
    std::vector<FontEntry> fonts;
    std::optional<int64_t> nextFont;
    std::optional<RawRuns> fontTableRaw;
    std::optional<std::vector<uint8_t>> fontTableHex;
    std::vector<std::pair<int, std::vector<uint8_t>>> blocks;
    bool entities = false;
    // Where the entities' array begins, with its line, when it came too early to be read; Read
    // goes back there afterwards.
    uint64_t entitiesAt = 0, entitiesLine = 0, entitiesLineStart = 0;
    bool entitiesRead = false;
};

// A layer needs a number that no earlier one has. The name may be null or left out, which comes to
// the same. The list is handed over only when it is complete.
void ReadLayers(JsonIn& in, TopLevel& top) {
    if (in.peek() != JsonIn::Type::Array) Refuse("", Field("layers") + ": expected an array");
    std::vector<Layer> out;
    in.beginArray();
    for (size_t i = 0; in.nextItem(); ++i) {
        std::string where = "layer " + std::to_string(i);
        Layer layer;
        Keys keys(in, where, {"number", "name", "hidden"});
        for (int k; (k = keys.next()) >= 0;) {
            if (k == 0) {
                layer.number = static_cast<int16_t>(ReadInt(in, INT16_MIN, INT16_MAX, where, "number"));
            } else if (k == 1) {
                if (in.peek() == JsonIn::Type::Null) in.null();
                else ReadText(in, layer.name.emplace(), where, "name");
            } else {
                layer.hidden = ReadBool(in, where, "hidden");
            }
        }
        if (!keys.seen(0)) Refuse(where, Field("number") + " is missing");
        for (const Layer& l : out)
            if (l.number == layer.number) Refuse(where, Field("number") + ": listed twice");
        out.push_back(std::move(layer));
    }
    top.layers = std::move(out);
}

// Three cases end differently in ApplyFonts: null removes the table, an absent key keeps the new
// drawing's, and an empty array makes a table without entries.
void ReadFonts(JsonIn& in, TopLevel& top) {
    top.fontsGiven = true;
    if (in.peek() == JsonIn::Type::Null) {
        in.null();
        top.fontsNull = true;
        return;
    }
    if (in.peek() != JsonIn::Type::Array) Refuse("font table", Field("fonts") + ": expected an array or null");
    in.beginArray();
    for (size_t i = 0; in.nextItem(); ++i) {
        std::string where = "font " + std::to_string(i);
        // ReadFont has extended `where` by the time CanonicalFont's body runs, as both use the
        // same string.
        FontEntry e = CanonicalFont(ReadFont(in, where), where);
        for (const FontEntry& f : top.fonts)
            if (f.number == e.number) Refuse(where, Field("number") + ": listed twice");
        top.fonts.push_back(e);
    }
}

// "data" may be left out, which gives an empty block. The font table's number is refused here, so
// a block can never replace the table that ApplyFonts sets.
void ReadBlocks(JsonIn& in, TopLevel& top) {
    if (in.peek() != JsonIn::Type::Array) Refuse("", Field("blocks") + ": expected an array");
    in.beginArray();
    for (size_t i = 0; in.nextItem(); ++i) {
        std::string where = "block " + std::to_string(i);
        int64_t n = 0;
        std::vector<uint8_t> bytes;
        Keys keys(in, where, {"number", "data"});
        for (int k; (k = keys.next()) >= 0;) {
            if (k == 0) n = ReadInt(in, INT32_MIN, INT32_MAX, where, "number");
            else ReadHex(in, bytes, where, "data");
        }
        if (!keys.seen(0)) Refuse(where, Field("number") + " is missing");
        if (n == FONT_TABLE_BLOCK) Refuse(where, "block 17 is the font table: use \"fonts\"");
        top.blocks.emplace_back(static_cast<int>(n), std::move(bytes));
    }
}

// The order of the tests is the order of precedence: "fonts": null wins over everything, then the
// hex form, then the list of entries. It runs after the whole top level is read, since "nextFont"
// and "fontTableRaw" may stand on either side of "fonts".
void ApplyFonts(Drawing& d, const TopLevel& top) {
    if (top.fontsNull) {
        d.removeBlock(FONT_TABLE_BLOCK);
        return;
    }
    if (top.fontTableHex) {
        const std::vector<uint8_t>& b = *top.fontTableHex;
        uint32_t total = 0;
        if (b.size() >= 4) std::memcpy(&total, b.data(), 4);
        // The commands walk the table by the size it states at +0.
        if (b.size() < 4 || total != b.size())
            Refuse("font table", Field("fontTableHex") + ": the table states " + std::to_string(total) +
                                     " bytes at +0 but holds " + std::to_string(b.size()));
        d.setBlock(FONT_TABLE_BLOCK, b.data(), static_cast<uint32_t>(b.size()));
        return;
    }
    if (!top.fontsGiven) {
        if (top.nextFont || top.fontTableRaw) Refuse("font table", "nextFont without fonts");
        return;  // the new drawing's table
    }
    // Builds the block from the front: a zeroed head, the entries, and a zero length as the end
    // mark FontsToJson looks for. The total size goes into the first four bytes only when all
    // parts are in.
    std::vector<uint8_t> t(FONT_TABLE_FIRST, 0);
    int highest = -1;
    for (const FontEntry& e : top.fonts) {
        highest = std::max<int>(highest, e.number);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&e);
        t.insert(t.end(), b, b + sizeof e);
    }
    t.insert(t.end(), 4, 0);
    uint32_t size = static_cast<uint32_t>(t.size());
    std::memcpy(t.data(), &size, 4);
    // Without "nextFont" the next number follows the highest used: fonts 1 and 4 give 5, and an
    // empty list gives 0, as `highest` starts at -1.
    uint16_t next = static_cast<uint16_t>(top.nextFont ? *top.nextFont : highest + 1);
    std::memcpy(t.data() + FONT_TABLE_NEXT, &next, 2);
    // The runs may fill only the bytes of the head between the size and the next number; both of
    // those have their own source.
    if (top.fontTableRaw) ApplyRaw(*top.fontTableRaw, t.data(), FONT_TABLE_NEXT, 4, "font table", "fontTableRaw");
    d.setBlock(FONT_TABLE_BLOCK, t.data(), size);
}

// The position is left at zero, which is why SpecsOf asks for x and y.
Base BaseOf(const Drawing& d) {
    Base b;
    std::memcpy(b.props, d.currentProps(), sizeof(EntRec));
    const DrawingHeader& h = d.header();
    b.specs = TextSpecs{};
    b.specs.font = h.font;
    b.specs.height = h.height;
    b.specs.widthFactor = h.widthFactor;
    b.specs.spacing = h.spacing;
    b.specs.angle = h.angle;
    b.specs.justification = h.justification;
    b.specs.style = h.style;
    return b;
}

// Which ids are taken: a bitmap for the ids files normally hold, a set for
// the rest.
class IdSet {
public:
    // False when the id was there before. Id 130 is bit 2 of word 2, as 130 / 64 and 130 % 64 are
    // both 2. The bitmap grows at least twofold, so rising ids do not cause a copy for each new
    // word.
    bool insert(uint32_t id) {
        if (id < DENSE) {
            if (id / 64 >= bits_.size()) bits_.resize(std::max<size_t>(id / 64 + 1, bits_.size() * 2), 0);
            uint64_t& w = bits_[id / 64];
            uint64_t b = uint64_t{1} << (id % 64);
            if (w & b) return false;
            w |= b;
            return true;
        }
        return sparse_.insert(id).second;
    }

private:
    // As bits, 2^26 ids take 8 MiB. A single huge id goes into the set instead, so it does not
    // make the bitmap grow.
    static constexpr uint32_t DENSE = 1u << 26;
    std::vector<uint64_t> bits_;
    std::unordered_set<uint32_t> sparse_;
};

// The entities, read as they come: each record is appended when its object
// ends; a container is appended when its members begin (its record is
// completed from the fields after them once its object ends).
class EntityReader {
public:
    // The defaults are taken here, once, so the header must have been applied to the drawing
    // before.
    EntityReader(Drawing& d) : d_(d), base_(BaseOf(d)) {}

    // Each turn of the loop works on the innermost open list: it starts the next object there, or
    // goes on with a container whose members have just ended. An object that reaches its "members"
    // leaves its level waiting and pushes a new one; when that list ends it is popped and `resume`
    // makes the next turn read the container's remaining keys.
    void read(JsonIn& in) {
        if (in.peek() != JsonIn::Type::Array) Refuse("", Field("entities") + ": expected an array, got " + Describe(in));
        in.beginArray();
        lists_.push_back({&d_.root(), 0});
        bool resume = false;  // back in a container's object after its members
        while (!lists_.empty()) {
            const size_t depth = lists_.size() - 1;
            if (!resume) {
                if (!in.nextItem()) {
                    // When the list popped was the root there is nothing to go back to, and the
                    // loop ends.
                    lists_.pop_back();
                    resume = !lists_.empty();
                    continue;
                }
                // One Object per depth, used again for each entity there. The resize may move the
                // others, so references into objects_ are taken only after it.
                if (objects_.size() <= depth) objects_.resize(depth + 1);
                Object& o = objects_[depth];
                o.fields.clear();
                o.entity = nullptr;
                if (in.peek() != JsonIn::Type::Object) Refuse(where(depth), "expected an object, got " + Describe(in));
                in.beginObject();
            }
            resume = false;
            if (readKeys(in, depth)) continue;  // its members begin
            finish(depth);
            // Counted up only after finish(), since the messages made there name the entity by
            // this index.
            ++lists_[depth].index;
        }
        // Entities without an id are numbered last, above the highest one given: with 7 and 3 in
        // the file, two others become 8 and 9. Doing it earlier could take a number that the file
        // uses further on. Null places belong to containers whose id came after their members.
        uint32_t next = nextFree_;
        for (Entity* e : unnumbered_)
            if (e) e->id = next++;
        d_.reserveIds(next);
    }

private:
    struct Level {
        List* list;
        uint32_t index;
    };
    struct Object {
        Fields fields;
        Entity* entity = nullptr;  // a container appended when its members began
        size_t unnumbered = 0;     // its place in unnumbered_
    };

    // The path is made of zero-based positions, one per level: "entity 2.0.5 (id 17)". From nine
    // levels on only the first three and the last two are shown. The id is added when it has been
    // read by then.
    std::string where(size_t depth) const {
        std::string s = "entity ";
        for (size_t i = 0; i <= depth; ++i) {
            // A deep path shows its first and last levels.
            if (depth >= 8 && i == 3) {
                s += "....";
                i = depth - 1;
            } else if (i) {
                s += '.';
            }
            s += std::to_string(lists_[i].index);
        }
        if (depth < objects_.size() && objects_[depth].fields.given(F_ID))
            s += " (id " + std::to_string(objects_[depth].fields.ints[F_ID]) + ")";
        return s;
    }

    // The object's keys up to its end (false) or to its members (true: the
    // members' list is open and pushed).
    bool readKeys(JsonIn& in, size_t depth) {
        // Called once for most entities and again for a container after its members. `fields`
        // keeps the bits from before, so a key given on both sides of "members" is still refused
        // as a duplicate.
        Fields& f = objects_[depth].fields;
        std::string_view key;
        while (in.nextKey(key)) {
            int field = FieldOf(key);
            if (field < 0) Refuse(where(depth), "unknown field '" + Excerpt(key) + "'");
            if (f.given(field)) Refuse(where(depth), Field(key) + " is given twice");
            if (field == F_MEMBERS) {
                // Refused here when the kind is already known, before any member is read. With
                // "kind" still to come the check is left to BuildRecord.
                if (f.kind && !f.kind->container)
                    Refuse(where(depth), Field("members") + ": a " + std::string(f.kind->name) + " holds no members");
                if (in.peek() != JsonIn::Type::Array) Refuse(where(depth), Field("members") + ": expected an array");
                // A top-level entity has depth 0, so its members are level 1, and MAX_NESTING
                // levels are allowed.
                if (depth + 1 > MAX_NESTING) Refuse(where(depth), NestingLimit());
                f.has |= Bit(F_MEMBERS);
                // Appended now with a stand-in record: its members go in its sub-list.
                GroupRec stand{};
                // A group serves because its record is small and complete. The real type, size and
                // bytes replace it in finish(), when all keys are known.
                stand.hdr.size = sizeof stand;
                stand.hdr.type = ENT_GROUP;
                Entity* e = d_.append(*lists_[depth].list, &stand);
                objects_[depth].entity = e;
                // Numbered in drawing order: the container before its members.
                objects_[depth].unnumbered = unnumbered_.size();
                unnumbered_.push_back(e);
                List* sub = d_.makeSubList(e);
                in.beginArray();
                lists_.push_back({sub, 0});
                return true;
            }
            try {
                ReadField(in, field, f, kNowhere);
            } catch (const Refused& r) {
                Refuse(where(depth), r.what);  // the place is named only when it is needed
            }
        }
        return false;
    }

    void finish(size_t depth) {
        Object& o = objects_[depth];
        Fields& f = o.fields;
        try {
            BuildRecord(f, base_, record_, kNowhere);
        } catch (const Refused& r) {
            Refuse(where(depth), r.what);
        }
        Entity* e = o.entity;
        if (e) {
            if (e->size() != record_.size()) e = d_.resize(e, static_cast<uint32_t>(record_.size()));
            std::memcpy(e->rec, record_.data(), record_.size());
        } else {
            e = d_.append(*lists_[depth].list, record_.data());
        }
        if (f.given(F_ID)) {
            uint32_t id = static_cast<uint32_t>(f.ints[F_ID]);
            if (!ids_.insert(id)) Refuse(where(depth), Field("id") + ": " + std::to_string(id) + " is used twice");
            // ReadField keeps ids below the largest 32-bit value, so the sum does not wrap.
            nextFree_ = std::max(nextFree_, id + 1);
            e->id = id;
            // The place is set to null and not removed, because other open containers remember
            // their places by index.
            if (o.entity) unnumbered_[o.unnumbered] = nullptr;
        } else if (!o.entity) {
            unnumbered_.push_back(e);
        }
        e->selected = f.given(F_SELECTED) && f.bools[F_SELECTED];
    }

    Drawing& d_;
    Base base_;
    // The open lists from the root inwards; lists_[d] and objects_[d] belong to the same depth
    // while an object is being read.
    std::vector<Level> lists_;
    std::vector<Object> objects_;
    // The buffer BuildRecord fills, kept from entity to entity to save allocations.
    // Drawing::append takes the finished record from it.
    std::vector<uint8_t> record_;
    IdSet ids_;
    // One more than the highest id given so far, or 1 while there is none.
    uint32_t nextFree_ = 1;
    std::vector<Entity*> unnumbered_;
};

// The position of a key is its case number and its bit in ReadTop, so a new key goes at the end
// and the loop's count of 10 must follow.
constexpr std::string_view kTopKeys[] = {"format", "version", "header", "layers", "fonts", "nextFont", "fontTableRaw",
                                 "fontTableHex", "blocks", "entities"};

// Only the header goes into the drawing right away, and the entities when all they depend on is
// known; everything else is gathered in `top`. Keys may come in any order, so a missing "format"
// or "version" is noticed only at the end.
void ReadTop(JsonIn& in, Drawing& d, TopLevel& top) {
    if (in.peek() != JsonIn::Type::Object) Refuse("", "not a scriva drawing (the file holds no object)");
    in.beginObject();
    uint32_t seen = 0;
    std::string_view key;
    while (in.nextKey(key)) {
        int k = -1;
        for (int i = 0; i < 10; ++i)
            if (key == kTopKeys[i]) k = i;
        if (k < 0) Refuse("", "unknown field '" + Excerpt(key) + "'");
        if (seen & (1u << k)) Refuse("", Field(key) + " is given twice");
        seen |= 1u << k;
        switch (k) {
        case 0:
            if (in.peek() != JsonIn::Type::String || in.string() != "scriva-drawing")
                Refuse("", "not a scriva drawing (\"format\": \"scriva-drawing\" missing)");
            top.format = true;
            break;
        case 1: {
            int64_t version = ReadInt(in, 0, INT32_MAX, "", "version");
            if (version != 1) Refuse("", "drawing format version " + std::to_string(version) + " is not supported");
            top.version = true;
            break;
        }
        case 2:
            top.headerFields = ReadHeader(in);
            // Applied at once so that entities later in the same pass are built on its defaults.
            ApplyHeader(d, top.headerFields);
            top.header = true;
            break;
        case 3: ReadLayers(in, top); break;
        case 4: ReadFonts(in, top); break;
        case 5: top.nextFont = ReadInt(in, 0, UINT16_MAX, "font table", "nextFont"); break;
        case 6: ReadRaw(in, top.fontTableRaw.emplace(), "font table", "fontTableRaw"); break;
        case 7: ReadHex(in, top.fontTableHex.emplace(), "font table", "fontTableHex"); break;
        case 8: ReadBlocks(in, top); break;
        case 9:
            top.entities = true;
            // The quick way, taken for files in the order Write uses. Format and version are asked
            // for too, so that no entity is read from a file that is about to be refused. Layers,
            // fonts and blocks do not affect the records and are not waited for.
            if (top.format && top.version && top.header) {
                EntityReader(d).read(in);
                top.entitiesRead = true;
            } else {
                // Entities depend on the header: read once the rest is known.
                top.entitiesAt = in.valueOffset();
                top.entitiesLine = in.line();
                top.entitiesLineStart = in.lineStart();
                in.skip();
            }
            break;
        }
    }
    // Called once the top object has ended, so text behind it is dealt with before the drawing is
    // accepted.
    in.finish();
    if (!top.format) Refuse("", "not a scriva drawing (\"format\": \"scriva-drawing\" missing)");
    if (!top.version) Refuse("", Field("version") + " is missing");
}

// `out` is set only on success, so a failed read leaves the caller's drawing as it was. All
// failures raised here as Refused, JsonRefusal or bad_alloc become a message and false.
bool Read(JsonSource& source, size_t bufferSize, std::unique_ptr<Drawing>& out, std::string& error) {
    auto d = std::make_unique<Drawing>();
    d->extentsChanged();  // worked out once at the end, not per record
    try {
        // The top object, the entities array, an object and its members per
        // level of nesting, and the innermost entity's object.
        JsonIn in(source, bufferSize, 2 * MAX_NESTING + 3, NestingLimit());
        TopLevel top;
        try {
            // The order matters at the end only: entities that were skipped in the first pass need
            // the header, which ReadTop has applied by now, and are read from the remembered place
            // with the same parser.
            ReadTop(in, *d, top);
            if (top.layers) d->layers() = *top.layers;
            ApplyFonts(*d, top);
            for (auto& [n, bytes] : top.blocks) d->setBlock(n, bytes.data(), static_cast<uint32_t>(bytes.size()));
            if (top.entities && !top.entitiesRead) {
                std::string why;
                if (!in.restart(top.entitiesAt, top.entitiesLine, top.entitiesLineStart, why)) Refuse("", why);
                EntityReader(*d).read(in);
            }
        } catch (const JsonRefusal& r) {
            error = "not valid JSON: " + r.what;
            return false;
        }
    } catch (const Refused& r) {
        error = r.what;
        return false;
    } catch (const JsonRefusal& r) {
        error = "not valid JSON: " + r.what;
        return false;
    } catch (const std::bad_alloc&) {
        error = "not enough memory for the drawing";
        return false;
    }
    // The extents come from the entities now in the drawing, not from the "extents" in the file.
    // Clearing the change mark last makes the drawing count as unmodified, although building it
    // changed it throughout.
    d->updateExtents();
    d->clearChanged();
    out = std::move(d);
    return true;
}

// ---------------------------------------------------------------- writing

bool Write(const Drawing& d, JsonOut& o) {
    // All text is appended to this one buffer, and step() is called after each block and entity so
    // that it can be passed on. The order of the keys matters for the reader: with format, version
    // and header first, the entities can be read in a single pass. False means the output failed
    // and writing stopped.
    std::string& out = o.buffer();
    d.refreshExtents();  // as the records now stand
    const DrawingHeader& hd = d.header();
    HeaderFields hf;
    hf.font = hd.font;
    // The fields get the one NaN the reader would produce, so a NaN with other bits shows up in
    // the comparison below.
    hf.height = AsWritten(hd.height);
    hf.widthFactor = AsWritten(hd.widthFactor);
    hf.spacing = AsWritten(hd.spacing);
    hf.angle = AsWritten(hd.angle);
    hf.justification = hd.justification;
    hf.style = hd.style;
    const EntRec* props = reinterpret_cast<const EntRec*>(d.currentProps());
    hf.colour = props->colour;
    hf.layer = static_cast<int16_t>(props->layer);
    hf.decimals = hd.decimals;

    out += "{\n  \"format\": \"scriva-drawing\",\n  \"version\": 1,\n  \"header\": {\"font\":";
    Int(out, hf.font);
    for (auto [key, v] : {std::pair<const char*, float>{"height", hf.height}, {"widthFactor", hf.widthFactor},
                          {"spacing", hf.spacing}, {"angle", hf.angle}}) {
        Key(out, key);
        AppendJsonFloat(out, v);
    }
    for (auto [key, v] : {std::pair<const char*, int64_t>{"justification", hf.justification}, {"style", hf.style},
                          {"colour", hf.colour}, {"layer", hf.layer}, {"decimals", hf.decimals}}) {
        Key(out, key);
        Int(out, v);
    }
    Key(out, "extents");
    out += '[';
    AppendJsonFloat(out, hd.extMinX);
    out += ',';
    AppendJsonFloat(out, hd.extMinY);
    out += ',';
    AppendJsonFloat(out, hd.extMaxX);
    out += ',';
    AppendJsonFloat(out, hd.extMaxY);
    out += ']';
    {
        // The same steps as in ApplyHeader, backwards: what the reader will build is compared with
        // what is there, with the extents zeroed on both sides.
        DrawingHeader actual = hd, canon = CanonicalHeader(hf);
        ClearExtents(actual);
        const uint8_t* c = reinterpret_cast<const uint8_t*>(&canon);
        const uint8_t* a = reinterpret_cast<const uint8_t*>(&actual);
        if (HasDiff(c, a, sizeof actual, 0)) {
            Key(out, "raw");
            Diff(out, c, a, sizeof actual);
        }
        uint8_t cp[sizeof(EntRec)];
        CanonicalProps(hf, cp);
        // The first five bytes are left out, as the reader allows no runs there.
        if (HasDiff(cp, d.currentProps(), sizeof cp, 5)) {
            Key(out, "propsRaw");
            Diff(out, cp, d.currentProps(), sizeof cp, 5);
        }
    }
    out += "},\n  \"layers\": [";
    bool first = true;
    for (const Layer& l : d.layers()) {
        out += first ? "{\"number\":" : ",{\"number\":";
        Int(out, l.number);
        // A layer without a name gets no "name" at all, which the reader turns back into no name.
        if (l.name) {
            Key(out, "name");
            Text(out, *l.name);
        }
        Key(out, "hidden");
        out += l.hidden ? "true}" : "false}";
        first = false;
    }
    out += "],\n";

    // Three forms: null when there is no table, a list of entries when FontsToJson can describe it
    // fully, and plain hex for anything else. Only the list needs "nextFont" and "fontTableRaw",
    // as the hex holds those bytes already.
    const uint8_t* table = static_cast<const uint8_t*>(d.block(FONT_TABLE_BLOCK));
    if (!table) {
        out += "  \"fonts\": null,\n";
    } else if (FontsToJson(table, d.blockSize(FONT_TABLE_BLOCK), out)) {
        uint16_t next;
        std::memcpy(&next, table + FONT_TABLE_NEXT, 2);
        out += "  \"nextFont\": ";
        Int(out, next);
        out += ",\n";
        // ApplyFonts starts from a zeroed head, so zeros are what the real bytes are compared
        // with.
        uint8_t zero[FONT_TABLE_NEXT] = {};
        if (HasDiff(zero, table, FONT_TABLE_NEXT, 4)) {
            out += "  \"fontTableRaw\": ";
            Diff(out, zero, table, FONT_TABLE_NEXT, 4);
            out += ",\n";
        }
    } else {
        out += "  \"fontTableHex\": \"";
        Hex(out, table, d.blockSize(FONT_TABLE_BLOCK));
        out += "\",\n";
    }

    first = true;
    for (int n : d.blockNumbers()) {
        // The font table has been written above, and ReadBlocks refuses its number.
        if (n == FONT_TABLE_BLOCK) continue;
        // The key is written with the first block, so a drawing without other blocks has no
        // "blocks" at all; the bracket is closed below only when it was opened.
        out += first ? "  \"blocks\": [{\"number\":" : ",{\"number\":";
        Int(out, n);
        out += ",\"data\":\"";
        Hex(out, static_cast<const uint8_t*>(d.block(n)), d.blockSize(n));
        out += "\"}";
        first = false;
        if (!o.step()) return false;
    }
    if (!first) out += "],\n";

    EntityWriter w{BaseOf(d), {}, {}};
    out += "  \"entities\": [";
    // Members are followed with this stack instead of by recursion.
    struct Level {
        const List* list;
        size_t index;
        bool any;  // an entity of the list is written
    };
    std::vector<Level> stack;
    stack.push_back({&d.root(), 0, false});
    bool anyEntity = false;
    while (!stack.empty()) {
        Level& level = stack.back();
        // The list is done. For all but the root list the array and the container's object are
        // still open from EntityWriter::open and are closed here.
        if (level.index == level.list->items.size()) {
            stack.pop_back();
            if (!stack.empty()) out += "]}";
            continue;
        }
        const Entity* e = level.list->items[level.index++];
        // An entity that is not live is left out with everything below it, since its sub-list is
        // never pushed.
        if (!e->live()) continue;
        if (stack.size() == 1) out += anyEntity ? ",\n    {" : "\n    {";
        else out += level.any ? ",{" : "{";
        level.any = anyEntity = true;
        w.open(out, e);
        if (!o.step()) return false;
        // Must be the last use of this turn: push_back may move the stack and leave `level`
        // dangling. An empty sub-list is pushed too, and the next turn closes it as "members":[].
        if (e->sub) stack.push_back({e->sub.get(), 0, false});
    }
    out += anyEntity ? "\n  ]\n}\n" : "]\n}\n";
    return o.flush();
}

}  // namespace

// A chunk of 0 means the whole text in one piece; the buffer is then at least one byte, even for
// an empty text. A small chunk makes the parser refill its buffer often with the same result
// expected.
bool ParseDrawingJson(const std::string& text, std::unique_ptr<Drawing>& out, std::string& error, size_t chunk) {
    MemorySource source(text, chunk);
    return Read(source, chunk ? chunk : std::max<size_t>(text.size(), 1), out, error);
}

bool ReadDrawingJson(std::FILE* file, std::unique_ptr<Drawing>& out, std::string& error) {
    // Moving by nothing changes no position but fails on a stream that cannot seek. Going back is
    // needed when the entities come before the header.
    if (std::fseek(file, 0, SEEK_CUR) != 0) {
        // A pipe cannot be read twice: the whole text first.
        std::string text;
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, n);
        // fread gives 0 at the end and on an error alike; only ferror tells them apart.
        if (std::ferror(file)) {
            error = std::string("cannot read the file: ") + std::strerror(errno);
            return false;
        }
        return ParseDrawingJson(text, out, error);
    }
    FileSource source(file);
    // A file that can seek is read a mebibyte at a time, so its text need not fit in memory as a
    // whole.
    return Read(source, size_t{1} << 20, out, error);
}

// Without a sink the text stays in the JsonOut's buffer, from which it is moved out.
std::string DrawingToJson(const Drawing& d) {
    JsonOut o;
    Write(d, o);
    return std::move(o.buffer());
}

// `context` is handed on with the sink untouched. False means the output did not go through, and
// part of the text may have been delivered by then.
bool WriteDrawingJson(const Drawing& d, JsonOut::Sink sink, void* context) {
    JsonOut o(sink, context);
    return Write(d, o);
}

}  // namespace wb
