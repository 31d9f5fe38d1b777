// Hostile input through every command: texts of 10,000 characters and of
// every byte, NaN and infinite coordinates, zero heights, malformed records,
// empty drawings, font tables whose entries lie about their lengths, and
// 100,000-entity selections. Each command either does its work, skips what it
// cannot use or is refused with a message; it never crashes or writes past a
// buffer (the sanitized build reports that), and the module never misuses a
// host service (the harness runs strict). Files the loader must refuse are
// refused with a message naming the file, and are left as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/harness.h"
#include "files/json_file.h"
#include "module/host/records.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Records built byte for byte, as a module or a damaged file could leave them.
std::vector<uint8_t> TextRecord(const std::string& text, float x, float y, float height = 2.5f, int16_t font = 1,
                                uint32_t spare = 0) {
    std::vector<uint8_t> r(TextRecSize(text.size()) + spare, 0);
    TextRec t{};
    t.hdr.size = static_cast<uint32_t>(r.size());
    t.hdr.type = ENT_TEXT;
    t.hdr.colour = 7;
    t.body.font = font;
    t.body.x = x;
    t.body.y = y;
    t.body.height = height;
    t.body.widthFactor = 1;
    t.body.spacing = 150;
    std::memcpy(r.data(), &t, TEXT_HEADER_SIZE);
    std::memcpy(r.data() + TEXT_HEADER_SIZE, text.data(), text.size());
    return r;
}

std::vector<uint8_t> AttributeRecord(const std::string& tag, const std::string& value, float x, float y,
                                     float height = 2.5f) {
    std::vector<uint8_t> r(sizeof(AttribRec) + tag.size() + 1 + value.size() + 1, 0);
    AttribRec a{};
    a.hdr.size = static_cast<uint32_t>(r.size());
    a.hdr.type = ENT_ATTRIB;
    a.hdr.colour = 7;
    a.tagOffset = sizeof(AttribRec);
    a.valueOffset = static_cast<uint32_t>(sizeof(AttribRec) + tag.size() + 1);
    a.body.font = 1;
    a.body.x = x;
    a.body.y = y;
    a.body.height = height;
    a.body.widthFactor = 1;
    std::memcpy(r.data(), &a, sizeof a);
    std::memcpy(r.data() + a.tagOffset, tag.data(), tag.size());
    std::memcpy(r.data() + a.valueOffset, value.data(), value.size());
    return r;
}

template <class T>
std::vector<uint8_t> Bytes(const T& rec) {
    std::vector<uint8_t> r(sizeof rec);
    std::memcpy(r.data(), &rec, sizeof rec);
    return r;
}

std::vector<uint8_t> Line(float x1, float y1, float x2, float y2) {
    LineRec l{};
    l.hdr.size = sizeof l;
    l.hdr.type = ENT_LINE;
    l.x1 = x1;
    l.y1 = y1;
    l.x2 = x2;
    l.y2 = y2;
    return Bytes(l);
}

std::vector<uint8_t> Arc(float cx, float cy, float r, float start, float extent) {
    ArcRec a{};
    a.hdr.size = sizeof a;
    a.hdr.type = ENT_ARC;
    a.cx = cx;
    a.cy = cy;
    a.r = r;
    a.start = start;
    a.extent = extent;
    return Bytes(a);
}

// A drawing built from records, as JSON for the harness.
struct Built {
    std::unique_ptr<wb::Drawing> d = std::make_unique<wb::Drawing>();
    wb::Entity* add(const std::vector<uint8_t>& r) { return d->append(d->root(), r.data()); }
    void insertWith(const std::vector<std::vector<uint8_t>>& attributes) {
        uint8_t ins[0x38] = {};
        uint32_t size = sizeof ins;
        std::memcpy(ins, &size, 4);
        ins[4] = ENT_INSERT;
        wb::Entity* e = d->append(d->root(), ins);
        wb::List* sub = d->makeSubList(e);
        for (const auto& a : attributes) d->append(*sub, a.data());
    }
    std::string json() const { return wb::DrawingToJson(*d); }
};

std::string LongText() {
    std::string s = "Room 12 ";
    while (s.size() < 9990) s += "abc 7.25 ";
    s.resize(9999);
    return s + "9";
}

