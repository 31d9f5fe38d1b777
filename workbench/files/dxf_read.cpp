// DXF reader: one pass of the tokenizer over the file in memory, then the
// sections mapped into records (docs/dxf.md has the mapping).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "base/codepage.h"
#include "dxf_format.h"
#include "dxf_internal.h"
#include "fonts/stroke_fonts.h"

namespace wb {

namespace {

using namespace dxf;

// Turns the pairs of a tokenized DXF file into a Drawing in two phases: entities are first mapped
// into Nodes, and once that is done the Nodes are appended as records. ReadDxf and ReadDxfBytes
// lead to ReadDxfOwned, which tidies the bytes, tokenizes them and calls Reader::run. There mapOne
// picks a map method for each entity, and when that returns false, other() keeps the pairs as
// text. Meanwhile DxfSource collects byte spans of the file for a later write. Input that cannot
// be read throws Failure, which ReadDxfOwned turns into its error text.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// Thrown by fail, and by layerNumber when the layer numbers run out; caught in ReadDxfOwned, whose
// error text it becomes. It unwinds the whole read, so the half-built drawing goes with it and the
// caller's pointer keeps what it had.
struct Failure {
    std::string message;
};

// A record being built, with the members of its sub-list and where in the
// file it came from (index + 1 in Reader::pending_, 0: nowhere).
struct Node {
    std::vector<uint8_t> rec;
    std::vector<Node> members;
    uint32_t src = 0;
};

// What a record will keep of its entity once it is in the drawing; the few
// that need more have an extra (index + 1 in Reader::extras_).
struct Pending {
    Span span;
    uint32_t extra = 0;
};

// One DXF entity (or table record): pairs [b, e) with b the 0 pair.
struct Ent {
    const Pair* b = nullptr;
    const Pair* e = nullptr;
    // Entity type names are upper case in DXF; they are compared as they are.
    std::string_view type() const {
        std::string_view v = b->value;
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        return v;
    }
    uint32_t line() const { return b->line; }
};

// The GDI character set of a code page: a TrueType font of the drawing is
// made for the drawing's code page, so its texts' bytes are its characters.
uint8_t CharSetOf(int codePage) {
    switch (codePage) {
        case 874: return 222;   // THAI_CHARSET
        case 932: return 128;   // SHIFTJIS_CHARSET
        case 936: return 134;   // GB2312_CHARSET
        case 949: return 129;   // HANGUL_CHARSET
        case 950: return 136;   // CHINESEBIG5_CHARSET
        case 1250: return 238;  // EASTEUROPE_CHARSET
        case 1251: return 204;  // RUSSIAN_CHARSET
        case 1253: return 161;  // GREEK_CHARSET
        case 1254: return 162;  // TURKISH_CHARSET
        case 1255: return 177;  // HEBREW_CHARSET
        case 1256: return 178;  // ARABIC_CHARSET
        case 1257: return 186;  // BALTIC_CHARSET
        case 1258: return 163;  // VIETNAMESE_CHARSET
        // 1252, the page taken when a file names none, comes here along with any page not listed.
        default: return 0;      // ANSI_CHARSET
    }
}

std::string Upper(std::string_view s) {
    std::string u(s);
    // The cast keeps bytes above 0x7F from reaching toupper as negative numbers, which it does not
    // accept.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// Blanks around a value, and a CR left by a line end of another kind.
std::string_view Trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return v;
}

// Copies with memcpy because an offset in a packed record need not be aligned for T. The vector
// must already hold offset + sizeof v bytes: nothing is grown or checked here.
template <class T>
void Put(std::vector<uint8_t>& rec, size_t offset, T v) {
    std::memcpy(rec.data() + offset, &v, sizeof v);
}

// Parsed common entity properties.
struct Common {
    int16_t layer = 0;
    // 0 means the colour of the layer. common() maps group 62 values outside 1..255, such as 256,
    // to it.
    uint8_t colour = 0;
    bool paper = false;
    bool extruded = false;  // an extrusion other than +Z
};

// What a text needs of its STYLE record. font is the number of the style's entry in the font
// table, which equals its index in Reader::fonts_.
struct StyleInfo {
    int16_t font = 0;
    bool bold = false, italic = false;
};

// What TEXT, ATTRIB and ATTDEF say alike: where the text stands, its size,
// style and justification.
struct TextGeometry {
    std::string styleName = "STANDARD";
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, h = 0, wf = 1, rot = 0;
    // Tells a second point at x = 0 from one that is not there; set by group 11.
    bool has2 = false;
    long hj = 0, vj = 0;
};

struct AttDefInfo {
    std::string prompt;
};

// A BLOCK as readBlocks collects it, its entities not yet mapped. begin, end and body point into
// the reader's pairs, so they are of no use once run has emptied that vector; run clears blocks_
// just before.
struct BlockDef {
    std::string name;
    Ent begin, end;
    std::vector<Ent> body;  // the entities between BLOCK and ENDBLK
    double base[3] = {0, 0, 0};
    int flags = 0;
    std::map<std::string, AttDefInfo> attdefs;  // by tag
};

// Borrows the name, the pairs, the warnings and the source from ReadDxfOwned, all of which must
// outlive it. It is good for one run: run empties the pairs and leaves the lookup tables filled.
class Reader {
public:
    Reader(const std::string& name, std::vector<Pair>& pairs,
           std::vector<std::string>& warnings, DxfSource& source)
        : name_(name), pairs_(pairs), warnings_(warnings), src_(source) {}

    void run(Drawing& d);

private:
    [[noreturn]] void fail(uint32_t line, const std::string& what) const {
        throw Failure{At(name_, line) + what};
    }
    // Counts one kind of oddity and keeps only the message of its first case. run makes a single
    // warning of each kind, so 5000 MTEXTs give one line that ends in "(5000 times)" and not 5000
    // lines.
    void note(const std::string& kind, const std::string& what) const {
        auto& n = notes_[kind];
        if (n.first++ == 0) n.second = what;
    }

