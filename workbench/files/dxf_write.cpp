// DXF writer. A drawing read from a DXF file of the same kind (R12, or R2000
// and later) is written back as that file: every section, table record,
// block, object and entity as it came, an entity whose record changed with
// only the groups its record holds rewritten, new records added where they
// belong. Any other drawing is written as R2000 (handles, owners, subclass
// markers, the tables, layouts and root dictionary a reader expects) or R12
// (none of those). The output goes to its file in parts as it is made.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "base/codepage.h"
#include "base/system.h"
#include "database/leader.h"
#include "drawing_file.h"
#include "dxf_format.h"
#include "dxf_internal.h"

namespace wb {

namespace {

using namespace dxf;

// The records hold angles in radians and the DXF groups written here hold degrees, so an angle is
// divided by kDeg on its way out and multiplied by it when a group is compared with a record: pi /
// 2 divided by kDeg is 90.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// The alternative justification set mapped onto the grid (index = code).
const int16_t kAltJustify[21] = {11, 13, 15, 9, 4, 10, 16, 18, 20, 3, 5,
                                 0,  0,  1,  2, 2, 6,  6,  7,  8, 8};

// Gives the key form under which names of layers, styles, blocks and applications are compared, so
// that "Walls" and "WALLS" meet in one map entry. The cast to unsigned char is needed because
// toupper is undefined for the negative values a char above 127 can have.
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Blanks around a value, and a CR left by a line end of another kind.
std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// Copies the value out byte by byte, so the offset needs no alignment. It does not look at the
// record's size: a caller checks that offset plus the size of T lies inside the record first.
template <class T>
T Get(const uint8_t* rec, size_t offset) {
    T v;
    std::memcpy(&v, rec + offset, sizeof v);
    return v;
}

// A NUL-terminated string inside a record, never read past its end.
std::string_view RecView(const uint8_t* rec, uint32_t offset) {
    // An offset of 0 stands for no string and gives an empty view, as does one at or past the
    // record's end. The view points into the record and must not outlive it; RecString() makes a
    // copy for longer use.
    uint32_t size = RecSize(rec);
    if (offset == 0 || offset >= size) return {};
    const char* s = reinterpret_cast<const char*>(rec) + offset;
    return std::string_view(s, strnlen(s, size - offset));
}
std::string RecString(const uint8_t* rec, uint32_t offset) { return std::string(RecView(rec, offset)); }

// Reads the number at the start of the value and ignores what follows it, so "12.5 mm" gives 12.5.
// An unreadable, overflowing, infinite or NaN value gives the default. from_chars takes a dot as
// the decimal sign whatever the locale is.
double Number(std::string_view v, double def) {
    v = Trim(v);
    double d = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    return r.ec == std::errc() && std::isfinite(d) ? d : def;
}

// Takes a value that is a whole number throughout as it is; anything else goes through Number()
// and loses its fraction, so "3.7" gives 3 where the first attempt stopped at the dot. A value
// with no number at its start gives the default.
long Integer(std::string_view v, long def) {
    v = Trim(v);
    long n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec == std::errc() && r.ptr == v.data() + v.size()) return n;
    double d = Number(v, static_cast<double>(def));
    return static_cast<long>(d);
}

// The justification grid code from TEXT's 72 and 73 (or ATTRIB's 74), as
// the reader takes it.
int16_t GridOf(long h, long v) {
    // The grid counts three columns to a row: h = 1 with v = 2 gives row 1, so 1 * 3 + 1 = 4, and
    // h = 2 with v = 3 gives 8. An h of 4 is that same centre cell whatever v says, while 3 and 5
    // fall back to 0. Writer::justification() goes the other way, and changedText() relies on the
    // two agreeing to see whether a justification changed.
    if (h == 4) return 4;
    if (h == 3 || h == 5) return 0;
    int col = h >= 0 && h <= 2 ? static_cast<int>(h) : 0;
    int row = v == 2 ? 1 : v == 3 ? 2 : 0;
    return static_cast<int16_t>(row * 3 + col);
}

// One group of an entity as it stands in the file.
struct Group {
    // The views point into the text handed to GroupsOf(), so a Group is good only while that text
    // stays in place. The value is untrimmed, which lets keep() put back the same bytes; code that
    // interprets it trims first.
    int code;
    std::string_view value;
    size_t at;  // where its code line starts in the text
    std::string_view codeText;  // the code line as it stands
};

// The groups of an entity's bytes (LF line ends).
std::vector<Group> GroupsOf(std::string_view text) {
    // Two lines make a group, the code and then the value. A last value without a line end is
    // still taken, but a code line with no line end after it ends the loop and gives no group. A
    // code line that cannot be read as a number leaves c at 0.
    std::vector<Group> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t a = text.find('\n', i);
        if (a == std::string_view::npos) break;
        size_t b = text.find('\n', a + 1);
        if (b == std::string_view::npos) b = text.size();
        std::string_view code = Trim(text.substr(i, a - i));
        int c = 0;
        std::from_chars(code.data(), code.data() + code.size(), c);
        out.push_back(Group{c, text.substr(a + 1, b - a - 1), i, text.substr(i, a - i)});
        i = b + 1;
    }
    return out;
}

// What tells one text style from another here: two texts with the same font number and the same
// bold and italic bits share one STYLE record. The ordering is there for the maps keyed by it.
struct StyleKey {
    int font;
    bool bold, italic;
    bool operator<(const StyleKey& o) const {
        return std::tie(font, bold, italic) < std::tie(o.font, o.bold, o.italic);
    }
};

// One record of the STYLE table. When a file is written back, keptTables() adds only those without
// inFile, as the others already stand in the table copied from the file; a new drawing writes them
// all.
struct StyleOut {
    std::string name;
    Pairs pairs;            // the record's groups after its name, as they will be written
    bool inFile = false;    // a record of the file being written back: it is there already
};

// A block the write makes: a symbol definition without a file's block, a
// group, or an MPOLY that is no hatch.
struct BlockOut {
    // survey() fills these before any output, since the BLOCK_RECORD table, the INSERTs and the
    // BLOCKS section all use the same name and handle. The entity pointer is borrowed from the
    // drawing.
    std::string name;
    std::string record;  // BLOCK_RECORD handle
    // The value for group 70 of the BLOCK. survey() sets 1 for a name that starts with '*' and for
    // the names it makes itself; block() adds 2 when the members include attribute definitions.
    int flags = 0;
    double base[3] = {0, 0, 0};
    const Entity* entity = nullptr;  // whose header and members it takes
};

// A version asked for outright wins over what the drawing came from. As-read follows the DXF
// source, and a drawing without one is written as R2000, since s is null and the result false.
bool IsR12(const Drawing& d, int version) {
    if (version != DXF_AS_READ) return version == DXF_R12;
    const auto* s = dynamic_cast<const DxfSource*>(d.source());
    return s && s->r12;
}

// The parts of the file a write sends on, in order.
using Sink = std::function<bool(std::string_view)>;