std::string EveryByte() {
    std::string s;
    for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

struct Hostile {
    const char* what;
    std::string drawing;
};

std::vector<Hostile> HostileDrawings() {
    std::vector<Hostile> out;
    out.push_back({"an empty drawing", R"({"format":"scriva-drawing","version":1,"entities":[]})"});
    {
        Built b;
        b.add(TextRecord(LongText(), 0, 0));
        b.add(TextRecord(LongText(), 10, 10, 2.5f, 0));  // stroke font
        b.insertWith({AttributeRecord("LONG", LongText(), 5, 5)});
        b.add(AttributeRecord("OWN", LongText(), 6, 6));
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"texts and attribute values of 10,000 characters", b.json()});
    }
    {
        Built b;
        b.add(TextRecord(EveryByte(), 0, 0));
        b.add(TextRecord(EveryByte(), 0, 5, 2.5f, 0));
        b.insertWith({AttributeRecord(EveryByte(), EveryByte(), 5, 5)});
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"texts of every byte 1..255", b.json()});
    }
    {
        Built b;
        b.add(TextRecord("Room 1", kNaN, kNaN));
        b.add(TextRecord("Room 2", kInf, -kInf));
        b.add(TextRecord("Room 3", 1, 1, kNaN));
        b.add(TextRecord("Room 4", 1, 1, kInf));
        b.add(Line(kNaN, 0, 1, kInf));
        b.insertWith({AttributeRecord("A", "4", kNaN, kInf)});
        b.add(Arc(kNaN, 0, kInf, kNaN, 3));
        out.push_back({"NaN and infinite coordinates", b.json()});
    }
    {
        Built b;
        b.add(TextRecord("Room 1", 0, 0, 0.0f));
        b.add(TextRecord("Room 2", 5, 0, 0.0f, 0));
        b.add(TextRecord("Room 3", 5, 0, -2.5f));
        b.insertWith({AttributeRecord("A", "4", 0, 0, 0.0f)});
        b.add(Arc(0, 0, 0, 0, 0));  // a base of no length
        out.push_back({"zero and negative heights", b.json()});
    }
    {
        // Texts as a faulty module could leave them: without an end within
        // the record, shorter than the text header.
        Built b;
        std::vector<uint8_t> noEnd = TextRecord("Room 13", 1, 1);
        noEnd.back() = 'X';
        b.add(noEnd);
        std::vector<uint8_t> stub = TextRecord("", 2, 2);
        stub.resize(30);
        const uint32_t stubSize = 30;
        std::memcpy(stub.data(), &stubSize, 4);
        b.add(stub);
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"malformed text records", b.json()});
    }
    {
        // Spare bytes behind the text, fonts that are not in the table.
        Built b;
        b.add(TextRecord("Room 12", 0, 0, 2.5f, 1, 40));
        b.add(TextRecord("Room 14", 3, 3, 2.5f, 77));
        b.add(TextRecord("Room 15", 4, 4, 2.5f, -5));
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"spare record bytes and unknown fonts", b.json()});
    }
    {
        // A font table whose entries have lengths of 0, less than an entry
        // and more than the table holds.
        Built b;
        std::vector<uint8_t> t(FONT_TABLE_FIRST, 0);
        auto entry = [&](uint32_t length, uint16_t number, uint32_t room) {
            size_t at = t.size();
            t.resize(at + room, 0);
            FontEntry e{};
            e.length = length;
            e.number = number;
            e.kind = FONT_KIND_TRUETYPE;
            std::strcpy(e.face, "Arial");
            e.height = 25;
            std::memcpy(&t[at], &e, std::min<size_t>(room, sizeof e));
        };
        entry(sizeof(FontEntry), 1, sizeof(FontEntry));
        entry(12, 4, 12);                         // too short to be read as a font
        entry(0x7FFFFFF0, 5, sizeof(FontEntry));  // overlong: ends the walk
        entry(0, 6, sizeof(FontEntry));
        uint32_t total = static_cast<uint32_t>(t.size());
        std::memcpy(t.data(), &total, 4);
        b.d->setBlock(FONT_TABLE_BLOCK, t.data(), total);
        b.add(TextRecord("Room 1", 0, 0, 2.5f, 1));
        b.add(TextRecord("Room 4", 0, 5, 2.5f, 4));
        b.add(TextRecord("Room 5", 0, 9, 2.5f, 5));
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"font table entries of zero, short and overlong lengths", b.json()});
    }
    {
        Built b;
        b.d->removeBlock(FONT_TABLE_BLOCK);
        b.add(TextRecord("Room 1", 0, 0));
        b.add(Arc(0, 0, 10, 0, 3));
        out.push_back({"no font table at all", b.json()});
    }
    return out;
}