    // Numbers.
    double num(const Pair& p) const {
        // The whole trimmed value has to be a number. from_chars stops at the first character it
        // cannot use, so "12abc" leaves r.ptr short of the end and is refused; "inf" and "nan",
        // which it does parse, are caught by isfinite. Messages give p.line + 1 because p.line is
        // the line of the code and the value stands on the next one.
        std::string_view v = Trim(p.value);
        double d = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), d);
        if (r.ec == std::errc::result_out_of_range && r.ptr == v.data() + v.size())
            fail(p.line + 1, "number '" + Quote(v) + "' for group " + std::to_string(p.code) +
                                 " is out of range");
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
            fail(p.line + 1, "bad number '" + Quote(v) + "' for group " + std::to_string(p.code));
        return d;
    }
    // A number the record keeps as a float: beyond the float range it would
    // become infinite, so it is refused.
    double real(const Pair& p) const {
        double d = num(p);
        if (std::fabs(d) > FLT_MAX)
            fail(p.line + 1, "number '" + Quote(Trim(p.value)) + "' for group " + std::to_string(p.code) +
                                 " is out of range (a coordinate or size is at most " + FormatFloat(FLT_MAX) + ")");
        return d;
    }
    // Tries a plain integer and goes through num only when that fails: "1.0" gives 1, while "1.5"
    // is refused. The limit of 2e9 on that second way keeps the cast within a 32-bit long.
    long integer(const Pair& p) const {
        std::string_view v = Trim(p.value);
        long n = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), n);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) {
            double d = num(p);  // a few writers put "1.0" where an integer belongs
            if (d != std::floor(d) || std::fabs(d) > 2e9)
                fail(p.line + 1, "bad integer '" + Quote(v) + "' for group " +
                                     std::to_string(p.code));
            n = static_cast<long>(d);
        }
        return n;
    }
    std::string str(const Pair& p) const {
        bool lost = false;
        std::string s = DecodeText(p.value, src_.codec, &lost);
        if (lost) note("lost", "line " + std::to_string(p.line + 1) +
                                   ": a text holds bytes that are no UTF-8 (kept as they are) or a character beyond U+FFFF (kept as U+FFFD)");
        return s;
    }
    // The value goes back into a pair text, where code and value take one line each. It is
    // therefore decoded with DecodeString and not DecodeText: a ^J turned into a real line feed
    // would break the pair in two.
    std::string kept(const Pair& p) const {
        return KindOf(p.code) == Kind::String ? DecodeString(p.value, src_.codec) : std::string(Trim(p.value));
    }
    // A count read from the file: a negative one is refused; one more than
    // the rest of its entity holds (each item needs at least `pairsEach`
    // pairs) leaves the entity unmodelled, kept as it is.
    bool countFits(const Pair& p, long count, size_t pairsEach, const Pair* end) const {
        if (count < 0)
            fail(p.line + 1, "count " + std::to_string(count) + " in group " + std::to_string(p.code) +
                                 " is negative");
        // end - &p counts the count's own pair too, so this is an upper bound, enough to stop a
        // huge count from driving the loops that follow. With 21 pairs from the count to the end
        // of the entity and two pairs per vertex, counts up to 10 pass.
        return static_cast<size_t>(count) <= static_cast<size_t>(end - &p) / pairsEach;
    }

    // Where pairs stand in the file.
    uint64_t startOf(const Pair& p) const {
        // Finds the first byte of the pair's code line. The value is a view into src_.bytes, so
        // the byte before it is the LF of the code line; from there the walk goes back to the LF
        // before, or to the start of the file. This holds only while the bytes stay where Tokenize
        // saw them.
        const char* base = src_.bytes.data();
        const char* q = p.value.data() - 1;  // the line end of the code
        while (q > base && q[-1] != '\n') --q;
        return static_cast<uint64_t>(q - base);
    }
    Span spanOf(const Ent& first, const Ent& last) const {
        // An entity ends where the pair after it begins, so the spans of neighbours touch and no
        // byte falls between them. One that reaches the last pair ends with the bytes.
        return Span{startOf(*first.b), last.e < pairs_.data() + pairs_.size() ? startOf(*last.e) : src_.bytes.size()};
    }
    Span spanOf(const Ent& x) const { return spanOf(x, x); }
    // The same span may be kept several times, as for the lines of an MTEXT or the boundaries of a
    // hatch. Each record then has a Pending of its own and can be given an extra without touching
    // the others.
    uint32_t keep(Span span) {
        pending_.push_back(Pending{span, 0});
        return static_cast<uint32_t>(pending_.size());
    }
    // Makes the extra on first use. src must be a result of keep, not 0. The reference points into
    // extras_ and holds only until a later call adds another extra.
    EntityExtra& extra(uint32_t src) {
        Pending& p = pending_[src - 1];
        if (!p.extra) {
            extras_.emplace_back();
            p.extra = static_cast<uint32_t>(extras_.size());
        }
        return extras_[p.extra - 1];
    }
    void detectCodec();
    void append(Drawing& d, List& list, Node& n, Entity** made);

    // Structure.
    void splitSections();
    std::vector<Ent> entities(size_t b, size_t e) const;
    void readHeader(size_t b, size_t e);
    void readTables(size_t b, size_t e);
    void readLayer(const Ent& x);
    void readStyle(const Ent& x);
    void keepTableRecord(const Ent& x);
    void readBlocks(size_t b, size_t e);
    void countInserts(const std::vector<Ent>& ents);
    // Maps entities [i, n) into nodes, consuming followers.
    void mapEntities(const std::vector<Ent>& ents, std::vector<Node>& out, const BlockDef* inBlock);
    size_t mapOne(const std::vector<Ent>& ents, size_t i, std::vector<Node>& out,
                  const BlockDef* inBlock);

    Common common(const Ent& x);
    int16_t layerNumber(const std::string& name);
    StyleInfo style(const std::string& name) const;
    StyleInfo lookUpStyle(const std::string& name) const;
    std::vector<uint8_t> header(uint8_t type, uint32_t size, const Common& c) const;
    Node other(const std::vector<Ent>& ents, size_t i, size_t end, bool paper);

    // Takes a pair that belongs to the geometry (vertical justification in
    // group `vjCode`); false for any other.
    bool textGeometry(const Pair& p, int vjCode, TextGeometry& g) const;
    TextSpecs textBody(const TextGeometry& g);
    bool mapText(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapMText(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapLine(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapCircle(const Ent& x, const Common& c, std::vector<Node>& out, bool arc);
    bool mapLwPolyline(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapPolyline(const std::vector<Ent>& ents, size_t i, size_t end, const Common& c,
                     std::vector<Node>& out);
    bool mapSpline(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapHatch(const Ent& x, const Common& c, std::vector<Node>& out);
    bool mapInsert(const std::vector<Ent>& ents, size_t i, size_t end, const Common& c,
                   std::vector<Node>& out);
    Node attribute(const Ent& x, const Common& c, bool definition, const BlockDef* blk);
    Node path(const Common& c, bool spline, const std::vector<std::pair<double, double>>& pts);

    const std::string& name_;
    std::vector<Pair>& pairs_;  // let go of once every entity is mapped
    std::vector<std::string>& warnings_;
    std::map<std::string, std::pair<size_t, std::pair<size_t, size_t>>> sections_;  // by order
    std::vector<std::pair<std::string, std::pair<size_t, size_t>>> sectionList_;
    // Mutable because the const helpers that parse values report through note().
    mutable std::map<std::string, std::pair<int, std::string>> notes_;
    DxfSource& src_;
    std::vector<Pending> pending_;
    std::vector<EntityExtra> extras_;
    std::vector<std::pair<size_t, size_t>> orphans_;  // pair ranges outside every section
    int depth_ = 0;  // of groups being built inside groups

    uint32_t line_ = 1;  // of the entity being mapped, for messages
    // A view of the raw group 8 value in the source bytes, so that a run of entities on one layer
    // is recognised without decoding the name.
    std::string_view lastLayerValue_;
    int16_t lastLayer_ = 0;
    // Needed beside lastLayerValue_, which starts out empty and would match an empty layer name
    // before any layer had been looked up.
    bool haveLastLayer_ = false;
    Drawing* d_ = nullptr;
    // The common leading fields of a record, copied from the drawing's currentProps in run. New
    // records start from them and then get their own size, type, colour and layer.
    uint8_t base_[0x1c] = {};
    std::vector<TableRecord> tables_;
    TableRecord headerVars_{"HEADER", {}};
    std::map<std::string, int16_t> layers_;  // upper-case name -> number
    std::map<std::string, StyleInfo> styles_;
    mutable std::string lastStyleName_;
    mutable std::string_view lastStyleValue_;
    mutable std::string lastStyleText_;
    mutable StyleInfo lastStyle_;
    // Set by style() and also tested by textGeometry, so the first text of a file decodes its
    // style name whatever the empty lastStyleValue_ compares equal to.
    mutable bool haveLastStyle_ = false;
    std::set<std::string> styleNames_;  // every STYLE record's name as the file has it, upper case
    // One entry per STYLE record other than shape files. An entry's index is its font number, so
    // entries may be added at the end only.
    std::vector<FontEntry> fonts_;
    std::string textStyle_ = "STANDARD";
    double textSize_ = 0;
    std::string currentLayer_;
    std::map<std::string, BlockDef> blocks_;  // upper-case name
    std::vector<std::string> blockOrder_;
    BlockDef discard_;  // a second definition of a name
    std::map<std::string, int> insertCount_;  // upper-case block name
    std::set<std::string> groupBlocks_;       // anonymous blocks that may be groups
    // A block in here is in the drawing as a group, so run makes no symbol definition of it and
    // marks its BlockSource as a group.
    std::set<std::string> consumed_;          // those taken as groups
};

// Walks the pairs from section to section and notes each one's pair range in sectionList_ and its
// byte spans in src_.sections. The contents are not interpreted beyond their 0 groups. The only
// normal way out is at EOF; running out of pairs first is taken for a file that was cut off and
// fails.
void Reader::splitSections() {
    const size_t n = pairs_.size();
    size_t i = 0;
    while (i < n) {
        const Pair& p = pairs_[i];
        std::string_view v = Trim(p.value);
        if (p.code == 0 && v == "EOF") {
            // The file may end right after the word EOF, without a line end. The LF is therefore
            // counted into the span only when a byte is left there and it is one.
            const char* end = p.value.data() + p.value.size();
            const uint64_t at = static_cast<uint64_t>(end - src_.bytes.data());
            src_.eof = Span{startOf(p), at < src_.bytes.size() && *end == '\n' ? at + 1 : at};
            return;
        }
        if (p.code != 0 || v != "SECTION") {
            // Groups outside every section, as old writers leave them after an
            // ENDSEC inside the header: header variables among them are read
            // into the header, the rest is dropped.
            size_t k = i;
            while (k < n && !(pairs_[k].code == 0 && (Trim(pairs_[k].value) == "SECTION" ||
                                                      Trim(pairs_[k].value) == "EOF")))
                ++k;
            size_t vars = 0;
            for (size_t q = i; q < k; ++q) vars += pairs_[q].code == 9;
            warnings_.push_back(At(name_, p.line) + std::to_string(k - i) + " groups outside any section" +
                                (vars ? ": " + std::to_string(vars) + " header variables among them read into the header"
                                      : ": dropped"));
            orphans_.push_back({i, k});
            i = k;
            continue;
        }
        if (i + 1 >= n || pairs_[i + 1].code != 2)
            fail(p.line, "SECTION without its name (group 2)");
        std::string sec = Upper(Trim(pairs_[i + 1].value));
        const uint32_t start = p.line;
        size_t j = i + 2;
        for (; j < n; ++j) {
            const Pair& q = pairs_[j];
            // Only a 0 group can end a section. A text that happens to read ENDSEC stands in
            // another group and is passed over.
            if (q.code != 0) continue;
            std::string_view w = Trim(q.value);
            if (w == "ENDSEC") break;
            if (w == "SECTION" || w == "EOF")
                fail(q.line, std::string(w) + " inside section " + Quote(sec) + " begun at line " +
                                 std::to_string(start) + ": its ENDSEC is missing");
        }
        if (j >= n)
            fail(pairs_.empty() ? 1 : pairs_.back().line + 1,
                 "the file ends inside section " + Quote(sec) + " begun at line " +
                     std::to_string(start) + ": it is cut off (no ENDSEC, no EOF)");
        // The range begins after the name pair and stops at ENDSEC. The pair at the end index
        // therefore exists, which readHeader and readBlocks rely on when they look at pairs_[e].
        sectionList_.push_back({sec, {i + 2, j}});
        const uint64_t from = startOf(p);
        const uint64_t to = j + 1 < n ? startOf(pairs_[j + 1]) : src_.bytes.size();
        src_.sections.push_back(DxfSource::Section{sec, Span{from, to}, Span{from, startOf(pairs_[i + 2 < n ? i + 2 : i + 1])},
                                                   Span{startOf(pairs_[j]), to}});
        i = j + 1;
    }
    fail(pairs_.empty() ? 1 : pairs_.back().line + 1, "the file ends without EOF: it is cut off");
}

// The version and code page before any string is read (they may stand
// anywhere in a damaged header), and the highest handle, above which new
// handles start: one pass over the pairs.
void Reader::detectCodec() {
    // The variable whose groups are being read. It lasts until the next 9 group or 0 group, so a
    // 1, 3, 5 or 70 group elsewhere in the file is not taken for its value.
    enum { NONE, VERSION, CODE_PAGE, HANDLING, SEED } var = NONE;
    std::string codePage;
    // Where a variable stands decides which counts: the header's first, then
    // one outside any section (read into the header), then any other; the
    // first of each place. A write puts them in that order.
    int versionRank = 3, pageRank = 3, rank = 1;
    bool sectionName = false;
    uint64_t top = 0;
    for (const Pair& p : pairs_) {
        const int code = p.code;
        if (code == 0) {
            const std::string_view v = Trim(p.value);
            if (v == "SECTION") sectionName = true;
            if (v == "ENDSEC" || v == "EOF") rank = 1;
        } else if (code == 2 && sectionName) {
            // The header ranks 0, another section 2, and the space between sections 1. sectionName
            // is cleared by the first group that is not 0, so only the group 2 right after SECTION
            // gets here and the name of a block or layer does not change the rank.
            rank = Upper(Trim(p.value)) == "HEADER" ? 0 : 2;
        }
        if (code != 0) sectionName = false;
        if (code == 9) {
            const std::string name = Upper(Trim(p.value));
            var = name == "$ACADVER"       ? VERSION
                  : name == "$DWGCODEPAGE" ? CODE_PAGE
                  : name == "$HANDLING"    ? HANDLING
                  : name == "$HANDSEED"    ? SEED
                                           : NONE;
            continue;
        }
        if (code == 5 || code == 105) {
            std::string_view v = Trim(p.value);
            uint64_t h = 0;
            auto r = std::from_chars(v.data(), v.data() + v.size(), h, 16);
            if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
                // A seed counts as one less than it says: a seed of 2F lifts top to at least 2E
                // and nextHandle to at least 2F. If the file uses a handle above its own seed,
                // that handle still wins through the max below.
                if (var == SEED && code == 5) h = h ? h - 1 : 0;  // the seed is the next free handle
                top = std::max(top, h);
            }
        }
        if (var == NONE) continue;
        // A smaller rank replaces what was found and an equal one does not. A $ACADVER outside the
        // sections (1) thus gives way to one in the header (0), and a second one in the header is
        // ignored.
        if (var == VERSION && code == 1 && rank < versionRank) {
            src_.version = Upper(Trim(p.value));
            versionRank = rank;
        }
        if (var == CODE_PAGE && code == 3 && rank < pageRank) {
            codePage = Upper(Trim(p.value));
            pageRank = rank;
        }
        if (var == HANDLING && code == 70) src_.handles = Trim(p.value) != "0";
        if (code == 0) var = NONE;
    }
    src_.nextHandle = top + 1;
    // Version names have the form AC and four digits, so they can be compared as text: "AC1009"
    // sorts before "AC1012". A file that names no version keeps the default AC1009 and is treated
    // as R12.
    src_.r12 = src_.version < "AC1012";
    if (!src_.r12) src_.handles = true;
    src_.codec.utf8 = src_.version >= "AC1021";
    src_.codec.codePage = 1252;
    if (!codePage.empty()) {
        const int cp = CodePageOfName(codePage);
        if (cp)
            src_.codec.codePage = cp;
        else if (!src_.codec.utf8)
            warnings_.push_back(Named(name_) + "code page " + Quote(codePage) +
                                " is not known here: bytes above 0x7F are read as Windows-1252");
    }
}

// Cuts a range of pairs at its 0 groups into one Ent each; an empty range gives an empty list. The
// Ents hold pointers into pairs_, so that vector must neither grow nor be emptied while they are
// in use.
std::vector<Ent> Reader::entities(size_t b, size_t e) const {
    std::vector<Ent> out;
    if (b < e && pairs_[b].code != 0)
        fail(pairs_[b].line, "expected a 0 group starting an entity, found group " +
                                 std::to_string(pairs_[b].code));
    for (size_t i = b; i < e;) {
        size_t j = i + 1;
        while (j < e && pairs_[j].code != 0) ++j;
        out.push_back(Ent{&pairs_[i], &pairs_[0] + j});
        i = j;
    }
    return out;
}

// Runs over each HEADER range first and over the orphaned ranges after that, so a $TEXTSTYLE,
// $TEXTSIZE or $CLAYER outside the sections overrides the one inside. The span of each variable
// goes into src_.header, while only the listed names also go into headerVars_ as text.
void Reader::readHeader(size_t b, size_t e) {
    // Variables kept for the next write; the rest the writer makes anew.
    static const std::set<std::string> kept = {
        "$INSBASE", "$LIMMIN",  "$LIMMAX",  "$LTSCALE", "$ATTMODE", "$LUNITS",   "$LUPREC",
        "$AUNITS",  "$AUPREC",  "$ANGBASE", "$ANGDIR",  "$PDMODE",  "$PDSIZE",   "$INSUNITS",
        "$MEASUREMENT", "$DIMSCALE", "$MIRRTEXT", "$FILLMODE", "$PLINEWID"};
    std::string var;
    for (size_t i = b; i < e; ++i) {
        const Pair& p = pairs_[i];
        if (p.code == 0) {  // an entity among orphaned groups: no variable
            var.clear();
            continue;
        }
        if (p.code == 9) {
            var = Upper(Trim(p.value));
            size_t k = i + 1;
            while (k < e && pairs_[k].code != 9 && pairs_[k].code != 0) ++k;
            // k stops at the next variable, at a 0 group or at e. The pair at e is the ENDSEC,
            // SECTION or EOF that closed the range, so pairs_[k] can be read even for the last
            // variable.
            src_.header.push_back(HeaderVarSource{var, Span{startOf(p), startOf(pairs_[k])}});
            if (kept.count(var)) headerVars_.pairs.emplace_back(9, var);
            continue;
        }
        if (var == "$TEXTSTYLE" && p.code == 7) textStyle_ = Upper(Trim(str(p)));
        if (var == "$TEXTSIZE" && p.code == 40) textSize_ = real(p);
        if (var == "$CLAYER" && p.code == 8) currentLayer_ = str(p);
        if (kept.count(var)) {
            // A bad number fails here, not in a reader later.
            if (KindOf(p.code) == Kind::Double) num(p);
            if (KindOf(p.code) == Kind::Integer) integer(p);
            headerVars_.pairs.emplace_back(p.code, std::string(Trim(p.value)));
        }
    }
}

// Finds a layer by its name in upper case or makes it. Layer "0" has number 0 and any other new
// name gets one more than the highest number in use: with 0, 1 and 4 taken it becomes 5. When the
// drawing already has a layer of that number, that layer takes the name instead of a second entry
// being added.
int16_t Reader::layerNumber(const std::string& name) {
    std::string key = Upper(name);
    auto it = layers_.find(key);
    if (it != layers_.end()) return it->second;
    auto& ls = d_->layers();
    // Layer numbers are int16_t, whose largest value is 32767.
    if (ls.size() >= 32767) throw Failure{Named(name_) + "more than 32767 layers"};
    int16_t n = key == "0" ? 0 : 0;
    if (key != "0") {
        for (const Layer& l : ls) n = std::max<int16_t>(n, l.number);
        ++n;
    }
    bool exists = false;
    for (Layer& l : ls)
        if (l.number == n) {
            l.name = name;
            exists = true;
        }
    if (!exists) ls.push_back(Layer{n, name, false});
    layers_[key] = n;
    return n;
}

// A negative colour stands for a layer that is switched off and bit 1 of group 70 for a frozen
// one; either hides the layer here. The signed colour and the flags go into the kept record as
// read, so the two states can still be told apart there. A record without a name is passed over.
void Reader::readLayer(const Ent& x) {
    std::string name;
    long colour = 7, flags = 0;
    std::string linetype = "Continuous";
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        if (p->code == 2) name = str(*p);
        if (p->code == 62) colour = integer(*p);
        if (p->code == 70) flags = integer(*p);
        if (p->code == 6) linetype = str(*p);
    }
    if (name.empty()) return;
    int16_t n = layerNumber(name);
    for (Layer& l : d_->layers())
        if (l.number == n) l.hidden = colour < 0 || (flags & 1);
    TableRecord r{"LAYER", {}};
    r.pairs.emplace_back(2, name);
    r.pairs.emplace_back(62, std::to_string(colour));
    r.pairs.emplace_back(6, linetype);
    r.pairs.emplace_back(70, std::to_string(flags));
    tables_.push_back(std::move(r));
}

// Makes a font table entry and a StyleInfo of a STYLE record and keeps its other pairs in tables_.
// A file ending in .ttf, .otf or .ttc, or a family name in the ACAD extended data, makes a
// TrueType font, .shx an SHX font. What is left, such as "txt" or an empty file name, gets the
// default stroke font.
void Reader::readStyle(const Ent& x) {
    std::string name, file;
    long flags = 0;
    uint32_t ttFlags = 0;
    std::string family;
    bool inAcad = false;
    TableRecord r{"STYLE", {}};
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        if (p->code == 2) name = str(*p);
        if (p->code == 3) file = str(*p);
        if (p->code == 70) flags = integer(*p);
        // A 1001 group opens the extended data of one application. The flag goes down again at the
        // next 1001, so a 1000 or 1071 of another application is not mistaken for the font family
        // or its style bits.
        if (p->code == 1001) inAcad = Trim(p->value) == "ACAD";
        if (inAcad && p->code == 1000) family = str(*p);
        if (inAcad && p->code == 1071) ttFlags = static_cast<uint32_t>(integer(*p));
        if (IsReference(p->code) || p->code == 100 || p->code == 102 || p->code == 5) continue;
        r.pairs.emplace_back(p->code, kept(*p));
    }
    // Done ahead of the shape file test and with the undecoded name, since mapOne compares names
    // as the file writes them when it looks for styles without a record.
    for (const Pair* p = x.b + 1; p < x.e; ++p)
        if (p->code == 2) styleNames_.insert(Upper(Trim(p->value)));
    if (flags & 1) {  // a shape file entry: no text style
        tables_.push_back(std::move(r));
        return;
    }
    FontEntry f{};
    f.length = sizeof(FontEntry);
    // The number is the index the entry is about to get, so the push_back below must follow
    // without another in between.
    f.number = static_cast<uint16_t>(fonts_.size());
    std::string low = Upper(file);
    auto ends = [&](const char* ext) { return low.size() > 4 && low.ends_with(ext); };
    StyleInfo si;
    si.font = static_cast<int16_t>(f.number);
    if (ends(".TTF") || ends(".OTF") || ends(".TTC") || !family.empty()) {
        f.kind = FONT_KIND_TRUETYPE;
        std::string face = family.empty() ? FaceOfFontFile(file) : family;
        // A longer face name is cut. f starts out zeroed and one byte less than the field is
        // copied, so the terminator is there in any case.
        std::strncpy(f.face, face.c_str(), sizeof f.face - 1);
        f.height = 25;
        f.u.tt.charSet = CharSetOf(src_.codec.codePage);
        StyleOfFontFile(file, si.bold, si.italic);
        if (ttFlags & TT_BOLD) si.bold = true;
        if (ttFlags & TT_ITALIC) si.italic = true;
    } else if (ends(".SHX")) {
        f.kind = FONT_KIND_SHX;
        std::strncpy(f.face, file.c_str(), sizeof f.face - 1);
    } else {
        f.kind = FONT_KIND_STROKE;
        std::strncpy(f.face, DefaultStrokeFont(), sizeof f.face - 1);
        f.u.strokeBlock = StrokeFontAddress(DefaultStrokeFont());
    }
    fonts_.push_back(f);
    styles_[Upper(name)] = si;
    // Put in front of the groups as read, under a code of -1, so that the kept record can be
    // matched to its font number.
    r.pairs.insert(r.pairs.begin(), {STYLE_FONT_NUMBER, std::to_string(f.number)});
    tables_.push_back(std::move(r));
}

// Keeps a record as text without its references, its subclass markers (100) and its 102 brackets.
// The spans in src_.tables still cover those groups.
void Reader::keepTableRecord(const Ent& x) {
    TableRecord r{std::string(Trim(x.type())), {}};
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        if (IsReference(p->code) || p->code == 100 || p->code == 102) continue;
        r.pairs.emplace_back(p->code, kept(*p));
    }
    tables_.push_back(std::move(r));
}