class Writer {
public:
    // The source is taken for writing back only when its kind equals the kind being written.
    // Otherwise src_ stays null, every entity counts as new, and only the code page of the
    // source's codec is carried over. The initialisers run in the order the members are declared,
    // so r12_ is set before the body reads it.
    Writer(const Drawing& d, int version, std::vector<std::string>* warnings, Sink sink)
        : d_(d), r12_(IsR12(d, version)), warnings_(warnings), sink_(std::move(sink)) {
        const auto* s = dynamic_cast<const DxfSource*>(d.source());
        if (s) {
            codec_ = s->codec;
            if (s->r12 == r12_) src_ = s;
            else codec_.utf8 = false;  // R12 and R2000 hold code page bytes
        }
    }
    bool run();
    std::string& text() { return o_; }

private:
    // Output.
    void flush(bool always = false) {
        // Output collects until it reaches 1 MiB (1 << 20 bytes) or the caller forces it. Without
        // a sink it all stays in o_, which is where DxfBytes() takes it from. After a failed write
        // the sink is not called again, but the buffer is still emptied, so a large drawing does
        // not pile up in memory; run() then returns false.
        if (!sink_ || (!always && o_.size() < (1u << 20))) return;
        if (!failed_ && !sink_(o_)) failed_ = true;
        o_.clear();
    }
    void pair(int code, std::string_view v) {
        // A code 0 begins the next entity, so extended data still waiting in tail_ has to go out
        // first or it would end up in the wrong entity. The value goes out as given: pair() is for
        // values already in file form, text() for the drawing's own strings, which need the codec.
        if (code == 0 && !tail_.empty()) endEntity();
        AppendPair(o_, code, v);
    }
    void num(int code, double v) {
        char b[32];
        pair(code, std::string_view(b, FormatFloatTo(b, v)));
    }
    void real(int code, double v) {  // a value kept in double precision
        char b[32];
        pair(code, std::string_view(b, FormatDoubleTo(b, v)));
    }
    void integer(int code, long v) {
        char b[24];
        pair(code, std::string_view(b, std::to_chars(b, b + sizeof b, v).ptr - b));
    }
    void text(int code, std::string_view bytes) {
        if (code == 0 && !tail_.empty()) endEntity();
        AppendEncodedPair(o_, code, bytes, codec_);
    }
    void sub(const char* marker) {
        if (!r12_) pair(100, marker);
    }
    // Each call uses up one number of next_, and digits are filled in from the right: 0x2F gives
    // 'F', then '2'. The handle seed goes out in the header, ahead of most of these calls, so a
    // new call to handle() after survey() also needs room in reserved_.
    std::string handle() {  // upper-case hexadecimal
        char b[20];
        char* p = b + sizeof b;
        for (uint64_t v = next_++;; v >>= 4) {
            *--p = "0123456789ABCDEF"[v & 15];
            // The test comes after the digit is stored, so a value of 0 would still give one
            // digit. Sixteen digits are the most a 64-bit value needs, which the 20-byte buffer
            // holds.
            if (v < 16) break;
        }
        return std::string(p, b + sizeof b);
    }
    // A group of the file as it stands, or with a new value.
    void keep(const Group& g) {
        // Unlike pair(), this copies the code line as the file has it, with its padding, so an
        // untouched group comes out byte for byte apart from its line end.
        if (g.code == 0 && !tail_.empty()) endEntity();
        o_.append(g.codeText);
        o_ += '\n';
        o_.append(g.value);
        o_ += '\n';
    }
    void keep(const Group& g, std::string_view value) {
        o_.append(g.codeText);
        o_ += '\n';
        o_.append(value);
        o_ += '\n';
    }
    // A new group in the style of the file's: codes right-aligned in three
    // places where the file writes them so.
    void added(int code, std::string_view value) {
        // alignCodes_ is set by changedText() from the entity's first code line: three characters,
        // as in "  0", mean padded codes. Code 7 is then written as "  7" and code 62 as " 62".
        if (!alignCodes_) {
            pair(code, value);
            return;
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%3d", code);
        o_ += buf;
        o_ += '\n';
        o_.append(value);
        o_ += '\n';
    }
    void verbatim(Span s) {
        // Copies the bytes [begin, end) of the file being written back. src_ must be set, so this
        // cannot be used while renewed() or mtext() has put it aside.
        if (!tail_.empty()) endEntity();
        o_.append(src_->bytes, s.begin, s.end - s.begin);
    }
    // The groups a changed entity keeps after those the write made anew
    // (its extended data), written before the next entity starts.
    void endEntity() {
        // tail_ is emptied before its text is appended, and the append goes straight to o_ and not
        // through pair(), so this does not set itself off again. A move leaves a string in an
        // unspecified state, hence the clear().
        std::string t = std::move(tail_);
        tail_.clear();
        o_ += t;
    }
    // Warnings are gathered by kind: the first text is kept and later ones only counted, so three
    // foreign members inside inserts end as one line with "(3 times)" added by run().
    void warn(const std::string& kind, const std::string& what) {
        auto& n = notes_[kind];
        if (n.first++ == 0) n.second = what;
    }
    void leftOut(const std::string& kind) { ++leftOut_[kind]; }

    // What the drawing holds, looked at before anything is written.
    void survey();
    void surveyEntity(const Entity* e);
    // NEW: the file has no entity for this record, or no file is being written back. SAME: the
    // record still hashes to what it did when read, so its bytes can be copied. CHANGED: it came
    // from the file and differs now.
    enum State : uint8_t { NEW = 0, SAME = 1, CHANGED = 2 };
    // With src_ null the answer is NEW for everything, which renewed() uses to send an entity of
    // the file through the code for new ones. The hash covers this record alone; the members of an
    // INSERT or MPOLY have to be looked at one by one.
    State state(const Entity* e) const {
        if (!src_) return NEW;
        const EntitySource* s = src_->of(e->id);
        if (!s) return NEW;
        return s->hash == RecordHash(e->rec, e->size()) ? SAME : CHANGED;
    }

    // Entities.
    void list(const List* l, const std::string& owner);
    void entity(const Entity* e, const std::string& owner);
    std::string start(const char* type, const uint8_t* rec, const std::string& owner);
    void textGroups(const TextSpecs& b, std::string_view value, long hj, long vj);
    void textEntity(const uint8_t* rec, const std::string& owner);
    void attribute(const uint8_t* rec, const std::string& owner, bool definition);
    void path(const uint8_t* rec, const std::string& owner);
    void arrowhead(const Entity* e, const std::string& owner);
    void polyline(const uint8_t* rec, const std::string& owner, const std::vector<PathPoint>& pts,
                  const std::vector<double>& bulges, bool closed);
    void insert(const Entity* e, const std::string& owner);
    void groupInsert(const Entity* e, const std::string& owner);
    bool hatchLoops(const Entity* e) const;
    void hatch(const Entity* e, const std::string& owner);
    void other(const uint8_t* rec, const std::string& owner);
    bool otherForR12(const Pairs& pairs, const uint8_t* rec, const std::string& owner);
    void block(const BlockOut& b);

    // Entities of the file being written back.
    void kept(const Entity* e, const EntitySource& s, const std::string& owner);
    void changedText(const Entity* e, const EntitySource& s);
    void changedCommon(const Entity* e, const EntitySource& s);
    void renewed(const Entity* e, const EntitySource& s, const std::string& owner);
    void mtext(const Entity* e, const EntitySource& s, const std::string& owner);
    bool commonGroup(const std::vector<Group>& g, size_t& i, const uint8_t* rec, bool& colourSeen);
    std::string renewedStart(const char* type, const uint8_t* rec);
    uint64_t cost(const Entity* e) const;
    bool mpolyKept(const Entity* e) const;

    const std::string& layerName(int16_t number);  // the name, and the layer in the LAYER table
    std::string layerLabel(int16_t number) const;
    const std::string& styleName(int16_t font, uint16_t styleBits);
    StyleKey styleOfName(const std::string& name) const;
    void justification(int16_t j, long& h, long& v) const;

    // Sections.
    void headerSection();
    void keptHeader();
    void keptObjects(const DxfSource::Section& sec);
    void openSection(const char* name);
    void closeSection(const char* name);
    void classesSection();
    void tablesSection();
    void keptTables();
    void layerRecord(const std::string& name, const std::string& table);
    void styleRecord(const StyleOut& s, const std::string& table);
    void blocksSection();
    void entitiesSection();
    void objectsSection();
    void tableStart(const char* name, const std::string& h, size_t count);
    void recordStart(const char* type, const std::string& table, const char* marker);
    std::string handSeed() const;

    const Drawing& d_;
    const bool r12_;
    std::vector<std::string>* warnings_;
    Sink sink_;
    bool failed_ = false;
    std::string o_;     // output not yet sent on
    std::string tail_;  // groups for the end of the entity being written
    const DxfSource* src_ = nullptr;  // the file being written back, if any
    Codec codec_;
    // The next handle to give out. run() replaces it with the file's own next handle when writing
    // back, so new handles do not meet those in use.
    uint64_t next_ = 0x20;
    uint64_t reserved_ = 0;  // handles the write may give out, counted by survey()
    // Kind of warning to its count and the first text given for it. leftOut_ beside it counts
    // entities by their type name, and run() turns both into lines when the output is done.
    std::map<std::string, std::pair<int, std::string>> notes_;
    std::map<std::string, int> leftOut_;

    // The table records and header variables stored with the drawing, parsed once in run().
    // tablesSection() keeps pointers to its elements, so it must not grow or move after that.
    std::vector<TableRecord> carry_;
    std::map<std::string, std::string> layers_;  // upper-case name -> name, in use or defined
    std::vector<std::string> layerOrder_;
    std::unordered_map<int16_t, std::string> layerNameOf_;  // what layerName gave each number
    // The style written for each font, bold and italic combination. Where several styles of the
    // drawing have the same combination, the first one read is used.
    std::map<StyleKey, std::string> styleOf_;
    std::map<std::string, StyleKey> styleByName_;  // upper case
    std::vector<StyleOut> styles_;
    std::set<std::string> styleNames_;  // upper case
    std::set<std::string> appids_;      // upper case
    std::vector<std::string> appidOrder_;

    std::vector<BlockOut> blockList_;                 // made by this write, in order
    std::unordered_map<const Entity*, std::string> blockOf_;  // a group's or MPOLY's block
    std::set<std::string> blockNames_;                // upper case, the file's and the new
    std::vector<const Entity*> byId_;                 // the file's records, live, by id - firstId
    std::map<std::string, const Entity*> groupOfBlock_;  // a file's group block -> its group
    std::set<std::string> blocksGone_;                // a file's blocks whose records are gone
    // One flag for each MTEXT of the file, at its number less one. The first of its line texts to
    // be reached writes the whole MTEXT and sets the flag; the later ones then know it is done.
    std::vector<bool> mtextDone_;
    std::vector<std::string> heads_;  // handles of the file's tables (made for a missing head)
    std::vector<const Entity*> splitLines_;  // MTEXT lines written as TEXTs of their own
    const EntitySource* renew_ = nullptr;    // the entity start() takes the common groups of
    // Set for as long as renewed() works, whereas renew_ ends with the first start(). entity()
    // also tests it, to tell a path that came from the file from a new one.
    const DxfSource* renewSource_ = nullptr;
    bool anyNew_ = false;
    bool alignCodes_ = false;  // the file writes its group codes right-aligned
    int anonymous_ = 0;

    std::string textStyle_;
    // Handles that several sections refer to, made in run() before any output. In an R12 file made
    // from scratch they stay empty. When a file is written back, only the two block record handles
    // are looked up, and they are empty too if the file has no such records.
    std::string msRecord_, psRecord_, msLayout_, psLayout_;
    std::string root_, groupDict_, layoutDict_, mlineDict_, plotDict_, placeholder_, mlineStyle_;
};

// Turns a grid code into the horizontal and vertical codes of DXF. Codes 9 to 20 go through the
// table first, whose entries from 9 on all lie between 0 and 8, so one lookup is enough: 10
// becomes 5, which is column 2 of row 1, so h = 2 and v = 2. Any other code outside 0 to 8 counts
// as 0.
void Writer::justification(int16_t j, long& h, long& v) const {
    if (j > 8 && j <= 20) j = kAltJustify[j];
    if (j < 0 || j > 8) j = 0;
    h = j % 3;
    int row = j / 3;
    v = row == 0 ? 0 : row == 1 ? 2 : 3;
}

// The name alone, without entering the layer in the table: comparisons with the file use this one,
// since layerName() would add a LAYER record just for looking. A nameless layer 7 becomes
// "LAYER7", and a nameless layer 0 is "0".
std::string Writer::layerLabel(int16_t number) const {
    const Layer* l = d_.layer(number);
    return l && l->name && !l->name->empty() ? *l->name : number == 0 ? "0" : "LAYER" + std::to_string(number);
}

// layers_ is keyed in upper case, so two layer numbers whose names differ only in case share one
// record, while each keeps its own spelling in its entities. The returned reference stays good as
// the map grows, because an unordered_map does not move its elements. A layer first named after
// the tables are out would have no record, which is why survey() names them beforehand.
const std::string& Writer::layerName(int16_t number) {
    auto known = layerNameOf_.find(number);
    if (known != layerNameOf_.end()) return known->second;
    std::string name = layerLabel(number);
    std::string key = Upper(name);
    if (!layers_.count(key)) {
        layers_[key] = name;
        layerOrder_.push_back(name);
    }
    return layerNameOf_[number] = name;
}

// Finds the style for a font and its style bits, or makes one and enters it in every index, so the
// next text alike reuses it. Like layerName(), it has to be called for a style before the tables
// are written; survey() and run() see to that.
const std::string& Writer::styleName(int16_t font, uint16_t bits) {
    StyleKey key{font, (bits & STYLE_BOLD) != 0, (bits & STYLE_ITALIC) != 0};
    auto it = styleOf_.find(key);
    if (it != styleOf_.end()) return it->second;
    // A style made for this font and these style bits.
    std::string face = "Standard";
    uint16_t kind = FONT_KIND_STROKE;
    if (const uint8_t* t = static_cast<const uint8_t*>(d_.block(FONT_TABLE_BLOCK))) {
        const uint32_t size = d_.blockSize(FONT_TABLE_BLOCK);
        // Walks entries of varying length. The loop condition makes sure a whole FontEntry can be
        // copied, and a length of 0 or one that runs past the block ends the walk, since the first
        // would loop for ever and the second would read outside the block.
        for (uint32_t at = FONT_TABLE_FIRST; at + sizeof(FontEntry) <= size;) {
            FontEntry f;
            std::memcpy(&f, t + at, sizeof f);
            if (f.length == 0 || f.length > size - at) break;
            // Font numbers are compared as unsigned 16-bit values, so a record's font of -1
            // matches the entry numbered 65535. A font that is not in the table keeps the defaults
            // set above, a stroke font under the name "Standard".
            if (f.number == static_cast<uint16_t>(font)) {
                // A face name that fills its field has no terminating NUL, so its length is
                // bounded by the field.
                face = std::string(f.face, strnlen(f.face, sizeof f.face));
                kind = f.kind;
                break;
            }
            at += f.length;
        }
    }
    // All stroke fonts start from the name "Standard", whatever their face. Characters that symbol
    // names cannot hold are then replaced, so a face called "A/B" gives the style "A_B".
    std::string base = kind == FONT_KIND_STROKE ? "Standard" : face;
    for (char& c : base)
        if (std::strchr("<>/\\\":;?*|=`.", c)) c = '_';
    if (key.bold) base += " Bold";
    if (key.italic) base += " Italic";
    std::string name = base;
    // Numbers are tried from 2 until the name is free in any case spelling: if "Arial Bold" is
    // taken, the next is "Arial Bold 2". The suffix goes on the base name, so suffixes do not pile
    // up.
    for (int k = 2; styleNames_.count(Upper(name)); ++k) name = base + " " + std::to_string(k);
    StyleOut s{name, {}};
    s.pairs.emplace_back(70, "0");
    s.pairs.emplace_back(40, "0.0");
    s.pairs.emplace_back(41, "1.0");
    s.pairs.emplace_back(50, "0.0");
    s.pairs.emplace_back(71, "0");
    s.pairs.emplace_back(42, "2.5");
    s.pairs.emplace_back(3, kind == FONT_KIND_TRUETYPE ? FontFileOfFace(face)
                            : kind == FONT_KIND_SHX    ? face
                                                       : "txt");
    s.pairs.emplace_back(4, "");
    // The font file name in group 3 does not tell the face of a TrueType font, so R2000 gets it as
    // extended data under ACAD. That application then needs its own APPID record, which the lines
    // below see to.
    if (kind == FONT_KIND_TRUETYPE && !r12_) {
        s.pairs.emplace_back(1001, "ACAD");
        s.pairs.emplace_back(1000, face);
        s.pairs.emplace_back(1071, std::to_string((key.bold ? TT_BOLD : 0) |
                                                  (key.italic ? TT_ITALIC : 0) | 0x22));
        if (!appids_.count("ACAD")) {
            appids_.insert("ACAD");
            appidOrder_.push_back("ACAD");
        }
    }
    styleNames_.insert(Upper(name));
    styleByName_[Upper(name)] = key;
    styles_.push_back(std::move(s));
    // The new record will take one handle when the STYLE table is written, and the seed in the
    // header has to allow for it.
    ++reserved_;
    return styleOf_[key] = name;
}

// The font and style a text of the named style has, as the reader took it.
StyleKey Writer::styleOfName(const std::string& name) const {
    // A name that is not known falls back to STANDARD, then to the first style in alphabetical
    // order, then to font 0 without bold or italic. changedText() compares the result with the
    // record, so a text whose style name leads to the same font and bits keeps the name it has.
    auto it = styleByName_.find(Upper(name));
    if (it != styleByName_.end()) return it->second;
    it = styleByName_.find("STANDARD");
    if (it != styleByName_.end()) return it->second;
    return styleByName_.empty() ? StyleKey{0, false, false} : styleByName_.begin()->second;
}

// Writes the groups every entity begins with and returns its handle, which insert() passes on as
// the owner of its attributes. While renew_ is set, the groups of the file's entity are used
// instead. The caller goes on with the subclass marker and the geometry.
std::string Writer::start(const char* type, const uint8_t* rec, const std::string& owner) {
    if (renew_) return renewedStart(type, rec);
    const EntRec* h = reinterpret_cast<const EntRec*>(rec);
    pair(0, type);
    // R12 readers link a POLYLINE to its VERTEXes and SEQEND by handle too.
    std::string hd;
    // A file without handles is written back without them, so hd then stays empty.
    if (!src_ || src_->handles) {
        hd = handle();
        pair(5, hd);
    }
    if (!r12_) pair(330, owner);
    sub("AcDbEntity");
    text(8, layerName(h->layer));
    // Colour 0 in a record is written as no group 62 at all, which DXF reads as the colour of the
    // layer.
    if (h->colour != 0) integer(62, h->colour);
    return hd;
}

// The part TEXT, ATTRIB and ATTDEF have in common. The vertical code is left to the callers, as it
// belongs to a later subclass and has another number in attributes (74) than in TEXT (73).
void Writer::textGroups(const TextSpecs& b, std::string_view value, long hj, long vj) {
    sub("AcDbText");
    num(10, b.x);
    num(20, b.y);
    num(30, 0);
    num(40, b.height);
    text(1, value);
    if (b.angle != 0) num(50, b.angle / kDeg);
    // A missing group 41 means a factor of 1, so 1 is not written, and a factor of zero or less is
    // dropped in the same way.
    if (b.widthFactor != 1 && b.widthFactor > 0) num(41, b.widthFactor);
    text(7, styleName(b.font, b.style));
    if (hj) integer(72, hj);
    // Once a text is justified, readers place it by the second point, 11 and 21. The record has
    // just one position, so both points get it.
    if (hj || vj) {
        num(11, b.x);
        num(21, b.y);
        num(31, 0);
    }
}

// entity() has checked that the record is longer than the header the specs and the string offset
// rely on. The second AcDbText marker is part of the format: group 73 stands in a subclass section
// of its own.
void Writer::textEntity(const uint8_t* rec, const std::string& owner) {
    const TextSpecs b = Get<TextSpecs>(rec, 0x1c);
    long hj, vj;
    justification(b.justification, hj, vj);
    start("TEXT", rec, owner);
    textGroups(b, RecView(rec, TEXT_HEADER_SIZE), hj, vj);
    sub("AcDbText");
    if (vj) integer(73, vj);
}

// The same record serves a definition and an attribute of an insert; they differ in the entity
// name, the second marker and the prompt, which only a definition carries. A record shorter than
// AttribRec is passed over without output.
void Writer::attribute(const uint8_t* rec, const std::string& owner, bool definition) {
    const uint32_t size = RecSize(rec);
    if (size < sizeof(AttribRec)) return;
    AttribRec a;
    std::memcpy(&a, rec, sizeof a);
    std::string tag = RecString(rec, a.tagOffset), prompt = RecString(rec, a.promptOffset),
                value = RecString(rec, a.valueOffset);
    // A tag is one word without spaces in DXF.
    for (char& c : tag)
        if (c == ' ') c = '_';
    // An empty tag is given a name, because group 2 is what ties an attribute to its definition.
    // changedText() applies the same two rules, spaces to underscores and "TAG" for nothing.
    if (tag.empty()) tag = "TAG";
    long hj, vj;
    justification(a.body.justification, hj, vj);
    start(definition ? "ATTDEF" : "ATTRIB", rec, owner);
    textGroups(a.body, value, hj, vj);
    if (definition) {
        sub("AcDbAttributeDefinition");
        text(3, prompt);
    } else {
        sub("AcDbAttribute");
    }
    text(2, tag);
    // Only the low four bits of the flags are written to the file; changedText() masks them in the
    // same way.
    integer(70, a.flags & 0x0F);
    if (vj) integer(74, vj);
}

// A POLYLINE with its VERTEXes and SEQEND, as R12 has it.
void Writer::polyline(const uint8_t* rec, const std::string& owner, const std::vector<PathPoint>& pts,
                      const std::vector<double>& bulges, bool closed) {
    // Every start() here takes a handle of its own, so n points use n + 2 of them, a count cost()
    // has to cover. When an entity of the file is being renewed, the POLYLINE alone gets the old
    // handle and the vertices and SEQEND get new ones.
    start("POLYLINE", rec, owner);
    integer(66, 1);
    num(10, 0);
    num(20, 0);
    num(30, 0);
    integer(70, closed ? 1 : 0);
    for (size_t i = 0; i < pts.size(); ++i) {
        start("VERTEX", rec, owner);
        num(10, pts[i].x);
        num(20, pts[i].y);
        num(30, 0);
        // A missing group 42 is a straight segment, so zero bulges are not written. The list may
        // be shorter than the points, and path() passes an empty one. Bulges are written in double
        // precision, as they come from the text of a DXF entity and not from a record's floats.
        if (i < bulges.size() && bulges[i] != 0) real(42, bulges[i]);
    }
    start("SEQEND", rec, owner);
}

// Writes a path as SPLINE or LWPOLYLINE, or as POLYLINE for R12. Its arrowhead, if it has one, is
// written afterwards by arrowhead().
void Writer::path(const uint8_t* rec, const std::string& owner) {
    const uint32_t size = RecSize(rec);
    if (size < PATH_FIXED) return;
    uint32_t n = Get<uint16_t>(rec, 0x26);
    // The point count is cut down to what the record has room for at 8 bytes a point, so a wrong
    // count cannot lead the copy past the end.
    n = std::min(n, (size - PATH_FIXED) / 8);
    std::vector<PathPoint> pts(n);
    for (uint32_t i = 0; i < n; ++i) pts[i] = Get<PathPoint>(rec, PATH_FIXED + 8 * i);
    if (n < 2) return;
    // A quadratic curve needs three control points; a record marked as a spline with just two is
    // drawn as a straight line.
    bool spline = rec[0x1c] == 1 && n >= 3;
    if (spline && r12_) {
        // R12 has no splines: the curve as a polyline, 8 segments a span.
        std::vector<PathPoint> flat{pts[0]};
        // Each three neighbouring control points give one quadratic Bezier piece. It runs between
        // the midpoints of the control polygon's legs, except that the curve begins at the first
        // point and ends at the last. Four control points make two pieces, so 1 + 2 * 8 = 17
        // points.
        for (uint32_t s = 0; s + 2 < n; ++s) {
            PathPoint a = s == 0 ? pts[0] : PathPoint{(pts[s].x + pts[s + 1].x) / 2, (pts[s].y + pts[s + 1].y) / 2};
            PathPoint c = pts[s + 1];
            PathPoint b = s + 3 == n ? pts[s + 2]
                                     : PathPoint{(pts[s + 1].x + pts[s + 2].x) / 2,
                                                 (pts[s + 1].y + pts[s + 2].y) / 2};
            for (int k = 1; k <= 8; ++k) {
                float t = k / 8.0f, u = 1 - t;
                flat.push_back(PathPoint{u * u * a.x + 2 * u * t * c.x + t * t * b.x,
                                         u * u * a.y + 2 * u * t * c.y + t * t * b.y});
            }
        }
        // The flattened points replace the control points and the spline flag is cleared, so the
        // rest of the function treats them like any polyline, the test for a closed one included.
        pts = flat;
        n = static_cast<uint32_t>(pts.size());
        spline = false;
    }
    if (spline) {
        start("SPLINE", rec, owner);
        sub("AcDbSpline");
        num(210, 0);
        num(220, 0);
        num(230, 1);
        // Flag 8 marks a planar spline and 71 gives its degree, 2. A spline of degree 2 with n
        // control points needs n + 3 knots, and the counts in 72 and 73 must match the groups that
        // follow.
        integer(70, 8);
        integer(71, 2);
        integer(72, n + 3);
        integer(73, n);
        integer(74, 0);
        num(42, 1e-10);
        num(43, 1e-10);
        // Three equal knots at each end make the curve start and stop at its outer control points;
        // between them they rise by one. For n = 5 the eight knots are 0 0 0 1 2 3 3 3. hatch()
        // uses the same rule for its spline edges.
        for (uint32_t i = 0; i < n + 3; ++i)
            integer(40, i < 3 ? 0 : i >= n ? n - 2 : i - 2);
        for (auto& p : pts) {
            num(10, p.x);
            num(20, p.y);
            num(30, 0);
        }
        return;
    }
    // A path is closed when its last point repeats the first exactly and it has at least three
    // corners besides. The repeated point is then dropped, since the closed flag draws that side:
    // a triangle stored as four points gets three vertices. The three points A, B, A stay an open
    // line.
    bool closed = n >= 4 && pts.front().x == pts.back().x && pts.front().y == pts.back().y;
    if (closed) pts.pop_back();
    if (!r12_) {
        start("LWPOLYLINE", rec, owner);
        sub("AcDbPolyline");
        // Counted after the repeated point was removed; readers expect exactly this many vertices.
        integer(90, static_cast<long>(pts.size()));
        integer(70, closed ? 1 : 0);
        for (auto& p : pts) {
            num(10, p.x);
            num(20, p.y);
        }
        return;
    }
    polyline(rec, owner, pts, {}, closed);
}

// A leader's arrowhead as a filled triangle (a SOLID whose last two corners
// coincide) after the leader: every reader draws a SOLID, in R12 as in R2000,
// while a LEADER entity needs a dimension style for its arrow and R12 has none.
void Writer::arrowhead(const Entity* e, const std::string& owner) {
    // LeaderArrowhead() tells whether this path has an arrowhead at all and where its corners lie.
    // The SOLID takes layer and colour from the leader's record.
    Arrowhead a;
    if (!LeaderArrowhead(d_, *e, &a)) return;
    start("SOLID", e->rec, owner);
    sub("AcDbTrace");
    const CurvePoint corners[4] = {a.tip, a.left, a.right, a.right};
    // Corner i uses the codes 10 + i, 20 + i and 30 + i, so the third corner is written as 12, 22
    // and 32.
    for (int i = 0; i < 4; ++i) {
        num(10 + i, corners[i].x);
        num(20 + i, corners[i].y);
        num(30 + i, 0);
    }
}

// Writes the INSERT, then its attributes and a closing SEQEND when it has any. The attributes are
// collected first, because group 66 has to announce them before they come.
void Writer::insert(const Entity* e, const std::string& owner) {
    const uint8_t* rec = e->rec;
    if (RecSize(rec) < INSERT_FIXED) return;
    InsertRec r;
    std::memcpy(&r, rec, sizeof r);
    std::string name = RecString(rec, 0x40);
    std::vector<const Entity*> attribs;
    if (e->sub)
        for (const Entity* m : e->sub->items) {
            if (!m->live()) continue;
            if (m->type() == ENT_ATTRIB)
                attribs.push_back(m);
            else
                warn("insertmember", "entities other than attributes inside an insert are not written");
        }
    const bool multi = r.columns > 1 || r.rows > 1;
    // The handle is kept because in R2000 the attributes and the SEQEND name the INSERT as their
    // owner.
    std::string h = start("INSERT", rec, owner);
    sub(multi ? "AcDbMInsertBlock" : "AcDbBlockReference");
    // Group 66 promises that ATTRIBs and a SEQEND follow. Without attributes both are left out,
    // since a reader that saw the flag would take the next entities for them.
    if (!attribs.empty()) integer(66, 1);
    text(2, name);
    num(10, r.x);
    num(20, r.y);
    num(30, 0);
    if (r.scaleX != 1) num(41, r.scaleX);
    if (r.scaleY != 1) num(42, r.scaleY);
    if (r.scaleZ != 1) num(43, r.scaleZ);
    if (r.rotation != 0) num(50, r.rotation / kDeg);
    // Counts and spacings belong to the array form alone. One column and one row make a plain
    // insert, and these groups are not written.
    if (multi) {
        integer(70, r.columns);
        integer(71, r.rows);
        num(44, r.columnSpacing);
        num(45, r.rowSpacing);
    }
    if (attribs.empty()) return;
    for (const Entity* a : attribs) entity(a, h);
    start("SEQEND", rec, h);
}

// A group (or an MPOLY that is no hatch) as the INSERT of its block.
void Writer::groupInsert(const Entity* e, const std::string& owner) {
    // survey() has made the block and stored its name. A group it gave none draws nothing here.
    // The insertion point is the origin, because such a block has its base point there and its
    // members keep their drawing coordinates.
    auto it = blockOf_.find(e);
    if (it == blockOf_.end()) return;
    start("INSERT", e->rec, owner);
    sub("AcDbBlockReference");
    text(2, it->second);
    num(10, 0);
    num(20, 0);
    num(30, 0);
}

// One member path of a boundary: a spline by its control points, or straight segments between its
// points. Neighbouring pieces share a point, the end of one being the start of the next.
struct Piece {
    bool spline;
    std::vector<PathPoint> pts;
};
using Loop = std::vector<Piece>;

// An MPOLY's member paths chained end to start into closed boundaries;
// false when they do not close.
bool Loops(const Entity* e, std::vector<Loop>& loops) {
    // cur is the boundary being built. A piece must begin where the last one ended, and when its
    // end meets the start of cur the boundary is complete and moves to the result. The tolerance
    // grows with the coordinate: near 0 it is about 0.000001, near 1000 about 0.001, as suits
    // floats.
    Loop cur;
    auto same = [](PathPoint a, PathPoint b) {
        return std::fabs(a.x - b.x) <= 1e-6f * (1 + std::fabs(a.x)) &&
               std::fabs(a.y - b.y) <= 1e-6f * (1 + std::fabs(a.y));
    };
    if (!e->sub) return false;
    for (const Entity* m : e->sub->items) {
        if (!m->live()) continue;
        // A member that is not a path, or too short to be one, means the whole MPOLY cannot be a
        // HATCH; survey() then has it written as a block. Loops found up to here stay in the
        // output, so the list means something only when the result is true.
        if (m->type() != ENT_PATH || m->size() < PATH_FIXED) return false;
        uint32_t n = std::min<uint32_t>(Get<uint16_t>(m->rec, 0x26), (m->size() - PATH_FIXED) / 8);
        // Members with fewer than two points draw nothing and are passed over without breaking the
        // chain.
        if (n < 2) continue;
        Piece piece{m->rec[0x1c] == 1 && n >= 3, {}};
        for (uint32_t i = 0; i < n; ++i) piece.pts.push_back(Get<PathPoint>(m->rec, PATH_FIXED + 8 * i));
        if (!cur.empty() && !same(cur.back().pts.back(), piece.pts.front())) return false;
        cur.push_back(std::move(piece));
        // Tested after every piece, so a path closed in itself becomes a boundary at once and the
        // next piece starts another.
        if (same(cur.back().pts.back(), cur.front().pts.front())) {
            loops.push_back(std::move(cur));
            cur.clear();
        }
    }
    // A boundary still open at the end fails the whole, and so does an MPOLY that gave no
    // boundary.
    return cur.empty() && !loops.empty();
}

// Tells survey() whether hatch() can write this MPOLY. It is false for R12, which has no HATCH
// entity, so there an MPOLY ends up in a block.
bool Writer::hatchLoops(const Entity* e) const {
    if (r12_) return false;
    std::vector<Loop> loops;
    return Loops(e, loops);
}

// An MPOLY as a HATCH of its boundaries.
void Writer::hatch(const Entity* e, const std::string& owner) {
    // The result is not looked at here: survey() made a block for an MPOLY that cannot be a HATCH,
    // and the callers send one with a block to groupInsert().
    std::vector<Loop> loops;
    Loops(e, loops);
    std::string pre, post;
    // After the fixed part the record can hold two strings that follow each other, each ended by a
    // NUL. They are groups in file form: the first goes out before the boundaries, the second
    // after them. They are appended to o_ as they are, bypassing the codec. Where one is empty,
    // defaults stand in for it, a plain solid fill in the case of the first.
    if (e->size() > MPOLY_HATCH + 1) {
        pre = RecString(e->rec, MPOLY_HATCH);
        post = RecString(e->rec, MPOLY_HATCH + static_cast<uint32_t>(pre.size()) + 1);
    }
    start("HATCH", e->rec, owner);
    sub("AcDbHatch");
    if (!pre.empty()) {
        o_ += pre;
    } else {
        for (int c : {10, 20, 30, 210, 220}) num(c, 0);
        num(230, 1);
        pair(2, "SOLID");
        integer(70, 1);
        integer(71, 0);
    }
    integer(91, static_cast<long>(loops.size()));
    for (auto& loop : loops) {
        // A boundary of one straight-sided path is written in the compact polyline form. Its last
        // point repeats the first and is left off, the closed flag in 73 standing for it: a square
        // stored as five points is written with 93 = 4.
        if (loop.size() == 1 && !loop[0].spline) {
            std::vector<PathPoint>& pts = loop[0].pts;
            integer(92, 2 | 1);
            integer(72, 0);
            integer(73, 1);
            integer(93, static_cast<long>(pts.size() - 1));
            for (size_t i = 0; i + 1 < pts.size(); ++i) {
                num(10, pts[i].x);
                num(20, pts[i].y);
            }
        } else {
            long edges = 0;
            // The count must equal the edges written below: a spline is one edge, and a path of
            // four points is three line edges.
            for (auto& piece : loop) edges += piece.spline ? 1 : static_cast<long>(piece.pts.size() - 1);
            integer(92, 1);
            integer(93, edges);
            for (auto& piece : loop) {
                const size_t n = piece.pts.size();
                if (piece.spline) {
                    integer(72, 4);
                    integer(94, 2);
                    integer(73, 0);
                    integer(74, 0);
                    integer(95, static_cast<long>(n + 3));
                    integer(96, static_cast<long>(n));
                    for (size_t i = 0; i < n + 3; ++i)
                        num(40, static_cast<double>(i < 3 ? 0 : i >= n ? n - 2 : i - 2));
                    for (auto& pt : piece.pts) {
                        num(10, pt.x);
                        num(20, pt.y);
                    }
                    continue;
                }
                for (size_t i = 0; i + 1 < n; ++i) {
                    integer(72, 1);
                    num(10, piece.pts[i].x);
                    num(20, piece.pts[i].y);
                    num(11, piece.pts[i + 1].x);
                    num(21, piece.pts[i + 1].y);
                }
            }
        }
        // Ends each boundary with a count of zero source objects, so the boundary stands for
        // itself and refers to no other entity.
        integer(97, 0);
    }
    if (!post.empty()) {
        o_ += post;
    } else {
        integer(75, 1);
        integer(76, 1);
        integer(98, 0);
    }
}

// The tolerance of a curve drawn as a polyline for R12: a thousandth of the
// curve's size (the diagonal of its control points' box).
constexpr double kR12Tolerance = 1e-3;

// Double precision for the curve work; the points become floats at the very end, when they are
// handed over as PathPoints.
struct Vec {
    double x, y;
};

// A B-spline's point at t by de Boor's algorithm (weights for a rational one).
Vec SplinePoint(const std::vector<Vec>& ctl, const std::vector<double>& w, const std::vector<double>& knots,
                int degree, double t) {
    // Needs more control points than the degree and exactly ctl.size() + degree + 1 knots in
    // rising order; R12Shape() checks this before it calls. The loop below finds the knot span
    // that holds t and stops at n - 1, so the end of the curve uses the last span and does not run
    // off the knots.
    const int n = static_cast<int>(ctl.size());
    int k = degree;
    while (k < n - 1 && t >= knots[k + 1]) ++k;
    std::vector<double> X(degree + 1), Y(degree + 1), W(degree + 1);
    for (int j = 0; j <= degree; ++j) {
        const int i = k - degree + j;
        // The points are carried multiplied by their weights, with the weight interpolated
        // alongside, and the last step divides it out again. With no weights it is 1 throughout
        // and the division changes nothing.
        const double wi = w.empty() ? 1 : w[i];
        X[j] = ctl[i].x * wi;
        Y[j] = ctl[i].y * wi;
        W[j] = wi;
    }
    for (int r = 1; r <= degree; ++r)
        for (int j = degree; j >= r; --j) {
            const int i = k - degree + j;
            // Repeated knots can make this difference zero; the factor is then 0, so no division
            // by zero spreads NaN through the points.
            const double den = knots[i + degree - r + 1] - knots[i];
            const double a = den == 0 ? 0 : (t - knots[i]) / den;
            X[j] = (1 - a) * X[j - 1] + a * X[j];
            Y[j] = (1 - a) * Y[j - 1] + a * Y[j];
            W[j] = (1 - a) * W[j - 1] + a * W[j];
        }
    return W[degree] == 0 ? Vec{X[degree], Y[degree]} : Vec{X[degree] / W[degree], Y[degree] / W[degree]};
}

// Points of a curve f over [a, b], each chord within `tol` of the curve at
// its middle.
void Flatten(const std::function<Vec(double)>& f, double a, double b, double tol, std::vector<Vec>& out) {
    struct Span {
        double a, b;
        Vec pa, pb;
        int depth;
    };
    // The list works as a stack in place of recursion. Each span keeps its two end points, so a
    // step computes just one new point of the curve, the middle.
    std::vector<Span> todo{{a, b, f(a), f(b), 0}};
    out.push_back(todo[0].pa);
    // Depth first, right half pushed first, so points come out in order.
    while (!todo.empty()) {
        Span s = todo.back();
        todo.pop_back();
        const double m = (s.a + s.b) / 2;
        const Vec pm = f(m);
        const double dx = pm.x - (s.pa.x + s.pb.x) / 2, dy = pm.y - (s.pa.y + s.pb.y) / 2;
        // Two halvings are made in any case: the middle of an S-shaped curve can lie right on its
        // chord, and a test at the start would take the curve for a line. Twelve halvings are the
        // limit, which bounds the output at 4096 chords however sharp the curve is.
        if (s.depth >= 12 || (s.depth >= 2 && dx * dx + dy * dy <= tol * tol)) {
            out.push_back(s.pb);
            continue;
        }
        todo.push_back({m, s.b, pm, s.pb, s.depth + 1});
        todo.push_back({s.a, m, s.pa, pm, s.depth + 1});
    }
}

// A kept entity of a kind R12 lacks, as R12 can hold it: a polyline with
// arcs or widths as a POLYLINE, an ellipse or a spline as a polyline within
// the tolerance above. False for the kinds R12 cannot hold.
bool R12Shape(const Pairs& pairs, std::vector<PathPoint>& result, std::vector<double>& bulgesOut, bool& closedOut) {
    // The first pair names the entity, so the list must not be empty; other() and cost() check
    // that. The result is appended to, and the callers pass it in empty.
    const std::string kind = Upper(pairs[0].second);
    auto value = [&](int code, double def) {
        for (auto& [c, v] : pairs)
            if (c == code) return Number(v, def);
        return def;
    };
    if (kind == "LWPOLYLINE") {
        std::vector<PathPoint> pts;
        std::vector<double> bulges;
        for (auto& [c, v] : pairs) {
            if (c == 10) {
                // Group 10 opens a vertex, and the 20 and 42 that follow belong to it, so the
                // order of the groups matters. Values that come before the first vertex are
                // ignored.
                pts.push_back(PathPoint{static_cast<float>(Number(v, 0)), 0});
                bulges.push_back(0);
            }
            if (c == 20 && !pts.empty()) pts.back().y = static_cast<float>(Number(v, 0));
            if (c == 42 && !bulges.empty()) bulges.back() = Number(v, 0);
        }
        if (pts.size() < 2) return false;
        result = std::move(pts);
        bulgesOut = std::move(bulges);
        closedOut = (static_cast<long>(value(70, 0)) & 1) != 0;
        return true;
    }
    std::vector<Vec> pts;
    if (kind == "ELLIPSE") {
        const Vec c{value(10, 0), value(20, 0)}, m{value(11, 1), value(21, 0)};
        // The major axis is given as a vector from the centre, and the minor one is that vector
        // turned a quarter and scaled by the ratio. The curve at t is centre + cos(t) * major +
        // sin(t) * minor: with the major axis (2, 0) and ratio 0.5, t = pi / 2 lies one unit above
        // the centre.
        const double ratio = value(40, 1);
        double t0 = value(41, 0), t1 = value(42, 2 * kPi);
        // An arc that passes the zero parameter has an end below its start; a full turn is added
        // so that t rises throughout. From 5 to 1 becomes 5 to about 7.28.
        if (t1 <= t0) t1 += 2 * kPi;
        const double size = std::hypot(m.x, m.y);
        auto f = [&](double t) {
            return Vec{c.x + std::cos(t) * m.x - std::sin(t) * ratio * m.y,
                       c.y + std::cos(t) * m.y + std::sin(t) * ratio * m.x};
        };
        // The lower limit of 1e-9 keeps the tolerance above zero for an ellipse that has shrunk to
        // a point.
        Flatten(f, t0, t1, std::max(size * kR12Tolerance, 1e-9), pts);
    } else if (kind == "SPLINE") {
        const int degree = static_cast<int>(value(71, 3));
        std::vector<Vec> ctl, fit;
        std::vector<double> knots, weights;
        for (auto& [c, v] : pairs) {
            if (c == 10) ctl.push_back(Vec{Number(v, 0), 0});
            if (c == 20 && !ctl.empty()) ctl.back().y = Number(v, 0);
            if (c == 11) fit.push_back(Vec{Number(v, 0), 0});
            if (c == 21 && !fit.empty()) fit.back().y = Number(v, 0);
            if (c == 40) knots.push_back(Number(v, 0));
            if (c == 41) weights.push_back(Number(v, 1));
        }
        // Weights count only when each control point has one; otherwise the spline is taken as one
        // without weights.
        if (weights.size() != ctl.size()) weights.clear();
        // These are the conditions SplinePoint() needs to stay inside its arrays, along with a
        // bound on the degree. A spline that fails them, such as one given by fit points alone,
        // goes to the branch below.
        const bool usable = degree >= 1 && degree <= 11 && ctl.size() > static_cast<size_t>(degree) &&
                            knots.size() == ctl.size() + degree + 1 &&
                            std::is_sorted(knots.begin(), knots.end());
        if (usable) {
            // lo and hi run over x and y alike. For control points between (0, 0) and (10, 4) the
            // tolerance becomes 10 * 0.001 = 0.01.
            double lo = 1e300, hi = -1e300;
            for (const Vec& p : ctl) {
                lo = std::min({lo, p.x, p.y});
                hi = std::max({hi, p.x, p.y});
            }
            const double tol = std::max((hi - lo) * kR12Tolerance, 1e-9);
            const size_t n = ctl.size();
            auto f = [&](double t) { return SplinePoint(ctl, weights, knots, degree, t); };
            // Each knot span is flattened by itself, so a corner, which can only lie at a knot,
            // falls on a point of the polyline and is not cut off. Spans of zero length, from
            // repeated knots, are skipped.
            for (size_t k = degree; k < n; ++k) {
                if (knots[k + 1] <= knots[k]) continue;
                std::vector<Vec> span;
                Flatten(f, knots[k], knots[k + 1], tol, span);
                // A span begins where the one before it ended, so from the second one on its first
                // point is left out.
                pts.insert(pts.end(), pts.empty() ? span.begin() : span.begin() + 1, span.end());
            }
        } else if (fit.size() >= 2) {
            pts = fit;  // no usable control points: the fit points joined
        } else {
            return false;
        }
    } else {
        return false;
    }
    if (pts.size() < 2) return false;
    for (const Vec& p : pts) result.push_back(PathPoint{static_cast<float>(p.x), static_cast<float>(p.y)});
    bulgesOut.clear();
    closedOut = false;
    return true;
}

// False tells other() that the kind cannot be held in R12, and nothing has been written then.
// cost() calls R12Shape() for the same entity to count the handles the polyline will take.
bool Writer::otherForR12(const Pairs& pairs, const uint8_t* rec, const std::string& owner) {
    std::vector<PathPoint> pts;
    std::vector<double> bulges;
    bool closed = false;
    if (!R12Shape(pairs, pts, bulges, closed)) return false;
    polyline(rec, owner, pts, bulges, closed);
    return true;
}

// Writes an entity kept as DXF groups. One record can hold several entities in a row, such as a
// POLYLINE with its VERTEXes, each starting at a code 0.
void Writer::other(const uint8_t* rec, const std::string& owner) {
    const uint32_t size = RecSize(rec);
    // A record without text after its fixed part, or whose first group is not code 0, has no
    // entity to write.
    if (size <= DXF_OTHER_PAIRS) return;
    Pairs pairs = ParsePairs(RecString(rec, DXF_OTHER_PAIRS));
    if (pairs.empty() || pairs[0].first != 0) return;
    static const std::set<std::string> r12Types = {
        "LINE", "POINT", "CIRCLE", "ARC", "TRACE", "SOLID", "TEXT", "SHAPE", "INSERT", "ATTDEF",
        "ATTRIB", "POLYLINE", "VERTEX", "SEQEND", "3DFACE", "DIMENSION"};
    const std::string kind = Upper(pairs[0].second);
    if (kind == "VIEWPORT") {  // the layouts are made anew, without their viewports
        leftOut("VIEWPORT");
        return;
    }
    // A kind R12 lacks is turned into a polyline if possible and otherwise counted, for the
    // warning that names the kind and the number left out.
    if (r12_ && !r12Types.count(kind)) {
        if (!otherForR12(pairs, rec, owner)) leftOut(kind);
        return;
    }
    std::string mainHandle;
    bool inXdata = false;
    for (auto& [code, value] : pairs) {
        if (code == 0) {
            pair(0, value);
            inXdata = false;
            std::string h = handle();
            pair(5, h);
            // The first entity belongs to the block or layout; those after it belong to the first
            // one, whose handle is kept in mainHandle for that.
            if (!r12_) pair(330, mainHandle.empty() ? owner : mainHandle);
            if (mainHandle.empty()) mainHandle = h;
            continue;
        }
        // Subclass markers, group lists and the codes from 300 to 999 are later than R12, and its
        // readers would stop at them.
        if (r12_ && (code == 100 || code == 102 || (code >= 300 && code < 1000))) continue;
        if (code == 1001) {
            inXdata = true;
            if (!appids_.count(Upper(value))) {
                appids_.insert(Upper(value));
                appidOrder_.push_back(value);
            }
        }
        if (code == 8 && !inXdata && !layers_.count(Upper(value))) {
            layers_[Upper(value)] = value;
            layerOrder_.push_back(value);
        }
        pair(code, value);
    }
}

// Writes the definition, its members and its end. The two handles taken here are the ones survey()
// reserved when it made the block; b.record was given out back then, because the BLOCK_RECORD
// table needs it first.
void Writer::block(const BlockOut& b) {
    const uint8_t* hdr = b.entity->rec;
    const List* members = b.entity->sub.get();
    pair(0, "BLOCK");
    if (!src_ || src_->handles) pair(5, handle());
    if (!r12_) pair(330, b.record);
    sub("AcDbEntity");
    text(8, layerName(reinterpret_cast<const EntRec*>(hdr)->layer));
    sub("AcDbBlockBegin");
    text(2, b.name);
    // Members that are attributes are definitions here, as their owner is no insert. Flag 2 tells
    // readers that the block has them, so they look for ATTRIBs when it is inserted.
    bool attdefs = false;
    if (members)
        for (const Entity* m : members->items)
            if (m->live() && m->type() == ENT_ATTRIB) attdefs = true;
    integer(70, b.flags | (attdefs ? 2 : 0));
    num(10, b.base[0]);
    num(20, b.base[1]);
    num(30, b.base[2]);
    text(3, b.name);
    pair(1, "");
    // A group or nested block among the members is written as an INSERT of its own block, so this
    // does not descend into it.
    list(members, b.record);
    pair(0, "ENDBLK");
    if (!src_ || src_->handles) pair(5, handle());
    if (!r12_) pair(330, b.record);
    sub("AcDbEntity");
    text(8, layerName(reinterpret_cast<const EntRec*>(hdr)->layer));
    sub("AcDbBlockEnd");
    flush();
}

// A missing list counts as an empty one, and entities that are no longer live are passed over.
void Writer::list(const List* l, const std::string& owner) {
    if (!l) return;
    for (const Entity* e : l->items)
        if (e->live()) entity(e, owner);
}

// The way every entity takes. One that came from the file being written back goes to kept(); all
// others are written from their record. While src_ is set aside this first test fails, and that is
// how kept() gets an entity of the file written like a new one without coming back to itself.
void Writer::entity(const Entity* e, const std::string& owner) {
    if (src_) {
        if (const EntitySource* s = src_->of(e->id)) {
            kept(e, *s, owner);
            return;
        }
    }
    const uint8_t* rec = e->rec;
    const uint32_t size = RecSize(rec);
    switch (e->type()) {
        case ENT_TEXT:
            if (size > TEXT_HEADER_SIZE) textEntity(rec, owner);
            break;
        case ENT_ATTRIB:
            // An attribute that sits in the list of an INSERT is an ATTRIB; at the top level, in a
            // symbol or in a group it is a definition.
            attribute(rec, owner, !e->parent || !e->parent->owner || e->parent->owner->type() != ENT_INSERT);
            break;
        case ENT_LINE: {
            if (size < sizeof(LineRec)) break;
            LineRec l = Get<LineRec>(rec, 0);
            start("LINE", rec, owner);
            sub("AcDbLine");
            num(10, l.x1);
            num(20, l.y1);
            num(30, 0);
            num(11, l.x2);
            num(21, l.y2);
            num(31, 0);
            break;
        }
        case ENT_CIRCLE: {
            if (size < sizeof(CircleRec)) break;
            CircleRec c = Get<CircleRec>(rec, 0);
            start("CIRCLE", rec, owner);
            sub("AcDbCircle");
            num(10, c.cx);
            num(20, c.cy);
            num(30, 0);
            num(40, c.r);
            break;
        }
        case ENT_ARC: {
            if (size < sizeof(ArcRec)) break;
            ArcRec a = Get<ArcRec>(rec, 0);
            double s = a.start, x = a.extent;
            // DXF arcs run counter-clockwise from start to end. A negative extent is turned round
            // by moving the start: a start of 90 degrees with an extent of -30 is written as 60 to
            // 90. The angles are not brought into 0 to 360, so 350 with an extent of 20 ends at
            // 370.
            if (x < 0) {
                s += x;
                x = -x;
            }
            start("ARC", rec, owner);
            sub("AcDbCircle");
            num(10, a.cx);
            num(20, a.cy);
            num(30, 0);
            num(40, a.r);
            sub("AcDbArc");
            num(50, s / kDeg);
            num(51, (s + x) / kDeg);
            break;
        }
        case ENT_PATH:
            path(rec, owner);
            if (!renewSource_) arrowhead(e, owner);  // a path of the file has its arrowhead as a SOLID of its own
            break;
        case ENT_INSERT: insert(e, owner); break;
        case ENT_GROUP: groupInsert(e, owner); break;
        case ENT_MPOLY:
            // survey() has made a block for an MPOLY that cannot be a HATCH, so having one decides
            // the form.
            if (blockOf_.count(e))
                groupInsert(e, owner);
            else
                hatch(e, owner);
            break;
        case ENT_SYMBOL: break;  // in the BLOCKS section
        case DXF_OTHER: other(rec, owner); break;
        default:
            warn("type" + std::to_string(e->type()),
                 "entities of type " + std::to_string(e->type()) + " have no DXF form: not written");
            break;
    }
    // Extended data waiting for the end of the entity must go out here, as the next output may be
    // copied from the file or end a section.
    if (!tail_.empty()) endEntity();
    flush();
}

// ---------------------------------------------------------------------------
// Entities of the file being written back.

// Layer, colour and true colour of a changed entity: as they came where the
// record's layer and colour are what was read, else the record's. True
// colour (420, 430) goes with a changed colour.
bool Writer::commonGroup(const std::vector<Group>& g, size_t& i, const uint8_t* rec, bool& colourSeen) {
    // Handles group i if it is one of the properties the record also holds. True means the group
    // is dealt with, which includes dropping it; on false the caller writes it. g must be the
    // whole entity, since the old colour is searched in it.
    const EntRec* h = reinterpret_cast<const EntRec*>(rec);
    const Group& x = g[i];
    // Brings the file's colour to the form in the record: 1 to 255 stay, and everything else, such
    // as 0, 256 or a negative number, is 0. Without this a written-out 256 would look like a
    // change.
    auto colourOf = [](std::string_view v) {
        long c = Integer(v, 256);
        return c >= 1 && c <= 255 ? static_cast<uint8_t>(c) : static_cast<uint8_t>(0);
    };
    // Without a group 62 the colour that was read is 0, so a record that still has 0 is unchanged.
    uint8_t was = 0;
    for (const Group& y : g)
        if (y.code == 62) {
            was = colourOf(y.value);
            break;
        }
    const bool colourChanged = was != h->colour;
    switch (x.code) {
        case 8: {
            // Names are compared without regard to case, and an unchanged layer keeps the spelling
            // and encoding of the file.
            const std::string now = layerLabel(h->layer);
            if (Upper(DecodeText(x.value, codec_)) == Upper(now)) {
                keep(x);
            } else {
                std::string v;
                AppendEncoded(v, layerName(h->layer), codec_);
                keep(x, v);
            }
            // The file has no colour group to rewrite, so the new one is put right after the
            // layer.
            if (colourChanged && h->colour != 0 && !std::any_of(g.begin(), g.end(), [](const Group& y) { return y.code == 62; }))
                added(62, std::to_string(h->colour));
            return true;
        }
        case 62:
            colourSeen = true;
            // A colour changed to 0 writes nothing, and leaving the group out puts the entity back
            // to the colour of its layer.
            if (!colourChanged)
                keep(x);
            else if (h->colour != 0)
                keep(x, std::to_string(h->colour));
            return true;
        case 420: case 430:
            if (!colourChanged) keep(x);
            return true;
        default: return false;
    }
}

// For a group's INSERT and for entities kept as DXF groups: layer and colour are taken from the
// record and all else stays. From the extended data or the second code 0 on, groups are copied as
// they are, so the VERTEXes behind a POLYLINE keep their own layers and colours.
void Writer::changedCommon(const Entity* e, const EntitySource& s) {
    std::vector<Group> g = GroupsOf(src_->text(s.span));
    bool colourSeen = false, xdata = false;
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i].code == 1001 || (g[i].code == 0 && i > 0)) xdata = true;
        if (!xdata && commonGroup(g, i, e->rec, colourSeen)) continue;
        keep(g[i]);
    }
}

