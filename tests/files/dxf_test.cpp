// DXF import and export: real files from other programs in, the same texts,
// attributes and blocks out, confirmed by an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "base/codepage.h"
#include "files/drawing_file.h"
#include "files/dxf_format.h"
#include "files/json_file.h"
#include "files/dxf_internal.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = std::string(SCRIVA_TEST_DATA) + "/dxf/";

// What a drawing holds that a round trip must keep, as UTF-8 with \U+XXXX
// escapes decoded (the way the independent reader shows strings).
struct Summary {
    std::vector<std::string> texts;                            // every text, any depth
    std::vector<std::pair<std::string, std::string>> attribs;  // tag, value of inserts
    std::vector<std::string> attdefs;                          // tags of definitions
    std::vector<std::string> symbols;                          // symbol definition names
    size_t groups = 0;                                         // groups (anonymous blocks)
    size_t mpolys = 0;  // hatches in R2000, anonymous blocks in R12
    std::map<int, size_t> types;                               // top-level record types
    std::vector<std::string> mtextLines;  // the texts that are lines of an MTEXT of the file
    std::set<uint32_t> mtexts;            // those MTEXTs
};

std::string Readable(const std::string& cp1252) {
    std::string u = wb::Cp1252ToUtf8(cp1252), out;
    for (size_t i = 0; i < u.size(); ++i) {
        unsigned v = 0;
        if (u.compare(i, 3, "\\U+") == 0 && i + 7 <= u.size() &&
            std::sscanf(u.substr(i + 3, 4).c_str(), "%4x", &v) == 1) {
            char buf[8] = {};
            if (v < 0x80) {
                buf[0] = static_cast<char>(v);
            } else if (v < 0x800) {
                buf[0] = static_cast<char>(0xC0 | (v >> 6));
                buf[1] = static_cast<char>(0x80 | (v & 0x3F));
            } else {
                buf[0] = static_cast<char>(0xE0 | (v >> 12));
                buf[1] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                buf[2] = static_cast<char>(0x80 | (v & 0x3F));
            }
            out += buf;
            i += 6;
            continue;
        }
        out += u[i];
    }
    return out;
}

std::string Str(const uint8_t* rec, uint32_t offset) {
    return offset ? std::string(reinterpret_cast<const char*>(rec) + offset) : std::string();
}

void Collect(const wb::List& list, Summary& s, bool top, const wb::dxf::DxfSource* src) {
    for (const wb::Entity* e : list.items) {
        if (!e->live()) continue;
        const uint8_t* r = e->rec;
        if (top) ++s.types[e->type()];
        switch (e->type()) {
            case ENT_TEXT: {
                s.texts.push_back(Readable(TextOf(r)));
                const wb::dxf::EntitySource* es = src ? src->of(e->id) : nullptr;
                if (const wb::dxf::EntityExtra* x = es ? src->extraOf(*es) : nullptr; x && x->mtext) {
                    s.mtextLines.push_back(s.texts.back());
                    s.mtexts.insert(x->mtext);
                }
                break;
            }
            case ENT_ATTRIB: {
                AttribRec a;
                std::memcpy(&a, r, sizeof a);
                s.attdefs.push_back(Readable(Str(r, a.tagOffset)));
                break;
            }
            case ENT_INSERT:
                for (const wb::Entity* m : e->sub->items) {
                    AttribRec a;
                    std::memcpy(&a, m->rec, sizeof a);
                    s.attribs.emplace_back(Readable(Str(m->rec, a.tagOffset)),
                                           Readable(Str(m->rec, a.valueOffset)));
                }
                break;
            case ENT_SYMBOL:
                s.symbols.push_back(Readable(e->size() > wb::SYMBOL_LONG_NAME
                                                 ? Str(r, wb::SYMBOL_LONG_NAME)
                                                 : std::string(reinterpret_cast<const char*>(r) + 0x38)));
                break;
            case ENT_GROUP: ++s.groups; break;
            case ENT_MPOLY: ++s.mpolys; break;
            default: break;
        }
        if (e->sub && e->type() != ENT_INSERT) Collect(*e->sub, s, false, src);
    }
}

Summary Summarise(wb::Drawing& d) {
    Summary s;
    Collect(d.root(), s, true, dynamic_cast<const wb::dxf::DxfSource*>(d.source()));
    std::sort(s.texts.begin(), s.texts.end());
    std::sort(s.mtextLines.begin(), s.mtextLines.end());
    std::sort(s.attribs.begin(), s.attribs.end());
    std::sort(s.attdefs.begin(), s.attdefs.end());
    std::sort(s.symbols.begin(), s.symbols.end());
    return s;
}

std::unique_ptr<wb::Drawing> Load(const std::string& path, std::vector<std::string>* warnings = nullptr) {
    std::unique_ptr<wb::Drawing> d;
    std::vector<std::string> w;
    std::string error;
    EXPECT_TRUE(wb::ReadDxf(path, d, w, error)) << error;
    if (warnings) *warnings = w;
    return d;
}

std::unique_ptr<wb::Drawing> LoadText(const std::string& text, std::vector<std::string>* warnings = nullptr) {
    std::unique_ptr<wb::Drawing> d;
    std::vector<std::string> w;
    std::string error;
    EXPECT_TRUE(wb::ReadDxfBytes(text, "t.dxf", d, w, error)) << error;
    if (warnings) *warnings = w;
    return d;
}

fs::path TempDir() { return fs::temp_directory_path() / ("scriva-dxf-" + std::to_string(getpid())); }

std::string TempPath(const std::string& leaf) {
    fs::create_directories(TempDir());
    return (TempDir() / leaf).string();
}

// The files the tests write go when the run ends.
struct RemoveTempDir : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(TempDir(), ec);
    }
};
const auto* const kRemoveTempDir = ::testing::AddGlobalTestEnvironment(new RemoveTempDir);

bool HaveEzdxf() {
    return std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") == 0;
}

// The independent reader's view of a file.
nlohmann::json Ezdxf(const std::string& path) {
    std::string cmd = "/usr/bin/python3 " + kData + "ezdxf_check.py '" + path + "' 2>&1";
    std::string out;
    const int rc = test::Shell(cmd, out);
    EXPECT_EQ(rc, 0) << out;
    return rc == 0 ? nlohmann::json::parse(out) : nlohmann::json::object();
}

// The independent reader must find in `path` what `s` holds (`s` made from
// the file read back: its MTEXTs' lines count as their MTEXTs).
void ExpectReaderAgrees(const std::string& path, const Summary& s, bool r12) {
    nlohmann::json j = Ezdxf(path);
    ASSERT_TRUE(j.contains("errors"));
    EXPECT_EQ(j["errors"], 0) << j["messages"].dump();
    // The reader's auditor "fixes" the SEQEND of every POLYLINE inside a
    // block of an R12 file, its own files included; nothing else may need
    // a fix.
    int fixes = j["fixes"];
    if (r12)
        for (auto& m : j["messages"])
            fixes -= m.get<std::string>().starts_with("Deleted SEQEND");
    EXPECT_EQ(fixes, 0) << j["messages"].dump();
    std::vector<std::string> texts = j["texts"].get<std::vector<std::string>>();
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> single;
    std::set_difference(s.texts.begin(), s.texts.end(), s.mtextLines.begin(), s.mtextLines.end(),
                        std::back_inserter(single));
    EXPECT_EQ(texts, single);
    EXPECT_EQ(j["mtexts"].size(), s.mtexts.size());
    std::vector<std::pair<std::string, std::string>> attribs;
    for (auto& a : j["attribs"]) attribs.emplace_back(a[0], a[1]);
    std::sort(attribs.begin(), attribs.end());
    EXPECT_EQ(attribs, s.attribs);
    std::vector<std::string> attdefs;
    for (auto& a : j["attdefs"]) attdefs.push_back(a[0]);
    std::sort(attdefs.begin(), attdefs.end());
    EXPECT_EQ(attdefs, s.attdefs);
    std::vector<std::string> blocks = j["blocks"].get<std::vector<std::string>>();
    EXPECT_EQ(blocks.size(), s.symbols.size() + s.groups + (r12 ? s.mpolys : 0));
    for (const std::string& name : s.symbols)
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), name), blocks.end()) << name;
}

struct FixtureCase {
    const char* file;
    size_t texts;       // texts after reading (MTEXT lines count one each)
    size_t attribs;     // attributes of inserts
    size_t symbols;     // symbol definitions
    const char* warning;  // part of a warning the read must give, or ""
    bool r12;             // an R12 file
};