// Fills two places at once: src_.tables gets the byte span of each record under the table it
// belongs to, and the layer, style and kept-record lists get what the drawing needs of it. The
// kind of the record itself, and not the TABLE around it, decides how it is read.
void Reader::readTables(size_t b, size_t e) {
    std::string table;
    TableSource* cur = nullptr;
    for (const Ent& x : entities(b, e)) {
        std::string t = Upper(Trim(x.type()));
        if (t == "TABLE") {
            table.clear();
            std::string handle;
            for (const Pair* p = x.b + 1; p < x.e; ++p) {
                if (p->code == 2) table = Upper(Trim(p->value));
                if (p->code == 5) handle = std::string(Trim(p->value));
            }
            cur = &src_.tables.emplace_back();
            cur->name = table;
            cur->head = spanOf(x);
            cur->handle = handle;
            continue;
        }
        if (t == "ENDTAB") {
            if (cur && cur->end.empty()) cur->end = spanOf(x);
            cur = nullptr;
            table.clear();
            continue;
        }
        std::string entry, handle, owner;
        for (const Pair* p = x.b + 1; p < x.e; ++p) {
            if (p->code == 2) entry = Upper(Trim(DecodeString(p->value, src_.codec)));
            if (p->code == 5 || (p->code == 105 && handle.empty())) handle = std::string(Trim(p->value));
            if (p->code == 330 && owner.empty()) owner = std::string(Trim(p->value));
        }
        // A record belongs in the table of its kind, wherever it stands; a
        // table whose head is missing gets one when written, as other readers
        // rebuild it.
        if (!cur || cur->name != t) {
            cur = nullptr;
            for (TableSource& ts : src_.tables)
                if (ts.name == t) cur = &ts;
            if (!cur) {
                cur = &src_.tables.emplace_back();
                cur->name = t;
                // Group 330 of a table record names its owner, which is the table, so it can stand
                // in for the handle that the absent TABLE head would have given.
                cur->handle = owner;
            }
        }
        cur->entries.push_back(TableSource::Entry{entry, spanOf(x)});
        if (t == "BLOCK_RECORD") src_.blockRecords[entry] = handle;
        if (t == "LAYER") src_.layers.insert(entry);
        if (t == "LAYER") {
            readLayer(x);
        } else if (t == "STYLE") {
            readStyle(x);
        } else if (t == "LTYPE") {
            std::string n;
            for (const Pair* p = x.b + 1; p < x.e; ++p)
                if (p->code == 2) n = Upper(Trim(p->value));
            // These three linetypes are built in, so no record is kept for them. Their spans are
            // in src_.tables like the others.
            if (n != "BYBLOCK" && n != "BYLAYER" && n != "CONTINUOUS") keepTableRecord(x);
        } else if (t == "DIMSTYLE") {
            keepTableRecord(x);  // dimensions, kept as they are, name theirs
        } else if (t == "APPID") {
            for (const Pair* p = x.b + 1; p < x.e; ++p)
                if (p->code == 2) tables_.push_back(TableRecord{"APPID", {{2, str(*p)}}});
        }
    }
}