// A changed entity made anew from its record, keeping its handle, owner,
// reactors, dictionaries and common properties (linetype, lineweight, ...)
// and its extended data.
void Writer::renewed(const Entity* e, const EntitySource& s, const std::string& owner) {
    // Sets up the exchange with start(): the first entity started takes over the common groups of
    // the file's entity through renewedStart(), and the ones started after it are new.
    renew_ = &s;
    renewSource_ = src_;
    switch (e->type()) {
        case ENT_MPOLY:
            if (blockOf_.count(e)) groupInsert(e, owner);
            else hatch(e, owner);
            break;
        default: {
            // As a new entity, through the same writing.
            const DxfSource* keep = src_;
            // Putting src_ aside makes entity() write from the record. With it still set, entity()
            // would hand the same entity back to kept() without end. The constness of the source
            // is kept in renewSource_, which renewedStart() reads.
            src_ = nullptr;
            renewSource_ = keep;
            entity(e, owner);
            src_ = keep;
            break;
        }
    }
    // Cleared even though the first start() does it too: a record that draws nothing, such as a
    // path of one point, calls no start(), and the next entity would then take over this one's
    // handle.
    renew_ = nullptr;
    renewSource_ = nullptr;
    if (!tail_.empty()) endEntity();
}

std::string Writer::renewedStart(const char* type, const uint8_t* rec) {
    const EntitySource& s = *renew_;
    // Cleared at once, so that a VERTEX or SEQEND following the entity does not repeat its handle
    // and properties.
    renew_ = nullptr;
    std::vector<Group> g = GroupsOf(renewSource_->text(s.span));
    // Where the extended data begins, or the next entity when there is none. The common groups are
    // looked for before this place only.
    size_t xdata = g.size();
    for (size_t i = 1; i < g.size(); ++i)
        if (g[i].code == 1001 || g[i].code == 0) {
            xdata = i;
            break;
        }
    pair(0, type);
    std::string hd;
    // R12 has no subclass markers to show where the common groups end, so for an R12 file these
    // codes are picked out of the whole entity. In later files the second marker ends them.
    static const std::set<int> common = {5,   6,   8,   48,  60,  62,  67,  92,  160, 284, 310,
                                         330, 347, 348, 360, 370, 390, 410, 420, 430, 440};
    bool colourSeen = false;
    int markers = 0;
    bool inGroup102 = false;
    for (size_t i = 1; i < xdata; ++i) {
        const Group& x = g[i];
        if (x.code == 100 && ++markers > 1) break;  // the entity's own subclass: made anew
        // Set by an opening "{" and ended by the next group 102, so that everything within such a
        // list can be dropped for R12.
        if (x.code == 102) inGroup102 = Trim(x.value).starts_with("{");
        if (renewSource_->r12 && !common.count(x.code)) continue;
        if (r12_ && (x.code == 100 || x.code == 102 || x.code == 330 || x.code == 360 || inGroup102 ||
                     (x.code >= 300 && x.code < 1000)))
            continue;
        // Returned so that attributes made after a renewed INSERT are owned by the handle it
        // keeps.
        if (x.code == 5) hd = std::string(Trim(x.value));
        if (commonGroup(g, i, rec, colourSeen)) continue;
        pair(x.code, x.value);
    }
    // The extended data must follow the entity's own groups, which are not written yet, so it
    // waits in tail_. It ends at the next code 0: what belongs to a following VERTEX or ATTRIB is
    // not taken along.
    for (size_t i = xdata; i < g.size() && g[i].code != 0; ++i) AppendPair(tail_, g[i].code, g[i].value);
    return hd;
}