// Every command, each with a session that goes as far as it can over a whole
// drawing. The last entity of each drawing is an arc, for TEXTARC.
std::vector<std::string> EverySession(const std::string& exportFile, uint32_t arc) {
    const std::string a = std::to_string(arc);
    return {
        "TINC\nselect all\ntext 7",
        "TINC\nselect all\ntext -2.5",
        "CHDECP\nselect all\nint 3",
        "CHDECP\nselect all\nint 0",
        "TEXPLODE\nselect all",
        "TEXPLODEMP\nselect all",
        "TEXPLSYM\ntext P",
        "TED\nselect all\nedit \"new\"",
        "TEDATTR\nselect all\nset 1000 \"value\"\npress OK",
        "ATTREXPL\nselect all",
        "ATTRIB2TXT\nselect all",
        "TREPLACE\nselect all\nset 1000 \"o\"\nset 1009 \"ooo\"\nset 1002 on\nset \"Prompt\" off\npress \"Replace all\"",
        "TREPLACEM\nselect all\ntext \"1\"\ntext \"a longer one\"",
        "TFIND\nset 1000 \"Room\"\nset 1002 on\npress OK\npress OK",
        "TEXPORTMI\ntext \"" + exportFile + "\"",
        "FONTPURGE",
        "NUMBER\ntext \"Room 9\"\npoint 0,0\nkey up x3\npoint 5,5\nesc",
        "TEXCOPY\npick 1\nedit \"copy\"\npoint 3,3\nesc",
        "TBALL\ntext 12\npoint 0,0\npoint 10,0\nenter",
        "TEXTARC\nedit \"ABC\"\npick " + a + "\nenter\npoint 0,12",
    };
}

TEST(HostileInput, EveryCommandOverHostileDrawings) {
    const std::string exportFile = "/tmp/scriva-hostile-" + std::to_string(getpid()) + ".txt";
    for (const Hostile& h : HostileDrawings()) {
        SCOPED_TRACE(h.what);
        test::RunOptions o;
        o.drawingJson = h.drawing;
        ASSERT_EQ(test::Run("", o).exitCode, 0);
        const std::vector<wb::Entity*> top = test::Entities();
        const uint32_t arc = top.empty() ? 1 : top.back()->id;
        const std::vector<std::vector<uint8_t>> start = test::Snapshot();
        for (const std::string& session : EverySession(exportFile, arc)) {
            SCOPED_TRACE(session);
            test::RunResult r = test::Run(session + "\nUNDO", o);
            // Done (0), or stopped at a statement that no longer fits, with
            // the reason: a pick the filter refuses, a prompt that did not come.
            if (r.exitCode != 0) {
                EXPECT_EQ(r.exitCode, 2) << r.transcript;
                EXPECT_FALSE(r.error.empty());
                EXPECT_EQ(r.error.find("misused host services"), std::string::npos) << r.error;
                continue;
            }
            // What one run changed, its one undo step takes back (FONTPURGE
            // changes no record).
            EXPECT_EQ(test::Snapshot(), start) << r.transcript;
        }
    }
    std::remove(exportFile.c_str());
}

TEST(HostileInput, TypedTextsOfEveryByte) {
    // Every byte but NUL as an answer: the number grammar, the match test and
    // the placement take them as text, and the string reaches the drawing.
    std::string typed;
    for (int b = 1; b < 256; ++b) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        typed += hex;
    }
    test::RunOptions o;
    o.drawingJson =
        R"({"format":"scriva-drawing","version":1,"entities":[{"kind":"text","id":1,"text":"Room 12","x":0,"y":0}]})";
    const std::string q = "\"" + typed + "\"";
    for (const std::string& session :
         {"TEX\nedit " + q + " multiline\npoint 0,0\nkey up\npoint 5,5\nesc", "TEXM\ntext " + q + "\nkey left\npoint 0,0\nesc",
          "NUMBER\ntext " + q + "\npoint 0,0\npoint 1,1\nesc", "TREPLACEM\nselect all\ntext \"Room\"\ntext " + q,
          "TREPLACEM\nselect all\ntext " + q + "\ntext \"x\"",
          "TINC\nselect all\ntext " + q.substr(0, 1 + 4 * 35) + "\""}) {
        SCOPED_TRACE(session.substr(0, 20));
        test::RunResult r = test::Run(session, o);
        EXPECT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    }
    test::Run("TEXM\ntext " + q + "\npoint 0,0\nesc", o);
    bool found = false;
    for (wb::Entity* e : test::Entities())
        found |= e->type() == ENT_TEXT && std::string(TextOf(e->rec)) == EveryByte();
    EXPECT_TRUE(found);
}

