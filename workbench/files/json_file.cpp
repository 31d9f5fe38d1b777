// The JSON drawing format. Every record is described by named fields; the
// bytes those fields do not give (the host's uninterpreted header bytes,
// bytes after a text's NUL, odd layouts) travel as "raw" runs: the bytes in
// which the record differs from the one its named fields build. Reading and
// writing share the one builder, so what is written reads back byte for byte.
#include "json_file.h"

#include <cassert>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/codepage.h"
#include "fonts/stroke_fonts.h"

namespace wb {

namespace {

using json = nlohmann::ordered_json;

struct Refused {
    std::string what;
};

[[noreturn]] void Refuse(const std::string& where, const std::string& what) {
    throw Refused{where.empty() ? what : where + ": " + what};
}

std::string Field(const char* key) { return std::string("field '") + key + "'"; }

// ---------------------------------------------------------------- values

// The shortest decimal that reads back as the same float.
json Num(float f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "Infinity" : "-Infinity";
    char buf[32];
    for (int p = 1; p <= 9; ++p) {
        std::snprintf(buf, sizeof buf, "%.*g", p, static_cast<double>(f));
        float back = static_cast<float>(std::strtod(buf, nullptr));
        if (std::memcmp(&back, &f, sizeof f) == 0) break;
    }
    return std::strtod(buf, nullptr);
}

float AsFloat(const json& v, const std::string& where, const char* key) {
    if (v.is_number()) {
        double d = v.get<double>();
        if (std::fabs(d) > FLT_MAX) Refuse(where, Field(key) + ": " + v.dump() + " is out of range");
        return static_cast<float>(d);
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s == "NaN") return NAN;
        if (s == "Infinity") return INFINITY;
        if (s == "-Infinity") return -INFINITY;
    }
    Refuse(where, Field(key) + ": expected a number, got " + v.dump());
}

const json* Find(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

float GetFloat(const json& o, const char* key, float def, const std::string& where, bool required = false) {
    const json* v = Find(o, key);
    if (!v) {
        if (required) Refuse(where, Field(key) + " is missing");
        return def;
    }
    return AsFloat(*v, where, key);
}

int64_t AsInt(const json& v, int64_t lo, int64_t hi, const std::string& where, const char* key) {
    bool ok = v.is_number_integer();
    int64_t n = 0;
    if (ok && v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        ok = u <= static_cast<uint64_t>(hi);
        n = static_cast<int64_t>(u);
    } else if (ok) {
        n = v.get<int64_t>();
    }
    if (!ok || n < lo || n > hi)
        Refuse(where, Field(key) + ": expected a whole number from " + std::to_string(lo) + " to " +
                          std::to_string(hi) + ", got " + v.dump());
    return n;
}

int64_t GetInt(const json& o, const char* key, int64_t def, int64_t lo, int64_t hi, const std::string& where,
               bool required = false) {
    const json* v = Find(o, key);
    if (!v) {
        if (required) Refuse(where, Field(key) + " is missing");
        return def;
    }
    return AsInt(*v, lo, hi, where, key);
}

bool GetBool(const json& o, const char* key, bool def, const std::string& where) {
    const json* v = Find(o, key);
    if (!v) return def;
    if (!v->is_boolean()) Refuse(where, Field(key) + ": expected true or false, got " + v->dump());
    return v->get<bool>();
}

// A string as the record holds it: Windows-1252, no NUL inside.
std::string AsText(const json& v, const std::string& where, const char* key) {
    if (!v.is_string()) Refuse(where, Field(key) + ": expected a string, got " + v.dump());
    std::string bad;
    std::optional<std::string> s = Utf8ToCp1252(v.get_ref<const std::string&>(), &bad);
    if (!s) Refuse(where, Field(key) + ": " + bad);
    if (s->find('\0') != std::string::npos) Refuse(where, Field(key) + ": holds a NUL character");
    return *s;
}

std::string GetText(const json& o, const char* key, const std::string& where, bool required,
                    const std::string& def = "") {
    const json* v = Find(o, key);
    if (!v) {
        if (required) Refuse(where, Field(key) + " is missing");
        return def;
    }
    return AsText(*v, where, key);
}

std::optional<std::string> GetOptionalText(const json& o, const char* key, const std::string& where) {
    const json* v = Find(o, key);
    if (!v || v->is_null()) return std::nullopt;
    return AsText(*v, where, key);
}

json Utf8(const char* bytes, size_t n) { return Cp1252ToUtf8(std::string(bytes, n)); }

std::string Hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> Unhex(const json& v, const std::string& where, const char* key) {
    if (!v.is_string()) Refuse(where, Field(key) + ": expected a hex string, got " + v.dump());
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() % 2) Refuse(where, Field(key) + ": odd number of hex digits");
    std::vector<uint8_t> out(s.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) Refuse(where, Field(key) + ": '" + std::string(1, c) + "' is no hex digit");
        out[i / 2] = static_cast<uint8_t>(out[i / 2] * 16 + d);
    }
    return out;
}