// Only collects the blocks; nothing is mapped yet. An INSERT may name a block that is defined
// further down, and whether an anonymous block becomes a group depends on how often the whole file
// places it, so the mapping waits until run has seen all of it.
void Reader::readBlocks(size_t b, size_t e) {
    std::vector<Ent> ents = entities(b, e);
    BlockDef* cur = nullptr;
    for (const Ent& x : ents) {
        std::string t = Upper(Trim(x.type()));
        if (t == "BLOCK") {
            if (cur) fail(x.line(), "BLOCK inside block " + Quote(cur->name) + " (its ENDBLK is missing)");
            BlockDef blk;
            blk.begin = x;
            for (const Pair* p = x.b + 1; p < x.e; ++p) {
                if (p->code == 2) blk.name = str(*p);
                if (p->code == 70) blk.flags = static_cast<int>(integer(*p));
                if (p->code == 10) blk.base[0] = real(*p);
                if (p->code == 20) blk.base[1] = real(*p);
                if (p->code == 30) blk.base[2] = real(*p);
            }
            if (blk.name.empty()) fail(x.line(), "BLOCK without a name");
            std::string key = Upper(blk.name);
            if (blocks_.count(key)) {
                warnings_.push_back(At(name_, x.line()) + "block " +
                                    Quote(blk.name) + " defined twice; the first is kept");
                // The second definition is still read to its ENDBLK, into discard_, so that the
                // nesting checks work and its spans are recorded with dropped set. Its entities
                // are not mapped.
                discard_ = std::move(blk);
                cur = &discard_;
                continue;
            }
            blockOrder_.push_back(key);
            // Elements of a std::map stay where they are when others are added, so cur remains
            // valid until ENDBLK.
            cur = &(blocks_[key] = std::move(blk));
            continue;
        }
        if (t == "ENDBLK") {
            if (!cur) fail(x.line(), "ENDBLK without BLOCK");
            cur->end = x;
            BlockSource& b = src_.blocks.emplace_back();
            b.key = Upper(cur->name);
            b.begin = spanOf(cur->begin);
            b.end = spanOf(x);
            b.whole = spanOf(cur->begin, x);
            b.dropped = cur == &discard_;
            cur = nullptr;
            continue;
        }
        if (!cur) fail(x.line(), Quote(Trim(x.type())) + " outside a BLOCK in the BLOCKS section");
        cur->body.push_back(x);
        if (t == "ATTDEF") {
            std::string tag, prompt;
            for (const Pair* p = x.b + 1; p < x.e; ++p) {
                if (p->code == 2) tag = str(*p);
                if (p->code == 3) prompt = str(*p);
            }
            // Kept by tag because an ATTRIB does not carry the prompt of its definition;
            // attribute() looks it up here. A tag that occurs twice keeps the later prompt.
            cur->attdefs[Upper(tag)] = AttDefInfo{prompt};
        }
    }
    // The pair at e is the section's ENDSEC, so the message points to the line where the ENDBLK
    // should have come before.
    if (cur) fail(pairs_[e].line, "block " + Quote(cur->name) + " has no ENDBLK");
}

// Counts INSERT entities, not the copies they make: one with 3 columns still counts once.
// mapInsert checks columns and rows itself before it makes a group.
void Reader::countInserts(const std::vector<Ent>& ents) {
    for (const Ent& x : ents) {
        if (x.type() != "INSERT") continue;
        for (const Pair* p = x.b + 1; p < x.e; ++p)
            if (p->code == 2) ++insertCount_[Upper(str(*p))];
    }
}

Common Reader::common(const Ent& x) {
    Common c;
    // An entity without a group 8 is on layer 0.
    std::string_view layer = "0";
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 8: layer = p->value; break;
            case 62: {
                long v = integer(*p);
                c.colour = v >= 1 && v <= 255 ? static_cast<uint8_t>(v) : 0;
                break;
            }
            case 67: c.paper = integer(*p) != 0; break;
            case 210: if (num(*p) != 0) c.extruded = true; break;
            case 220: if (num(*p) != 0) c.extruded = true; break;
            // The normal extrusion is (0, 0, 1). A nonzero x or y, or a z of 0 or less, puts the
            // entity on another plane, where its plain x and y would be misread; mapOne then
            // leaves the mapping out and keeps the pairs.
            case 230: if (num(*p) <= 0) c.extruded = true; break;
            default: break;
        }
    }
    // Runs of entities on one layer are the rule: the last name is reused.
    if (layer != lastLayerValue_ || !haveLastLayer_) {
        lastLayerValue_ = layer;
        // Layers that occur only in entities are made here, on first use. They get a number like
        // the others but no LAYER record in tables_.
        lastLayer_ = layerNumber(layer == "0" ? std::string("0") : DecodeText(layer, src_.codec));
        haveLastLayer_ = true;
    }
    c.layer = lastLayer_;
    return c;
}

StyleInfo Reader::style(const std::string& name) const {
    // Runs of texts in one style are the rule: the last one is kept at hand.
    if (name == lastStyleName_ && haveLastStyle_) return lastStyle_;
    lastStyleName_ = name;
    haveLastStyle_ = true;
    return lastStyle_ = lookUpStyle(name);
}

// Falls back in steps: the name asked for, then STANDARD, then the first style in order of its
// upper-case name, and font 0 without bold or italic when the file has no text style at all.
StyleInfo Reader::lookUpStyle(const std::string& name) const {
    auto it = styles_.find(Upper(name));
    if (it != styles_.end()) return it->second;
    it = styles_.find("STANDARD");
    if (it != styles_.end()) return it->second;
    // No text styles at all: the standard stroke font of a new drawing.
    return styles_.empty() ? StyleInfo{0, false, false} : styles_.begin()->second;
}

// Returns a zeroed record with the common fields filled in; the caller writes the rest. The vector
// holds at least the 28 common bytes, since they are copied whole, while the size field gets
// exactly what was asked for. A size above MAX_RECORD_SIZE stops the load with the line of the
// entity being mapped, so line_ must be set before the call.
std::vector<uint8_t> Reader::header(uint8_t type, uint32_t size, const Common& c) const {
    if (size > MAX_RECORD_SIZE)
        fail(line_, "entity of " + std::to_string(size) + " bytes: more than a record holds (" +
                        std::to_string(MAX_RECORD_SIZE) + ")");
    std::vector<uint8_t> rec(std::max<size_t>(size, sizeof base_), 0);
    std::memcpy(rec.data(), base_, sizeof base_);
    EntRec* h = reinterpret_cast<EntRec*>(rec.data());
    h->size = size;
    h->type = type;
    h->colour = c.colour;
    h->layer = c.layer;
    return rec;
}

// Keeps the entities [i, end), a main entity and its followers, as the text of one DXF_OTHER
// record. Layer and colour come from the main entity. The span covers all of them, so an unchanged
// record can be written from the file's bytes instead of from this text.
Node Reader::other(const std::vector<Ent>& ents, size_t i, size_t end, bool paper) {
    std::string text;
    for (size_t k = i; k < end; ++k) {
        const Ent& x = ents[k];
        bool hatch = x.type() == "HATCH";
        for (const Pair* p = x.b; p < x.e; ++p) {
            if (p->code == 102) {  // {ACAD_REACTORS ... }: references only
                // Steps from the opening bracket to the closing one and drops what lies between.
                // When the closing bracket is not there, the rest of the entity is dropped. A
                // closing bracket on its own is dropped by the continue below.
                if (Trim(p->value).starts_with("{"))
                    while (p + 1 < x.e && !(p->code == 102 && Trim(p->value) == "}")) ++p;
                continue;
            }
            if (IsReference(p->code)) continue;
            if (hatch && p->code == 97) {  // source boundary objects are references
                AppendPair(text, 97, "0");
                continue;
            }
            // Group 71 tells whether the hatch follows the objects it was made from. The kept text
            // no longer names them, so the flag is stored as 0.
            if (hatch && p->code == 71) {
                AppendPair(text, 71, "0");
                continue;
            }
            if (KindOf(p->code) == Kind::String)
                AppendPair(text, p->code, DecodeString(p->value, src_.codec));
            else
                AppendPair(text, p->code, Trim(p->value));
        }
    }
    Common c = common(ents[i]);
    // The extra byte is the closing NUL; it need not be copied, as header() returns zeroed bytes.
    uint32_t size = DXF_OTHER_PAIRS + static_cast<uint32_t>(text.size()) + 1;
    Node n;
    n.src = keep(spanOf(ents[i], ents[end - 1]));
    n.rec = header(DXF_OTHER, size, c);
    Put<uint16_t>(n.rec, 0x1c, paper ? DXF_OTHER_PAPER : 0);
    std::memcpy(n.rec.data() + DXF_OTHER_PAIRS, text.data(), text.size());
    return n;
}

// The justification grid code from TEXT's 72 and 73 (or ATTRIB's 74).
int16_t Justification(long h, long v, bool& approximate) {
    approximate = false;
    if (h == 4) return 4;  // middle: centre of the middle row
    if (h == 3 || h == 5) {
        // Aligned (3) and fit (5) stretch a text between two points, which no code of the grid
        // expresses.
        approximate = true;
        return 0;
    }
    int col = h >= 0 && h <= 2 ? static_cast<int>(h) : 0;
    int row = v == 2 ? 1 : v == 3 ? 2 : 0;
    // Rows count from the bottom: 0 for baseline or bottom, 1 for middle, 2 for top; columns go
    // left, centre, right. Right (h = 2) with top (v = 3) gives 2 * 3 + 2 = 8, and left on the
    // baseline gives 0.
    return static_cast<int16_t>(row * 3 + col);
}

bool Reader::textGeometry(const Pair& p, int vjCode, TextGeometry& g) const {
    switch (p.code) {
        case 7:
            // Runs of texts in one style: the name is decoded once.
            if (p.value != lastStyleValue_ || !haveLastStyle_) {
                lastStyleValue_ = p.value;
                lastStyleText_ = str(p);
            }
            g.styleName = lastStyleText_;
            return true;
        case 10: g.x1 = real(p); return true;
        case 20: g.y1 = real(p); return true;
        case 11: g.x2 = real(p); g.has2 = true; return true;
        case 21: g.y2 = real(p); return true;
        case 40: g.h = real(p); return true;
        case 41: g.wf = real(p); return true;
        case 50: g.rot = real(p); return true;
        case 72: g.hj = integer(p); return true;
        default:
            // TEXT has its vertical justification in group 73, ATTRIB and ATTDEF in 74. The caller
            // passes its own code, and the other one is reported as not taken, so it does not
            // disturb the justification.
            if (p.code != vjCode) return false;
            g.vj = integer(p);
            return true;
    }
}

TextSpecs Reader::textBody(const TextGeometry& g) {
    bool approx = false;
    const int16_t j = Justification(g.hj, g.vj, approx);
    if (approx) note("aligned", "TEXT aligned or fit between two points: read as left-bottom at its first point");
    // DXF places a justified text by its second point (groups 11 and 21); only a left text on the
    // baseline stands at the first. With h = 1, a first point at x = 5 and a second at x = 8, the
    // record gets 8. Aligned and fit texts, and justified ones without a group 11, stay at the
    // first point.
    const bool useSecond = (g.hj != 0 || g.vj != 0) && !approx && g.has2;
    const StyleInfo si = style(g.styleName);
    TextSpecs b{};
    b.font = si.font;
    b.x = static_cast<float>(useSecond ? g.x2 : g.x1);
    b.y = static_cast<float>(useSecond ? g.y2 : g.y1);
    b.height = static_cast<float>(g.h);
    // A width factor of 0 would leave the text without any width, so it is read as 1.
    b.widthFactor = static_cast<float>(g.wf == 0 ? 1 : g.wf);
    b.angle = static_cast<float>(g.rot * kDeg);
    b.spacing = d_->header().spacing;
    b.style = (si.bold ? STYLE_BOLD : 0) | (si.italic ? STYLE_ITALIC : 0);
    b.justification = j;
    return b;
}

bool Reader::mapText(const Ent& x, const Common& c, std::vector<Node>& out) {
    std::string text;
    TextGeometry g;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        if (textGeometry(*p, 73, g)) continue;
        if (p->code == 1) text = str(*p);
    }
    Node n;
    n.rec = header(ENT_TEXT, TextRecSize(text.size()), c);
    // t points into n.rec, so the vector must not be resized from here on. Moving the Node into
    // out hands over the same buffer.
    TextRec* t = reinterpret_cast<TextRec*>(n.rec.data());
    t->body = textBody(g);
    std::memcpy(t->text, text.c_str(), text.size() + 1);
    out.push_back(std::move(n));
    return true;
}