const FixtureCase kFixtures[] = {
    {"text_alignments.dxf", 16, 0, 0, "aligned or fit"},
    {"recover02.dxf", 59, 0, 0, ""},
    {"mtext_text_frame.dxf", 0, 0, 3, "MTEXT"},
    {"multi_insert_with_attribs.dxf", 0, 3, 1, ""},
    {"ASCII_R12.dxf", 1, 0, 0, "", true},
    {"Minimal_DXF_AC1009.dxf", 0, 0, 0, "", true},
    {"cc_dxflib.dxf", 0, 0, 0, "", true},
    {"no_layouts.dxf", 0, 0, 0, ""},
    {"transform_hatch_pattern.dxf", 3, 0, 2, "MTEXT"},
    {"colors.dxf", 0, 0, 3, "MTEXT"},
    {"caret_encoding.dxf", 61, 0, 0, "MTEXT"},
    {"R12_with_trash_beyond_EOF.dxf", 0, 0, 0, "data after EOF", true},
    {"dimension_styles.dxf", 2, 0, 4, ""},
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

class DxfFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(DxfFixture, LoadsAndSurvivesRoundTripsInBothVersions) {
    const FixtureCase& c = GetParam();
    std::vector<std::string> warnings;
    auto d = Load(kData + c.file, &warnings);
    ASSERT_TRUE(d);
    Summary before = Summarise(*d);
    if (c.texts) {
        EXPECT_GE(before.texts.size(), c.texts);
    }
    EXPECT_EQ(before.attribs.size(), c.attribs);
    EXPECT_GE(before.symbols.size(), c.symbols);
    if (*c.warning) {
        std::string all;
        for (auto& w : warnings) all += w + "\n";
        EXPECT_NE(all.find(c.warning), std::string::npos) << all;
    }
    // As read, and in the other kind (made anew from the records).
    for (int version : {wb::DXF_AS_READ, wb::DXF_R2000, wb::DXF_R12}) {
        SCOPED_TRACE(version);
        std::string out = TempPath(std::to_string(version) + "_" + c.file);
        std::string error;
        ASSERT_TRUE(wb::WriteDxf(*d, out, version, error)) << error;
        auto again = Load(out);
        ASSERT_TRUE(again);
        Summary after = Summarise(*again);
        EXPECT_EQ(after.texts, before.texts);
        EXPECT_EQ(after.attribs, before.attribs);
        EXPECT_EQ(after.attdefs, before.attdefs);
        EXPECT_EQ(after.symbols, before.symbols);
        if (version != wb::DXF_R12) {
            EXPECT_EQ(after.types, before.types);
        }
        if (!HaveEzdxf()) continue;
        ExpectReaderAgrees(out, after, version == wb::DXF_R12 || (version == wb::DXF_AS_READ && c.r12));
    }
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DxfFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             n = n.substr(0, n.find('.'));
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// ---------------------------------------------------------------------------
// Malformed files: the message names the line, the load fails.

struct MalformedCase {
    const char* name;
    std::string text;
    const char* where;  // "t.dxf:LINE:"
    const char* what;
};

std::string Lines(std::initializer_list<const char*> lines) {
    std::string s;
    for (const char* l : lines) s += std::string(l) + "\n";
    return s;
}

const MalformedCase kMalformed[] = {
    {"CutOff", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "8", "0", "10"}), "t.dxf:9:",
     "cut off"},
    {"CutOffSection", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "8", "0"}), "t.dxf:8:",
     "no ENDSEC"},
    {"BadGroupCode", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "x8", "0", "0", "ENDSEC",
                            "0", "EOF"}),
     "t.dxf:7:", "bad group code 'x8'"},
    {"MissingEndsec", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "0", "SECTION", "2",
                             "BLOCKS", "0", "ENDSEC", "0", "EOF"}),
     "t.dxf:7:", "ENDSEC is missing"},
    {"MissingEof", Lines({"0", "SECTION", "2", "ENTITIES", "0", "ENDSEC"}), "t.dxf:6:",
     "without EOF"},
    {"HugeString", "0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\n" + std::string(2u << 20, 'A') +
                       "\n0\nENDSEC\n0\nEOF\n",
     "t.dxf:8:", "bytes"},
    {"BadNumber", Lines({"0", "SECTION", "2", "ENTITIES", "0", "CIRCLE", "40", "1,5", "0", "ENDSEC",
                         "0", "EOF"}),
     "t.dxf:8:", "bad number '1,5'"},
    {"NulByte", std::string("0\nSECTION\n2\nENTITIES\n0\nTEXT\n1\nA\0B\n", 34) + "0\nENDSEC\n0\nEOF\n",
     "t.dxf:8:", "NUL byte"},
    {"BinaryDxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0SECTION", 31), "t.dxf:", "binary DXF"},
    {"EndblkMissing", Lines({"0", "SECTION", "2", "BLOCKS", "0", "BLOCK", "2", "B", "0", "LINE",
                             "0", "ENDSEC", "0", "EOF"}),
     "t.dxf:11:", "no ENDBLK"},
    // A coordinate beyond what a float holds would be infinite in the record.
    {"CoordinateBeyondFloats", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LINE", "10", "1e39", "0", "ENDSEC",
                                      "0", "EOF"}),
     "t.dxf:8:", "number '1e39' for group 10 is out of range"},
    {"NumberBeyondDoubles", Lines({"0", "SECTION", "2", "ENTITIES", "0", "CIRCLE", "40", "1e400", "0", "ENDSEC",
                                   "0", "EOF"}),
     "t.dxf:8:", "number '1e400' for group 40 is out of range"},
    {"NegativeCount", Lines({"0", "SECTION", "2", "ENTITIES", "0", "LWPOLYLINE", "90", "-3", "10", "0", "20", "0",
                             "0", "ENDSEC", "0", "EOF"}),
     "t.dxf:8:", "count -3 in group 90 is negative"},
    // A refusal quotes at most 40 characters, control characters shown by
    // their codes.
    {"LongBadValue", "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n40\n\x01" + std::string(5000, 'x') +
                         "\n0\nENDSEC\n0\nEOF\n",
     "t.dxf:8:", "bad number '\\x01xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' for group 40"},
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class DxfMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(DxfMalformed, FailsNamingTheLine) {
    const MalformedCase& c = GetParam();
    std::unique_ptr<wb::Drawing> d;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(wb::ReadDxfBytes(c.text, "t.dxf", d, warnings, error));
    EXPECT_FALSE(d);
    EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_LT(error.size(), 200u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DxfMalformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The mapping, on small drawings that show one thing each.

std::vector<const wb::Entity*> Live(const wb::List& l) {
    std::vector<const wb::Entity*> v;
    for (const wb::Entity* e : l.items)
        if (e->live()) v.push_back(e);
    return v;
}

std::string Entities(const std::string& body) {
    return "0\nSECTION\n2\nENTITIES\n" + body + "0\nENDSEC\n0\nEOF\n";
}

TEST(DxfText, AlignmentMapsOntoTheJustificationGrid) {
    struct Case {
        int h, v, justification;
        bool second;  // placed at the alignment point
    };
    const Case cases[] = {{0, 0, 0, false}, {1, 0, 1, true}, {2, 0, 2, true}, {0, 1, 0, true},
                          {0, 2, 3, true},  {1, 2, 4, true}, {2, 3, 8, true}, {4, 0, 4, true},
                          {3, 0, 0, false}, {5, 0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "/" + std::to_string(c.v));
        std::string body = "0\nTEXT\n8\n0\n10\n1\n20\n2\n11\n5\n21\n6\n40\n2.5\n50\n90\n1\nT\n72\n" +
                           std::to_string(c.h) + "\n73\n" + std::to_string(c.v) + "\n";
        auto d = LoadText(Entities(body));
        ASSERT_TRUE(d);
        auto ents = Live(d->root());
        ASSERT_EQ(ents.size(), 1u);
        TextRec t;
        std::memcpy(&t, ents[0]->rec, sizeof t);
        EXPECT_EQ(t.body.justification, c.justification);
        EXPECT_FLOAT_EQ(t.body.x, c.second ? 5 : 1);
        EXPECT_FLOAT_EQ(t.body.angle, static_cast<float>(M_PI / 2));
        EXPECT_EQ(ents[0]->size(), 62u);

        // Written back with the same grid position.
        auto again = LoadText(wb::DxfBytes(*d, wb::DXF_R2000, nullptr));
        TextRec u;
        std::memcpy(&u, Live(again->root())[0]->rec, sizeof u);
        EXPECT_EQ(u.body.justification, t.body.justification);
        EXPECT_FLOAT_EQ(u.body.x, t.body.x);
        EXPECT_FLOAT_EQ(u.body.angle, t.body.angle);
    }
}

TEST(DxfText, StringsKeepTheirBytesAndEscapes) {
    // R12 raw code page bytes, escapes of characters the code page has and
    // of those it lacks, caret notation.
    auto d = Load(kData + "ASCII_R12.dxf");
    ASSERT_TRUE(d);
    Summary s = Summarise(*d);
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_EQ(s.texts[0], "ABCÄÜÖαβγ");
    bool found = false;
    std::function<void(const wb::List&)> walk = [&](const wb::List& l) {
        for (const wb::Entity* e : l.items) {
            if (e->type() == ENT_TEXT)
                found = std::string(TextOf(e->rec)) == "ABC\xC4\xDC\xD6\\U+03B1\\U+03B2\\U+03B3";
            if (e->sub) walk(*e->sub);
        }
    };
    walk(d->root());
    EXPECT_TRUE(found);

    auto e = LoadText(Entities("0\nTEXT\n1\nA^JB^ C\\U+00C4^a\n40\n1\n"));
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(TextOf(Live(e->root())[0]->rec)), "A\nB^C\xC4^a");
    std::string out = wb::DxfBytes(*e, wb::DXF_R2000, nullptr);
    EXPECT_NE(out.find("\n1\nA^JB^ C\xC4^ a\n"), std::string::npos);
}

TEST(DxfText, CrLfLineEndsReadAsLf) {
    const std::string lf = test::ReadFile(kData + "text_alignments.dxf");
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto a = LoadText(lf), b = LoadText(crlf);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Summarise(*a).texts, Summarise(*b).texts);
    EXPECT_EQ(wb::DxfBytes(*a, wb::DXF_R2000, nullptr), wb::DxfBytes(*b, wb::DXF_R2000, nullptr));
}