// A changed TEXT, ATTRIB or ATTDEF: its groups as they came, those whose
// record field changed rewritten (a field whose value is still the float of
// what was read keeps the text that was read), the missing ones added at the
// end of their subclass.
void Writer::changedText(const Entity* e, const EntitySource& s) {
    // Works in three steps: read from the file's groups what the reader took from them, gather in
    // now the groups whose field differs in the record, then copy the entity while replacing those
    // groups and adding what it lacked.
    const uint8_t* rec = e->rec;
    const bool attrib = e->type() == ENT_ATTRIB;
    TextSpecs b;
    std::string_view value, tag, prompt;
    uint16_t flags = 0;
    if (attrib) {
        AttribRec a;
        std::memcpy(&a, rec, sizeof a);
        b = a.body;
        value = RecView(rec, a.valueOffset);
        tag = RecView(rec, a.tagOffset);
        prompt = RecView(rec, a.promptOffset);
        flags = a.flags;
    } else {
        b = Get<TextSpecs>(rec, 0x1c);
        value = RecView(rec, TEXT_HEADER_SIZE);
    }
    std::vector<Group> g = GroupsOf(src_->text(s.span));
    const std::string type = Upper(Trim(g[0].value));
    const bool definition = type == "ATTDEF";
    // The vertical justification is group 73 in a TEXT and 74 in ATTRIB and ATTDEF.
    const int vjCode = type == "TEXT" ? 73 : 74;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, h = 0, wf = 1, rot = 0;
    bool has2 = false;
    long hj = 0, vj = 0, srcFlags = 0;
    std::string styleText = "STANDARD";
    std::string_view srcValue, srcTag, srcPrompt;
    // Where the text's own groups stop: at the extended data, or at an embedded object (101).
    // Codes such as 10 or 1 mean something else from there on, so that part is neither read nor
    // changed.
    size_t end = g.size();
    for (size_t i = 1; i < g.size(); ++i) {
        const Group& x = g[i];
        if (x.code == 1001 || x.code == 101) {
            end = i;
            break;
        }
        switch (x.code) {
            case 10: x1 = Number(x.value, 0); break;
            case 20: y1 = Number(x.value, 0); break;
            case 11: x2 = Number(x.value, 0); has2 = true; break;
            case 21: y2 = Number(x.value, 0); break;
            case 40: h = Number(x.value, 0); break;
            case 41: wf = Number(x.value, 1); break;
            case 50: rot = Number(x.value, 0); break;
            case 72: hj = Integer(x.value, 0); break;
            case 7: styleText = DecodeText(x.value, codec_); break;
            case 1: srcValue = x.value; break;
            case 2: srcTag = x.value; break;
            case 3: srcPrompt = x.value; break;
            case 70: srcFlags = Integer(x.value, 0); break;
            default:
                if (x.code == vjCode) vj = Integer(x.value, 0);
                break;
        }
    }
    // Horizontal codes 3 and 5 stretch a text between two points. The record holds such a text
    // with grid code 0 at its first point, so the second is not used as its position.
    const bool approx = hj == 3 || hj == 5;
    const bool useSecond = (hj || vj) && !approx && has2;
    const double px = useSecond ? x2 : x1, py = useSecond ? y2 : y1;
    // Both tests ask whether the record still says what was read. The file's coordinates are
    // narrowed to float first, because a value like 0.1 read as a double differs from the 0.1 in a
    // record and every position would seem moved.
    const bool jSame = GridOf(hj, vj) == b.justification;
    const bool posSame = static_cast<float>(px) == b.x && static_cast<float>(py) == b.y;

    // The groups to rewrite: code -> new value, in file form.
    std::map<int, std::string> now;
    auto put = [&](int code, double v, bool exact) {
        char buf[32];
        now[code] = std::string(buf, exact ? FormatDoubleTo(buf, v) : FormatFloatTo(buf, v));
    };
    auto putText = [&](int code, std::string_view bytes) {
        std::string t;
        AppendEncoded(t, bytes, codec_);
        now[code] = std::move(t);
    };
    if (!jSame || !posSame) {
        // The justification is as it was and the text only moved, so the distance between its two
        // points is kept.
        if (jSame && !approx) {
            // Moved: the point the text stands at takes the record's; the
            // other point moves with it. An axis it did not move along
            // keeps what was read.
            if (static_cast<float>(px) != b.x) {
                put(useSecond ? 11 : 10, b.x, false);
                // The other point is shifted by the same amount: with the text at x = 10, its
                // first point at 4 and the record now at 12.5, group 11 becomes 12.5 and group 10
                // becomes 4 + 2.5 = 6.5. It is computed and written in double precision.
                if (has2 || useSecond) put(useSecond ? 10 : 11, (useSecond ? x1 : x2) + (b.x - px), true);
            }
            if (static_cast<float>(py) != b.y) {
                put(useSecond ? 21 : 20, b.y, false);
                if (has2 || useSecond) put(useSecond ? 20 : 21, (useSecond ? y1 : y2) + (b.y - py), true);
            }
        } else {
            // With a new justification, or for a text that was stretched between two points, the
            // old points no longer fit. Both are set to the record's position and the codes are
            // written again.
            long nh, nv;
            justification(b.justification, nh, nv);
            put(10, b.x, false);
            put(20, b.y, false);
            if (nh || nv || has2) {
                put(11, b.x, false);
                put(21, b.y, false);
            }
            // A code that was set and is now 0 is written as 0, since the group in the file has to
            // be overwritten; one that is 0 before and after is not added.
            if (nh || hj) now[72] = std::to_string(nh);
            if (nv || vj) now[vjCode] = std::to_string(nv);
        }
    }
    if (static_cast<float>(h) != b.height) put(40, b.height, false);
    // A factor of 0 in the file counts as 1, so such a text is not taken for changed.
    if (static_cast<float>(wf == 0 ? 1 : wf) != b.widthFactor) put(41, b.widthFactor, false);
    // The file's degrees are turned into the record's radians before comparing, and only a real
    // change is turned back: pi / 4 is written as 45.
    if (static_cast<float>(rot * kDeg) != b.angle) put(50, b.angle / kDeg, false);
    // What counts is the font and the bits behind the style name and not the name itself, so a
    // text stays with its style even when another one has the same font.
    const StyleKey sk = styleOfName(styleText);
    if (sk.font != b.font || sk.bold != ((b.style & STYLE_BOLD) != 0) || sk.italic != ((b.style & STYLE_ITALIC) != 0))
        putText(7, styleName(b.font, b.style));
    // Compared after decoding, so a string the file writes with other escapes than the codec would
    // is left as it is.
    if (DecodeText(srcValue, codec_) != value) putText(1, value);
    if (attrib) {
        if (DecodeText(srcTag, codec_) != tag) {
            std::string t(tag);
            for (char& c : t)
                if (c == ' ') c = '_';
            putText(2, t.empty() ? "TAG" : t);
        }
        if (definition && DecodeText(srcPrompt, codec_) != prompt) putText(3, prompt);
        // Compared in 16 bits, the width of the record's field, and written with its low four.
        if ((srcFlags & 0xFFFF) != flags) now[70] = std::to_string(flags & 0x0F);
    }

    // Where a group the file lacks goes: the end of its subclass.
    auto segmentOf = [&](int code) -> std::pair<std::string, int> {
        // Names the subclass a group belongs to by marker and occurrence. A TEXT has two AcDbText
        // sections: 73 belongs in the second, numbered 1, and height or angle in the first,
        // numbered 0. R12 has no markers, so there everything shares the one unnamed section.
        if (src_->r12) return {"", 0};
        if (code == 62) return {"ACDBENTITY", 0};
        if (type == "TEXT" && code == 73) return {"ACDBTEXT", 1};
        if (attrib && (code == 2 || code == 3 || code == 70 || code == vjCode))
            return {definition ? "ACDBATTRIBUTEDEFINITION" : "ACDBATTRIBUTE", 0};
        return {"ACDBTEXT", 0};
    };
    // Counts how often each marker has come up, which is what tells the two AcDbText sections
    // apart.
    std::map<std::string, int> seen;
    std::pair<std::string, int> segment{"", 0};
    auto flushSegment = [&](bool all) {
        for (auto it = now.begin(); it != now.end();) {
            if (all || segmentOf(it->first) == segment) {
                added(it->first, it->second);
                it = now.erase(it);
            } else {
                ++it;
            }
        }
    };
    bool colourSeen = false;
    alignCodes_ = g[0].codeText.size() == 3;
    keep(g[0]);
    for (size_t i = 1; i < end; ++i) {
        const Group& x = g[i];
        if (x.code == 100) {
            // A marker closes the section before it, so the groups still missing from that section
            // are added now, ahead of the marker.
            flushSegment(false);
            std::string m = Upper(Trim(x.value));
            segment = {m, seen[m]++};
        }
        if (commonGroup(g, i, rec, colourSeen)) continue;
        // The entry is removed once written, so a second group with the same code later in the
        // entity is copied and not replaced as well.
        auto it = now.find(x.code);
        if (it != now.end() && x.code != 100) {
            keep(x, it->second);
            now.erase(it);
            continue;
        }
        keep(x);
    }
    // First what belongs to the section that was open at the end, then anything whose section did
    // not occur in the entity, so no change is lost. Both come before the extended data.
    flushSegment(false);
    flushSegment(true);
    for (size_t i = end; i < g.size(); ++i) keep(g[i]);
}