// Runs [[offset, "hex"], ...] of the bytes in which `actual` differs from
// `canonical` (same length), between `from` and the end.
json Diff(const uint8_t* canonical, const uint8_t* actual, size_t n, size_t from = 0) {
    json runs = json::array();
    size_t i = from;
    while (i < n) {
        if (canonical[i] == actual[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        // Short agreeing stretches stay inside one run.
        while (j < n && (canonical[j] != actual[j] ||
                         (j + 1 < n && canonical[j + 1] != actual[j + 1]) ||
                         (j + 2 < n && canonical[j + 2] != actual[j + 2])))
            ++j;
        runs.push_back(json::array({i, Hex(actual + i, j - i)}));
        i = j;
    }
    return runs;
}

void ApplyRaw(const json& o, const char* key, uint8_t* bytes, size_t n, size_t from, const std::string& where) {
    const json* v = Find(o, key);
    if (!v) return;
    if (!v->is_array()) Refuse(where, Field(key) + ": expected [[offset, \"hex\"], ...]");
    for (const json& run : *v) {
        if (!run.is_array() || run.size() != 2)
            Refuse(where, Field(key) + ": expected [[offset, \"hex\"], ...], got " + run.dump());
        int64_t off = AsInt(run[0], 0, INT32_MAX, where, key);
        std::vector<uint8_t> b = Unhex(run[1], where, key);
        if (static_cast<size_t>(off) < from || off + b.size() > n)
            Refuse(where, Field(key) + ": bytes " + std::to_string(off) + ".." +
                              std::to_string(off + b.size()) + " lie outside " + std::to_string(from) + ".." +
                              std::to_string(n));
        std::memcpy(bytes + off, b.data(), b.size());
    }
}

void CheckKeys(const json& o, std::initializer_list<const char*> a, std::initializer_list<const char*> b,
               const std::string& where) {
    if (!o.is_object()) Refuse(where, "expected an object, got " + o.dump());
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const char* k : a) known = known || it.key() == k;
        for (const char* k : b) known = known || it.key() == k;
        if (!known) Refuse(where, "unknown field '" + it.key() + "'");
    }
}

template <typename T>
void Put(std::vector<uint8_t>& r, size_t at, T v) {
    std::memcpy(r.data() + at, &v, sizeof v);
}

// ---------------------------------------------------------------- entities

// What GetCStuff and GetTextSpecs give in the drawing being read or written.
struct Base {
    uint8_t props[sizeof(EntRec)];
    TextSpecs specs;
};

struct Kind {
    const char* name;
    int type;  // -1: any (other)
    bool container;
};
const Kind kKinds[] = {
    {"text", ENT_TEXT, false},    {"line", ENT_LINE, false},     {"circle", ENT_CIRCLE, false},
    {"arc", ENT_ARC, false},      {"path", ENT_PATH, false},     {"group", ENT_GROUP, true},
    {"mpoly", ENT_MPOLY, true},   {"symbol", ENT_SYMBOL, true},  {"insert", ENT_INSERT, true},
    {"attribute", ENT_ATTRIB, false}, {"other", -1, true},
};