TEST(DxfText, Utf8FilesFromLaterVersions) {
    std::string file = "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1024\n0\nENDSEC\n" +
                       Entities("0\nTEXT\n1\n\xC3\x84 \xE2\x82\xAC \xCE\xB1\n40\n1\n");
    auto d = LoadText(file);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(TextOf(Live(d->root())[0]->rec)), "\xC4 \x80 \\U+03B1");
}

TEST(DxfText, MTextBecomesOneTextPerLine) {
    auto d = LoadText(Entities(
        "0\nMTEXT\n8\n0\n10\n0\n20\n10\n40\n2\n71\n1\n3\n{\\fArial|b1;Room} 1\\P\n1\nsecond "
        "\\H2;line\\P{\\C1thi}rd\n"));
    ASSERT_TRUE(d);
    auto ents = Live(d->root());
    ASSERT_EQ(ents.size(), 3u);
    const char* want[] = {"Room 1", "second line", "third"};
    float y = 10;
    for (int i = 0; i < 3; ++i) {
        TextRec t;
        std::memcpy(&t, ents[i]->rec, sizeof t);
        EXPECT_EQ(std::string(TextOf(ents[i]->rec)), want[i]);
        // Packed fields are copied out: the checks take their arguments by reference.
        const int16_t justification = t.body.justification;
        const float ty = t.body.y;
        EXPECT_EQ(justification, 6);  // top left
        EXPECT_LT(ty, y + 1e-3f);
        y = ty;
    }
}

TEST(DxfInsert, AttributesWithPromptsFromTheBlock) {
    auto d = Load(kData + "multi_insert_with_attribs.dxf");
    ASSERT_TRUE(d);
    const wb::Entity* ins = nullptr;
    const wb::Entity* sym = nullptr;
    for (const wb::Entity* e : Live(d->root())) {
        if (e->type() == ENT_INSERT) ins = e;
        if (e->type() == ENT_SYMBOL) sym = e;
    }
    ASSERT_TRUE(ins && sym);
    wb::InsertRec r;
    std::memcpy(&r, ins->rec, sizeof r);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ins->rec) + 0x40), "FLAG");
    EXPECT_EQ(r.columns, 5);
    EXPECT_EQ(r.rows, 5);
    auto attrs = Live(*ins->sub);
    ASSERT_EQ(attrs.size(), 3u);
    AttribRec a;
    std::memcpy(&a, attrs[0]->rec, sizeof a);
    EXPECT_EQ(Str(attrs[0]->rec, a.tagOffset), "NAME");
    EXPECT_EQ(Str(attrs[0]->rec, a.valueOffset), "Flag");
    // The block's members and its attribute definitions.
    size_t attdefs = 0;
    for (const wb::Entity* m : Live(*sym->sub)) attdefs += m->type() == ENT_ATTRIB;
    EXPECT_EQ(attdefs, 3u);

    // The written INSERT carries its attributes with 66 = 1 and SEQEND.
    std::string out = wb::DxfBytes(*d, wb::DXF_R2000, nullptr);
    size_t at = out.find("\nINSERT\n");
    ASSERT_NE(at, std::string::npos);
    size_t seqend = out.find("\nSEQEND\n", at);
    ASSERT_NE(seqend, std::string::npos);
    std::string span = out.substr(at, seqend - at);
    EXPECT_TRUE(std::regex_search(span, std::regex("\n *66\n1\n"))) << span;
    EXPECT_NE(span.find("\nATTRIB\n"), std::string::npos);
}

TEST(DxfInsert, PromptsAreTakenFromTheAttributeDefinitions) {
    std::string file =
        "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\nTB\n70\n2\n10\n0\n20\n0\n0\nATTDEF\n1\nx\n2\nNO\n3\n"
        "Drawing number\n40\n1\n0\nENDBLK\n0\nENDSEC\n" +
        Entities("0\nINSERT\n2\nTB\n66\n1\n10\n3\n20\n4\n0\nATTRIB\n1\nA-12\n2\nNO\n40\n1\n70\n1\n"
                 "0\nSEQEND\n");
    auto d = LoadText(file);
    ASSERT_TRUE(d);
    const wb::Entity* ins = Live(d->root()).back();
    ASSERT_EQ(ins->type(), ENT_INSERT);
    const wb::Entity* at = Live(*ins->sub)[0];
    AttribRec a;
    std::memcpy(&a, at->rec, sizeof a);
    EXPECT_EQ(Str(at->rec, a.promptOffset), "Drawing number");
    EXPECT_EQ(Str(at->rec, a.valueOffset), "A-12");
    EXPECT_EQ(a.flags & ATTR_INVISIBLE, ATTR_INVISIBLE);
    EXPECT_EQ(at->size(), sizeof(AttribRec) + 3 + 15 + 5);
}

TEST(DxfTables, StylesBecomeTheFontTable) {
    auto d = Load(kData + "recover02.dxf");
    ASSERT_TRUE(d);
    const uint8_t* t = static_cast<const uint8_t*>(d->block(FONT_TABLE_BLOCK));
    ASSERT_TRUE(t);
    std::map<int, FontEntry> fonts;
    const uint32_t total = d->blockSize(FONT_TABLE_BLOCK);
    for (uint32_t at = FONT_TABLE_FIRST; at + 4 <= total;) {
        uint32_t length;
        std::memcpy(&length, t + at, sizeof length);  // the end mark is only the length
        if (length == 0) break;
        ASSERT_LE(at + sizeof(FontEntry), total);
        FontEntry f;
        std::memcpy(&f, t + at, sizeof f);
        fonts[f.number] = f;
        at += length;
    }
    std::map<std::string, int> kinds;
    for (auto& [n, f] : fonts) kinds[f.face] = f.kind;
    EXPECT_EQ(kinds["Arial"], FONT_KIND_TRUETYPE);
    EXPECT_EQ(kinds["simplex.shx"], FONT_KIND_SHX);
    // Texts on "Arial bold 0 height" are bold Arial.
    size_t bold = 0;
    for (const wb::Entity* e : Live(d->root())) {
        if (e->type() != ENT_TEXT) continue;
        TextRec r;
        std::memcpy(&r, e->rec, sizeof r);
        if (r.body.style & STYLE_BOLD) {
            ++bold;
            EXPECT_EQ(std::string(fonts[r.body.font].face), "Arial");
        }
    }
    EXPECT_GT(bold, 0u);
}

