// `scriva demo`: it runs its session through the module and writes the sheet
// as JSON, DXF, SVG and PNG with the export file; an independent DXF reader
// opens the DXF without errors.
#include <gtest/gtest.h>
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the demo once for the whole suite and lets each fixture test look at a different part of
// the result. The suite's set-up stores the folder, exit code and printed output in static
// members, which the tests only read, so their order does not matter. Each fixture test first
// asserts exit code 0 and prints the output otherwise, so a failed run explains itself. The test
// of a bad folder stands outside the fixture and starts its own run.
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }


// Every text string of a drawing's JSON, members included.
void Texts(const json& entities, std::vector<std::string>& out) {
    // Members can hold members of their own, so the search recurses, appending to the same list at
    // every depth.
    for (const json& e : entities) {
        if (e.value("kind", "") == "text") out.push_back(e["text"]);
        if (e.contains("members")) Texts(e["members"], out);
    }
}

class Demo : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, not before each test.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/scriva-demo-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = new fs::path(fs::path(tmpl) / "out");  // made by the demo
        exit_ = test::Shell(std::string("'") + SCRIVA_BIN + "' demo -o '" + dir_->string() + "' 2>&1", *out_);
    }
    static void TearDownTestSuite() {
        // The parent is the folder mkdtemp made; removing it takes the demo's "out" folder along.
        fs::remove_all(dir_->parent_path());
        delete dir_;
    }
    static fs::path* dir_;
    static int exit_;
    static std::string* out_;
};
fs::path* Demo::dir_ = nullptr;
int Demo::exit_ = -1;
// Allocated up front because the set-up passes the string itself to be filled, while the folder
// path is created only there.
std::string* Demo::out_ = new std::string;

TEST_F(Demo, RunsItsSessionAndPrintsTheTranscript) {
    ASSERT_EQ(exit_, 0) << *out_;
    for (const char* command : {"NUMBER", "TINC", "CHDECP", "TREPLACE", "TEXPLODE", "TEDATTR", "ATTRIB2TXT", "TBALL",
                                "TEXTARC", "TEXPORT", "TFIND"})
        EXPECT_TRUE(Has(*out_, std::string("Command: ") + command)) << command;
    // The transcript is the printed output up to the newline before "written to". If that line
    // were missing, find would give npos and the whole output would be compared.
    EXPECT_EQ(test::ReadFile(*dir_ / "transcript.txt"), out_->substr(0, out_->find("\nwritten to ")));
}

TEST_F(Demo, TheSheetShowsWhatTheSessionDid) {
    ASSERT_EQ(exit_, 0) << *out_;
    json after = json::parse(test::ReadFile(*dir_ / "demo.json"));
    std::vector<std::string> texts;
    Texts(after["entities"], texts);
    // Returns a count, so the checks below also catch duplicates: 1 means exactly one such text, 0
    // that none is left.
    auto has = [&](const std::string& t) { return std::count(texts.begin(), texts.end(), t); };
    for (const char* room : {"201", "202", "203", "204", "205"}) EXPECT_EQ(has(room), 1) << room;  // NUMBER, TINC
    // The two escaped bytes are the UTF-8 form of the superscript two.
    EXPECT_EQ(has("13.90 m\xC2\xB2"), 1);                                                        // CHDECP
    EXPECT_EQ(has("Aluminium"), 3);                                                              // TREPLACE
    EXPECT_EQ(has("Steel"), 0);
    EXPECT_EQ(has("GROUND FLOOR PLAN"), 0);                                                      // TEXPLODE
    EXPECT_EQ(has("First issue for review"), 1);                                                 // ATTRIB2TXT
    // dump() without arguments puts no spaces after colons, so the searched text has none either.
    EXPECT_TRUE(Has(after.dump(), "\"value\":\"2024-05-14\""));                                  // TEDATTR

    std::string exported = test::ReadFile(*dir_ / "texts.txt");
    EXPECT_TRUE(exported.starts_with("DOOR AND WINDOW SCHEDULE\r\n")) << exported;  // top to bottom
    // The line breaks on both sides make sure 201 is a line of its own and not part of a longer
    // text.
    EXPECT_TRUE(Has(exported, "\r\n201\r\n"));
}

TEST_F(Demo, WritesPicturesOfTheSheet) {
    ASSERT_EQ(exit_, 0) << *out_;
    EXPECT_TRUE(test::ReadFile(*dir_ / "demo.svg").starts_with("<?xml"));
    cairo_surface_t* png = cairo_image_surface_create_from_png((*dir_ / "demo.png").c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    EXPECT_EQ(w, 1200);
    // The sheet's frame is drawn: the picture holds ink, and mostly paper.
    cairo_surface_flush(png);
    const unsigned char* data = cairo_image_surface_get_data(png);
    // Rows are stepped by the stride, since a row may take more bytes than its pixels need.
    int stride = cairo_image_surface_get_stride(png);
    long ink = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* px = data + y * stride + 4 * x;
            // The first three bytes are the colour channels on a little-endian machine. One dark
            // channel is enough, so pure red with its two zero channels counts as ink as well as
            // black does.
            ink += std::min({px[0], px[1], px[2]}) < 200;
        }
    cairo_surface_destroy(png);
    EXPECT_GT(ink, 10000);
    // Less than a quarter of the pixels may be ink: at a height of 800 that would be under 240000
    // of 960000. The cast makes the product a long.
    EXPECT_LT(ink, static_cast<long>(w) * h / 4);
}

TEST_F(Demo, TheDxfOpensInAnIndependentReader) {
    ASSERT_EQ(exit_, 0) << *out_;
    // The reader is an optional Python package, so its absence skips the test instead of failing
    // it.
    if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    std::string out;
    ASSERT_EQ(test::Shell("/usr/bin/python3 '" SCRIVA_TEST_DATA "/dxf/ezdxf_check.py' '" + (*dir_ / "demo.dxf").string() +
                        "' 2>&1",
                    out),
              0)
        << out;
    // Error output is merged into the same string, so a stray warning from the script would make
    // this parse throw.
    json j = json::parse(out);
    EXPECT_EQ(j["errors"], 0) << j["messages"].dump();
    // Files the reader could open only after repairing them fail here, even with no errors
    // counted.
    EXPECT_EQ(j["fixes"], 0) << j["messages"].dump();
    std::vector<std::string> texts = j["texts"];
    EXPECT_TRUE(std::count(texts.begin(), texts.end(), "Living room"));
    EXPECT_TRUE(Has(j["attribs"].dump(), "[\"DATE\",\"2024-05-14\"]")) << j["attribs"].dump();
}

TEST(DemoUsage, ABadFolderIsRefused) {
    std::string out;
    // /proc/version is a file, so no folder can be created below it, not even by root.
    EXPECT_EQ(test::Shell(std::string("'") + SCRIVA_BIN + "' demo -o /proc/version/x 2>&1", out), 2);
    EXPECT_TRUE(Has(out, "cannot create the folder")) << out;
}

}  // namespace