// Decides for an entity of the file how much of it can be copied. The bytes are taken over where
// the record is as read; otherwise texts and entities kept as groups are patched and the rest is
// made anew around its old handle.
void Writer::kept(const Entity* e, const EntitySource& s, const std::string& owner) {
    const EntityExtra* x = src_->extraOf(s);
    // Comes before the test for changes, since a text made from an MTEXT line has no bytes of its
    // own to copy: mtext() looks at all the lines together.
    if (x && x->mtext) {
        mtext(e, s, owner);
        return;
    }
    const State st = state(e);
    switch (e->type()) {
        case ENT_SYMBOL: return;  // in the BLOCKS section
        case ENT_TEXT:
        case ENT_ATTRIB:
            if (st == SAME) verbatim(s.span);
            else changedText(e, s);
            break;
        case ENT_GROUP:
        case DXF_OTHER:
            if (st == SAME) verbatim(s.span);
            else changedCommon(e, s);
            break;
        case ENT_INSERT: {
            // A changed insert is written again from its record, attributes included. What follows
            // is for one whose own record is as read, while its attributes may have changed, gone
            // or been added.
            if (st != SAME) {
                renewed(e, s, owner);
                break;
            }
            std::vector<const Entity*> attribs;
            if (e->sub)
                for (const Entity* m : e->sub->items)
                    if (m->live() && m->type() == ENT_ATTRIB) attribs.push_back(m);
            std::vector<Group> g = GroupsOf(src_->text(s.span));
            std::string h;
            // The handle is needed as owner for attributes that have to be written anew.
            for (const Group& y : g)
                if (y.code == 5) h = std::string(Trim(y.value));
            // Whether the file's INSERT announces attributes. If that no longer fits what the
            // insert has, its bytes cannot be copied as they stand, and the two cases below deal
            // with either direction.
            const bool follows = std::any_of(g.begin(), g.end(), [](const Group& y) {
                return y.code == 66 && Integer(y.value, 0) != 0;
            });
            if (follows && attribs.empty()) {
                // Its attributes are gone: no SEQEND either.
                for (size_t i = 0; i < g.size(); ++i)
                    if (g[i].code != 66) pair(g[i].code, g[i].value);
                break;
            }
            if (!follows && !attribs.empty()) {
                renewed(e, s, owner);
                break;
            }
            verbatim(s.span);
            // Each attribute goes through entity() again, so an unchanged one is copied and a
            // changed one patched. The SEQEND comes from the file where it was stored and is
            // otherwise made.
            for (const Entity* a : attribs) entity(a, h);
            if (!attribs.empty()) {
                if (x && !x->tail.empty()) verbatim(x->tail);
                else start("SEQEND", e->rec, h);
            }
            break;
        }
        case ENT_MPOLY: {
            // An MPOLY is copied only if nothing at all changed: its own record, every live
            // member, and their number. The number shows a deleted member, which the loop skips
            // and would miss. mpolyKept() applies the same test for survey(), and the two must
            // stay alike, or an MPOLY could be written without the block it needs.
            bool same = st == SAME && x;
            uint32_t members = 0;
            if (e->sub)
                for (const Entity* m : e->sub->items) {
                    if (!m->live()) continue;
                    ++members;
                    if (state(m) != SAME) same = false;
                }
            if (same && members == x->members) verbatim(s.span);
            else renewed(e, s, owner);
            break;
        }
        default:
            if (st == SAME) verbatim(s.span);
            else renewed(e, s, owner);
            break;
    }
    if (!tail_.empty()) endEntity();
    flush();
}