TEST(DxfTables, BoldAndItalicTextsGetStylesOfTheirOwn) {
    // Texts of the drawing's Arial font (number 1), plain and bold italic.
    wb::Drawing d;
    for (uint16_t style : {uint16_t(0), uint16_t(STYLE_BOLD | STYLE_ITALIC)}) {
        std::vector<uint8_t> r(TextRecSize(1), 0);
        TextRec* t = reinterpret_cast<TextRec*>(r.data());
        t->hdr.size = static_cast<uint32_t>(r.size());
        t->hdr.type = ENT_TEXT;
        t->body.font = 1;
        t->body.height = 2;
        t->body.widthFactor = 1;
        t->body.style = style;
        t->text[0] = 'A';
        d.append(d.root(), r.data());
    }
    auto again = LoadText(wb::DxfBytes(d, wb::DXF_R2000, nullptr));
    ASSERT_TRUE(again);
    auto ents = Live(again->root());
    ASSERT_EQ(ents.size(), 2u);
    TextRec a, b;
    std::memcpy(&a, ents[0]->rec, sizeof a);
    std::memcpy(&b, ents[1]->rec, sizeof b);
    EXPECT_EQ(a.body.style & (STYLE_BOLD | STYLE_ITALIC), 0);
    EXPECT_EQ(b.body.style & (STYLE_BOLD | STYLE_ITALIC), STYLE_BOLD | STYLE_ITALIC);
    EXPECT_NE(a.body.font, b.body.font);
}

TEST(DxfTables, LayersOffOrFrozenAreHidden) {
    std::string file =
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n3\n0\nLAYER\n2\n0\n70\n0\n62\n7\n6\n"
        "CONTINUOUS\n0\nLAYER\n2\nOff\n70\n0\n62\n-3\n6\nCONTINUOUS\n0\nLAYER\n2\nFrozen\n70\n1\n62\n"
        "5\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n" +
        Entities("0\nLINE\n8\nFrozen\n62\n1\n10\n0\n20\n0\n11\n1\n21\n1\n");
    auto d = LoadText(file);
    ASSERT_TRUE(d);
    std::map<std::string, std::pair<int, bool>> layers;
    for (const wb::Layer& l : d->layers()) layers[*l.name] = {l.number, l.hidden};
    EXPECT_EQ(layers["0"], std::make_pair(0, false));
    EXPECT_TRUE(layers["Off"].second);
    EXPECT_TRUE(layers["Frozen"].second);
    const wb::Entity* line = Live(d->root())[0];
    EXPECT_EQ(line->hdr()->layer, layers["Frozen"].first);
    EXPECT_EQ(line->hdr()->colour, 1);
    // Written back with their colours and states.
    std::string out = wb::DxfBytes(*d, wb::DXF_R2000, nullptr);
    EXPECT_NE(out.find("\n2\nOff\n70\n0\n62\n-3\n"), std::string::npos);
    EXPECT_NE(out.find("\n2\nFrozen\n70\n1\n62\n5\n"), std::string::npos);
    EXPECT_EQ(wb::DxfLayerColour(*d, layers["Off"].first), 3);
    EXPECT_EQ(wb::DxfLayerColour(*d, 0), 7);
}

TEST(DxfGeometry, CurvesAndPolylines) {
    auto d = LoadText("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n" + Entities(
        "0\nARC\n10\n1\n20\n2\n40\n3\n50\n350\n51\n10\n"
        "0\nLWPOLYLINE\n90\n3\n70\n1\n10\n0\n20\n0\n10\n4\n20\n0\n10\n4\n20\n3\n"
        "0\nLWPOLYLINE\n90\n2\n10\n0\n20\n0\n42\n1\n10\n4\n20\n0\n"
        "0\nSPLINE\n71\n2\n72\n7\n73\n4\n40\n0\n40\n0\n40\n0\n40\n1\n40\n2\n40\n2\n40\n2\n"
        "10\n0\n20\n0\n10\n1\n20\n1\n10\n2\n20\n0\n10\n3\n20\n1\n"));
    ASSERT_TRUE(d);
    auto ents = Live(d->root());
    ASSERT_EQ(ents.size(), 4u);
    ArcRec arc;
    std::memcpy(&arc, ents[0]->rec, sizeof arc);
    EXPECT_NEAR(arc.extent, 20 * M_PI / 180, 1e-5);
    EXPECT_NEAR(arc.start, 350 * M_PI / 180, 1e-5);
    ASSERT_EQ(ents[1]->type(), ENT_PATH);
    EXPECT_EQ(ents[1]->size(), PathSize(4));  // closed: the first point repeated
    EXPECT_EQ(ents[2]->type(), wb::DXF_OTHER);  // a bulge: kept as it is
    ASSERT_EQ(ents[3]->type(), ENT_PATH);
    EXPECT_EQ(ents[3]->rec[0x1c], 1);

    // And back: the same records from what was written.
    for (int version : {wb::DXF_R2000, wb::DXF_R12}) {
        std::vector<std::string> warnings;
        auto again = LoadText(wb::DxfBytes(*d, version, &warnings));
        auto e2 = Live(again->root());
        ASSERT_EQ(e2.size(), 4u);
        EXPECT_EQ(warnings.size(), 0u);
        EXPECT_EQ(std::memcmp(e2[0]->rec + 0x1c, ents[0]->rec + 0x1c, 20), 0);
        EXPECT_EQ(e2[1]->size(), ents[1]->size());
        EXPECT_EQ(std::memcmp(e2[1]->rec + 0x1c, ents[1]->rec + 0x1c, ents[1]->size() - 0x1c), 0);
        if (version == wb::DXF_R2000) {
            EXPECT_EQ(std::memcmp(e2[3]->rec + 0x1c, ents[3]->rec + 0x1c, ents[3]->size() - 0x1c), 0);
        }
    }
}

TEST(DxfOther, UnmodelledEntitiesComeBackUnchanged) {
    // An ellipse, a point with extended data and a text on paper space: none
    // is modelled, all come back group for group.
    std::string file =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n" +
        Entities("0\nELLIPSE\n5\n2A\n330\n1F\n100\nAcDbEntity\n8\nAxes\n100\nAcDbEllipse\n10\n1\n20\n"
                 "2\n30\n0\n11\n3\n21\n0\n31\n0\n40\n0.5\n41\n0\n42\n6.283185307179586\n"
                 "0\nPOINT\n5\n2B\n100\nAcDbEntity\n8\n0\n100\nAcDbPoint\n10\n7\n20\n8\n30\n0\n"
                 "1001\nMYAPP\n1000\nhello\n1070\n3\n"
                 "0\nTEXT\n5\n2C\n100\nAcDbEntity\n67\n1\n8\n0\n100\nAcDbText\n10\n0\n20\n0\n30\n0\n"
                 "40\n1\n1\nsheet title\n100\nAcDbText\n");
    auto d = LoadText(file);
    ASSERT_TRUE(d);
    auto kept = [](wb::Drawing& dr) {
        std::vector<std::string> v;
        for (const wb::Entity* e : Live(dr.root())) {
            EXPECT_EQ(e->type(), wb::DXF_OTHER);
            v.push_back(reinterpret_cast<const char*>(e->rec) + wb::DXF_OTHER_PAIRS);
        }
        return v;
    };
    std::vector<std::string> before = kept(*d);
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1].find("5\n"), std::string::npos);  // handles are given out anew
    EXPECT_NE(before[1].find("1001\nMYAPP\n1000\nhello\n"), std::string::npos);
    std::string out = TempPath("other.dxf");
    std::string error;
    ASSERT_TRUE(wb::WriteDxf(*d, out, wb::DXF_R2000, error)) << error;
    auto again = Load(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(kept(*again), before);
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    nlohmann::json j = Ezdxf(out);
    EXPECT_EQ(j["errors"], 0) << j.dump();
    EXPECT_EQ(j["fixes"], 0) << j.dump();
    EXPECT_EQ(j["model_types"]["ELLIPSE"], 1);
    EXPECT_EQ(j["model_types"]["POINT"], 1);
}