// Makes one text record per non-empty line of the MTEXT and ties them together through an
// MTextSource. Each record gets the same span and its own extra with the line number, so that a
// write can find the whole MTEXT from any of its lines.
bool Reader::mapMText(const Ent& x, const Common& c, std::vector<Node>& out) {
    std::string raw, last, styleName = "STANDARD";
    double x1 = 0, y1 = 0, h = 1, spacing = 1, rot = 0, dx = 1, dy = 0;
    bool hasDir = false, hasRot = false;
    long attach = 1;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 3: raw += p->value; break;
            // The 3 groups are pieces of a long string and the 1 group is its end. Holding that
            // one back puts it last, wherever it stands in the entity.
            case 1: last = p->value; break;
            case 7: styleName = str(*p); break;
            case 10: x1 = real(*p); break;
            case 20: y1 = real(*p); break;
            case 11: dx = num(*p); hasDir = true; break;
            case 21: dy = num(*p); break;
            case 40: h = real(*p); break;
            case 44: spacing = num(*p); break;
            case 50: rot = num(*p) * kDeg; hasRot = true; break;
            case 71: attach = integer(*p); break;
            // p is set to the last pair and the loop's own ++p then ends it. The embedded object
            // uses the same codes again, so reading on would overwrite the position and size found
            // so far.
            case 101: p = x.e - 1; break;  // embedded object: not text
            default: break;
        }
    }
    raw += last;
    // A direction vector in 11 and 21 wins over a rotation in 50, whichever comes later. The
    // vector is used only when a group 11 was there; a 21 alone changes nothing.
    double angle = hasDir ? std::atan2(dy, dx) : hasRot ? rot : 0;
    if (attach < 1 || attach > 9) attach = 1;
    // Attachment points are numbered 1 to 9 from top left to bottom right, while the rows of the
    // record count from the bottom. Attachment 1 gives row 2 and column 0, code 6; attachment 9
    // gives row 0 and column 2, code 2. A number out of range was turned into 1 above.
    const int row = 2 - static_cast<int>((attach - 1) / 3);
    const int col = static_cast<int>((attach - 1) % 3);
    std::vector<MTextLine> lines = ParseMText(raw, src_.codec);
    // An MTEXT without a line of text makes no text: it is kept as it is.
    if (std::all_of(lines.begin(), lines.end(), [](const MTextLine& l) { return l.text.empty(); })) return false;
    // The distance between two lines: 5/3 of the text height, times the spacing factor. A height
    // of 3 with factor 1 gives 5. The spacing field of each record holds the same ratio times 100.
    const double step = h * spacing * 5.0 / 3.0;
    // Empty lines count here too. For three lines the offsets below are 0, 1 and 2 steps with a
    // top attachment, -1, 0 and 1 with a middle one, and -2, -1 and 0 with a bottom one.
    const size_t nl = lines.size();
    StyleInfo si = style(styleName);
    note("mtext", "MTEXT read as single-line texts, one per line, without inline formatting");
    const uint32_t span = keep(spanOf(x));
    // ids and asRead start empty: the texts get their ids only when append puts them into the
    // drawing, and it fills both lists then.
    src_.mtexts.push_back(MTextSource{pending_[span - 1].span, {}, {}});
    const uint32_t mtext = static_cast<uint32_t>(src_.mtexts.size());
    for (size_t i = 0; i < nl; ++i) {
        const std::string& text = lines[i].text;
        // No record is made, but i has counted the line, so those below keep their distance and
        // e.line stays the index within the MTEXT.
        if (text.empty()) continue;
        // Offset of line i below the attachment line, by the attachment row.
        double down = row == 2 ? i * step : row == 1 ? (i - (nl - 1) / 2.0) * step
                                                     : (static_cast<double>(i) - (nl - 1)) * step;
        Node n;
        n.rec = header(ENT_TEXT, TextRecSize(text.size()), c);
        TextRec* t = reinterpret_cast<TextRec*>(n.rec.data());
        t->body.font = si.font;
        // Lines follow each other at right angles to the reading direction. At angle 0 the point
        // moves to y1 - down, at 90 degrees to x1 + down.
        t->body.x = static_cast<float>(x1 + down * std::sin(angle));
        t->body.y = static_cast<float>(y1 - down * std::cos(angle));
        t->body.height = static_cast<float>(h);
        t->body.widthFactor = 1;
        t->body.angle = static_cast<float>(angle);
        t->body.spacing = static_cast<float>(spacing * 500.0 / 3.0);
        t->body.style = (si.bold ? STYLE_BOLD : 0) | (si.italic ? STYLE_ITALIC : 0);
        t->body.justification = static_cast<int16_t>(row * 3 + col);
        std::memcpy(t->text, text.c_str(), text.size() + 1);
        // Every line shares the MTEXT's groups; the first to be written writes it.
        n.src = keep(pending_[span - 1].span);
        EntityExtra& e = extra(n.src);
        e.mtext = mtext;
        e.line = static_cast<uint32_t>(i);
        out.push_back(std::move(n));
    }
    return true;
}

bool Reader::mapLine(const Ent& x, const Common& c, std::vector<Node>& out) {
    Node n;
    n.rec = header(ENT_LINE, sizeof(LineRec), c);
    LineRec* l = reinterpret_cast<LineRec*>(n.rec.data());
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 10: l->x1 = static_cast<float>(real(*p)); break;
            case 20: l->y1 = static_cast<float>(real(*p)); break;
            case 11: l->x2 = static_cast<float>(real(*p)); break;
            case 21: l->y2 = static_cast<float>(real(*p)); break;
            default: break;
        }
    }
    out.push_back(std::move(n));
    return true;
}

bool Reader::mapCircle(const Ent& x, const Common& c, std::vector<Node>& out, bool arc) {
    // The angles are in degrees here and are used only for an ARC; a CIRCLE ignores them.
    double cx = 0, cy = 0, r = 0, a0 = 0, a1 = 360;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 10: cx = real(*p); break;
            case 20: cy = real(*p); break;
            case 40: r = real(*p); break;
            case 50: a0 = real(*p); break;
            case 51: a1 = real(*p); break;
            default: break;
        }
    }
    Node n;
    if (!arc) {
        n.rec = header(ENT_CIRCLE, sizeof(CircleRec), c);
        CircleRec* k = reinterpret_cast<CircleRec*>(n.rec.data());
        k->cx = static_cast<float>(cx);
        k->cy = static_cast<float>(cy);
        k->r = static_cast<float>(r);
    } else {
        n.rec = header(ENT_ARC, sizeof(ArcRec), c);
        ArcRec* k = reinterpret_cast<ArcRec*>(n.rec.data());
        // DXF gives start and end angle, counterclockwise, while the record holds start and
        // extent. From 270 to 90 degrees the difference is -180, which becomes 180. Equal angles
        // give 0 and so a full turn, as do 0 and 360.
        double ext = std::fmod(a1 - a0, 360.0);
        if (ext <= 0) ext += 360.0;
        k->cx = static_cast<float>(cx);
        k->cy = static_cast<float>(cy);
        k->r = static_cast<float>(r);
        k->start = static_cast<float>(a0 * kDeg);
        k->extent = static_cast<float>(ext * kDeg);
    }
    out.push_back(std::move(n));
    return true;
}

// Builds a path record from its points; the caller must pass 2 to 0xFFFF of them. The count is
// stored as a uint16_t and would be cut above that, and with no point at all count - 1 would wrap
// around.
Node Reader::path(const Common& c, bool spline, const std::vector<std::pair<double, double>>& pts) {
    const uint32_t count = static_cast<uint32_t>(pts.size());
    Node n;
    n.rec = header(ENT_PATH, PathSize(count), c);
    PathRec* r = reinterpret_cast<PathRec*>(n.rec.data());
    r->spline = spline ? 1 : 0;
    r->lastIndex = static_cast<float>(count - 1);
    r->count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        PathPoint pt{static_cast<float>(pts[i].first), static_cast<float>(pts[i].second)};
        std::memcpy(n.rec.data() + PATH_FIXED + 8 * i, &pt, sizeof pt);
    }
    return n;
}

// Maps only what a path of straight segments without width can show. A bulge (42) or a width (40,
// 41, 43) other than 0 returns false, and the polyline is kept as text. Group 10 opens a vertex
// and the 20 after it fills in y; a 20 before the first vertex is ignored.
bool Reader::mapLwPolyline(const Ent& x, const Common& c, std::vector<Node>& out) {
    std::vector<std::pair<double, double>> pts;
    long flags = 0;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 90: if (!countFits(*p, integer(*p), 2, x.e)) return false; break;
            case 70: flags = integer(*p); break;
            case 10: pts.emplace_back(real(*p), 0); break;
            case 20: if (!pts.empty()) pts.back().second = real(*p); break;
            case 42: if (num(*p) != 0) return false; break;  // arcs: kept as they are
            case 40: case 41: case 43: if (num(*p) != 0) return false; break;
            default: break;
        }
    }
    // A closed polyline ends at its first point again: a square of 4 vertices becomes a path of 5
    // points. This comes ahead of the size test, so the added point is counted there.
    if ((flags & 1) && pts.size() > 1) pts.push_back(pts.front());
    if (pts.size() < 2 || pts.size() > 0xFFFF) return false;
    out.push_back(path(c, false, pts));
    return true;
}

bool Reader::mapPolyline(const std::vector<Ent>& ents, size_t i, size_t end, const Common& c,
                         std::vector<Node>& out) {
    long flags = 0;
    for (const Pair* p = ents[i].b + 1; p < ents[i].e; ++p) {
        if (p->code == 70) flags = integer(*p);
        if ((p->code == 40 || p->code == 41) && num(*p) != 0) return false;
    }
    if (flags & (2 | 4 | 8 | 16 | 64)) return false;  // fitted, 3D, meshes: kept
    std::vector<std::pair<double, double>> pts;
    for (size_t k = i + 1; k < end; ++k) {
        // The range ends with the SEQEND when there is one, which is no vertex.
        if (ents[k].type() != "VERTEX") continue;
        double vx = 0, vy = 0;
        for (const Pair* p = ents[k].b + 1; p < ents[k].e; ++p) {
            if (p->code == 10) vx = real(*p);
            if (p->code == 20) vy = real(*p);
            if (p->code == 42 && num(*p) != 0) return false;
            if ((p->code == 40 || p->code == 41) && num(*p) != 0) return false;
            // Vertices added by curve fitting (1) or spline fitting (8) and control points of a
            // spline frame (16) are not corners of the drawn line.
            if (p->code == 70 && (integer(*p) & (1 | 8 | 16))) return false;
        }
        pts.emplace_back(vx, vy);
    }
    if ((flags & 1) && pts.size() > 1) pts.push_back(pts.front());
    if (pts.size() < 2 || pts.size() > 0xFFFF) return false;
    out.push_back(path(c, false, pts));
    return true;
}

bool QuadraticKnots(const std::vector<double>& knots, size_t n);