// The texts made of an MTEXT's lines give back that MTEXT, written where
// the first of them stands: as it came while they are as read; with the
// string of a line rewritten where only its text changed; without the text
// of a line that is gone or was moved, turned or restyled (such a line is
// written after it as a TEXT of its own).
void Writer::mtext(const Entity* e, const EntitySource& s, const std::string& owner) {
    // Called once for each live text made from a line of the MTEXT. The number in x.mtext counts
    // from 1, as 0 means no MTEXT.
    const EntityExtra& x = *src_->extraOf(s);
    const MTextSource& m = src_->mtexts[x.mtext - 1];
    // An earlier line has written the MTEXT already and decided which lines stand apart, so a
    // later line has something to write only if it is one of those.
    if (mtextDone_[x.mtext - 1]) {
        // A line written apart: as a TEXT of its own.
        if (std::find(splitLines_.begin(), splitLines_.end(), e) != splitLines_.end()) {
            const DxfSource* keep = src_;
            src_ = nullptr;
            textEntity(e->rec, owner);
            src_ = keep;
        }
        return;
    }
    mtextDone_[x.mtext - 1] = true;
    struct Line {
        const Entity* e = nullptr;
        uint32_t line = 0;
        bool same = false, textOnly = false;
    };
    std::vector<Line> lines;
    bool all = true;
    for (size_t k = 0; k < m.ids.size(); ++k) {
        Line l;
        const uint32_t id = m.ids[k];
        // A null entry means that the line's text is gone. The subtraction is unsigned, so an id
        // below firstId becomes a huge number and fails the range test.
        l.e = id - src_->firstId < byId_.size() ? byId_[id - src_->firstId] : nullptr;
        const EntitySource* ls = src_->of(id);
        l.line = src_->extraOf(*ls)->line;
        if (l.e) {
            const std::string& was = m.asRead[k];
            const uint32_t size = l.e->size();
            // Compares the record with the copy made at reading, without its first four bytes.
            // same means all the rest is equal; textOnly means that the header is, so position,
            // angle and style still fit the MTEXT and at most the string differs.
            l.same = size == was.size() && std::memcmp(l.e->rec + 4, was.data() + 4, size - 4) == 0;
            l.textOnly = std::memcmp(l.e->rec + 4, was.data() + 4, TEXT_HEADER_SIZE - 4) == 0;
        }
        all = all && l.same;
        lines.push_back(l);
    }
    if (all) {
        verbatim(m.span);
        return;
    }
    std::vector<Group> g = GroupsOf(src_->text(m.span));
    // A long MTEXT string is split over groups 3 with the rest in group 1, so the pieces are
    // joined before parsing. The search ends at an embedded object, whose groups are not part of
    // the string.
    std::string raw, last;
    for (const Group& y : g) {
        if (y.code == 101) break;
        if (y.code == 3) raw += y.value;
        if (y.code == 1) last = y.value;
    }
    raw += last;
    std::vector<MTextLine> parsed = ParseMText(raw, codec_);
    // Edits of the string: [from, to) becomes the text.
    struct Edit {
        uint32_t from, to;
        std::string text;
    };
    std::vector<Edit> edits;
    bool anyLeft = false;
    for (const Line& l : lines) {
        if (l.line >= parsed.size()) continue;
        const MTextLine& p = parsed[l.line];
        // Stays empty for a line that is gone or will stand apart, so the steps below take its
        // characters out of the string and leave the formatting codes around them.
        std::string want;
        if (l.e && l.textOnly) {
            want = RecString(l.e->rec, TEXT_HEADER_SIZE);
            anyLeft = true;
        } else if (l.e) {
            splitLines_.push_back(l.e);
        }
        if (want == p.text) continue;
        // Only the part that differs is rewritten, so the formatting around
        // it stays: the common start and end are kept.
        size_t a = 0, b = 0;
        while (a < p.text.size() && a < want.size() && p.text[a] == want[a]) ++a;
        while (b < p.text.size() - a && b < want.size() - a &&
               p.text[p.text.size() - 1 - b] == want[want.size() - 1 - b])
            ++b;
        // On whole characters of the file string.
        while (a > 0 && a < p.text.size() && p.from[a] == p.from[a - 1]) --a;
        while (b > 0 && p.text.size() - b > a && p.from[p.text.size() - b] == p.from[p.text.size() - b - 1]) --b;
        // The changed part of the line is [a, stop). The loops just above moved both ends off the
        // middle of a character: the bytes one character of the file decodes to share one from
        // value.
        const size_t stop = p.text.size() - b;
        std::string middle;
        AppendMTextEncoded(middle, std::string_view(want).substr(a, want.size() - b - a), codec_);
        // Nothing of the old text goes, so the new text is inserted before the character at a, or
        // at the end of the line when there is none.
        if (a == stop) {
            const uint32_t at = a < p.text.size() ? p.from[a] : p.end;
            edits.push_back(Edit{at, at, middle});
            continue;
        }
        // The first changed character takes the new text; the others go.
        uint32_t prev = UINT32_MAX;
        // One edit for each character and not one for the whole range, because formatting codes
        // can stand between two characters and have to survive. Bytes that came from the same
        // character make one edit.
        for (size_t k = a; k < stop; ++k) {
            if (p.from[k] == prev) continue;
            prev = p.from[k];
            edits.push_back(Edit{p.from[k], p.to[k], k == a ? middle : std::string()});
        }
    }
    // With no line left in place the MTEXT is not written at all, and just the lines that stand
    // apart appear, as TEXTs.
    if (anyLeft) {
        // The lines are visited in the order of their ids, which need not be the order in the
        // string, while the copy below moves strictly forward.
        std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
        std::string out;
        size_t at = 0;
        for (const Edit& ed : edits) {
            if (ed.from < at) continue;
            out.append(raw, at, ed.from - at);
            out += ed.text;
            at = ed.to;
        }
        out.append(raw, at, std::string::npos);
        // The string in parts of at most 250 bytes, cut between characters.
        std::vector<std::string> parts;
        size_t i = 0;
        // Group 3 holds at most 250 bytes. A cut moves back from the middle of a UTF-8 character
        // and from a backslash before it, which would part an escape from its letter. At least one
        // byte is taken each time, so the loop ends whatever the string holds.
        while (out.size() - i > 250) {
            size_t cut = i + 250;
            while (cut > i + 1 && codec_.utf8 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
            while (cut > i + 1 && out[cut - 1] == '\\') --cut;
            parts.push_back(out.substr(i, cut - i));
            i = cut;
        }
        parts.push_back(out.substr(i));
        bool written = false;
        bool colourSeen = false;
        bool embedded = false;
        for (size_t k = 0; k < g.size(); ++k) {
            const Group& y = g[k];
            if (y.code == 101) embedded = true;
            if (!embedded && (y.code == 3 || y.code == 1)) {
                // All the parts go where the first string group stood, and the file's other string
                // groups are dropped.
                if (written) continue;
                written = true;
                for (size_t q = 0; q + 1 < parts.size(); ++q) pair(3, parts[q]);
                pair(1, parts.back());
                continue;
            }
            // Layer and colour come from the text of the MTEXT's first line, if that is still
            // there. Groups of an embedded object are copied untouched.
            if (k > 0 && !embedded && lines[0].e && commonGroup(g, k, lines[0].e->rec, colourSeen)) continue;
            pair(y.code, y.value);
        }
    }
    // Lines that are no longer the MTEXT's own.
    if (e && std::find(splitLines_.begin(), splitLines_.end(), e) != splitLines_.end()) {
        // With src_ set aside start() writes the TEXT as a new entity with its own handle;
        // survey() has reserved one for each such line.
        const DxfSource* keep = src_;
        src_ = nullptr;
        textEntity(e->rec, owner);
        src_ = keep;
    }
}
// The record count in group 70 is taken by readers as a hint of the size, but the callers give the
// number they will write.
void Writer::tableStart(const char* name, const std::string& h, size_t count) {
    pair(0, "TABLE");
    pair(2, name);
    if (!r12_) {
        pair(5, h);
        pair(330, "0");
        pair(100, "AcDbSymbolTable");
    }
    integer(70, static_cast<long>(count));
}

// Begins a table record and uses one handle. R12 gets the type alone, so the calls look the same
// for both versions.
void Writer::recordStart(const char* type, const std::string& table,
                         const char* marker) {
    pair(0, type);
    if (r12_) return;
    // A DIMSTYLE has its handle in group 105, since group 5 is one of its dimension variables in
    // the older format.
    pair(std::strcmp(type, "DIMSTYLE") == 0 ? 105 : 5, handle());
    pair(330, table);
    pair(100, "AcDbSymbolTableRecord");
    pair(100, marker);
}

// The header of a drawing made from scratch. It is written first, yet it names the text style and
// the highest handle, so run() and survey() must have settled both.
void Writer::headerSection() {
    pair(0, "SECTION");
    pair(2, "HEADER");
    pair(9, "$ACADVER");
    pair(1, r12_ ? "AC1009" : "AC1015");
    if (!r12_) {
        pair(9, "$ACADMAINTVER");
        integer(70, 6);
    }
    pair(9, "$DWGCODEPAGE");
    pair(3, "ANSI_" + std::to_string(codec_.codePage));
    const DrawingHeader& h = d_.header();
    pair(9, "$EXTMIN");
    num(10, h.extMinX);
    num(20, h.extMinY);
    num(30, 0);
    pair(9, "$EXTMAX");
    num(10, h.extMaxX);
    num(20, h.extMaxY);
    num(30, 0);
    pair(9, "$TEXTSIZE");
    // A height of zero or less gives readers no usable default, so 2.5 is written.
    num(40, h.height > 0 ? h.height : 2.5);
    pair(9, "$TEXTSTYLE");
    text(7, textStyle_);
    pair(9, "$CLAYER");
    // Layer "0" is entered by run() before any other, so this name has a record.
    pair(8, "0");
    static const std::set<std::string> laterThanR12 = {"$INSUNITS", "$MEASUREMENT"};
    for (const TableRecord& r : carry_) {
        if (r.type != "HEADER") continue;
        // A header variable is a group 9 with its name followed by its values. The decision made
        // at the name holds until the next name, so a variable R12 does not know goes together
        // with its values.
        bool skip = false;
        for (auto& [code, value] : r.pairs) {
            if (code == 9) skip = r12_ && laterThanR12.count(value);
            if (!skip) pair(code, value);
        }
    }
    if (r12_) {
        pair(9, "$HANDLING");
        integer(70, 1);
    }
    {
        pair(9, "$HANDSEED");
        pair(5, handSeed());
    }
    pair(0, "ENDSEC");
}

// Writes all tables of a drawing made from scratch. Everything they list was gathered before:
// layers, styles and applications by run() and survey(), new blocks by survey(). Entities written
// later can refer to these but not add to them.
void Writer::tablesSection() {
    pair(0, "SECTION");
    pair(2, "TABLES");
    auto tableHandle = [&] { return r12_ ? std::string() : handle(); };

    // VPORT
    std::string t = tableHandle();
    tableStart("VPORT", t, 1);
    recordStart("VPORT", t, "AcDbViewportTableRecord");
    const DrawingHeader& h = d_.header();
    // The view is centred on the extents and high enough for them at an aspect of 1.5, with a
    // tenth to spare: for a drawing 300 wide and 100 high it is max(100, 300 / 1.5) * 1.1 = 220.
    double cx = (h.extMinX + h.extMaxX) / 2, cy = (h.extMinY + h.extMaxY) / 2;
    double vh = std::max<double>(h.extMaxY - h.extMinY, (h.extMaxX - h.extMinX) / 1.5) * 1.1;
    // Written as a negated comparison so that NaN is caught along with zero and negative heights;
    // an empty drawing gets a view 100 high.
    if (!(vh > 0) || !std::isfinite(vh)) vh = 100;
    pair(2, r12_ ? "*ACTIVE" : "*Active");
    integer(70, 0);
    const std::pair<int, double> vp[] = {
        {10, 0}, {20, 0}, {11, 1}, {21, 1}, {12, cx}, {22, cy}, {13, 0}, {23, 0}, {14, 1}, {24, 1},
        {15, 1}, {25, 1}, {16, 0}, {26, 0}, {36, 1}, {17, 0}, {27, 0}, {37, 0}, {40, vh}, {41, 1.5},
        {42, 50}, {43, 0}, {44, 0}, {50, 0}, {51, 0}};
    for (auto& [c, v] : vp) num(c, v);
    integer(71, 0);
    integer(72, 100);
    integer(73, 1);
    integer(74, 3);
    integer(75, 0);
    integer(76, 0);
    integer(77, 0);
    integer(78, 0);
    pair(0, "ENDTAB");

    // LTYPE
    std::vector<const TableRecord*> ltypes;
    for (auto& r : carry_)
        if (r.type == "LTYPE") ltypes.push_back(&r);
    t = tableHandle();
    // R2000 expects ByBlock and ByLayer as records besides Continuous, R12 only CONTINUOUS, hence
    // 3 or 1 more than the linetypes carried along.
    tableStart("LTYPE", t, (r12_ ? 1 : 3) + ltypes.size());
    for (const char* n : {"ByBlock", "ByLayer", "Continuous"}) {
        if (r12_ && std::strcmp(n, "Continuous") != 0) continue;
        recordStart("LTYPE", t, "AcDbLinetypeTableRecord");
        pair(2, r12_ ? "CONTINUOUS" : n);
        integer(70, 0);
        pair(3, std::strcmp(n, "Continuous") == 0 ? "Solid line" : "");
        integer(72, 65);
        integer(73, 0);
        num(40, 0);
    }
    for (const TableRecord* r : ltypes) {
        recordStart("LTYPE", t, "AcDbLinetypeTableRecord");
        for (auto& [code, value] : r->pairs)
            if (!(r12_ && code >= 300 && code < 1000)) pair(code, value);
    }
    pair(0, "ENDTAB");

    // LAYER
    std::map<std::string, const TableRecord*> layerCarry;
    for (auto& r : carry_)
        if (r.type == "LAYER")
            for (auto& [code, value] : r.pairs)
                if (code == 2) layerCarry[Upper(value)] = &r;
    for (const Layer& l : d_.layers()) layerName(l.number);
    t = tableHandle();
    tableStart("LAYER", t, layerOrder_.size());
    for (const std::string& name : layerOrder_) {
        // What a layer gets that has no carried record: colour 7, no flags, a continuous line.
        long colour = 7, flags = 0;
        std::string linetype = "Continuous";
        auto c = layerCarry.find(Upper(name));
        if (c != layerCarry.end()) {
            for (auto& [code, value] : c->second->pairs) {
                if (code == 62) colour = std::atol(value.c_str());
                if (code == 70) flags = std::atol(value.c_str());
                if (code == 6) linetype = value;
            }
        }
        bool hidden = false;
        for (const Layer& l : d_.layers())
            if (l.name && Upper(*l.name) == Upper(name)) hidden = l.hidden;
        // A layer's colour carries its visibility in the sign, and 0 has none, so it becomes 7
        // first.
        if (colour == 0) colour = 7;
        // The drawing decides whether the layer shows. A visible one gets a positive colour and
        // loses flag 1 (frozen). A hidden one gets a negative colour, 3 becoming -3, unless it is
        // frozen, which hides it already and keeps its colour as it was.
        if (!hidden) {
            colour = std::labs(colour);
            flags &= ~1L;
        } else if (colour > 0 && !(flags & 1)) {
            colour = -colour;
        }
        recordStart("LAYER", t, "AcDbLayerTableRecord");
        text(2, name);
        integer(70, flags & ~(16L | 32L | 64L));
        integer(62, colour);
        pair(6, r12_ && Upper(linetype) == "CONTINUOUS" ? "CONTINUOUS" : linetype);
        // Each layer of an R2000 file refers to a plot style; all of them share the placeholder
        // object that objectsSection() writes.
        if (!r12_) pair(390, placeholder_);
    }
    pair(0, "ENDTAB");

    // STYLE
    t = tableHandle();
    tableStart("STYLE", t, styles_.size());
    for (const StyleOut& s : styles_) {
        recordStart("STYLE", t, "AcDbTextStyleTableRecord");
        text(2, s.name);
        bool inXdata = false;
        for (auto& [code, value] : s.pairs) {
            if (code == 1001) inXdata = true;
            // The extended data of a style names the TrueType face and starts at group 1001. R12
            // gets the groups before that alone.
            if (r12_ && inXdata) continue;
            pair(code, value);
        }
    }
    pair(0, "ENDTAB");

    // VIEW, UCS: none.
    for (const char* n : {"VIEW", "UCS"}) {
        t = tableHandle();
        tableStart(n, t, 0);
        pair(0, "ENDTAB");
    }

    // APPID
    t = tableHandle();
    tableStart("APPID", t, appidOrder_.size());
    for (const std::string& a : appidOrder_) {
        recordStart("APPID", t, "AcDbRegAppTableRecord");
        text(2, a);
        integer(70, 0);
    }
    pair(0, "ENDTAB");

    // DIMSTYLE: those read, and the standard one when they have none.
    std::vector<const TableRecord*> dimstyles;
    // Looks for a style called STANDARD among those carried, so that the one made here does not
    // stand beside it as a duplicate.
    bool standard = false;
    for (auto& r : carry_)
        if (r.type == "DIMSTYLE") {
            dimstyles.push_back(&r);
            for (auto& [code, value] : r.pairs)
                if (code == 2 && Upper(value) == "STANDARD") standard = true;
        }
    t = tableHandle();
    tableStart("DIMSTYLE", t, dimstyles.size() + (standard ? 0 : 1));
    if (!r12_) pair(100, "AcDbDimStyleTable");
    if (!standard) {
        recordStart("DIMSTYLE", t, "AcDbDimStyleTableRecord");
        pair(2, r12_ ? "STANDARD" : "Standard");
        integer(70, 0);
    }
    for (const TableRecord* r : dimstyles) {
        recordStart("DIMSTYLE", t, "AcDbDimStyleTableRecord");
        for (auto& [code, value] : r->pairs) {
            // R12 knows the dimension variables of groups below 270.
            if (r12_ && code >= 270 && code < 1000) continue;
            pair(code, value);
        }
    }
    pair(0, "ENDTAB");

    // BLOCK_RECORD
    if (!r12_) {
        t = handle();
        tableStart("BLOCK_RECORD", t, 2 + blockList_.size());
        // Does not use recordStart(), which would take a fresh handle: these handles were given
        // out before, and blocks, layouts and entities refer to them.
        auto record = [&](const std::string& h, const std::string& name, const std::string& layout) {
            pair(0, "BLOCK_RECORD");
            pair(5, h);
            pair(330, t);
            pair(100, "AcDbSymbolTableRecord");
            pair(100, "AcDbBlockTableRecord");
            text(2, name);
            if (!layout.empty()) pair(340, layout);
        };
        record(msRecord_, "*Model_Space", msLayout_);
        record(psRecord_, "*Paper_Space", psLayout_);
        for (const BlockOut& b : blockList_) record(b.record, b.name, "");
        pair(0, "ENDTAB");
    }
    pair(0, "ENDSEC");
}

// The least set of objects an R2000 reader expects: a root dictionary with four others under it,
// and what those list. The handles come from run(), so an object can refer to one written after
// it.
void Writer::objectsSection() {
    pair(0, "SECTION");
    pair(2, "OBJECTS");
    auto dict = [&](const char* type, const std::string& h, const std::string& owner,
                    std::initializer_list<std::pair<const char*, std::string>> entries) {
        pair(0, type);
        pair(5, h);
        pair(330, owner);
        pair(100, "AcDbDictionary");
        integer(281, 1);
        for (auto& [k, v] : entries) {
            pair(3, k);
            pair(350, v);
        }
    };
    dict("DICTIONARY", root_, "0",
         {{"ACAD_GROUP", groupDict_}, {"ACAD_LAYOUT", layoutDict_},
          {"ACAD_MLINESTYLE", mlineDict_}, {"ACAD_PLOTSTYLENAME", plotDict_}});
    dict("DICTIONARY", groupDict_, root_, {});
    dict("DICTIONARY", layoutDict_, root_, {{"Model", msLayout_}, {"Layout1", psLayout_}});
    dict("DICTIONARY", mlineDict_, root_, {{"Standard", mlineStyle_}});
    dict("ACDBDICTIONARYWDFLT", plotDict_, root_, {{"Normal", placeholder_}});
    // These two groups continue the plot style dictionary just written: it is a dictionary with a
    // default entry, and the default is the placeholder.
    pair(100, "AcDbDictionaryWithDefault");
    pair(340, placeholder_);
    pair(0, "ACDBPLACEHOLDER");
    pair(5, placeholder_);
    pair(330, plotDict_);
    pair(0, "MLINESTYLE");
    pair(5, mlineStyle_);
    pair(102, "{ACAD_REACTORS");
    pair(330, mlineDict_);
    pair(102, "}");
    pair(330, mlineDict_);
    pair(100, "AcDbMlineStyle");
    pair(2, "Standard");
    integer(70, 0);
    pair(3, "");
    integer(62, 256);
    num(51, 90);
    num(52, 90);
    integer(71, 2);
    num(49, 0.5);
    integer(62, 256);
    pair(6, "BYLAYER");
    num(49, -0.5);
    integer(62, 256);
    pair(6, "BYLAYER");
    const DrawingHeader& h = d_.header();
    // Writes a layout object. It names its block record in the last 330, and that record names the
    // layout in its 340, so the two must be given matching handles.
    auto layout = [&](const std::string& hd, const char* name, int order, const std::string& rec) {
        pair(0, "LAYOUT");
        pair(5, hd);
        pair(102, "{ACAD_REACTORS");
        pair(330, layoutDict_);
        pair(102, "}");
        pair(330, layoutDict_);
        pair(100, "AcDbPlotSettings");
        pair(1, "");
        pair(2, "none_device");
        pair(4, "");
        pair(6, "");
        for (int c : {40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 140, 141}) num(c, 0);
        num(142, 1);
        num(143, 1);
        // Flag 1024 marks the model layout, which comes first with order 0.
        integer(70, order == 0 ? 1024 : 0);
        integer(72, 1);
        integer(73, 0);
        integer(74, 5);
        pair(7, "");
        integer(75, 16);
        num(147, 1);
        num(148, 0);
        num(149, 0);
        pair(100, "AcDbLayout");
        pair(1, name);
        integer(70, 1);
        integer(71, order);
        num(10, 0);
        num(20, 0);
        num(11, 420);
        num(21, 297);
        num(12, 0);
        num(22, 0);
        num(32, 0);
        num(14, h.extMinX);
        num(24, h.extMinY);
        num(34, 0);
        num(15, h.extMaxX);
        num(25, h.extMaxY);
        num(35, 0);
        num(146, 0);
        num(13, 0);
        num(23, 0);
        num(33, 0);
        num(16, 1);
        num(26, 0);
        num(36, 0);
        num(17, 0);
        num(27, 1);
        num(37, 0);
        integer(76, 0);
        pair(330, rec);
    };
    layout(msLayout_, "Model", 0, msRecord_);
    layout(psLayout_, "Layout1", 1, psRecord_);
    pair(0, "ENDSEC");
}


// Readers give out new handles from this number, so it has to lie above each one used in the file.
// At the time of writing many are still to come: next_ = 0x40 with 0x10 reserved gives 0x51.
// Counting too many leaves a harmless gap, too few would repeat handles.
std::string Writer::handSeed() const {
    char b[24];
    std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(next_ + reserved_ + 1));
    return b;
}

// A section of the file being written back starts and ends as it did.
void Writer::openSection(const char* name) {
    // The first section of that name gives the bytes. A section the file lacks, or any section of
    // a new file, gets a plain start, and closeSection() finds its counterpart in the same way.
    if (src_)
        for (const auto& sec : src_->sections)
            if (sec.name == name) {
                verbatim(sec.head);
                return;
            }
    pair(0, "SECTION");
    pair(2, name);
}

void Writer::closeSection(const char* name) {
    if (src_)
        for (const auto& sec : src_->sections)
            if (sec.name == name) {
                verbatim(sec.end);
                return;
            }
    pair(0, "ENDSEC");
}

// Copies the header variable by variable and rewrites only those whose value in the drawing
// differs from the one read, so variables this program knows nothing of survive.
void Writer::keptHeader() {
    openSection("HEADER");
    const DrawingHeader& h = d_.header();
    const DrawingHeader& was = src_->headerAsRead;
    bool seed = false, size = false, style = false;
    // Rewrites x and y of an extents variable and keeps its z, as the drawing has none to offer.
    auto point = [&](const HeaderVarSource& v, float x, float y) {
        std::vector<Group> g = GroupsOf(src_->text(v.span));
        pair(9, g[0].value);
        num(10, x);
        num(20, y);
        for (const Group& q : g)
            if (q.code == 30) pair(30, q.value);
    };
    for (const HeaderVarSource& v : src_->header) {
        if (v.name == "$HANDSEED") {
            seed = true;
            // With no handles to give out the old seed is still right and is copied along with the
            // rest.
            if (reserved_) {
                pair(9, "$HANDSEED");
                pair(5, handSeed());
                continue;
            }
        } else if (v.name == "$EXTMIN" && (h.extMinX != was.extMinX || h.extMinY != was.extMinY)) {
            point(v, h.extMinX, h.extMinY);
            continue;
        } else if (v.name == "$EXTMAX" && (h.extMaxX != was.extMaxX || h.extMaxY != was.extMaxY)) {
            point(v, h.extMaxX, h.extMaxY);
            continue;
        } else if (v.name == "$TEXTSIZE") {
            size = true;
            if (h.height != was.height && h.height > 0) {
                pair(9, "$TEXTSIZE");
                num(40, h.height);
                continue;
            }
        } else if (v.name == "$TEXTSTYLE") {
            style = true;
            // run() has called styleName() for this font before, so the style named here is in the
            // table that follows.
            if (h.font != was.font) {
                pair(9, "$TEXTSTYLE");
                text(7, styleName(h.font, 0));
                continue;
            }
        }
        verbatim(v.span);
    }
    // A variable the file did not have is added only when its value changed; until then readers
    // use their default, as before.
    if (!size && h.height != was.height && h.height > 0) {
        pair(9, "$TEXTSIZE");
        num(40, h.height);
    }
    if (!style && h.font != was.font) {
        pair(9, "$TEXTSTYLE");
        text(7, styleName(h.font, 0));
    }
    // An R2000 file with handles but no seed gets one as soon as new handles are used.
    if (!seed && reserved_ && src_->handles && !src_->r12) {
        pair(9, "$HANDSEED");
        pair(5, handSeed());
    }
    closeSection("HEADER");
}