TEST(DxfHatch, PatternAndBoundariesComeBack) {
    auto d = Load(kData + "transform_hatch_pattern.dxf");
    ASSERT_TRUE(d);
    const wb::Entity* mpoly = nullptr;
    for (const wb::Entity* e : Live(d->root()))
        if (e->type() == ENT_MPOLY && !mpoly) mpoly = e;
    ASSERT_TRUE(mpoly);
    auto members = Live(*mpoly->sub);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]->size(), PathSize(5));  // four corners, closed
    std::string pattern(reinterpret_cast<const char*>(mpoly->rec) + wb::MPOLY_HATCH);
    EXPECT_NE(pattern.find("2\nACAD_ISO10W100\n"), std::string::npos);
    // Written back as it came; made anew from the records (as in an R2000
    // file from elsewhere) with the same pattern and boundary.
    EXPECT_EQ(wb::DxfBytes(*d, wb::DXF_AS_READ, nullptr), test::ReadFile(kData + "transform_hatch_pattern.dxf"));
    std::unique_ptr<wb::Drawing> j;
    std::string error;
    ASSERT_TRUE(wb::ParseDrawingJson(wb::DrawingToJson(*d), j, error)) << error;
    std::string out = wb::DxfBytes(*j, wb::DXF_R2000, nullptr);
    EXPECT_NE(out.find("\n2\nACAD_ISO10W100\n70\n0\n71\n0\n91\n1\n92\n3\n"), std::string::npos);
}

TEST(DxfHatch, AnMpolyOfOutlinePathsIsWrittenAsAFilledHatch) {
    // What the explode commands build: an MPOLY whose paths (a spline and
    // the straight segment closing it) form one contour.
    wb::Drawing d;
    MpolyRec m{};
    m.hdr.size = sizeof m;
    m.hdr.type = ENT_MPOLY;
    m.hdr.colour = 3;
    wb::Entity* e = d.append(d.root(), &m);
    wb::List* sub = d.makeSubList(e);
    auto addPath = [&](bool spline, std::vector<PathPoint> pts) {
        std::vector<uint8_t> r(PathSize(static_cast<uint32_t>(pts.size())), 0);
        PathRec* p = reinterpret_cast<PathRec*>(r.data());
        p->hdr.size = static_cast<uint32_t>(r.size());
        p->hdr.type = ENT_PATH;
        p->spline = spline;
        p->count = static_cast<uint16_t>(pts.size());
        p->lastIndex = static_cast<float>(pts.size() - 1);
        std::memcpy(r.data() + PATH_FIXED, pts.data(), 8 * pts.size());
        d.append(*sub, r.data());
    };
    addPath(true, {{0, 0}, {1, 2}, {3, 2}, {4, 0}});
    addPath(false, {{4, 0}, {0, 0}});
    std::string out = TempPath("mpoly.dxf");
    std::string error;
    ASSERT_TRUE(wb::WriteDxf(d, out, wb::DXF_R2000, error)) << error;
    auto again = Load(out);
    ASSERT_TRUE(again);
    auto ents = Live(again->root());
    ASSERT_EQ(ents.size(), 1u);
    ASSERT_EQ(ents[0]->type(), ENT_MPOLY);
    auto members = Live(*ents[0]->sub);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0]->rec[0x1c], 1);
    EXPECT_EQ(std::memcmp(members[0]->rec + PATH_FIXED, Live(*sub)[0]->rec + PATH_FIXED, 32), 0);
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    nlohmann::json j = Ezdxf(out);
    EXPECT_EQ(j["errors"], 0) << j.dump();
    EXPECT_EQ(j["fixes"], 0) << j.dump();
    EXPECT_EQ(j["model_types"]["HATCH"], 1);
}

TEST(DxfBlocks, BasePointAndLongNamesSurvive) {
    const std::string name = "Title block of the north wing, sheet A1";  // over 31 characters
    std::string file = "0\nSECTION\n2\nBLOCKS\n0\nBLOCK\n2\n" + name +
                       "\n70\n0\n10\n5\n20\n6\n30\n0\n0\nLINE\n10\n5\n20\n6\n11\n9\n21\n6\n0\nENDBLK\n"
                       "0\nENDSEC\n" +
                       Entities("0\nINSERT\n2\n" + name + "\n10\n100\n20\n50\n41\n2\n42\n2\n50\n30\n");
    for (int version : {0, wb::DXF_R2000, wb::DXF_R12}) {
        SCOPED_TRACE(version);
        auto d = LoadText(file);
        ASSERT_TRUE(d);
        if (version) d = LoadText(wb::DxfBytes(*d, version, nullptr));
        auto ents = Live(d->root());
        ASSERT_EQ(ents.size(), 2u);
        ASSERT_EQ(ents[0]->type(), ENT_SYMBOL);
        EXPECT_EQ(Str(ents[0]->rec, wb::SYMBOL_LONG_NAME), name);
        float base[3];
        std::memcpy(base, ents[0]->rec + wb::SYMBOL_BASE, sizeof base);
        EXPECT_EQ(base[0], 5);
        EXPECT_EQ(base[1], 6);
        ASSERT_EQ(ents[1]->type(), ENT_INSERT);
        wb::InsertRec r;
        std::memcpy(&r, ents[1]->rec, sizeof r);
        EXPECT_EQ(Str(ents[1]->rec, 0x40), name);
        EXPECT_EQ(r.x, 100);
        EXPECT_EQ(r.scaleY, 2);
        EXPECT_NEAR(r.rotation, M_PI / 6, 1e-6);
    }
}

TEST(DxfGroups, AnonymousBlockPlacedOnceIsAGroup) {
    auto d = Load(kData + "ASCII_R12.dxf");
    ASSERT_TRUE(d);
    Summary s = Summarise(*d);
    EXPECT_EQ(s.groups, 1u);
    EXPECT_EQ(s.types[ENT_INSERT], 0u);
}

TEST(DxfWrite, FailureLeavesNoFile) {
    wb::Drawing d;
    std::string error;
    std::string path = TempPath("missing-dir/out.dxf");
    EXPECT_FALSE(wb::WriteDxf(d, path, wb::DXF_R2000, error));
    EXPECT_NE(error.find(path), std::string::npos);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(wb::WriteDxf(d, TempPath("v.dxf"), 2004, error));
}

TEST(DxfFile, ThroughTheDrawingFileFormatsAndJson) {
    // ".dxf" is a drawing file format; a DXF drawing kept as JSON and read
    // back writes the same texts and attributes (the JSON file keeps the
    // records, not the DXF file around them).
    std::unique_ptr<wb::Drawing> d;
    std::string error;
    ASSERT_TRUE(wb::LoadDrawingFile(kData + "multi_insert_with_attribs.dxf", d, error)) << error;
    std::unique_ptr<wb::Drawing> j;
    ASSERT_TRUE(wb::ParseDrawingJson(wb::DrawingToJson(*d), j, error)) << error;
    EXPECT_EQ(Summarise(*LoadText(wb::DxfBytes(*j, wb::DXF_R2000, nullptr))).attribs, Summarise(*d).attribs);
    std::string out = TempPath("saved.dxf");
    ASSERT_TRUE(wb::SaveDrawingFile(*j, out, error)) << error;
    auto again = Load(out);
    ASSERT_TRUE(again);
    Summary a = Summarise(*d), b = Summarise(*again);
    EXPECT_EQ(a.attribs, b.attribs);
    EXPECT_EQ(a.attdefs, b.attdefs);

    // Data after EOF: a warning. A damaged file: the load fails with the
    // path and the line.
    ASSERT_TRUE(wb::LoadDrawingFile(kData + "R12_with_trash_beyond_EOF.dxf", d, error)) << error;
    EXPECT_EQ(wb::DxfLoadWarnings().size(), 1u);
    std::string bad = TempPath("bad.dxf");
    std::ofstream(bad) << "0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nx\n0\nENDSEC\n0\nEOF\n";
    EXPECT_FALSE(wb::LoadDrawingFile(bad, d, error));
    EXPECT_NE(error.find("bad.dxf'"), std::string::npos) << error;
    EXPECT_NE(error.find("line 8: bad number 'x'"), std::string::npos) << error;
    EXPECT_EQ(wb::DxfVersionForPath("plan.R12.dxf"), wb::DXF_R12);
    EXPECT_EQ(wb::DxfVersionForPath("plan.dxf"), wb::DXF_AS_READ);
}