const Kind* KindNamed(const std::string& name) {
    for (const Kind& k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

#define COMMON "id", "kind", "type", "size", "colour", "layer", "selected", "raw", "members"
#define TEXT_FIELDS "font", "x", "y", "height", "widthFactor", "angle", "spacing", "style", "justification"

TextSpecs ReadSpecs(const json& e, const TextSpecs& base, const std::string& where) {
    TextSpecs t = base;
    t.font = static_cast<int16_t>(GetInt(e, "font", base.font, INT16_MIN, INT16_MAX, where));
    t.x = GetFloat(e, "x", 0, where, true);
    t.y = GetFloat(e, "y", 0, where, true);
    t.height = GetFloat(e, "height", base.height, where);
    t.widthFactor = GetFloat(e, "widthFactor", base.widthFactor, where);
    t.angle = GetFloat(e, "angle", base.angle, where);
    t.spacing = GetFloat(e, "spacing", base.spacing, where);
    t.style = static_cast<uint16_t>(GetInt(e, "style", base.style, 0, UINT16_MAX, where));
    t.justification =
        static_cast<int16_t>(GetInt(e, "justification", base.justification, INT16_MIN, INT16_MAX, where));
    return t;
}

void WriteSpecs(json& j, const TextSpecs& t) {
    j["font"] = t.font;
    j["x"] = Num(t.x);
    j["y"] = Num(t.y);
    j["height"] = Num(t.height);
    j["widthFactor"] = Num(t.widthFactor);
    j["angle"] = Num(t.angle);
    j["spacing"] = Num(t.spacing);
    j["style"] = t.style;
    j["justification"] = t.justification;
}

std::vector<float> Triple(const json& e, const char* key, const std::string& where) {
    const json* v = Find(e, key);
    if (!v) return {0, 0, 0};
    if (!v->is_array() || v->size() != 3) Refuse(where, Field(key) + ": expected three numbers");
    return {AsFloat((*v)[0], where, key), AsFloat((*v)[1], where, key), AsFloat((*v)[2], where, key)};
}

// Raw bytes may rewrite any byte behind the type: the record must still be
// one of its kind.
void CheckLayout(const std::string& kind, const std::vector<uint8_t>& r, const std::string& where,
                 const char* field = "raw") {
    uint32_t size = static_cast<uint32_t>(r.size());
    auto str = [&](uint32_t off, const char* what) {
        const char* s = reinterpret_cast<const char*>(r.data());
        if (off < sizeof(AttribRec) || off >= size || strnlen(s + off, size - off) == size - off)
            Refuse(where, Field(field) + ": the " + std::string(what) + " offset " + std::to_string(off) +
                              " is outside the record or its string has no end");
    };
    if (kind == "text") {
        if (size < TEXT_REC_FIXED)
            Refuse(where, "a text record of " + std::to_string(size) + " bytes is shorter than its " +
                              std::to_string(TEXT_REC_FIXED) + "-byte fixed part");
        if (strnlen(reinterpret_cast<const char*>(r.data()) + TEXT_HEADER_SIZE, size - TEXT_HEADER_SIZE) ==
            size - TEXT_HEADER_SIZE)
            Refuse(where, Field(field) + ": the text has no NUL within the record");
    } else if (kind == "path") {
        uint16_t n;
        std::memcpy(&n, r.data() + 0x26, 2);
        if (PathSize(n) != size) Refuse(where, Field(field) + ": the point count does not match the size");
    } else if (kind == "attribute") {
        if (size < sizeof(AttribRec))
            Refuse(where, "an attribute record of " + std::to_string(size) + " bytes is shorter than its " +
                              std::to_string(sizeof(AttribRec)) + "-byte fixed part");
        AttribRec a;
        std::memcpy(&a, r.data(), sizeof a);
        str(a.tagOffset, "tag");
        if (a.promptOffset) str(a.promptOffset, "prompt");
        if (a.valueOffset) str(a.valueOffset, "value");
    }
}

// The record an entity's named fields (and raw runs) describe.
std::vector<uint8_t> BuildRecord(const json& e, const Base& base, const std::string& where) {
    if (!e.is_object()) Refuse(where, "expected an object, got " + e.dump());
    const json* kv = Find(e, "kind");
    if (!kv) Refuse(where, Field("kind") + " is missing");
    if (!kv->is_string()) Refuse(where, Field("kind") + ": expected a string");
    const Kind* kind = KindNamed(kv->get<std::string>());
    if (!kind) Refuse(where, Field("kind") + ": unknown kind " + kv->dump());
    if (Find(e, "members") && !kind->container)
        Refuse(where, Field("members") + ": a " + std::string(kind->name) + " holds no members");

    int type = kind->type;
    if (type < 0)
        type = static_cast<int>(GetInt(e, "type", 0, 0, 255, where, true));
    else if (const json* t = Find(e, "type"); t && AsInt(*t, 0, 255, where, "type") != type)
        Refuse(where, Field("type") + ": a " + std::string(kind->name) + " has type " + std::to_string(type));

    std::vector<uint8_t> r;
    uint32_t need = 0;     // the size the named fields take
    bool larger = false;   // a larger size is allowed (spare bytes)
    std::string k = kind->name;
    auto body = [&](uint32_t size) {
        need = size;
        r.assign(size, 0);
    };
    if (k == "text") {
        CheckKeys(e, {COMMON}, {TEXT_FIELDS, "text"}, where);
        TextSpecs t = ReadSpecs(e, base.specs, where);
        std::string s = GetText(e, "text", where, true);
        body(TextRecSize(s.size()));
        std::memcpy(r.data() + 0x1c, &t, sizeof t);
        std::memcpy(r.data() + TEXT_HEADER_SIZE, s.data(), s.size());
        larger = true;
    } else if (k == "line") {
        CheckKeys(e, {COMMON}, {"x1", "y1", "x2", "y2"}, where);
        body(sizeof(LineRec));
        Put(r, 0x1c, GetFloat(e, "x1", 0, where, true));
        Put(r, 0x20, GetFloat(e, "y1", 0, where, true));
        Put(r, 0x24, GetFloat(e, "x2", 0, where, true));
        Put(r, 0x28, GetFloat(e, "y2", 0, where, true));
    } else if (k == "circle" || k == "arc") {
        if (k == "circle")
            CheckKeys(e, {COMMON}, {"cx", "cy", "r"}, where);
        else
            CheckKeys(e, {COMMON}, {"cx", "cy", "r", "start", "extent"}, where);
        body(k == "circle" ? sizeof(CircleRec) : sizeof(ArcRec));
        Put(r, 0x1c, GetFloat(e, "cx", 0, where, true));
        Put(r, 0x20, GetFloat(e, "cy", 0, where, true));
        Put(r, 0x24, GetFloat(e, "r", 0, where, true));
        if (k == "arc") {
            Put(r, 0x28, GetFloat(e, "start", 0, where, true));
            Put(r, 0x2c, GetFloat(e, "extent", 0, where, true));
        }
    } else if (k == "path") {
        CheckKeys(e, {COMMON}, {"spline", "points"}, where);
        const json* pts = Find(e, "points");
        if (!pts) Refuse(where, Field("points") + " is missing");
        if (!pts->is_array()) Refuse(where, Field("points") + ": expected [[x, y], ...]");
        if (pts->size() > UINT16_MAX) Refuse(where, Field("points") + ": more than 65535 points");
        uint32_t n = static_cast<uint32_t>(pts->size());
        body(PathSize(n));
        r[0x1c] = GetBool(e, "spline", false, where) ? 1 : 0;
        Put(r, 0x22, static_cast<float>(n) - 1.0f);
        Put(r, 0x26, static_cast<uint16_t>(n));
        for (uint32_t i = 0; i < n; ++i) {
            const json& p = (*pts)[i];
            if (!p.is_array() || p.size() != 2)
                Refuse(where, Field("points") + ": point " + std::to_string(i) + " is not [x, y]");
            Put(r, PATH_FIXED + 8 * i, AsFloat(p[0], where, "points"));
            Put(r, PATH_FIXED + 8 * i + 4, AsFloat(p[1], where, "points"));
        }
    } else if (k == "group" || k == "insert") {
        CheckKeys(e, {COMMON}, {}, where);
        body(sizeof(GroupRec));
        larger = k == "insert";  // the host's insert body is carried as raw bytes
    } else if (k == "mpoly") {
        CheckKeys(e, {COMMON}, {}, where);
        body(sizeof(MpolyRec));
    } else if (k == "symbol") {
        CheckKeys(e, {COMMON}, {"name", "min", "max"}, where);
        std::string name = GetText(e, "name", where, true);
        if (name.size() > 31) Refuse(where, Field("name") + ": longer than 31 characters");
        body(sizeof(SymbolRec));
        std::vector<float> lo = Triple(e, "min", where), hi = Triple(e, "max", where);
        for (int i = 0; i < 3; ++i) {
            Put(r, 0x1c + 4 * i, lo[i]);
            Put(r, 0x28 + 4 * i, hi[i]);
        }
        std::memcpy(r.data() + 0x38, name.data(), name.size());
    } else if (k == "attribute") {
        CheckKeys(e, {COMMON}, {TEXT_FIELDS, "flags", "tag", "prompt", "value"}, where);
        TextSpecs t = ReadSpecs(e, base.specs, where);
        uint16_t flags = static_cast<uint16_t>(GetInt(e, "flags", 0, 0, UINT16_MAX, where));
        std::string tag = GetText(e, "tag", where, true);
        std::optional<std::string> prompt = GetOptionalText(e, "prompt", where);
        std::optional<std::string> value = GetOptionalText(e, "value", where);
        uint32_t at = sizeof(AttribRec);
        uint32_t tagAt = at;
        at += static_cast<uint32_t>(tag.size()) + 1;
        uint32_t promptAt = prompt ? at : 0;
        if (prompt) at += static_cast<uint32_t>(prompt->size()) + 1;
        uint32_t valueAt = value ? at : 0;
        if (value) at += static_cast<uint32_t>(value->size()) + 1;
        body(at);
        Put(r, 0x1c, flags);
        Put(r, 0x1e, tagAt);
        Put(r, 0x22, promptAt);
        Put(r, 0x26, valueAt);
        std::memcpy(r.data() + 0x2a, &t, sizeof t);
        std::memcpy(r.data() + tagAt, tag.data(), tag.size());
        if (prompt) std::memcpy(r.data() + promptAt, prompt->data(), prompt->size());
        if (value) std::memcpy(r.data() + valueAt, value->data(), value->size());
        larger = true;
    } else {  // other
        CheckKeys(e, {COMMON}, {"body"}, where);
        std::vector<uint8_t> b;
        if (const json* bv = Find(e, "body")) b = Unhex(*bv, where, "body");
        body(static_cast<uint32_t>(sizeof(EntRec) + b.size()));
        std::memcpy(r.data() + sizeof(EntRec), b.data(), b.size());
    }

    uint32_t size = need;
    if (const json* sv = Find(e, "size")) {
        size = static_cast<uint32_t>(AsInt(*sv, sizeof(EntRec), MAX_RECORD_SIZE, where, "size"));
        if (size != need && !(larger && size > need))
            Refuse(where, Field("size") + ": " + std::to_string(size) + " does not match the " +
                              std::to_string(need) + " bytes of its fields");
        r.resize(size, 0);
    }
    Put(r, 0, size);
    r[4] = static_cast<uint8_t>(type);
    std::memcpy(r.data() + 5, base.props + 5, sizeof(EntRec) - 5);
    r[7] = static_cast<uint8_t>(GetInt(e, "colour", base.props[7], 0, 255, where));
    int16_t baseLayer;
    std::memcpy(&baseLayer, base.props + 0x0c, 2);
    Put(r, 0x0c, static_cast<int16_t>(GetInt(e, "layer", baseLayer, INT16_MIN, INT16_MAX, where)));
    ApplyRaw(e, "raw", r.data(), r.size(), 5, where);
    // The commands read an attribute's strings by their offsets, whatever
    // kind the file gave the record.
    if (k == "other" && type == ENT_ATTRIB)
        CheckLayout("attribute", r, where, "body");
    else
        CheckLayout(k, r, where);
    return r;
}

const char* KindName(const Entity* e) {
    uint32_t size = e->size();
    const uint8_t* r = e->rec;
    switch (e->type()) {
    case ENT_TEXT:
        return size >= TEXT_REC_FIXED && !e->sub ? "text" : nullptr;
    case ENT_LINE: return size == sizeof(LineRec) && !e->sub ? "line" : nullptr;
    case ENT_CIRCLE: return size == sizeof(CircleRec) && !e->sub ? "circle" : nullptr;
    case ENT_ARC: return size == sizeof(ArcRec) && !e->sub ? "arc" : nullptr;
    case ENT_PATH: {
        if (size < PATH_FIXED || e->sub) return nullptr;
        return size == PathSize(reinterpret_cast<const PathRec*>(r)->count) ? "path" : nullptr;
    }
    case ENT_GROUP: return size == sizeof(GroupRec) ? "group" : nullptr;
    case ENT_MPOLY: return size == sizeof(MpolyRec) ? "mpoly" : nullptr;
    case ENT_SYMBOL: return size == sizeof(SymbolRec) ? "symbol" : nullptr;
    case ENT_INSERT: return "insert";
    case ENT_ATTRIB: return size >= sizeof(AttribRec) && !e->sub ? "attribute" : nullptr;
    default: return nullptr;
    }
}

// A NUL-terminated string at an offset of the record, if it is one.
std::optional<std::string> StringAt(const uint8_t* r, uint32_t size, uint32_t off) {
    if (off < sizeof(AttribRec) || off >= size) return std::nullopt;
    const char* s = reinterpret_cast<const char*>(r) + off;
    size_t n = strnlen(s, size - off);
    if (n == size - off) return std::nullopt;
    return std::string(s, n);
}

// Named fields of a record of a known kind; false when its bytes do not
// make one (then it is written as "other").
bool NamedFields(const Entity* e, const char* kind, json& j) {
    const uint8_t* r = e->rec;
    uint32_t size = e->size();
    std::string k = kind;
    auto f = [&](const char* key, uint32_t at) {
        float v;
        std::memcpy(&v, r + at, 4);
        j[key] = Num(v);
    };
    if (k == "text") {
        const char* s = TextOf(r);
        size_t n = strnlen(s, size - TEXT_HEADER_SIZE);
        if (n == size - TEXT_HEADER_SIZE) return false;
        TextSpecs t;
        std::memcpy(&t, r + 0x1c, sizeof t);
        WriteSpecs(j, t);
        j["text"] = Utf8(s, n);
    } else if (k == "line") {
        f("x1", 0x1c);
        f("y1", 0x20);
        f("x2", 0x24);
        f("y2", 0x28);
    } else if (k == "circle" || k == "arc") {
        f("cx", 0x1c);
        f("cy", 0x20);
        f("r", 0x24);
        if (k == "arc") {
            f("start", 0x28);
            f("extent", 0x2c);
        }
    } else if (k == "path") {
        const PathRec* p = reinterpret_cast<const PathRec*>(r);
        j["spline"] = p->spline != 0;
        json pts = json::array();
        for (uint32_t i = 0; i < p->count; ++i) {
            PathPoint pt;
            std::memcpy(&pt, r + PATH_FIXED + 8 * i, sizeof pt);
            pts.push_back(json::array({Num(pt.x), Num(pt.y)}));
        }
        j["points"] = std::move(pts);
    } else if (k == "symbol") {
        const char* name = reinterpret_cast<const char*>(r + 0x38);
        size_t n = strnlen(name, 32);
        if (n > 31) return false;
        j["name"] = Utf8(name, n);
        json lo = json::array(), hi = json::array();
        for (int i = 0; i < 3; ++i) {
            float a, b;
            std::memcpy(&a, r + 0x1c + 4 * i, 4);
            std::memcpy(&b, r + 0x28 + 4 * i, 4);
            lo.push_back(Num(a));
            hi.push_back(Num(b));
        }
        j["min"] = std::move(lo);
        j["max"] = std::move(hi);
    } else if (k == "attribute") {
        AttribRec a;
        std::memcpy(&a, r, sizeof a);
        std::optional<std::string> tag = StringAt(r, size, a.tagOffset);
        if (!tag) return false;
        j["flags"] = a.flags;
        j["tag"] = Cp1252ToUtf8(*tag);
        const uint32_t promptAt = a.promptOffset, valueAt = a.valueOffset;
        for (auto [key, off] : {std::pair<const char*, uint32_t>{"prompt", promptAt}, {"value", valueAt}}) {
            if (!off) {
                j[key] = nullptr;
                continue;
            }
            std::optional<std::string> s = StringAt(r, size, off);
            if (!s) return false;
            j[key] = Cp1252ToUtf8(*s);
        }
        WriteSpecs(j, a.body);
    }
    return true;
}

struct Writer {
    const Drawing& d;
    Base base;

    json entity(const Entity* e) {
        const char* kind = KindName(e);
        json j;
        bool ok = false;
        if (kind) {
            j = common(e, kind);
            ok = NamedFields(e, kind, j) && finish(e, j);
        }
        if (!ok) {
            j = common(e, "other");
            j["body"] = Hex(e->rec + sizeof(EntRec), e->size() - sizeof(EntRec));
            bool done = finish(e, j);
            assert(done);
            (void)done;
        }
        if (e->sub) {
            json m = json::array();
            for (const Entity* c : e->sub->items)
                if (c->live()) m.push_back(entity(c));
            j["members"] = std::move(m);
        }
        return j;
    }

    json common(const Entity* e, const char* kind) {
        json j;
        j["id"] = e->id;
        j["kind"] = kind;
        j["type"] = e->type();
        j["size"] = e->size();
        j["colour"] = e->hdr()->colour;
        j["layer"] = static_cast<int16_t>(e->hdr()->layer);
        j["selected"] = e->selected;
        return j;
    }

    // Adds the raw runs; false when the named fields cannot build a record
    // of this size at all.
    bool finish(const Entity* e, json& j) {
        std::vector<uint8_t> canon;
        try {
            canon = BuildRecord(j, base, "");
        } catch (const Refused&) {
            return false;
        }
        if (canon.size() != e->size() || std::memcmp(canon.data(), e->rec, 5) != 0) return false;
        json raw = Diff(canon.data(), e->rec, canon.size(), 5);
        if (!raw.empty()) j["raw"] = std::move(raw);
        return true;
    }
};

// ---------------------------------------------------------------- header, fonts

DrawingHeader CanonicalHeader(const json& h, const std::string& where) {
    DrawingHeader c{};
    c.font = static_cast<int16_t>(GetInt(h, "font", 1, INT16_MIN, INT16_MAX, where));
    c.height = GetFloat(h, "height", 2.5f, where);
    c.widthFactor = GetFloat(h, "widthFactor", 1.0f, where);
    c.spacing = GetFloat(h, "spacing", 150.0f, where);
    c.angle = GetFloat(h, "angle", 0.0f, where);
    c.justification = static_cast<int16_t>(GetInt(h, "justification", 0, INT16_MIN, INT16_MAX, where));
    c.style = static_cast<uint16_t>(GetInt(h, "style", 0, 0, UINT16_MAX, where));
    c.decimals = static_cast<uint8_t>(GetInt(h, "decimals", 3, 0, 255, where));
    return c;
}

void CanonicalProps(const json& h, uint8_t props[sizeof(EntRec)], const std::string& where) {
    std::memset(props, 0, sizeof(EntRec));
    props[7] = static_cast<uint8_t>(GetInt(h, "colour", 7, 0, 255, where));
    int16_t layer = static_cast<int16_t>(GetInt(h, "layer", 0, INT16_MIN, INT16_MAX, where));
    std::memcpy(props + 0x0c, &layer, 2);
}

void ClearExtents(DrawingHeader& h) { h.extMinX = h.extMinY = h.extMaxX = h.extMaxY = 0; }

const char* FontKindName(uint16_t kind) {
    switch (kind) {
    case FONT_KIND_STROKE: return "stroke";
    case FONT_KIND_TRUETYPE: return "truetype";
    case FONT_KIND_SHX: return "shx";
    default: return nullptr;
    }
}

FontEntry CanonicalFont(const json& f, const std::string& where) {
    CheckKeys(f, {"number", "kind", "face", "name", "height", "width", "charset", "pitchFamily", "raw"}, {},
              where);
    FontEntry e{};
    e.length = sizeof(FontEntry);
    e.number = static_cast<uint16_t>(GetInt(f, "number", 0, 0, UINT16_MAX, where, true));
    const json* kv = Find(f, "kind");
    if (!kv) Refuse(where, Field("kind") + " is missing");
    std::string kind;
    if (kv->is_string()) {
        kind = kv->get<std::string>();
        if (kind == "stroke") e.kind = FONT_KIND_STROKE;
        else if (kind == "truetype") e.kind = FONT_KIND_TRUETYPE;
        else if (kind == "shx") e.kind = FONT_KIND_SHX;
        else Refuse(where, Field("kind") + ": unknown font kind " + kv->dump());
    } else {
        e.kind = static_cast<uint16_t>(AsInt(*kv, 0, UINT16_MAX, where, "kind"));
    }
    auto face = [&](const std::string& s, const char* key) {
        if (s.size() > sizeof e.face - 1) Refuse(where, Field(key) + ": longer than 39 characters");
        std::memcpy(e.face, s.data(), s.size());
    };
    if (kind == "stroke") {
        std::string name = GetText(f, "name", where, false, DefaultStrokeFont());
        face(name, "name");
        e.u.strokeBlock = StrokeFontAddress(name);
        if (!e.u.strokeBlock && !StrokeFontNames().empty())
            Refuse(where, Field("name") + ": no stroke font named '" + Cp1252ToUtf8(name) + "'");
    } else if (kind == "shx") {
        face(GetText(f, "name", where, true), "name");
    } else {
        face(GetText(f, "face", where, kind == "truetype"), "face");
        e.height = static_cast<int32_t>(GetInt(f, "height", kind == "truetype" ? 25 : 0, INT32_MIN, INT32_MAX, where));
        e.width = static_cast<int32_t>(GetInt(f, "width", 0, INT32_MIN, INT32_MAX, where));
        e.u.tt.charSet = static_cast<uint8_t>(GetInt(f, "charset", 0, 0, 255, where));
        e.u.tt.pitchFamily = static_cast<uint8_t>(GetInt(f, "pitchFamily", 0, 0, 255, where));
    }
    // The stroke font's block address belongs to this process and is never
    // carried in the file.
    size_t rawEnd = e.kind == FONT_KIND_STROKE && kind == "stroke" ? offsetof(FontEntry, u) : sizeof e;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&e);
    if (const json* raw = Find(f, "raw")) {
        std::vector<uint8_t> copy(bytes, bytes + sizeof e);
        ApplyRaw(f, "raw", copy.data(), rawEnd, 8, where);
        (void)raw;
        std::memcpy(bytes, copy.data(), sizeof e);
    }
    return e;
}

// The font table as entries, or nothing when it is not one we can describe
// entry by entry.
std::optional<json> FontsToJson(const uint8_t* t, uint32_t blockSize) {
    if (blockSize < FONT_TABLE_FIRST + 4 || RecSize(t) != blockSize) return std::nullopt;
    json fonts = json::array();
    uint32_t at = FONT_TABLE_FIRST;
    for (;;) {
        if (at + 4 > blockSize) return std::nullopt;
        uint32_t len = RecSize(t + at);
        if (len == 0) break;
        if (len != sizeof(FontEntry) || at + len > blockSize) return std::nullopt;
        FontEntry e;
        std::memcpy(&e, t + at, sizeof e);
        json j;
        j["number"] = e.number;
        const char* kind = FontKindName(e.kind);
        size_t faceLen = strnlen(e.face, sizeof e.face);
        if (faceLen == sizeof e.face) return std::nullopt;
        std::string face(e.face, faceLen);
        if (kind) j["kind"] = kind; else j["kind"] = e.kind;
        if (e.kind == FONT_KIND_STROKE) {
            std::string name = StrokeFontName(e.u.strokeBlock);
            j["name"] = Cp1252ToUtf8(name.empty() ? face : name);
        } else if (e.kind == FONT_KIND_SHX) {
            j["name"] = Cp1252ToUtf8(face);
        } else {
            j["face"] = Cp1252ToUtf8(face);
            j["height"] = e.height;
            j["width"] = e.width;
            j["charset"] = e.u.tt.charSet;
            j["pitchFamily"] = e.u.tt.pitchFamily;
        }
        FontEntry canon;
        try {
            canon = CanonicalFont(j, "");
        } catch (const Refused&) {
            return std::nullopt;
        }
        size_t end = e.kind == FONT_KIND_STROKE ? offsetof(FontEntry, u) : sizeof e;
        json raw = Diff(reinterpret_cast<const uint8_t*>(&canon), reinterpret_cast<const uint8_t*>(&e), end, 8);
        if (!raw.empty()) j["raw"] = std::move(raw);
        fonts.push_back(std::move(j));
        at += len;
    }
    if (at + 4 != blockSize) return std::nullopt;
    return fonts;
}

// ---------------------------------------------------------------- reading

struct Reader {
    Base base;
    std::set<uint32_t> ids;
    uint32_t nextFree = 1;

    static std::string Where(const std::string& index, const json& e) {
        std::string s = "entity " + index;
        const json* id = e.is_object() ? Find(e, "id") : nullptr;
        if (id && id->is_number_integer()) s += " (id " + id->dump() + ")";
        return s;
    }

    void collectIds(const json& list, const std::string& prefix) {
        if (!list.is_array()) Refuse(prefix.empty() ? "" : "entity " + prefix, "entities must be an array");
        for (size_t i = 0; i < list.size(); ++i) {
            const json& e = list[i];
            std::string index = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
            std::string where = Where(index, e);
            if (!e.is_object()) Refuse(where, "expected an object, got " + e.dump());
            if (const json* id = Find(e, "id")) {
                uint32_t n = static_cast<uint32_t>(AsInt(*id, 1, UINT32_MAX - 1, where, "id"));
                if (!ids.insert(n).second) Refuse(where, Field("id") + ": " + std::to_string(n) + " is used twice");
                nextFree = std::max(nextFree, n + 1);
            }
            if (const json* m = Find(e, "members")) {
                if (!m->is_array()) Refuse(where, Field("members") + ": expected an array");
                collectIds(*m, index);
            }
        }
    }

    void entities(Drawing& d, List& list, const json& arr, const std::string& prefix) {
        for (size_t i = 0; i < arr.size(); ++i) {
            const json& e = arr[i];
            std::string index = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
            std::string where = Where(index, e);
            std::vector<uint8_t> rec = BuildRecord(e, base, where);
            bool selected = GetBool(e, "selected", false, where);
            Entity* ent = d.append(list, rec.data());
            const json* id = Find(e, "id");
            ent->id = id ? static_cast<uint32_t>(id->get<uint64_t>()) : nextFree++;
            ent->selected = selected;
            if (const json* m = Find(e, "members")) entities(d, *d.makeSubList(ent), *m, index);
        }
    }
};

void ReadFonts(Drawing& d, const json& top) {
    const json* fonts = Find(top, "fonts");
    if (fonts && fonts->is_null()) {
        d.removeBlock(FONT_TABLE_BLOCK);
        return;
    }
    if (const json* hex = Find(top, "fontTableHex")) {
        std::vector<uint8_t> b = Unhex(*hex, "font table", "fontTableHex");
        uint32_t total = 0;
        if (b.size() >= 4) std::memcpy(&total, b.data(), 4);
        // The commands walk the table by the size it states at +0.
        if (b.size() < 4 || total != b.size())
            Refuse("font table", Field("fontTableHex") + ": the table states " + std::to_string(total) +
                                     " bytes at +0 but holds " + std::to_string(b.size()));
        d.setBlock(FONT_TABLE_BLOCK, b.data(), static_cast<uint32_t>(b.size()));
        return;
    }
    if (!fonts) {
        if (Find(top, "nextFont") || Find(top, "fontTableRaw"))
            Refuse("font table", "nextFont without fonts");
        return;  // the new drawing's table
    }
    if (!fonts->is_array()) Refuse("font table", Field("fonts") + ": expected an array or null");
    std::vector<uint8_t> t(FONT_TABLE_FIRST, 0);
    int highest = -1;
    std::set<uint16_t> numbers;
    for (size_t i = 0; i < fonts->size(); ++i) {
        const json& f = (*fonts)[i];
        std::string where = "font " + std::to_string(i);
        if (f.is_object())
            if (const json* n = Find(f, "number"); n && n->is_number_integer()) where += " (number " + n->dump() + ")";
        FontEntry e = CanonicalFont(f, where);
        if (!numbers.insert(e.number).second) Refuse(where, Field("number") + ": listed twice");
        highest = std::max<int>(highest, e.number);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&e);
        t.insert(t.end(), b, b + sizeof e);
    }
    t.insert(t.end(), 4, 0);
    uint32_t size = static_cast<uint32_t>(t.size());
    std::memcpy(t.data(), &size, 4);
    uint16_t next = static_cast<uint16_t>(GetInt(top, "nextFont", highest + 1, 0, UINT16_MAX, "font table"));
    std::memcpy(t.data() + FONT_TABLE_NEXT, &next, 2);
    ApplyRaw(top, "fontTableRaw", t.data(), FONT_TABLE_NEXT, 4, "font table");
    d.setBlock(FONT_TABLE_BLOCK, t.data(), size);
}