bool Reader::mapSpline(const Ent& x, const Common& c, std::vector<Node>& out) {
    long degree = 0, flags = 0;
    std::vector<double> knots, weights;
    std::vector<std::pair<double, double>> pts;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 70: flags = integer(*p); break;
            case 71: degree = integer(*p); break;
            case 72: case 73: case 74: if (!countFits(*p, integer(*p), 1, x.e)) return false; break;
            case 40: knots.push_back(num(*p)); break;
            case 41: weights.push_back(num(*p)); break;
            case 10: pts.emplace_back(real(*p), 0); break;
            case 20: if (!pts.empty()) pts.back().second = real(*p); break;
            default: break;
        }
    }
    // A spline path holds its points and no knots or weights. So only a curve whose knots follow
    // from the number of points can become one: degree 2, not periodic (bit 2), with all weights 1
    // and the knots that QuadraticKnots accepts.
    if (degree != 2 || (flags & 2) || pts.size() < 3 || pts.size() > 0xFFFF) return false;
    for (double w : weights)
        if (w != 1) return false;
    if (!QuadraticKnots(knots, pts.size())) return false;
    out.push_back(path(c, true, pts));
    return true;
}

// Knots of a clamped uniform quadratic B-spline (0,0,0,1,...,m,m,m) for n
// control points, in any scale: what a spline path holds.
bool QuadraticKnots(const std::vector<double>& knots, size_t n) {
    if (n < 3 || knots.size() != n + 3) return false;
    // Size and count are tested first, so knots[3] exists. The first knot interval is taken as the
    // unit, which makes the test independent of offset and scale; if it is 0 or negative, the
    // start is not clamped as expected.
    double k0 = knots[0], unit = knots[3] - knots[0];
    if (!(unit > 0)) return false;
    for (size_t i = 0; i < knots.size(); ++i) {
        // For n = 4 the seven wanted values are 0, 0, 0, 1, 2, 2, 2. Knots 10, 10, 10, 15, 20, 20,
        // 20 have the unit 5 and match them.
        double want = i < 3 ? 0 : i >= n ? static_cast<double>(n - 2) : static_cast<double>(i - 2);
        if (std::fabs((knots[i] - k0) / unit - want) > 1e-6) return false;
    }
    return true;
}

// A HATCH whose boundaries are polylines, line edges or quadratic spline
// edges is an MPOLY of those boundaries; its pattern rides along in the
// MPOLY record so the write gives the same hatch back.
bool Reader::mapHatch(const Ent& x, const Common& c, std::vector<Node>& out) {
    // The pairs before the AcDbHatch marker are the common ones that header() and common() cover,
    // so the kept text starts after it. Without the marker the hatch is not mapped.
    const Pair* p = x.b + 1;
    while (p < x.e && !(p->code == 100 && Trim(p->value) == "AcDbHatch")) ++p;
    if (p == x.e) return false;
    ++p;
    std::string pre, post;
    // Group 91, the number of boundary paths, ends the first part. From there on the order of the
    // groups matters, and they are taken one by one with need.
    while (p < x.e && p->code != 91) {
        if (p->code == 71)
            AppendPair(pre, 71, "0");  // not associative: its sources are not kept
        else
            AppendPair(pre, p->code, kept(*p));
        ++p;
    }
    if (p == x.e) return false;
    const long loops = integer(*p);
    if (!countFits(*p, loops, 3, x.e)) return false;
    ++p;
    Node n;
    using Pts = std::vector<std::pair<double, double>>;
    // Takes the next pair if it has the expected code and otherwise throws 0, which the catch at
    // the end turns into a return of false. A Failure from integer() or real() is not an int, so
    // it passes through and ends the load.
    auto need = [&](int code) {
        if (p >= x.e || p->code != code) throw 0;
        return p++;
    };
    try {
        for (long l = 0; l < loops; ++l) {
            const long type = integer(*need(92));
            // Bit 2 of the path type marks a boundary given as a polyline; without it a list of
            // separate edges follows.
            if (type & 2) {  // polyline
                const long bulge = integer(*need(72));
                need(73);
                const Pair* cp = need(93);
                const long count = integer(*cp);
                if (!countFits(*cp, count, 2, x.e)) return false;
                Pts pts;
                for (long k = 0; k < count; ++k) {
                    double vx = real(*need(10));
                    double vy = real(*need(20));
                    if (bulge && real(*need(42)) != 0) return false;
                    pts.emplace_back(vx, vy);
                }
                // One point less than elsewhere is allowed, because closing the boundary may add
                // one and the path holds 0xFFFF at most.
                if (pts.size() < 2 || pts.size() >= 0xFFFF) return false;
                if (pts.front() != pts.back()) pts.push_back(pts.front());
                n.members.push_back(path(c, false, pts));
            } else {
                const Pair* cp = need(93);
                const long edges = integer(*cp);
                if (!countFits(*cp, edges, 3, x.e)) return false;
                Pts run;  // consecutive line edges, one path
                auto flush = [&] {
                    if (run.size() >= 2) n.members.push_back(path(c, false, run));
                    run.clear();
                };
                for (long k = 0; k < edges; ++k) {
                    const long edge = integer(*need(72));
                    if (edge == 1) {
                        double x1 = real(*need(10)), y1 = real(*need(20));
                        double x2 = real(*need(11)), y2 = real(*need(21));
                        // Edges A-B, B-C and C-A make one path of the four points A, B, C, A. An
                        // edge that does not start exactly where the last one ended, with no
                        // tolerance, closes the run and begins another.
                        if (run.empty() || run.back() != std::make_pair(x1, y1)) {
                            flush();
                            run.emplace_back(x1, y1);
                        }
                        run.emplace_back(x2, y2);
                        if (run.size() >= 0xFFFF) return false;
                    } else if (edge == 4) {
                        // A spline gets a path of its own, so the line edges before it are closed
                        // off first to keep the members in the order of the boundary.
                        flush();
                        const long degree = integer(*need(94));
                        const long rational = integer(*need(73));
                        need(74);
                        const Pair* kp = need(95);
                        const long nk = integer(*kp);
                        if (!countFits(*kp, nk, 1, x.e)) return false;
                        const Pair* np = need(96);
                        const long nc = integer(*np);
                        if (!countFits(*np, nc, 2, x.e)) return false;
                        std::vector<double> knots;
                        for (long i = 0; i < nk; ++i) knots.push_back(real(*need(40)));
                        Pts ctl;
                        for (long i = 0; i < nc; ++i) {
                            double vx = real(*need(10)), vy = real(*need(20));
                            if (rational && real(*need(42)) != 1) return false;
                            ctl.emplace_back(vx, vy);
                        }
                        if (p < x.e && p->code == 97) {  // fit points and tangents: none kept
                            // After the last edge of a boundary, this 97 may as well be the count
                            // of source objects that is read further down. A 0 fits both meanings:
                            // it is taken here, and the later test then finds no 97 and uses 0.
                            // Any other number leaves the hatch unmodelled.
                            const long fit = integer(*p++);
                            if (fit) return false;
                        }
                        while (p < x.e && (p->code == 12 || p->code == 22 || p->code == 13 ||
                                           p->code == 23))
                            ++p;
                        if (degree != 2 || !QuadraticKnots(knots, ctl.size()) || ctl.size() >= 0xFFFF)
                            return false;
                        n.members.push_back(path(c, true, ctl));
                    } else {
                        return false;  // arcs and ellipses: the hatch stays as it is
                    }
                }
                // Line edges at the end of the boundary have no later edge to close them off.
                flush();
            }
            const long sources = p < x.e && p->code == 97 ? integer(*p++) : 0;
            for (long k = 0; k < sources && p < x.e && p->code == 330; ++k) ++p;
        }
    } catch (int) {
        return false;  // a layout not read here: kept as it is
    }
    // What follows the boundaries goes into the second text, pair by pair in the order of the
    // file.
    for (; p < x.e; ++p)
        AppendPair(post, p->code, kept(*p));
    // The boundaries stand for the hatch too: it is written as it came while
    // they are as read.
    const Span whole = spanOf(x);
    for (Node& m : n.members) m.src = keep(whole);
    n.src = keep(whole);
    // The 2 is for the closing NULs. Both are there even when a text is empty, since the second
    // text is found by the end of the first.
    const uint32_t size = MPOLY_HATCH + static_cast<uint32_t>(pre.size() + post.size()) + 2;
    n.rec = header(ENT_MPOLY, size, c);
    std::memcpy(n.rec.data() + MPOLY_HATCH, pre.c_str(), pre.size() + 1);
    std::memcpy(n.rec.data() + MPOLY_HATCH + pre.size() + 1, post.c_str(), post.size() + 1);
    out.push_back(std::move(n));
    return true;
}

// Makes the record of an ATTRIB or, with definition set, of an ATTDEF. blk is the block being
// inserted, or null when the file does not define it; an ATTRIB then stays without a prompt.
Node Reader::attribute(const Ent& x, const Common& c, bool definition, const BlockDef* blk) {
    std::string tag, prompt, value;
    TextGeometry g;
    long flags = 0;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        if (textGeometry(*p, 74, g)) continue;
        switch (p->code) {
            case 1: value = str(*p); break;
            case 2: tag = str(*p); break;
            case 3: if (definition) prompt = str(*p); break;
            case 70: flags = integer(*p); break;
            // Ends the loop in the same way as in mapMText, so the tag, value and geometry already
            // read are not overwritten.
            case 101: p = x.e - 1; break;  // embedded MTEXT: not read
            default: break;
        }
    }
    if (!definition && blk) {
        auto it = blk->attdefs.find(Upper(tag));
        if (it != blk->attdefs.end()) prompt = it->second.prompt;
    }
    const TextSpecs body = textBody(g);
    const uint32_t tagAt = sizeof(AttribRec);
    // The strings follow the fixed part as tag, prompt and value, each with its NUL. With the tag
    // NO and the prompt Number, the prompt is at tagAt + 3 and the value 7 bytes after that. An
    // empty prompt takes no room and has the offset 0, and the value then follows the tag
    // directly.
    const uint32_t promptAt = prompt.empty() ? 0 : tagAt + static_cast<uint32_t>(tag.size()) + 1;
    const uint32_t valueAt = (promptAt ? promptAt + static_cast<uint32_t>(prompt.size()) + 1
                                       : tagAt + static_cast<uint32_t>(tag.size()) + 1);
    const uint32_t size = valueAt + static_cast<uint32_t>(value.size()) + 1;
    Node n;
    n.rec = header(ENT_ATTRIB, size, c);
    AttribRec* a = reinterpret_cast<AttribRec*>(n.rec.data());
    a->flags = static_cast<uint16_t>(flags & 0xFFFF);
    a->tagOffset = tagAt;
    a->promptOffset = promptAt;
    a->valueOffset = valueAt;
    a->body = body;
    std::memcpy(n.rec.data() + tagAt, tag.c_str(), tag.size() + 1);
    if (promptAt) std::memcpy(n.rec.data() + promptAt, prompt.c_str(), prompt.size() + 1);
    std::memcpy(n.rec.data() + valueAt, value.c_str(), value.size() + 1);
    return n;
}