// The record for a layer the file's table does not have, with plain properties. placeholder_ is
// empty when a file is written back, so no plot style is named there that the file might lack.
void Writer::layerRecord(const std::string& name, const std::string& table) {
    recordStart("LAYER", table, "AcDbLayerTableRecord");
    text(2, name);
    integer(70, 0);
    integer(62, 7);
    pair(6, r12_ ? "CONTINUOUS" : "Continuous");
    if (!r12_ && !placeholder_.empty()) pair(390, placeholder_);
}

// The STYLE record of a style made for new texts, with the extended data left out for R12.
void Writer::styleRecord(const StyleOut& s, const std::string& table) {
    recordStart("STYLE", table, "AcDbTextStyleTableRecord");
    text(2, s.name);
    bool inXdata = false;
    for (auto& [code, value] : s.pairs) {
        if (code == 1001) inXdata = true;
        if (r12_ && inXdata) continue;
        pair(code, value);
    }
}

// The file's tables as they came, with the records this write adds: layers
// the drawing has and the file's LAYER table lacks, styles new texts need,
// the block records of new blocks; the records of blocks no longer there go.
void Writer::keptTables() {
    // What has to be added is worked out first, since it decides whether a file without a TABLES
    // section gets one at all.
    std::vector<std::string> newLayers;
    for (const std::string& name : layerOrder_)
        if (!src_->layers.count(Upper(name))) newLayers.push_back(name);
    std::vector<const StyleOut*> newStyles;
    for (const StyleOut& s : styles_)
        if (!s.inFile) newStyles.push_back(&s);
    std::set<std::string> fileAppids;
    std::set<std::string> present;
    for (const TableSource& t : src_->tables) {
        present.insert(t.name);
        if (t.name == "APPID")
            for (auto& e : t.entries) fileAppids.insert(e.name);
    }
    // A list and not a set, so the records come in the order the styles need them; the search
    // keeps out repeats.
    std::vector<std::string> newAppids;
    for (const StyleOut* s : newStyles)
        for (auto& [code, value] : s->pairs)
            if (code == 1001 && !fileAppids.count(Upper(value)) &&
                std::find(newAppids.begin(), newAppids.end(), value) == newAppids.end())
                newAppids.push_back(value);
    const bool blockRecords = !r12_ && !blockList_.empty();
    const bool needed = !newLayers.empty() || !newStyles.empty() || !newAppids.empty() || blockRecords ||
                        !src_->missingStyles.empty();
    bool hasSection = false;
    for (const auto& sec : src_->sections) hasSection = hasSection || sec.name == "TABLES";
    // A file that has no tables and needs none stays without.
    if (!hasSection && !needed) return;
    openSection("TABLES");
    // Writes the new records for the table called name, with table as their owner. It is used both
    // at the end of a table copied from the file and in one made from scratch below.
    auto additions = [&](const std::string& name, const std::string& table) {
        if (name == "LAYER")
            for (const std::string& l : newLayers) layerRecord(l, table);
        if (name == "STYLE") {
            for (const StyleOut* s : newStyles) styleRecord(*s, table);
            for (const std::string& m : src_->missingStyles) {  // the name as the file has it
                recordStart("STYLE", table, "AcDbTextStyleTableRecord");
                pair(2, m);
                for (auto& [code, value] :
                     Pairs{{70, "0"}, {40, "0.0"}, {41, "1.0"}, {50, "0.0"}, {71, "0"}, {42, "2.5"}, {3, "txt"}, {4, ""}})
                    pair(code, value);
            }
        }
        if (name == "APPID")
            for (const std::string& a : newAppids) {
                recordStart("APPID", table, "AcDbRegAppTableRecord");
                text(2, a);
                integer(70, 0);
            }
        if (name == "BLOCK_RECORD" && !r12_)
            for (const BlockOut& b : blockList_) {
                pair(0, "BLOCK_RECORD");
                pair(5, b.record);
                pair(330, table);
                pair(100, "AcDbSymbolTableRecord");
                pair(100, "AcDbBlockTableRecord");
                text(2, b.name);
            }
    };
    for (size_t k = 0; k < src_->tables.size(); ++k) {
        const TableSource& t = src_->tables[k];
        if (r12_ && t.name == "BLOCK_RECORD") continue;  // a later version's table in an R12 file
        // A table whose records were found without a start gets one made, under the handle
        // survey() set aside for it in heads_. A missing end is supplied in the same way.
        if (t.head.empty()) {
            tableStart(t.name.c_str(), heads_[k], t.entries.size());
            if (t.name == "DIMSTYLE" && !r12_) pair(100, "AcDbDimStyleTable");
        } else {
            verbatim(t.head);
        }
        for (const TableSource::Entry& e : t.entries) {
            // The block of a deleted group is not written by blocksSection(), so its record has to
            // go too, or it would name a block that does not exist.
            if (t.name == "BLOCK_RECORD" && blocksGone_.count(e.name)) continue;
            verbatim(e.span);
        }
        additions(t.name, heads_[k]);
        if (t.end.empty()) pair(0, "ENDTAB");
        else verbatim(t.end);
    }
    // Tables the file lacks and the additions need.
    auto table = [&](const char* name, bool want) {
        // Skips tables the file has, as their additions were made above. The handles taken here
        // come out of the extra eight that survey() reserves.
        if (!want || present.count(name)) return;
        std::string h = src_->handles && !r12_ ? handle() : std::string();
        tableStart(name, h, 1);
        additions(name, h);
        pair(0, "ENDTAB");
    };
    table("LAYER", !newLayers.empty());
    table("STYLE", !newStyles.empty() || !src_->missingStyles.empty());
    table("APPID", !newAppids.empty());
    table("BLOCK_RECORD", blockRecords);
    closeSection("TABLES");
}

// For a file written back, the old blocks come first with their members written through list(), so
// changes inside them are seen. The blocks this write makes follow.
void Writer::blocksSection() {
    bool hasSection = !src_;
    if (src_)
        for (const auto& sec : src_->sections) hasSection = hasSection || sec.name == "BLOCKS";
    if (!hasSection && blockList_.empty()) return;
    openSection("BLOCKS");
    // The two layout blocks every R2000 file needs, left empty: what is drawn in them stands in
    // the ENTITIES section with their record as owner.
    if (!src_ && !r12_) {
        for (int k = 0; k < 2; ++k) {
            const std::string& rec = k == 0 ? msRecord_ : psRecord_;
            const char* name = k == 0 ? "*Model_Space" : "*Paper_Space";
            pair(0, "BLOCK");
            pair(5, handle());
            pair(330, rec);
            pair(100, "AcDbEntity");
            if (k == 1) integer(67, 1);
            pair(8, "0");
            pair(100, "AcDbBlockBegin");
            pair(2, name);
            integer(70, 0);
            num(10, 0);
            num(20, 0);
            num(30, 0);
            pair(3, name);
            pair(1, "");
            pair(0, "ENDBLK");
            pair(5, handle());
            pair(330, rec);
            pair(100, "AcDbEntity");
            if (k == 1) integer(67, 1);
            pair(8, "0");
            pair(100, "AcDbBlockEnd");
        }
    }
    if (src_) {
        for (const BlockSource& b : src_->blocks) {
            if (b.dropped) continue;
            if (b.layout) {
                // R12 has one paper space: the layouts of a later version go.
                const bool later = r12_ && b.key.size() > 12 && b.key.starts_with("*PAPER_SPACE");
                if (!later) verbatim(b.whole);
                continue;
            }
            // The entity whose members are the block's contents: the group that inserts it, or the
            // symbol record with the block's id. The id test also turns away ids outside the
            // file's range.
            const Entity* holder = nullptr;
            if (b.group) {
                auto it = groupOfBlock_.find(b.key);
                if (it != groupOfBlock_.end()) holder = it->second;
            } else if (b.id && b.id - src_->firstId < byId_.size()) {
                holder = byId_[b.id - src_->firstId];
            }
            if (!holder) {
                // A definition no record stands for any more: as it came, for
                // whatever may still insert it.
                if (!b.group) verbatim(b.whole);
                continue;
            }
            auto rec = src_->blockRecords.find(b.key);
            const std::string owner = rec == src_->blockRecords.end() ? std::string() : rec->second;
            // Start and end are the file's bytes, and the members between them are copied, patched
            // or made anew one by one.
            verbatim(b.begin);
            list(holder->sub.get(), owner);
            verbatim(b.end);
            flush();
        }
    }
    // Blocks this write makes; a group inside one is only named there, its
    // own block follows in this list: nesting costs no stack.
    for (const BlockOut& b : blockList_) block(b);
    closeSection("BLOCKS");
}

// Symbols are passed over because they are definitions and stand in the BLOCKS section. The paper
// flag of an entity kept as DXF groups decides which of the two block records owns it.
void Writer::entitiesSection() {
    openSection("ENTITIES");
    for (const Entity* e : d_.root().items) {
        if (!e->live() || e->type() == ENT_SYMBOL) continue;
        const bool paper = e->type() == DXF_OTHER && RecSize(e->rec) > DXF_OTHER_PAIRS &&
                           (Get<uint16_t>(e->rec, 0x1c) & DXF_OTHER_PAPER);
        entity(e, paper ? psRecord_ : msRecord_);
    }
    closeSection("ENTITIES");
}

// The file's objects as they came, except that an object entered in a
// dictionary is owned by that dictionary (and the root dictionary by
// nothing), as readers require: some writers leave the owner out.
void Writer::keptObjects(const DxfSource::Section& sec) {
    const std::string_view text = src_->text(sec.whole);
    std::vector<Group> g = GroupsOf(text);
    // One object as a range of groups. An index of 0 can stand for no owner because the groups at
    // the front belong to the section's own start.
    struct Object {
        size_t first, last;  // groups [first, last)
        std::string handle, owner;
        size_t ownerAt = 0;  // its owner group, 0: none
    };
    std::vector<Object> objects;
    std::map<std::string, std::string> ownerOf;
    // The first two groups are the section's start and its name. The closing ENDSEC also begins
    // with a code 0 and enters the list as an object, so it is written by the same loop and only
    // kept from being given an owner.
    for (size_t i = 2; i < g.size(); ++i) {
        if (g[i].code != 0) continue;
        Object o{i, i + 1, "", "", 0};
        while (o.last < g.size() && g[o.last].code != 0) ++o.last;
        bool in102 = false, dictionary = false, marked = false;
        std::string key;
        // A reactor group ("102 {...", "102 }") holds handles, not the owner;
        // one that never closes is none.
        auto opens = [&](size_t k) {
            if (g[k].code != 102 || !Trim(g[k].value).starts_with("{")) return false;
            for (size_t q = k + 1; q < o.last; ++q)
                if (g[q].code == 102 && Trim(g[q].value) == "}") return true;
            return false;
        };
        for (size_t k = i + 1; k < o.last; ++k) {
            const Group& y = g[k];
            if (y.code == 102) in102 = opens(k);
            // A 330 after the first subclass marker is data of the object, a reference to
            // something else, so it is not taken as the owner.
            if (y.code == 100) marked = true;  // the owner comes before the subclasses
            if (y.code == 5 && o.handle.empty()) o.handle = std::string(Trim(y.value));
            if (y.code == 330 && !in102 && !marked && !o.ownerAt) {
                o.owner = std::string(Trim(y.value));
                o.ownerAt = k;
            }
            if (y.code == 100) dictionary = Trim(y.value) == "AcDbDictionary";
            // A dictionary entry is a name in group 3 followed by a handle in 350 or 360. The
            // handle is noted with the dictionary it was found in; if two dictionaries list the
            // same object, emplace keeps the first.
            if (dictionary && y.code == 3) key = std::string(y.value);
            if (dictionary && (y.code == 350 || y.code == 360) && !key.empty()) {
                ownerOf.emplace(std::string(Trim(y.value)), o.handle);
                key.clear();
            }
        }
        objects.push_back(o);
        i = o.last - 1;
    }
    auto expected = [&](const Object& o, size_t index) -> std::string {
        // The first object, if a dictionary, is the root, and its owner is "0". Where it names no
        // owner at all it is left so. Other objects get the dictionary that lists them, and one
        // that is in none keeps what it has.
        if (index == 0 && Upper(Trim(g[o.first].value)) == "DICTIONARY") return o.owner.empty() ? o.owner : "0";
        auto it = ownerOf.find(o.handle);
        return it == ownerOf.end() ? o.owner : it->second;
    };
    bool any = false;
    for (size_t k = 0; k < objects.size(); ++k)
        if (Upper(Trim(g[objects[k].first].value)) != "ENDSEC" && expected(objects[k], k) != objects[k].owner) any = true;
    // If every owner is right, the section is copied whole and nothing in it moves.
    if (!any) {
        verbatim(sec.whole);
        return;
    }
    const uint64_t base = sec.whole.begin;
    // Turns a group index into a place in the file's bytes; an index past the last group is the
    // end of the section. It lets unchanged objects be copied by span.
    auto at = [&](size_t group) { return base + (group < g.size() ? g[group].at : text.size()); };
    verbatim(Span{base, at(objects.empty() ? g.size() : objects[0].first)});
    for (size_t k = 0; k < objects.size(); ++k) {
        const Object& o = objects[k];
        const std::string want = Upper(Trim(g[o.first].value)) == "ENDSEC" ? o.owner : expected(o, k);
        if (want == o.owner) {
            verbatim(Span{at(o.first), at(o.last)});
            continue;
        }
        // The owner after the handle and the reactors, where readers look for it.
        size_t put = o.ownerAt;
        if (!put) {
            put = o.first + 1;
            while (put < o.last && (g[put].code == 5 || g[put].code == 102)) {
                if (g[put].code == 102 && Trim(g[put].value).starts_with("{") && Trim(g[put].value).size() > 1) {
                    size_t close = put + 1;
                    while (close < o.last && !(g[close].code == 102 && Trim(g[close].value) == "}")) ++close;
                    if (close < o.last) put = close;
                }
                ++put;
            }
        }
        // When the old owner stands at put, the new one is written and the old one skipped in the
        // same round.
        for (size_t q = o.first; q < o.last; ++q) {
            if (q == put) pair(330, want);
            if (q == o.ownerAt) continue;
            pair(g[q].code, g[q].value);
        }
        // An object with nothing after its handle and reactors has no group to put the owner
        // before, so it goes at the end.
        if (put >= o.last) pair(330, want);
    }
    flush();
}

// Declares the classes of the three object types objectsSection() writes that are not built into
// the format; readers look them up here by the name in group 1.
void Writer::classesSection() {
    if (r12_) return;
    pair(0, "SECTION");
    pair(2, "CLASSES");
    for (auto [n, c] : {std::pair{"ACDBDICTIONARYWDFLT", "AcDbDictionaryWithDefault"},
                        std::pair{"ACDBPLACEHOLDER", "AcDbPlaceHolder"}, std::pair{"LAYOUT", "AcDbLayout"}}) {
        pair(0, "CLASS");
        pair(1, n);
        pair(2, c);
        pair(3, "ObjectDBX Classes");
        integer(90, 0);
        integer(280, 0);
        integer(281, 0);
    }
    pair(0, "ENDSEC");
}

// Handles an entity written anew takes, at most.
uint64_t Writer::cost(const Entity* e) const {
    switch (e->type()) {
        case ENT_PATH: {  // and its arrowhead
            // One for the LWPOLYLINE or SPLINE and one for the SOLID of its arrowhead.
            if (!r12_ || e->size() < PATH_FIXED) return 2;
            const uint64_t n = Get<uint16_t>(e->rec, 0x26);
            // A polyline of n points takes n vertices, POLYLINE, SEQEND and arrowhead, n + 3 in
            // all. A spline of 5 points becomes 25 vertices and takes 28, below the 8 * 5 + 5 = 45
            // counted.
            return e->rec[0x1c] == 1 ? 8 * n + 5 : n + 4;
        }
        case ENT_INSERT: return 2;
        case ENT_GROUP:
        case ENT_MPOLY: return 4;
        case ENT_SYMBOL: return 3;
        case DXF_OTHER: {
            if (e->size() <= DXF_OTHER_PAIRS) return 1;
            Pairs pairs = ParsePairs(RecString(e->rec, DXF_OTHER_PAIRS));
            uint64_t n = 1;
            // Each code 0 starts an entity and takes a handle; the count begins at 1, so there is
            // one to spare.
            for (auto& [code, value] : pairs) n += code == 0;
            if (r12_ && !pairs.empty()) {
                std::vector<PathPoint> pts;
                std::vector<double> bulges;
                bool closed;
                // For R12 the curve is flattened here just to learn how many vertices it will
                // have, with two more for POLYLINE and SEQEND.
                if (R12Shape(pairs, pts, bulges, closed)) n += pts.size() + 2;
            }
            return n;
        }
        default: return 1;
    }
}