void ReadLayers(Drawing& d, const json& top) {
    const json* layers = Find(top, "layers");
    if (!layers) return;
    if (!layers->is_array()) Refuse("", Field("layers") + ": expected an array");
    std::vector<Layer> out;
    std::set<int16_t> seen;
    for (size_t i = 0; i < layers->size(); ++i) {
        const json& l = (*layers)[i];
        std::string where = "layer " + std::to_string(i);
        CheckKeys(l, {"number", "name", "hidden"}, {}, where);
        Layer layer;
        layer.number = static_cast<int16_t>(GetInt(l, "number", 0, INT16_MIN, INT16_MAX, where, true));
        if (!seen.insert(layer.number).second) Refuse(where, Field("number") + ": listed twice");
        layer.name = GetOptionalText(l, "name", where);
        layer.hidden = GetBool(l, "hidden", false, where);
        out.push_back(std::move(layer));
    }
    d.layers() = std::move(out);
}

void ReadBlocks(Drawing& d, const json& top) {
    const json* blocks = Find(top, "blocks");
    if (!blocks) return;
    if (!blocks->is_array()) Refuse("", Field("blocks") + ": expected an array");
    for (size_t i = 0; i < blocks->size(); ++i) {
        const json& b = (*blocks)[i];
        std::string where = "block " + std::to_string(i);
        CheckKeys(b, {"number", "data"}, {}, where);
        int n = static_cast<int>(GetInt(b, "number", 0, INT32_MIN, INT32_MAX, where, true));
        if (n == FONT_TABLE_BLOCK) Refuse(where, "block 17 is the font table: use \"fonts\"");
        const json* data = Find(b, "data");
        std::vector<uint8_t> bytes = data ? Unhex(*data, where, "data") : std::vector<uint8_t>{};
        d.setBlock(n, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
}

void Read(const json& top, Drawing& d) {
    CheckKeys(top, {"format", "version", "header", "layers", "fonts", "nextFont", "fontTableRaw", "fontTableHex",
                    "blocks", "entities"},
              {}, "");
    const json* format = Find(top, "format");
    if (!format || *format != "scriva-drawing") Refuse("", "not a scriva drawing (\"format\": \"scriva-drawing\" missing)");
    int64_t version = GetInt(top, "version", 0, 0, INT32_MAX, "", true);
    if (version != 1) Refuse("", "drawing format version " + std::to_string(version) + " is not supported");

    static const json empty = json::object();
    const json* hp = Find(top, "header");
    const json& h = hp ? *hp : empty;
    CheckKeys(h, {"font", "height", "widthFactor", "spacing", "angle", "justification", "style", "colour", "layer",
                  "decimals", "extents", "raw", "propsRaw"},
              {}, "header");
    DrawingHeader header = CanonicalHeader(h, "header");
    ApplyRaw(h, "raw", reinterpret_cast<uint8_t*>(&header), sizeof header, 0, "header");
    ClearExtents(header);
    d.header() = header;
    CanonicalProps(h, d.currentProps(), "header");
    ApplyRaw(h, "propsRaw", d.currentProps(), sizeof(EntRec), 5, "header");

    ReadLayers(d, top);
    ReadFonts(d, top);
    ReadBlocks(d, top);

    Reader r;
    std::memcpy(r.base.props, d.currentProps(), sizeof(EntRec));
    r.base.specs = TextSpecs{};
    r.base.specs.font = header.font;
    r.base.specs.height = header.height;
    r.base.specs.widthFactor = header.widthFactor;
    r.base.specs.spacing = header.spacing;
    r.base.specs.angle = header.angle;
    r.base.specs.justification = header.justification;
    r.base.specs.style = header.style;
    if (const json* ents = Find(top, "entities")) {
        r.collectIds(*ents, "");
        r.entities(d, d.root(), *ents, "");
    }
    d.reserveIds(r.nextFree);
}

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

}  // namespace

bool ParseDrawingJson(const std::string& text, std::unique_ptr<Drawing>& out, std::string& error) {
    json top;
    try {
        top = json::parse(text);
    } catch (const json::exception& e) {  // a syntax error, or a number too large (406)
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    auto d = std::make_unique<Drawing>();
    try {
        Read(top, *d);
    } catch (const Refused& r) {
        error = r.what;
        return false;
    } catch (const json::exception& e) {
        error = e.what();
        return false;
    }
    d->updateExtents();
    d->clearChanged();
    out = std::move(d);
    return true;
}

std::string DrawingToJson(const Drawing& d) {
    const DrawingHeader& hd = d.header();
    json h;
    h["font"] = hd.font;
    h["height"] = Num(hd.height);
    h["widthFactor"] = Num(hd.widthFactor);
    h["spacing"] = Num(hd.spacing);
    h["angle"] = Num(hd.angle);
    h["justification"] = hd.justification;
    h["style"] = hd.style;
    const EntRec* props = reinterpret_cast<const EntRec*>(d.currentProps());
    h["colour"] = props->colour;
    h["layer"] = static_cast<int16_t>(props->layer);
    h["decimals"] = hd.decimals;
    h["extents"] = json::array({Num(hd.extMinX), Num(hd.extMinY), Num(hd.extMaxX), Num(hd.extMaxY)});
    {
        DrawingHeader actual = hd, canon = CanonicalHeader(h, "header");
        ClearExtents(actual);
        json raw = Diff(reinterpret_cast<const uint8_t*>(&canon), reinterpret_cast<const uint8_t*>(&actual),
                        sizeof actual);
        if (!raw.empty()) h["raw"] = std::move(raw);
        uint8_t cp[sizeof(EntRec)];
        CanonicalProps(h, cp, "header");
        json praw = Diff(cp, d.currentProps(), sizeof cp, 5);
        if (!praw.empty()) h["propsRaw"] = std::move(praw);
    }

    std::string out = "{\n  \"format\": \"scriva-drawing\",\n  \"version\": 1,\n  \"header\": " + h.dump() + ",\n";
    json layers = json::array();
    for (const Layer& l : d.layers()) {
        json j;
        j["number"] = l.number;
        if (l.name) j["name"] = Cp1252ToUtf8(*l.name);
        j["hidden"] = l.hidden;
        layers.push_back(std::move(j));
    }
    out += "  \"layers\": " + layers.dump() + ",\n";

    const uint8_t* table = static_cast<const uint8_t*>(d.block(FONT_TABLE_BLOCK));
    if (!table) {
        out += "  \"fonts\": null,\n";
    } else if (std::optional<json> fonts = FontsToJson(table, d.blockSize(FONT_TABLE_BLOCK))) {
        out += "  \"fonts\": [";
        for (size_t i = 0; i < fonts->size(); ++i) out += (i ? ",\n    " : "\n    ") + (*fonts)[i].dump();
        out += fonts->empty() ? "],\n" : "\n  ],\n";
        uint16_t next;
        std::memcpy(&next, table + FONT_TABLE_NEXT, 2);
        out += "  \"nextFont\": " + std::to_string(next) + ",\n";
        uint8_t zero[FONT_TABLE_NEXT] = {};
        json raw = Diff(zero, table, FONT_TABLE_NEXT, 4);
        if (!raw.empty()) out += "  \"fontTableRaw\": " + raw.dump() + ",\n";
    } else {
        out += "  \"fontTableHex\": \"" + Hex(table, d.blockSize(FONT_TABLE_BLOCK)) + "\",\n";
    }

    json blocks = json::array();
    for (int n : d.blockNumbers()) {
        if (n == FONT_TABLE_BLOCK) continue;
        json b;
        b["number"] = n;
        b["data"] = Hex(static_cast<const uint8_t*>(d.block(n)), d.blockSize(n));
        blocks.push_back(std::move(b));
    }
    if (!blocks.empty()) out += "  \"blocks\": " + blocks.dump() + ",\n";

    Writer w{d, BaseOf(d)};
    out += "  \"entities\": [";
    bool first = true;
    for (const Entity* e : d.root().items) {
        if (!e->live()) continue;
        out += first ? "\n    " : ",\n    ";
        out += w.entity(e).dump();
        first = false;
    }
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

}  // namespace wb