// Makes either a group, with the block's entities as its members, or an insert record that names
// the block and has its attributes as members. It returns false only for column and row counts
// that do not fit the uint16_t fields, and mapOne then keeps the insert as text.
bool Reader::mapInsert(const std::vector<Ent>& ents, size_t i, size_t end, const Common& c,
                       std::vector<Node>& out) {
    const Ent& x = ents[i];
    std::string block;
    double px = 0, py = 0, sx = 1, sy = 1, sz = 1, rot = 0, cs = 0, rs = 0;
    long cols = 1, rows = 1;
    for (const Pair* p = x.b + 1; p < x.e; ++p) {
        switch (p->code) {
            case 2: block = str(*p); break;
            case 10: px = real(*p); break;
            case 20: py = real(*p); break;
            case 41: sx = real(*p); break;
            case 42: sy = real(*p); break;
            case 43: sz = real(*p); break;
            case 50: rot = real(*p); break;
            case 70: cols = integer(*p); break;
            case 71: rows = integer(*p); break;
            case 44: cs = real(*p); break;
            case 45: rs = real(*p); break;
            default: break;
        }
    }
    if (cols < 1 || cols > 0xFFFF || rows < 1 || rows > 0xFFFF) return false;
    const std::string key = Upper(block);
    auto bit = blocks_.find(key);
    // A block that the file does not define is no error: the record keeps its name, and only the
    // prompts of its attributes cannot be filled in.
    const BlockDef* blk = bit == blocks_.end() ? nullptr : &bit->second;
    // The range is longer than the insert itself when attributes follow, and also when there is
    // just a SEQEND.
    const bool hasAttribs = end > i + 1;
    // An anonymous block placed once, as it stands, is a group.
    if (groupBlocks_.count(key) && !hasAttribs && px == 0 && py == 0 && sx == 1 && sy == 1 &&
        rot == 0 && cols == 1 && rows == 1) {
        if (!consumed_.count(key)) {
            consumed_.insert(key);
            if (++depth_ > MAX_GROUP_DEPTH)
                fail(x.line(), "groups nested more than " + std::to_string(MAX_GROUP_DEPTH) +
                                   " deep (anonymous blocks each placed once inside the next); " +
                                   std::to_string(MAX_GROUP_DEPTH) + " levels are read");
            BlockDef& def = blocks_[key];
            Node n;
            // A group inside this one comes back here through mapEntities and mapOne, which is
            // what depth_ counts. Each level takes stack, and so do the later walks over the
            // members.
            mapEntities(def.body, n.members, &def);
            --depth_;
            n.src = keep(spanOf(x));
            // Both spans are needed because the block of a group gets no symbol definition that
            // could hold them. The insert's own span is in the Pending.
            EntityExtra& e = extra(n.src);
            e.blockKey = key;
            e.blockBegin = spanOf(def.begin);
            e.blockEnd = spanOf(def.end);
            n.rec.assign(sizeof(GroupRec), 0);
            std::memcpy(n.rec.data(), base_, sizeof base_);
            EntRec* h = reinterpret_cast<EntRec*>(n.rec.data());
            h->size = sizeof(GroupRec);
            h->type = ENT_GROUP;
            h->colour = c.colour;
            h->layer = c.layer;
            out.push_back(std::move(n));
            return true;
        }
    }
    // INSERT_FIXED already counts the NUL of the name, so only its length is added: the name DOOR
    // gives 0x45 bytes.
    const uint32_t size = INSERT_FIXED + static_cast<uint32_t>(block.size());
    Node n;
    n.rec = header(ENT_INSERT, size, c);
    InsertRec* r = reinterpret_cast<InsertRec*>(n.rec.data());
    r->x = static_cast<float>(px);
    r->y = static_cast<float>(py);
    r->scaleX = static_cast<float>(sx);
    r->scaleY = static_cast<float>(sy);
    r->scaleZ = static_cast<float>(sz);
    r->rotation = static_cast<float>(rot * kDeg);
    r->columns = static_cast<uint16_t>(cols);
    r->rows = static_cast<uint16_t>(rows);
    r->columnSpacing = static_cast<float>(cs);
    r->rowSpacing = static_cast<float>(rs);
    std::memcpy(n.rec.data() + 0x40, block.c_str(), block.size() + 1);
    for (size_t k = i + 1; k < end; ++k) {
        if (ents[k].type() != "ATTRIB") continue;
        // Each attribute has its own layer, colour and span, so it can change without the insert
        // being touched.
        n.members.push_back(attribute(ents[k], common(ents[k]), false, blk));
        n.members.back().src = keep(spanOf(ents[k]));
    }
    out.push_back(std::move(n));
    return true;
}

// Maps the entity at i together with its followers and returns the index of the next one to look
// at. It decides the range [i, end) first, then tries the map method for the type, and keeps the
// range as text when there is none or it gives up. At the end each new record has a source.
size_t Reader::mapOne(const std::vector<Ent>& ents, size_t i, std::vector<Node>& out,
                      const BlockDef* inBlock) {
    const Ent& x = ents[i];
    line_ = x.line();
    const std::string_view t = x.type();
    // Followers: POLYLINE's VERTEXes, an INSERT's ATTRIBs, up to SEQEND.
    size_t end = i + 1;
    // A POLYLINE takes the vertices behind it whatever its flags say. An INSERT takes attributes
    // only when its group 66 is not 0.
    const char* follower = t == "POLYLINE" ? "VERTEX" : nullptr;
    if (t == "INSERT") {
        for (const Pair* p = x.b + 1; p < x.e; ++p)
            if (p->code == 66 && integer(*p) != 0) follower = "ATTRIB";
    }
    if (follower) {
        while (end < ents.size() && ents[end].type() == follower) ++end;
        if (end < ents.size() && ents[end].type() == "SEQEND")
            ++end;
        else
            note("seqend", std::string(t) + " without SEQEND after its " + follower + "s");
    } else if (t == "VERTEX" || t == "ATTRIB" || t == "SEQEND") {
        note("stray", std::string(t) + " outside the entity it belongs to: dropped");
        return end;
    }
    Common c = common(x);
    bool done = false;
    const size_t first = out.size();
    if (t == "TEXT" || t == "MTEXT" || t == "ATTRIB" || t == "ATTDEF") {
        // A text style no STYLE record defines gets one when written.
        // Compared and written as the file has the name, so that the record
        // made for it is found again.
        for (const Pair* p = x.b + 1; p < x.e; ++p)
            if (p->code == 7) {
                const std::string_view name = Trim(p->value);
                if (!name.empty() && !styleNames_.count(Upper(name))) {
                    // Entered as known, so that a style without a record is listed once however
                    // many texts use it.
                    styleNames_.insert(Upper(name));
                    src_.missingStyles.emplace_back(name);
                }
                break;
            }
    }
    // Entities on paper space or on a tilted or mirrored plane skip the map methods and go to
    // other(), like the types that have none.
    if (!c.paper && !c.extruded) {
        if (t == "TEXT") done = mapText(x, c, out);
        else if (t == "MTEXT") done = mapMText(x, c, out);
        else if (t == "LINE") done = mapLine(x, c, out);
        else if (t == "CIRCLE") done = mapCircle(x, c, out, false);
        else if (t == "ARC") done = mapCircle(x, c, out, true);
        else if (t == "LWPOLYLINE") done = mapLwPolyline(x, c, out);
        else if (t == "POLYLINE") done = mapPolyline(ents, i, end, c, out);
        else if (t == "SPLINE") done = mapSpline(x, c, out);
        else if (t == "HATCH") done = mapHatch(x, c, out);
        else if (t == "INSERT") done = mapInsert(ents, i, end, c, out);
        else if (t == "ATTDEF") {
            out.push_back(attribute(x, c, true, inBlock));
            done = true;
        }
    }
    if (!done) {
        // Takes back whatever a map method may have added before it returned false, so that the
        // entity does not get into the drawing twice.
        out.resize(first);
        out.push_back(other(ents, i, end, c.paper));
    }
    // A record stands for its entity and its followers, except an insert,
    // whose attributes have their own.
    for (size_t k = first; k < out.size(); ++k)
        if (!out[k].src) out[k].src = keep(t == "INSERT" ? spanOf(x) : spanOf(x, ents[end - 1]));
    // The spans of an insert and of its attributes leave out the SEQEND behind them, so it is kept
    // as the tail of the insert's extra. The type test leaves out records that are not inserts.
    if (t == "INSERT" && done && end > i + 1 && ents[end - 1].type() == "SEQEND" && out.size() == first + 1 &&
        RecType(out[first].rec.data()) == ENT_INSERT)
        extra(out[first].src).tail = spanOf(ents[end - 1]);
    return end;
}

void Reader::mapEntities(const std::vector<Ent>& ents, std::vector<Node>& out,
                         const BlockDef* inBlock) {
    // mapOne returns the index after the followers it took, so a VERTEX or ATTRIB that belongs to
    // an entity is not met again here.
    for (size_t i = 0; i < ents.size();) i = mapOne(ents, i, out, inBlock);
}

// Widens box by the bounds of the node and, through the recursion, of its members. any tells
// whether box holds something yet: the first bounds replace its contents and later ones extend it,
// so the zeros that run starts with do not pull the box to the origin.
bool Bounds(const Node& n, float box[4], bool& any) {
    float b[4];
    if (RecordBounds(n.rec.data(), b)) {
        if (!any) {
            std::memcpy(box, b, sizeof b);
        } else {
            box[0] = std::min(box[0], b[0]);
            box[1] = std::min(box[1], b[1]);
            box[2] = std::max(box[2], b[2]);
            box[3] = std::max(box[3], b[3]);
        }
        any = true;
    }
    for (const Node& m : n.members) Bounds(m, box, any);
    return any;
}

// Puts a node into the drawing and then its members into the sub-list, and files what was pending
// for it under the record's id. The id is known only once d.append has returned, which is why
// spans and extras wait in pending_ and extras_ until now. The node is emptied on the way.
void Reader::append(Drawing& d, List& list, Node& n, Entity** made) {
    Entity* e = d.append(list, n.rec.data());
    if (made) *made = e;
    if (!e) return;  // sizes are checked when records are made
    if (n.src) {
        const Pending& p = pending_[n.src - 1];
        // entities is indexed by id - firstId. Growing it fills any gap with entries that are not
        // present, which DxfSource::of reports as having no source.
        if (src_.entities.size() <= e->id - src_.firstId) src_.entities.resize(e->id - src_.firstId + 1);
        EntitySource& es = src_.entities[e->id - src_.firstId];
        es.span = p.span;
        // Taken from the record as the drawing holds it, so that a later hash of the same bytes
        // compares equal as long as nothing was changed.
        es.hash = RecordHash(e->rec, e->size());
        es.present = true;
        if (p.extra) {
            // Extras are numbered anew, in the order in which records are made. Those of nodes
            // that did not get into the drawing are left behind.
            src_.extras.push_back(extras_[p.extra - 1]);
            es.extra = static_cast<uint32_t>(src_.extras.size());
            if (src_.extras.back().mtext) {
                MTextSource& m = src_.mtexts[src_.extras.back().mtext - 1];
                m.ids.push_back(e->id);
                m.asRead.emplace_back(reinterpret_cast<const char*>(e->rec), e->size());
            }
        }
        // The number of boundaries is noted for each MPOLY, with an extra made for it if need be.
        // It shows later whether a boundary was added or removed, which the hash of the MPOLY's
        // own record is not taken over.
        if (RecType(n.rec.data()) == ENT_MPOLY) {
            if (!es.extra) {
                src_.extras.emplace_back();
                es.extra = static_cast<uint32_t>(src_.extras.size());
            }
            src_.extras[es.extra - 1].members = static_cast<uint32_t>(n.members.size());
        }
    }
    const uint8_t type = RecType(n.rec.data());
    std::vector<uint8_t>().swap(n.rec);  // what is in the drawing need not be held twice
    // These four types get a sub-list even when they have no members, such as an empty block.
    if (!n.members.empty() || type == ENT_SYMBOL || type == ENT_INSERT || type == ENT_GROUP || type == ENT_MPOLY) {
        List* sub = d.makeSubList(e);
        for (Node& m : n.members) append(d, *sub, m, nullptr);
    }
    std::vector<Node>().swap(n.members);
}