TEST(DxfCli, RunWritesTheDrawingBackOrRefusesABadFile) {
    // `scriva run -d plan.dxf -o plan.dxf` with an empty session.
    std::string plan = TempPath("cli-plan.dxf");
    fs::copy_file(kData + "multi_insert_with_attribs.dxf", plan, fs::copy_options::overwrite_existing);
    auto before = Load(plan);
    std::string run = std::string(SCRIVA_BIN) + " run -d '" + plan + "' -o '" + plan + "' -c '' >/dev/null 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0);
    auto after = Load(plan);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(Summarise(*after).attribs, Summarise(*before).attribs);

    std::string bad = TempPath("cli-bad.dxf"), out = TempPath("cli-bad-out.dxf"),
                log = TempPath("cli-bad.log");
    std::ofstream(bad) << "0\nSECTION\n2\nENTITIES\n0\nLINE\nx8\n0\n";
    std::string cmd = std::string(SCRIVA_BIN) + " run -d '" + bad + "' -o '" + out + "' -c '' >'" +
                      log + "' 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2);
    EXPECT_FALSE(fs::exists(out));
    std::stringstream msg;
    msg << std::ifstream(log).rdbuf();
    EXPECT_NE(msg.str().find("line 7: bad group code 'x8'"), std::string::npos) << msg.str();
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    ExpectReaderAgrees(plan, Summarise(*before), false);
}