// Whether kept() will copy this MPOLY from the file. If so it needs no block, even when its
// members do not form closed boundaries.
bool Writer::mpolyKept(const Entity* e) const {
    const EntitySource* s = src_ ? src_->of(e->id) : nullptr;
    if (!s || state(e) != SAME) return false;
    const EntityExtra* x = src_->extraOf(*s);
    if (!x) return false;
    uint32_t members = 0;
    if (e->sub)
        for (const Entity* m : e->sub->items) {
            if (!m->live()) continue;
            ++members;
            if (state(m) != SAME) return false;
        }
    return members == x->members;
}

// Goes through the whole drawing before the first byte is written. The header and the tables come
// first in the file but depend on the entities: how many handles they will need, which layers and
// styles they use and which blocks have to be made. It also fills the lookups from file ids and
// blocks to live entities.
void Writer::survey() {
    const uint64_t start = next_;
    if (src_) {
        byId_.assign(src_->entities.size(), nullptr);
        mtextDone_.assign(src_->mtexts.size(), false);
        for (const BlockSource& b : src_->blocks) blockNames_.insert(b.key);
    }
    // Enters a new block under a free name. With no name given it counts up "*U1", "*U2" and so on
    // past those in use, and marks the block as anonymous. The record's handle is taken here, and
    // two more are reserved for the BLOCK and its ENDBLK.
    auto newBlock = [&](const Entity* e, std::string name, int flags) {
        BlockOut b;
        if (name.empty()) {
            do name = "*U" + std::to_string(++anonymous_);
            while (blockNames_.count(Upper(name)));
            flags = 1;
        }
        b.name = name;
        b.flags = flags;
        b.entity = e;
        b.record = r12_ ? std::string() : handle();
        blockNames_.insert(Upper(name));
        blockOf_[e] = name;
        blockList_.push_back(b);
        reserved_ += 2;
    };
    // Symbol definitions first, so that the names they take are theirs.
    for (const Entity* e : d_.root().items) {
        // A symbol that came from the file being written back already has its block there.
        if (!e->live() || e->type() != ENT_SYMBOL || (src_ && src_->of(e->id))) continue;
        const uint8_t* rec = e->rec;
        const uint32_t size = RecSize(rec);
        if (size < SYMBOL_SIZE) continue;
        std::string name;
        double base[3] = {0, 0, 0};
        // A longer record has a base point and a name of free length; a shorter one holds the name
        // in a field of 32 bytes that may be full and without a NUL.
        if (size > SYMBOL_LONG_NAME) {
            for (int k = 0; k < 3; ++k) base[k] = Get<float>(rec, SYMBOL_BASE + 4 * k);
            name = RecString(rec, SYMBOL_LONG_NAME);
        } else {
            name = std::string(reinterpret_cast<const char*>(rec) + 0x38,
                               strnlen(reinterpret_cast<const char*>(rec) + 0x38, 32));
        }
        if (name.empty()) name = "SYMBOL" + std::to_string(e->id);
        // Two blocks of one name would leave it open which one an INSERT means, so the first is
        // kept and the other reported.
        if (blockNames_.count(Upper(name))) {
            warn("dupblock", "a second symbol definition named " + Quote(name) + " is not written");
            continue;
        }
        newBlock(e, name, name[0] == '*' ? 1 : 0);
        // newBlock() has just appended this block, so it is the last in the list.
        std::memcpy(blockList_.back().base, base, sizeof base);
    }
    // Nested members are put on a list of their own and not visited by recursion, so groups within
    // groups to any depth do not use up the stack.
    std::vector<const List*> todo{&d_.root()};
    while (!todo.empty()) {
        const List* l = todo.back();
        todo.pop_back();
        for (const Entity* e : l->items) {
            if (!e->live()) continue;
            const EntitySource* s = src_ ? src_->of(e->id) : nullptr;
            if (s) {
                // byId_ has a place for each entity of the file; those not reached here stay null,
                // which is how a deleted one is recognised later.
                byId_[e->id - src_->firstId] = e;
                const EntityExtra* x = src_->extraOf(*s);
                if (x && !x->blockKey.empty()) groupOfBlock_[x->blockKey] = e;
            }
            const State st = state(e);
            if (st != SAME) {
                anyNew_ = true;
                // A new entity needs its layer and style in the tables; a
                // changed one only where it changed them.
                std::string fileLayer, fileStyle = "STANDARD";
                bool hasLayer = false;
                if (st == CHANGED && s)
                    for (const Group& y : GroupsOf(src_->text(s->span))) {
                        if (y.code == 1001) break;
                        if (y.code == 8 && !hasLayer) {
                            fileLayer = Upper(DecodeText(y.value, codec_));
                            hasLayer = true;
                        }
                        if (y.code == 7) fileStyle = DecodeText(y.value, codec_);
                    }
                // layerLabel() is used for the comparison so that a layer which did not change is
                // not added to the file's table. An entity without a group 8 counts as being on
                // layer "0".
                if (st == NEW || Upper(layerLabel(e->hdr()->layer)) != (hasLayer ? fileLayer : "0"))
                    layerName(e->hdr()->layer);
                auto style = [&](int16_t font, uint16_t bits) {
                    const StyleKey k = styleOfName(fileStyle);
                    if (st == NEW || k.font != font || k.bold != ((bits & STYLE_BOLD) != 0) ||
                        k.italic != ((bits & STYLE_ITALIC) != 0))
                        styleName(font, bits);
                };
                if (e->type() == ENT_TEXT && e->size() >= TEXT_HEADER_SIZE) {
                    const TextSpecs b = Get<TextSpecs>(e->rec, 0x1c);
                    style(b.font, b.style);
                }
                if (e->type() == ENT_ATTRIB && e->size() >= sizeof(AttribRec)) {
                    AttribRec a;
                    std::memcpy(&a, e->rec, sizeof a);
                    style(a.body.font, a.body.style);
                }
                // Entities kept as DXF groups name layers and applications the drawing may not
                // list, and these need records too. This is done for a drawing that is written
                // from scratch.
                if (e->type() == DXF_OTHER && !src_ && e->size() > DXF_OTHER_PAIRS) {
                    bool inXdata = false;
                    for (auto& [code, value] : ParsePairs(RecString(e->rec, DXF_OTHER_PAIRS))) {
                        if (code == 0) inXdata = false;
                        if (code == 1001) {
                            inXdata = true;
                            if (!appids_.count(Upper(value))) {
                                appids_.insert(Upper(value));
                                appidOrder_.push_back(value);
                            }
                        }
                        if (code == 8 && !inXdata && !layers_.count(Upper(value))) {
                            layers_[Upper(value)] = value;
                            layerOrder_.push_back(value);
                        }
                    }
                }
                // A changed entity keeps its handle; one made anew (and its
                // followers), or an MTEXT line written apart, takes new ones.
                const EntityExtra* x = s ? src_->extraOf(*s) : nullptr;
                const bool inPlace = e->type() == ENT_TEXT || e->type() == ENT_ATTRIB ||
                                     e->type() == ENT_GROUP || e->type() == DXF_OTHER;
                bool apart = false;
                if (x && x->mtext) {
                    const MTextSource& m = src_->mtexts[x->mtext - 1];
                    for (size_t k = 0; k < m.ids.size(); ++k)
                        if (m.ids[k] == e->id)
                            apart = std::memcmp(e->rec + 4, m.asRead[k].data() + 4, TEXT_HEADER_SIZE - 4) != 0;
                }
                if (st == NEW || !inPlace || apart) reserved_ += cost(e);
            }
            // A group from the file has its block there already. A new group needs one, and so
            // does an MPOLY that will neither be copied nor fit a HATCH.
            const bool fileGroup = s && e->type() == ENT_GROUP;
            if (e->type() == ENT_GROUP && !fileGroup) newBlock(e, "", 1);
            if (e->type() == ENT_MPOLY && !mpolyKept(e) && !hatchLoops(e)) newBlock(e, "", 1);
            if (e->sub) todo.push_back(e->sub.get());
        }
    }
    if (src_) {
        // A group's block that no live entity claimed above belongs to a group that was deleted.
        for (const BlockSource& b : src_->blocks)
            if (b.group && !groupOfBlock_.count(b.key)) blocksGone_.insert(b.key);
        // One entry for each of the file's tables, in the same order, as keptTables() uses the
        // same index. A handle is made just for a table that has neither a start nor a handle.
        for (const TableSource& t : src_->tables)
            heads_.push_back(t.head.empty() && t.handle.empty() && !r12_ ? handle() : t.handle);
        reserved_ += src_->missingStyles.size();
    }
    // A generous allowance for a new file: the fixed tables, layout blocks and classes fit in the
    // 64, and each record of a table has room for two.
    if (!src_) reserved_ += 64 + 2 * (layerOrder_.size() + styles_.size() + appidOrder_.size() + carry_.size());
    // When nothing new is written reserved_ stays 0, and keptHeader() takes that as the sign to
    // leave the seed alone.
    if (reserved_ || next_ != start) reserved_ += 8;  // and the heads of tables the file lacks
}

// Prepares styles, applications and handles, lets survey() look through the drawing, and then
// writes the sections. Everything that can add a table record or a block must happen before the
// first section goes out, because the output is sent on as it grows.
bool Writer::run() {
    carry_ = ParseTables(d_.block(DXF_TABLES_BLOCK), d_.blockSize(DXF_TABLES_BLOCK));
    if (!src_) {
        appids_.insert("ACAD");
        appidOrder_.push_back("ACAD");
    }
    for (auto& r : carry_) {
        if (r.type == "APPID" && !src_)
            for (auto& [code, value] : r.pairs)
                if (code == 2 && !appids_.count(Upper(value))) {
                    appids_.insert(Upper(value));
                    appidOrder_.push_back(value);
                }
        if (r.type == "STYLE") {
            StyleOut s;
            s.inFile = src_ != nullptr;
            int font = -1;
            bool bold = false, italic = false, inXdata = false;
            std::string file;
            uint32_t ttFlags = 0;
            for (auto& [code, value] : r.pairs) {
                // The font number is stored among the groups for this program's use and is not a
                // DXF group, so it is taken out here and does not reach the file.
                if (code == STYLE_FONT_NUMBER) {
                    font = std::atoi(value.c_str());
                    continue;
                }
                if (code == 2) {
                    s.name = value;
                    continue;
                }
                if (code == 3) file = value;
                if (code == 1001) inXdata = value == "ACAD";
                if (inXdata && code == 1071) ttFlags = static_cast<uint32_t>(std::atol(value.c_str()));
                s.pairs.emplace_back(code, value);
            }
            // A style without a name cannot be referred to, and a second one of the same name
            // would be a duplicate record; both are passed over.
            if (s.name.empty() || styleNames_.count(Upper(s.name))) continue;
            // Bold and italic come from the font file's name or from the flags in the ACAD
            // extended data; either is enough.
            StyleOfFontFile(file, bold, italic);
            if (ttFlags & TT_BOLD) bold = true;
            if (ttFlags & TT_ITALIC) italic = true;
            styleNames_.insert(Upper(s.name));
            if (font >= 0) {
                StyleKey key{font, bold, italic};
                // The first style with this combination is the one new texts will use.
                // styleByName_ takes every style, as texts of the file may name any of them.
                if (!styleOf_.count(key)) styleOf_[key] = s.name;
                styleByName_[Upper(s.name)] = key;
            }
            styles_.push_back(std::move(s));
        }
    }
    if (src_) {
        next_ = src_->nextHandle;
        auto rec = [&](const char* key) {
            auto it = src_->blockRecords.find(key);
            return it == src_->blockRecords.end() ? std::string() : it->second;
        };
        msRecord_ = rec("*MODEL_SPACE");
        psRecord_ = rec("*PAPER_SPACE");
    } else if (!r12_) {
        // Made ahead of everything else because these objects refer to one another across
        // sections: the tables name layouts and the placeholder, which are written at the very
        // end.
        msRecord_ = handle();
        psRecord_ = handle();
        msLayout_ = handle();
        psLayout_ = handle();
        root_ = handle();
        groupDict_ = handle();
        layoutDict_ = handle();
        mlineDict_ = handle();
        plotDict_ = handle();
        placeholder_ = handle();
        mlineStyle_ = handle();
    }
    const uint64_t first = next_;
    const_cast<Drawing&>(d_).refreshExtents();  // extents are kept up to date lazily
    if (!src_) {
        // Layer "0" is entered first, whether or not anything uses it, as the header and the
        // layout blocks name it.
        layerName(0);
        for (const Layer& l : d_.layers()) layerName(l.number);
        textStyle_ = styleName(d_.header().font, 0);
    } else {
        if (d_.header().font != src_->headerAsRead.font) styleName(d_.header().font, 0);
    }
    if (src_ && next_ != first) reserved_ += 1;
    // The last step before output. From here on layers_, styles_ and blockList_ are taken as
    // complete.
    survey();

    if (src_) {
        // The sections in the file's order, each rebuilt once (a section
        // given twice is one); one the write needs and the file lacks where
        // it belongs.
        auto later = [&](const std::string& name) {  // sections of later versions in an R12 file go
            return r12_ && (name == "CLASSES" || name == "OBJECTS" || name == "ACDSDATA");
        };
        bool header = false, tables = false, blocks = false, entities = false;
        if (!src_->header.empty() &&
            std::none_of(src_->sections.begin(), src_->sections.end(),
                         [](const DxfSource::Section& sec) { return sec.name == "HEADER"; })) {
            keptHeader();  // variables found outside any section
            header = true;
        }
        // Reaching ENTITIES first makes up for tables and blocks that have not come yet. In a file
        // with an ENTITIES section alone, keptTables() and blocksSection() are called ahead of it,
        // and each writes something only if there is something to add.
        for (const auto& sec : src_->sections) {
            const std::string& name = sec.name;
            if (name == "HEADER") {
                if (!header) keptHeader();
                header = true;
            } else if (name == "TABLES" || name == "BLOCKS" || name == "ENTITIES") {
                if (!tables) keptTables();
                tables = true;
                if (name != "TABLES" && !blocks) blocksSection();
                blocks = blocks || name != "TABLES";
                if (name == "ENTITIES" && !entities) entitiesSection();
                entities = entities || name == "ENTITIES";
            } else if (!later(name)) {
                // Sections without special treatment are copied whole, whatever they hold.
                if (name == "OBJECTS") keptObjects(sec);
                else verbatim(sec.whole);
            }
            flush();
        }
        // For files that end before these sections came up; each is still written once.
        if (!tables) keptTables();
        if (!blocks) blocksSection();
        if (!entities && !d_.root().items.empty()) entitiesSection();
    } else {
        headerSection();
        classesSection();
        tablesSection();
        blocksSection();
        entitiesSection();
        if (!r12_) objectsSection();
    }
    if (src_ && !src_->eof.empty()) verbatim(src_->eof);
    else pair(0, "EOF");
    // Sends what is left even if it is below the usual size; without a sink this does nothing and
    // the text stays in o_.
    flush(true);
    if (warnings_) {
        // The count comes first and the ending follows it: "1 HATCH entity left out: R12 has no
        // HATCH", "2 HATCH entities left out: ...".
        for (auto& [kind, n] : leftOut_)
            warnings_->push_back(std::to_string(n) + " " + kind + (n == 1 ? " entity" : " entities") +
                                 " left out: " + (kind == "VIEWPORT" ? "the layouts are made anew"
                                                                     : "R12 has no " + kind));
        for (auto& [kind, n] : notes_)
            warnings_->push_back(n.second +
                                 (n.first > 1 ? " (" + std::to_string(n.first) + " times)" : ""));
    }
    return !failed_;
}

}  // namespace

// Writes the whole file into memory. With no sink there is no write that could fail, so the result
// of run() is not needed. The text is moved out, as the Writer ends here.
std::string DxfBytes(const Drawing& drawing, int version, std::vector<std::string>* warnings) {
    Writer w(drawing, version, warnings, nullptr);
    w.run();
    return std::move(w.text());
}

// Hands the output to write in parts of about 1 MiB or more, in order. The views are good only
// during the call, since the buffer is emptied afterwards. Once write returns false it is not
// called again and the result is false.
bool WriteDxfTo(const Drawing& drawing, int version, const std::function<bool(std::string_view)>& write,
                std::vector<std::string>* warnings) {
    Writer w(drawing, version, warnings, write);
    return w.run();
}

bool WriteDxf(const Drawing& drawing, const std::string& path, int version, std::string& error,
              std::vector<std::string>* warnings) {
    // Checked before the file is opened, so a wrong version leaves no trace on disk.
    if (version != DXF_R12 && version != DXF_R2000 && version != DXF_AS_READ) {
        error = "DXF version " + std::to_string(version) + " is not written (12 or 2000)";
        return false;
    }
    sys::ReplacingFile file;
    std::string why;
    // The output goes to a temporary name beside the target and takes its place at commit(), so a
    // failure part way does not leave a half-written drawing under the real name.
    if (!file.open(path, sys::NewFileMode(), ".tmp-", why)) {
        error = "cannot write '" + path + "': " + why;
        return false;
    }
    // The result can be ignored here, because commit() reports a failed write along with its
    // reason.
    WriteDxfTo(
        drawing, version, [&](std::string_view part) { return file.write(part.data(), part.size()); }, warnings);
    if (!file.commit(why)) {  // a failed write is told here, and nothing is renamed
        error = "cannot write '" + path + "': " + why;
        return false;
    }
    return true;
}

}  // namespace wb