// The order of the steps matters. The codec must be known before a string is decoded, the tables
// before texts look up styles, and the blocks and insert counts before an insert can be told from
// a group. The pairs are let go only after the last entity is mapped, and the records are made
// after that, definitions first.
void Reader::run(Drawing& d) {
    d_ = &d;
    std::memcpy(base_, d.currentProps(), sizeof base_);
    detectCodec();
    splitSections();
    // A section given twice is read as one, as other readers do.
    auto each = [&](const char* name, auto&& read) {
        for (auto& sec : sectionList_)
            if (sec.first == name) read(sec.second.first, sec.second.second);
    };
    each("HEADER", [&](size_t b, size_t e) { readHeader(b, e); });
    for (auto [b, e] : orphans_) readHeader(b, e);
    each("TABLES", [&](size_t b, size_t e) { readTables(b, e); });
    each("BLOCKS", [&](size_t b, size_t e) { readBlocks(b, e); });
    std::vector<Ent> model;
    each("ENTITIES", [&](size_t b, size_t e) {
        std::vector<Ent> more = entities(b, e);
        model.insert(model.end(), more.begin(), more.end());
    });

    // The font table: one entry per text style, in table order.
    if (!fonts_.empty()) {
        // The table has a header of FONT_TABLE_FIRST bytes, then the entries, then 4 zero bytes.
        // Its whole size goes to offset 0 and the number of entries to FONT_TABLE_NEXT.
        std::vector<uint8_t> t(FONT_TABLE_FIRST);
        for (const FontEntry& f : fonts_) {
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
            t.insert(t.end(), b, b + sizeof f);
        }
        t.resize(t.size() + 4, 0);
        Put<uint32_t>(t, 0, static_cast<uint32_t>(t.size()));
        Put<uint16_t>(t, FONT_TABLE_NEXT, static_cast<uint16_t>(fonts_.size()));
        d.setBlock(FONT_TABLE_BLOCK, t.data(), static_cast<uint32_t>(t.size()));
        // $TEXTSTYLE names the current style. One that the file does not define goes through the
        // fallbacks of lookUpStyle.
        d.header().font = style(textStyle_).font;
    }
    if (textSize_ > 0) d.header().height = static_cast<float>(textSize_);
    // Gives the drawing its layer 0 when neither a LAYER record nor the code so far has asked for
    // it.
    layerNumber("0");

    // Anonymous user blocks placed exactly once become groups.
    countInserts(model);
    // Inserts inside blocks count as well. An anonymous block placed once in the drawing and once
    // in another block has the count 2 and becomes a symbol definition.
    for (auto& [key, blk] : blocks_) countInserts(blk.body);
    for (auto& [key, blk] : blocks_)
        if (key.starts_with("*U") && insertCount_[key] == 1 && blk.base[0] == 0 &&
            blk.base[1] == 0)
            groupBlocks_.insert(key);

    // Members of every block, then the drawing's entities. A possible
    // group is built where its one insert is found; those never found as
    // groups are symbol definitions like the others.
    auto layoutBlock = [](const std::string& key) {
        return key == "*MODEL_SPACE" || key.starts_with("*PAPER_SPACE") ||
               key == "$MODEL_SPACE" || key.starts_with("$PAPER_SPACE");
    };
    std::map<std::string, Node> members;
    for (const std::string& key : blockOrder_) {
        // Layout blocks are written as they came and are not mapped. Possible groups wait, since
        // their entities belong into the group record if mapInsert finds the one insert.
        if (layoutBlock(key) || groupBlocks_.count(key)) continue;
        BlockDef& blk = blocks_[key];
        mapEntities(blk.body, members[key].members, &blk);
    }
    std::vector<Node> ents;
    mapEntities(model, ents, nullptr);
    for (const std::string& key : blockOrder_)
        if (groupBlocks_.count(key) && !consumed_.count(key)) {
            // Taken out before its body is mapped. Otherwise an insert of the block within itself
            // would be built as a group, the block would count as consumed, and no definition
            // would be made of it.
            groupBlocks_.erase(key);
            mapEntities(blocks_[key].body, members[key].members, &blocks_[key]);
        }

    // Block definitions, in file order, before the drawing's entities.
    std::vector<Node> defs;
    std::vector<std::string> defKeys;
    for (const std::string& key : blockOrder_) {
        if (layoutBlock(key) || consumed_.count(key)) continue;
        BlockDef& blk = blocks_[key];
        // members[key] has the mapped body; for a block without entities it is an empty Node,
        // which still gets a definition.
        Node n = std::move(members[key]);
        // The short record has room for 31 characters and no base point. A name of 40 characters
        // makes the long form, 100 + 40 + 1 = 141 bytes; a base point other than 0 does so
        // whatever the length of the name.
        const bool longForm = blk.name.size() > 31 || blk.base[0] != 0 || blk.base[1] != 0 ||
                              blk.base[2] != 0;
        const uint32_t size =
            longForm ? SYMBOL_LONG_NAME + static_cast<uint32_t>(blk.name.size()) + 1 : SYMBOL_SIZE;
        // header() and common() report this line if they fail, so it is set to the BLOCK instead
        // of the entity mapped last.
        line_ = blk.begin.line();
        n.rec = header(ENT_SYMBOL, size, common(blk.begin));
        n.src = keep(spanOf(blk.begin));
        SymbolRec* s = reinterpret_cast<SymbolRec*>(n.rec.data());
        float box[4] = {0, 0, 0, 0};
        bool any = false;
        for (const Node& m : n.members) Bounds(m, box, any);
        s->min[0] = box[0];
        s->min[1] = box[1];
        s->max[0] = box[2];
        s->max[1] = box[3];
        // Filled in the long form too, with the name cut to what the field holds; the full name
        // then stands at SYMBOL_LONG_NAME.
        std::strncpy(s->name, blk.name.c_str(), sizeof s->name - 1);
        if (longForm) {
            for (int k = 0; k < 3; ++k)
                Put<float>(n.rec, SYMBOL_BASE + 4 * k, static_cast<float>(blk.base[k]));
            std::memcpy(n.rec.data() + SYMBOL_LONG_NAME, blk.name.c_str(), blk.name.size() + 1);
        }
        defs.push_back(std::move(n));
        defKeys.push_back(key);
    }
    // Only now is it settled which blocks became groups, so these two marks could not be set when
    // the blocks were read.
    for (BlockSource& b : src_.blocks) {
        b.layout = layoutBlock(b.key);
        b.group = !b.dropped && consumed_.count(b.key);
    }

    // Every entity is mapped: the pairs go before the records are made, and
    // each record built here goes once the drawing holds it, so that the
    // file, its pairs and its records are never in memory twice at once.
    model.clear();
    model.shrink_to_fit();
    // The BlockDefs point into the pairs, so they go first.
    blocks_.clear();
    std::vector<Pair>().swap(pairs_);
    // Second definitions are left out, so that the id goes to the definition the records were made
    // from.
    std::map<std::string, BlockSource*> byKey;
    for (BlockSource& b : src_.blocks)
        if (!b.dropped) byKey.emplace(b.key, &b);
    // Read before the first append, because append subtracts it from each id to find the entry in
    // src_.entities.
    src_.firstId = d.nextId();
    for (size_t k = 0; k < defs.size(); ++k) {
        Entity* e = nullptr;
        append(d, d.root(), defs[k], &e);
        auto it = byKey.find(defKeys[k]);
        // Ties the symbol definition to its BLOCK in the file. defs and defKeys were filled side
        // by side, so the same k belongs to both.
        if (e && it != byKey.end()) it->second->id = e->id;
    }
    for (Node& n : ents) append(d, d.root(), n, nullptr);

    // What the tables hold beyond the records.
    std::vector<TableRecord> carry;
    // The HEADER record comes first and the table records follow in the order in which they were
    // read.
    if (!headerVars_.pairs.empty()) carry.push_back(headerVars_);
    for (auto& r : tables_) carry.push_back(r);
    std::string text = TablesText(carry);
    // The size includes the closing NUL, so the block is never empty, even when nothing was kept.
    d.setBlock(DXF_TABLES_BLOCK, text.c_str(), static_cast<uint32_t>(text.size() + 1));

    for (auto& [kind, n] : notes_)
        warnings_.push_back(Named(name_) + n.second +
                            (n.first > 1 ? " (" + std::to_string(n.first) + " times)" : ""));
    d.updateExtents();
}

}  // namespace

namespace {

// LF line ends: a file whose every LF follows a CR loses those CRs, a file
// with CRs and no LF at all (as old Macintosh programs wrote) has its CRs
// turned into LFs; in any other file a CR is a character of its value (and
// blank around a code or number).
void NormalizeLineEnds(std::string& s) {
    if (s.find('\r') == std::string::npos) return;
    size_t lf = 0, crlf = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '\n') {
            ++lf;
            // Counts the LFs that have a CR before them. Two lines that end in CR LF give lf = 2
            // and crlf = 2, and the CRs go. If one of the two ends in LF alone, crlf is 1 and the
            // text is left as it is.
            crlf += i > 0 && s[i - 1] == '\r';
        }
    if (lf == 0) {
        std::replace(s.begin(), s.end(), '\r', '\n');
        return;
    }
    if (crlf != lf) return;
    // Closes the gaps in place: w is never ahead of i, so no byte is overwritten before it was
    // read.
    size_t w = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        s[w++] = s[i];
    }
    s.resize(w);
}

}  // namespace

// The one place where a drawing is put together; the other two readers end here. Drawing, source
// and warnings are built in locals and handed over at the end, so on failure out and warnings stay
// as they were and only error is set.
bool ReadDxfOwned(std::string&& bytes, const std::string& name, std::unique_ptr<Drawing>& out,
                  std::vector<std::string>& warnings, std::string& error) {
    auto src = std::make_unique<DxfSource>();
    src->bytes = std::move(bytes);
    // A UTF-8 byte-order mark is no part of the first line: it would go
    // wherever that line goes.
    if (src->bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) src->bytes.erase(0, 3);
    // The last change to the bytes. The pairs made next are views into them, and the spans are
    // offsets, so from here on they must not be edited.
    NormalizeLineEnds(src->bytes);
    std::vector<Pair> pairs;
    bool sawEof = false;
    std::vector<std::string> w;
    // Tokenize sets error itself. Its warnings go into w along with those of the reader.
    if (!Tokenize(src->bytes, name, pairs, sawEof, w, error)) return false;
    if (pairs.empty()) {
        error = At(name, 1) + "no DXF groups: the file is empty";
        return false;
    }
    auto d = std::make_unique<Drawing>();
    try {
        Reader r(name, pairs, w, *src);
        r.run(*d);
    } catch (const Failure& f) {
        error = f.message;
        return false;
    }
    // Gives an entry to each id handed out since firstId, also to records at the end that have no
    // source.
    src->entities.resize(d->nextId() - src->firstId);
    src->headerAsRead = d->header();
    // The records just appended are the file's contents and no edits, so the drawing starts out
    // unchanged.
    d->clearChanged();
    // The source moves into the drawing as the same object on the heap; its bytes and the offsets
    // into them stay valid.
    d->setSource(std::move(src));
    warnings.insert(warnings.end(), w.begin(), w.end());
    out = std::move(d);
    return true;
}

bool ReadDxfBytes(std::string_view bytes, const std::string& name, std::unique_ptr<Drawing>& out,
                  std::vector<std::string>& warnings, std::string& error) {
    return ReadDxfOwned(std::string(bytes), name, out, warnings, error);
}

// Reads a file by its path, which then starts the messages. The file is opened in binary mode, so
// that the line ends arrive as they are and NormalizeLineEnds can judge them.
bool ReadDxf(const std::string& path, std::unique_ptr<Drawing>& out,
             std::vector<std::string>& warnings, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": cannot open the file: " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buf[1 << 16];
    size_t n;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        // The size only reserves room. The loop reads until fread gives nothing more, so a file
        // that cannot be seeked is read as well.
        if (size > 0) bytes.reserve(static_cast<size_t>(size));
        std::rewind(f);
    }
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // Asked before the file is closed, since the error flag belongs to the stream. A short read
    // without it is simply the end of the file.
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) {
        error = path + ": cannot read the file";
        return false;
    }
    return ReadDxfOwned(std::move(bytes), path, out, warnings, error);
}

}  // namespace wb