TEST(DxfWrite, NewDrawingOpensInTheIndependentReader) {
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    wb::Drawing d;
    for (int version : {wb::DXF_R2000, wb::DXF_R12}) {
        std::string path = TempPath("new" + std::to_string(version) + ".dxf");
        std::string error;
        ASSERT_TRUE(wb::WriteDxf(d, path, version, error)) << error;
        nlohmann::json j = Ezdxf(path);
        EXPECT_EQ(j["errors"], 0) << j.dump();
        EXPECT_EQ(j["fixes"], 0) << j.dump();
        EXPECT_EQ(j["version"], version == wb::DXF_R12 ? "AC1009" : "AC1015");
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Written back as read: a drawing passed through the command line changes
// only where a command changed it, compared group by group by the
// independent reader.

namespace {

// `scriva run -d in -o out -c session`; its exit code, its messages in `log`.
int RunCli(const std::string& in, const std::string& out, const std::string& session, std::string* log = nullptr) {
    std::string messages = TempPath("cli.log");
    std::string cmd = std::string(SCRIVA_BIN) + " run -d '" + in + "' -o '" + out + "' -c '" + session + "' >'" +
                      messages + "' 2>&1";
    int rc = std::system(cmd.c_str());
    if (log) *log = test::ReadFile(messages);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

const char* const kTincAll = "TINC\nselect all\ntext \"1\"";

}  // namespace

TEST(DxfWriteBack, RealFilesComeBackGroupForGroup) {
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    // A plain load and save changes nothing; TINC over every text changes
    // only the texts' strings. Files whose flaws the reader repairs (owners
    // of dictionaries, text styles no record defines, a table without its
    // head, header variables outside the header) come back repaired, and
    // the independent reader's audit finds nothing to fix in any output.
    std::string pairs;
    std::vector<std::string> names;
    for (const char* file : {"recover02.dxf", "mtext_text_frame.dxf", "multi_insert_with_attribs.dxf",
                             "ASCII_R12.dxf", "colors.dxf", "text_alignments.dxf", "transform_hatch_pattern.dxf",
                             "dimension_styles.dxf", "image_mline.dxf", "librecad_empty.dxf", "librecad_a3.dxf"}) {
        for (bool tinc : {false, true}) {
            std::string out = TempPath(std::string(tinc ? "tinc_" : "plain_") + file);
            ASSERT_EQ(RunCli(kData + file, out, tinc ? kTincAll : ""), 0) << file;
            pairs += " '" + kData + file + "' '" + out + "' " + (tinc ? "1" : "0");
            names.push_back(std::string(file) + (tinc ? " after TINC" : ""));
        }
    }
    std::string json;
    ASSERT_EQ(test::Shell("/usr/bin/python3 " + kData + "ezdxf_compare.py --many" + pairs + " 2>&1", json), 0) << json;
    nlohmann::json all = nlohmann::json::parse(json);
    ASSERT_EQ(all.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const nlohmann::json& c = all[i];
        EXPECT_EQ(c["errors"], 0) << names[i] << ": " << c.dump();
        EXPECT_EQ(c["fixes"], 0) << names[i] << ": " << c.dump();
        EXPECT_EQ(c["differences"], 0) << names[i] << ": " << c.dump();
    }
    // Where nothing needed mending the file comes back byte for byte.
    std::string out = TempPath("same.dxf");
    ASSERT_EQ(RunCli(kData + "colors.dxf", out, ""), 0);
    EXPECT_EQ(test::ReadFile(out), test::ReadFile(kData + "colors.dxf"));
}

TEST(DxfWriteBack, TincChangesOnlyTheNumbers) {
    // 30 of the sheet's texts hold numbers: those and nothing else change.
    std::string out = TempPath("a3.dxf");
    ASSERT_EQ(RunCli(kData + "librecad_a3.dxf", out, kTincAll), 0);
    const std::string before = test::ReadFile(kData + "librecad_a3.dxf"), after = test::ReadFile(out);
    EXPECT_NE(after.find("\nscale\\~\\~2\\~:\\~1\n"), std::string::npos);  // in MTEXT, its formatting kept
    EXPECT_NE(before.find("\nscale\\~\\~1\\~:\\~1\n"), std::string::npos);
}

// One TEXT as other programs write it: handle, owner, reactors and an
// extension dictionary, linetype, lineweight, true colour, thickness,
// oblique angle, mirror flags, extended data, and a position a float
// cannot hold.
const std::string kRichText =
    "  0\nSECTION\n  2\nHEADER\n  9\n$ACADVER\n  1\nAC1015\n  9\n$HANDSEED\n  5\n80\n  0\nENDSEC\n"
    "  0\nSECTION\n  2\nENTITIES\n"
    "  0\nTEXT\n  5\n2A\n102\n{ACAD_XDICTIONARY\n360\n2B\n102\n}\n330\n1F\n100\nAcDbEntity\n  8\nNotes\n"
    "  6\nDASHED\n 62\n3\n370\n35\n420\n16711935\n100\nAcDbText\n 39\n0.25\n 10\n2600100.75\n 20\n1234567.891\n"
    " 30\n0.0\n 40\n2.5\n  1\nRoom 12\n 51\n15.0\n 71\n2\n100\nAcDbText\n"
    "1001\nSURVEY\n1000\npoint 17\n1040\n2600100.7512\n"
    "  0\nENDSEC\n  0\nEOF\n";

std::string GroupsAfter(const std::string& file, const std::string& marker) {
    size_t at = file.find(marker);
    return at == std::string::npos ? std::string() : file.substr(at, file.find("ENDSEC", at) - at);
}

TEST(DxfWriteBack, AChangedTextKeepsWhatItsRecordDoesNotHold) {
    std::string in = TempPath("rich.dxf"), out = TempPath("rich-out.dxf");
    std::ofstream(in) << kRichText;
    ASSERT_EQ(RunCli(in, out, kTincAll), 0);
    std::string want = kRichText;
    want.replace(want.find("Room 12"), 7, "Room 13");
    EXPECT_EQ(GroupsAfter(test::ReadFile(out), "  0\nTEXT"), GroupsAfter(want, "  0\nTEXT"));

    // A text moved by a command: the point it stands at takes the record's
    // float; everything else stays.
    auto d = Load(in);
    ASSERT_TRUE(d);
    wb::Entity* e = d->clone(d->root().items[0]);
    TextRec* t = reinterpret_cast<TextRec*>(e->rec);
    t->body.x += 10;
    const std::string moved = wb::DxfBytes(*d, wb::DXF_AS_READ, nullptr);
    EXPECT_NE(moved.find("\n 10\n2600110.75\n 20\n1234567.891\n"), std::string::npos) << moved;
    EXPECT_NE(moved.find("\n420\n16711935\n"), std::string::npos);
    EXPECT_NE(moved.find("\n1040\n2600100.7512\n"), std::string::npos);
    // Its colour changed too: the true colour goes with the old colour.
    e = d->clone(d->root().items[0]);
    e->hdr()->colour = 5;
    const std::string recoloured = wb::DxfBytes(*d, wb::DXF_AS_READ, nullptr);
    EXPECT_NE(recoloured.find("\n 62\n5\n"), std::string::npos) << recoloured;
    EXPECT_EQ(recoloured.find("\n420\n"), std::string::npos);
    EXPECT_NE(recoloured.find("\n370\n35\n"), std::string::npos);
}

TEST(DxfWriteBack, NewEntitiesGetHandlesAboveTheFilesAndAnOwner) {
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    // TEXPLODE makes groups (anonymous blocks) and paths in a file that
    // keeps every entity it had; the reader's audit finds nothing to fix.
    for (const char* file : {"text_alignments.dxf", "recover02.dxf"}) {
        SCOPED_TRACE(file);
        std::string out = TempPath(std::string("explode_") + file);
        ASSERT_EQ(RunCli(kData + file, out, "TEXPLODE\nselect all"), 0);
        nlohmann::json j = Ezdxf(out);
        EXPECT_EQ(j["errors"], 0) << j.dump();
        EXPECT_EQ(j["fixes"], 0) << j.dump();
        EXPECT_GT(j["blocks"].size(), 1u);
    }
}

// ---------------------------------------------------------------------------
// Code pages: a drawing's texts are its code page's bytes in the records
// and go back as such; a character the code page lacks is its \U+XXXX.

namespace {

std::string WithHeader(const std::string& version, const std::string& codePage, const std::string& entities) {
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\n" + version + "\n9\n$DWGCODEPAGE\n3\n" + codePage +
           "\n0\nENDSEC\n0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nSTYLE\n70\n1\n0\nSTYLE\n2\nStandard\n70\n0\n3\n"
           "arial.ttf\n0\nENDTAB\n0\nENDSEC\n" +
           Entities(entities);
}

std::string TextOfFirst(wb::Drawing& d) { return std::string(TextOf(Live(d.root())[0]->rec)); }

}  // namespace

TEST(DxfCodePage, TextsKeepTheDrawingsCodePage) {
    struct Case {
        const char* name;
        std::string version, codePage, fileText;  // the TEXT's string as the file has it
        std::string record;                       // as the record holds it
        std::string stepped;                      // after TINC, as the file has it
        int charSet;                              // of the drawing's TrueType font
    };
    const Case cases[] = {
        // Cyrillic in Windows-1251 bytes (R2004 and before write the code page's bytes).
        {"Cp1251", "AC1015", "ANSI_1251", "\xCA\xEE\xEC\xED\xE0\xF2\xE0 12", "\xCA\xEE\xEC\xED\xE0\xF2\xE0 12",
         "\xCA\xEE\xEC\xED\xE0\xF2\xE0 13", 204},
        // The same in a UTF-8 file; a character 1251 lacks stays its escape.
        {"Utf8", "AC1024", "ANSI_1251", "\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBD\xD0\xB0\xD1\x82\xD0\xB0 12 \xE4\xB8\xAD",
         "\xCA\xEE\xEC\xED\xE0\xF2\xE0 12 \\U+4E2D",
         "\xD0\x9A\xD0\xBE\xD0\xBC\xD0\xBD\xD0\xB0\xD1\x82\xD0\xB0 13 \xE4\xB8\xAD", 204},
        // Shift-JIS: the second byte of 表 is a backslash and stays one.
        {"ShiftJis", "AC1015", "ANSI_932", "\x95\x5C\x8E\xA6 12", "\x95\x5C\x8E\xA6 12", "\x95\x5C\x8E\xA6 13", 128},
        // Windows-1252: an escape of a character it has is that character.
        {"Cp1252", "AC1015", "ANSI_1252", "\\U+00C4 12", "\xC4 12", "\xC4 13", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = WithHeader(c.version, c.codePage, "0\nTEXT\n5\n2A\n8\n0\n10\n1\n20\n2\n40\n1\n1\n" + c.fileText + "\n");
        std::vector<std::string> warnings;
        auto d = LoadText(file, &warnings);
        ASSERT_TRUE(d);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        EXPECT_EQ(TextOfFirst(*d), c.record);
        const FontEntry* f = reinterpret_cast<const FontEntry*>(static_cast<const uint8_t*>(d->block(FONT_TABLE_BLOCK)) +
                                                                FONT_TABLE_FIRST);
        EXPECT_EQ(f->u.tt.charSet, c.charSet);
        EXPECT_EQ(wb::DxfBytes(*d, wb::DXF_AS_READ, nullptr), file);  // and back as it came

        std::string in = TempPath(std::string(c.name) + ".dxf"), out = TempPath(std::string(c.name) + "-tinc.dxf");
        std::ofstream(in, std::ios::binary) << file;
        ASSERT_EQ(RunCli(in, out, kTincAll), 0);
        std::string want = file;
        want.replace(want.find(c.fileText), c.fileText.size(), c.stepped);
        EXPECT_EQ(test::ReadFile(out), want);
    }
}

TEST(DxfCodePage, WarnedOnlyWhereATextCannotBeKept) {
    std::vector<std::string> warnings;
    // A code page this workbench does not know: its bytes read as Windows-1252.
    ASSERT_TRUE(LoadText(WithHeader("AC1015", "ANSI_9999", "0\nTEXT\n1\n\xE9t\xE9\n40\n1\n"), &warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("code page ANSI_9999 is not known"), std::string::npos) << warnings[0];
    // In a UTF-8 file, a character beyond U+FFFF (\U+ holds four digits) and
    // bytes that are no UTF-8 cannot be kept as they are.
    warnings.clear();
    auto d = LoadText(WithHeader("AC1024", "ANSI_1252", "0\nTEXT\n1\nok \xF0\x9F\x98\x80\n40\n1\n"), &warnings);
    ASSERT_TRUE(d);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("line 44: a text holds"), std::string::npos) << warnings[0];
    EXPECT_EQ(TextOfFirst(*d), "ok \\U+FFFD");
}

// ---------------------------------------------------------------------------
// R12 output: what R12 can hold converted, the rest left out with a
// warning naming each kind and its count.

TEST(DxfR12, ConvertsWhatR12HoldsAndSaysWhatItLeavesOut) {
    const std::string file =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n" +
        Entities("0\nLWPOLYLINE\n5\n30\n100\nAcDbEntity\n8\n0\n100\nAcDbPolyline\n90\n2\n70\n0\n"
                 "10\n0\n20\n0\n42\n1\n10\n4\n20\n0\n"
                 "0\nELLIPSE\n5\n31\n100\nAcDbEntity\n8\n0\n100\nAcDbEllipse\n10\n0\n20\n0\n30\n0\n11\n10\n21\n0\n31\n0\n"
                 "40\n0.5\n41\n0\n42\n6.283185307179586\n"
                 "0\nSPLINE\n5\n32\n100\nAcDbEntity\n8\n0\n100\nAcDbSpline\n70\n8\n71\n3\n72\n8\n73\n4\n"
                 "40\n0\n40\n0\n40\n0\n40\n0\n40\n1\n40\n1\n40\n1\n40\n1\n"
                 "10\n0\n20\n0\n30\n0\n10\n1\n20\n3\n30\n0\n10\n3\n20\n3\n30\n0\n10\n4\n20\n0\n30\n0\n");
    std::string in = TempPath("r12-in.dxf"), out = TempPath("r12-out.r12.dxf"), log;
    std::ofstream(in) << file;
    ASSERT_EQ(RunCli(in, out, "", &log), 0);
    EXPECT_EQ(log.find("left out"), std::string::npos) << log;
    const std::string r12 = test::ReadFile(out);
    // The output's entities as (kind, vertices).
    std::vector<std::pair<std::string, std::vector<std::pair<double, double>>>> ents;
    bool inEntities = false, vertex = false;
    for (auto& [code, value] : wb::dxf::ParsePairs(r12)) {
        if (code == 2 && value == "ENTITIES") inEntities = true;
        if (code == 0 && value == "ENDSEC") inEntities = false;
        if (!inEntities) continue;
        if (code == 0) vertex = value == "VERTEX";
        if (code == 0 && value != "VERTEX" && value != "SEQEND") ents.push_back({value, {}});
        if (vertex && code == 10) ents.back().second.emplace_back(std::stod(value), 0);
        if (vertex && code == 20) ents.back().second.back().second = std::stod(value);
    }
    ASSERT_EQ(ents.size(), 3u);
    for (auto& e : ents) EXPECT_EQ(e.first, "POLYLINE");
    EXPECT_NE(r12.find("\n42\n1.0\n"), std::string::npos);  // the arc of the polyline, as its bulge

    // The ellipse and the spline as polylines within a thousandth of their size.
    auto vertices = [&](size_t which) { return ents[which].second; };
    auto ellipse = vertices(1);
    ASSERT_GT(ellipse.size(), 16u);
    for (size_t i = 0; i + 1 < ellipse.size(); ++i) {
        auto [x, y] = ellipse[i];
        EXPECT_NEAR(x * x / 100 + y * y / 25, 1, 1e-5);
        // The chord's middle lies within the tolerance of the curve.
        double mx = (x + ellipse[i + 1].first) / 2, my = (y + ellipse[i + 1].second) / 2;
        double r = std::sqrt(mx * mx / 100 + my * my / 25);
        EXPECT_LT((1 - r) * 5, 0.0101);
    }
    auto spline = vertices(2);
    ASSERT_GT(spline.size(), 8u);
    EXPECT_NEAR(spline.front().first, 0, 1e-6);
    EXPECT_NEAR(spline.back().first, 4, 1e-6);
    EXPECT_NEAR(spline[spline.size() / 2].second, 2.25, 0.01);  // the cubic's middle: (0 + 3*3 + 3*3 + 0) / 8

    // IMAGE and MLINE have no R12 form: left out, and the user is told.
    ASSERT_EQ(RunCli(kData + "image_mline.dxf", TempPath("image.r12.dxf"), "", &log), 0);
    EXPECT_NE(log.find("warning: 1 IMAGE entity left out: R12 has no IMAGE"), std::string::npos) << log;
    EXPECT_NE(log.find("warning: 1 MLINE entity left out: R12 has no MLINE"), std::string::npos) << log;
    if (!HaveEzdxf()) GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    nlohmann::json j = Ezdxf(out);
    EXPECT_EQ(j["errors"], 0) << j.dump();
    EXPECT_EQ(j["fixes"], 0) << j.dump();
}

// ---------------------------------------------------------------------------
// Structure: nesting, line ends, groups outside any section.

// `depth` anonymous blocks, each placed once inside the one before: groups
// in groups.
std::string NestedGroups(int depth) {
    std::string blocks;
    for (int i = 1; i <= depth; ++i) {
        blocks += "0\nBLOCK\n2\n*U" + std::to_string(i) + "\n70\n1\n10\n0\n20\n0\n";
        blocks += i < depth ? "0\nINSERT\n2\n*U" + std::to_string(i + 1) + "\n10\n0\n20\n0\n"
                            : std::string("0\nLINE\n10\n0\n20\n0\n11\n1\n21\n1\n");
        blocks += "0\nENDBLK\n";
    }
    return "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n0\nSECTION\n2\nBLOCKS\n" + blocks +
           "0\nENDSEC\n" + Entities("0\nINSERT\n2\n*U1\n10\n0\n20\n0\n");
}

TEST(DxfStructure, GroupsNestedDeeplyAreReadToALimit) {
    // At the limit the drawing reads and writes in both kinds.
    auto d = LoadText(NestedGroups(wb::dxf::MAX_GROUP_DEPTH));
    ASSERT_TRUE(d);
    const wb::Entity* e = Live(d->root())[0];
    int depth = 0;
    while (e && e->type() == ENT_GROUP) {
        ++depth;
        e = e->sub && !e->sub->items.empty() ? e->sub->items[0] : nullptr;
    }
    EXPECT_EQ(depth, wb::dxf::MAX_GROUP_DEPTH);
    for (int version : {wb::DXF_AS_READ, wb::DXF_R12}) {
        auto again = LoadText(wb::DxfBytes(*d, version, nullptr));
        ASSERT_TRUE(again);
        EXPECT_EQ(Live(again->root()).size(), 1u);
    }
    // Beyond it the load is refused, naming the depth and the limit.
    std::unique_ptr<wb::Drawing> deeper;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(wb::ReadDxfBytes(NestedGroups(wb::dxf::MAX_GROUP_DEPTH + 1), "t.dxf", deeper, warnings, error));
    EXPECT_NE(error.find("groups nested more than " + std::to_string(wb::dxf::MAX_GROUP_DEPTH) + " deep"), std::string::npos) << error;
    EXPECT_LT(error.size(), 200u);
}

TEST(DxfStructure, ACountBeyondItsEntityKeepsTheEntityAsItIs) {
    // Two billion vertices announced, one given: nothing is made of the
    // count, and the entity is kept as it came.
    auto d = LoadText(Entities("0\nLWPOLYLINE\n90\n2000000000\n10\n0\n20\n0\n"));
    ASSERT_TRUE(d);
    EXPECT_EQ(Live(d->root())[0]->type(), wb::DXF_OTHER);
}

TEST(DxfStructure, LineEndsOfAnyKind) {
    // CR LF as Windows writes, CR alone as old Macintosh programs wrote: the
    // same drawing, and a message without a raw CR.
    const std::string lf = test::ReadFile(kData + "text_alignments.dxf");
    std::string crlf, cr;
    for (char c : lf) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        cr += c == '\n' ? '\r' : c;
    }
    auto a = LoadText(lf), b = LoadText(crlf), c = LoadText(cr);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Summarise(*a).texts, Summarise(*b).texts);
    EXPECT_EQ(Summarise(*a).texts, Summarise(*c).texts);
    EXPECT_EQ(wb::DxfBytes(*b, wb::DXF_AS_READ, nullptr), lf);
    std::unique_ptr<wb::Drawing> d;
    std::vector<std::string> warnings;
    std::string error;
    EXPECT_FALSE(wb::ReadDxfBytes("0\rSECTION\r2\rENTITIES\r0\rLINE\rx8\r0\r", "t.dxf", d, warnings, error));
    EXPECT_EQ(error, "t.dxf:7: bad group code 'x8' (a group code is an integer)");
}

TEST(DxfStructure, HeaderVariablesAfterAnEndsecInsideTheHeader) {
    // Old writers closed the header early; the variables after it are read
    // into the header, with a warning, and written back inside it.
    std::vector<std::string> warnings;
    auto d = Load(kData + "librecad_empty.dxf", &warnings);
    ASSERT_TRUE(d);
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("groups outside any section: 14 header variables among them read into the header"),
              std::string::npos)
        << warnings[0];
    const std::string out = wb::DxfBytes(*d, wb::DXF_AS_READ, nullptr);
    const size_t header = out.find("HEADER"), endsec = out.find("ENDSEC"), units = out.find("$INSUNITS");
    EXPECT_LT(header, units);
    EXPECT_LT(units, endsec);
}

TEST(DxfMText, EscapedCharactersAreCharacters) {
    // In a Windows-1252 drawing 中 and 文 are escapes; in MTEXT nothing after
    // one is lost, TINC steps only the number and TREPLACEM u->v leaves the
    // escapes alone; the MTEXT keeps its formatting.
    const std::string file = WithHeader(
        "AC1024", "ANSI_1252",
        "0\nTEXT\n5\n2A\n8\n0\n10\n0\n20\n9\n40\n1\n1\n\xE4\xB8\xAD\xE6\x96\x87 12 u\n"
        "0\nMTEXT\n5\n2B\n8\n0\n10\n0\n20\n0\n40\n1\n71\n1\n1\n{\\C1;\\U+4E2D\xE6\x96\x87} 12\\Pu 7\n");
    auto d = LoadText(file);
    ASSERT_TRUE(d);
    auto ents = Live(d->root());
    ASSERT_EQ(ents.size(), 3u);
    EXPECT_EQ(std::string(TextOf(ents[0]->rec)), "\\U+4E2D\\U+6587 12 u");
    EXPECT_EQ(std::string(TextOf(ents[1]->rec)), "\\U+4E2D\\U+6587 12");
    EXPECT_EQ(std::string(TextOf(ents[2]->rec)), "u 7");

    std::string in = TempPath("escapes.dxf"), out = TempPath("escapes-out.dxf");
    std::ofstream(in, std::ios::binary) << file;
    ASSERT_EQ(RunCli(in, out, std::string(kTincAll) + "\nTREPLACEM\nselect all\ntext \"u\"\ntext \"v\""), 0);
    std::string want = file;
    want.replace(want.find(" 12 u\n"), 6, " 13 v\n");
    want.replace(want.find("} 12\\Pu 7\n"), 10, "} 13\\Pv 8\n");
    EXPECT_EQ(test::ReadFile(out), want);
}