TEST(HostileInput, HundredThousandEntitySelections) {
    // One session, so the drawing is read once: every command over all of
    // it, then the export and the texts show that each one reached them all.
    std::string drawing = R"({"format":"scriva-drawing","version":1,"entities":[)";
    for (int i = 0; i < 100000; ++i)
        drawing += std::string(i ? "," : "") + R"({"kind":"text","text":")" + std::to_string(i) + R"(.5 m","x":)" +
                   std::to_string(i % 300) + R"(,"y":)" + std::to_string(i / 300) + "}";
    test::RunOptions o;
    o.drawingJson = drawing + "]}";
    const std::string exportFile = "/tmp/scriva-hostile-big-" + std::to_string(getpid()) + ".txt";
    test::RunResult r = test::Run("TINC\nselect all\ntext 1000000\n"
                                  "TREPLACEM\nselect all\ntext \" m\"\ntext \" metres\"\n"
                                  "ATTRIB2TXT\nselect all\n"
                                  "TFIND\nset 1000 \"metres\"\nset 1002 on\npress OK\npress OK\n"
                                  "TEXPORTMI\ntext \"" + exportFile + "\"\n"
                                  "CHDECP\nselect all\nint 3\n",
                                  o);
    ASSERT_EQ(r.exitCode, 0) << r.error;
    const std::vector<wb::Entity*> texts = test::Entities();
    ASSERT_EQ(texts.size(), 100000u);
    EXPECT_EQ(std::string(TextOf(texts.front()->rec)).substr(0, 11), "1000000.500");
    EXPECT_EQ(std::string(TextOf(texts.back()->rec)).substr(0, 11), "1099999.500");
    std::ifstream in(exportFile, std::ios::binary);
    std::string line, first;
    size_t lines = 0;
    while (std::getline(in, line)) {
        if (lines++ == 0) first = line;
    }
    EXPECT_EQ(lines, 100000u);
    EXPECT_EQ(first, "1000000.5 metres\r");
    std::remove(exportFile.c_str());
}

// --- files the loader refuses ---------------------------------------------------

// A command with its errors in its output.
int ShellWithErrors(const std::string& cmd, std::string& out) { return test::Shell(cmd + " 2>&1", out); }

TEST(HostileInput, RecordsTheCommandsCannotReadAreRefusedAtLoad) {
    const std::string head = R"({"format":"scriva-drawing","version":1,)";
    const std::string fixed(2 * (sizeof(AttribRec) - sizeof(EntRec)), '0');
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"an attribute whose tag offset points outside it",
         head + R"("entities":[{"kind":"other","type":30,"id":1,"body":"0000ff00)" + fixed.substr(8) + R"(414100"}]})",
         "entity 0 (id 1): field 'body': the tag offset 255 is outside the record"},
        {"an attribute whose value offset points outside it",
         head + R"("entities":[{"kind":"attribute","id":1,"tag":"A","value":"1","x":0,"y":0,"raw":[[38,"ffffff00"]]}]})",
         "entity 0 (id 1): field 'raw': the value offset 16777215 is outside the record"},
        {"an attribute whose value has no end",
         head + R"("entities":[{"kind":"attribute","id":1,"tag":"A","value":"1","x":0,"y":0,"raw":[[77,"41"]]}]})",
         "field 'raw': the value offset 76 is outside the record or its string has no end"},
        {"an attribute shorter than its fixed part",
         head + R"("entities":[{"kind":"other","type":30,"id":1,"body":"00000000"}]})",
         "an attribute record of 32 bytes is shorter than its 74-byte fixed part"},
        {"a font table stating more bytes than it holds",
         head + R"("fontTableHex":"ff0000000000000000000000000000000200000000003c000000"})",
         "font table: field 'fontTableHex': the table states 255 bytes at +0 but holds 26"},
    };
    char dir[] = "/tmp/scriva-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path in = fs::path(dir) / "in.json", out = fs::path(dir) / "out.json";
        std::ofstream(in, std::ios::binary) << c.file;
        std::string said;
        int code = ShellWithErrors("'" + std::string(SCRIVA_BIN) + "' run -d '" + in.string() + "' -o '" + out.string() +
                             "' -c 'ATTRIB2TXT; select all; FONTPURGE'",
                         said);
        EXPECT_EQ(code, 2) << said;
        EXPECT_NE(said.find(in.string()), std::string::npos) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(test::ReadFile(in), c.file);
        EXPECT_FALSE(fs::exists(out));
    }
    fs::remove_all(dir);
}

TEST(HostileInput, AHostileDrawingFileIsLeftAsItWas) {
    // A run over a file of hostile records writes its result elsewhere; the
    // file itself keeps every byte.
    char dir[] = "/tmp/scriva-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path in = fs::path(dir) / "in.json", out = fs::path(dir) / "out.json";
    for (const Hostile& h : HostileDrawings()) {
        SCOPED_TRACE(h.what);
        std::ofstream(in, std::ios::binary) << h.drawing;
        std::string said;
        int code = ShellWithErrors("'" + std::string(SCRIVA_BIN) + "' run --strict -d '" + in.string() + "' -o '" +
                             out.string() + "' -c 'TINC; select all; text 3; FONTPURGE'",
                         said);
        EXPECT_EQ(code, 0) << said;
        EXPECT_EQ(test::ReadFile(in), h.drawing);
        EXPECT_TRUE(fs::exists(out));
        fs::remove(out);
    }
    fs::remove_all(dir);
}

}  // namespace
