// The arrowheads of TBALL's leaders in DXF files, as other programs show
// them: ezdxf's own drawing frontend fills a triangle at every arrow end, in
// R2000 and R12 files; and (opt-in, SCRIVA_LIBRECAD=1 or `scripts/test
// librecad`) LibreCAD prints the files with the arrowheads filled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "database/leader.h"
#include "files/dxf_format.h"
#include "support/files.h"
#include "support/harness.h"
#include "support/png.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Balloons with leaders whose first segments run several ways, and one
// without a leader.
const char kBalloons[] =
    "TBALL; text 1; point 0,0; point 40,30; point 80,30; enter;"
    "TBALL; text 2; point 150,-20; point 110,-20; enter;"
    "TBALL; text 3; point 20,-60; point 20,-30; point 40,-30; enter;"
    "TBALL; text 4; enter; point 130,30";

// Runs the balloons into the current drawing (text height 10) and returns
// their leaders' arrowheads.
std::vector<wb::Arrowhead> DrawBalloons() {
    json d = {{"format", "scriva-drawing"}, {"version", 1}, {"header", {{"height", 10}, {"font", 0}}}};
    test::RunOptions o;
    o.drawingJson = d.dump();
    test::RunResult r = test::Run(kBalloons, o);
    EXPECT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    std::vector<wb::Arrowhead> heads;
    for (wb::Entity* g : test::Entities())
        if (g->sub)
            for (wb::Entity* m : test::Entities(g->sub.get())) {
                wb::Arrowhead a;
                if (wb::LeaderArrowhead(wb::drawing(), *m, &a)) heads.push_back(a);
            }
    EXPECT_EQ(heads.size(), 3u);
    return heads;
}

fs::path Folder() {
    fs::path dir = fs::path(::testing::TempDir()) / ("scriva_dxf_arrowheads_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

void Write(const fs::path& path, int version) {
    std::string error;
    ASSERT_TRUE(wb::WriteDxf(wb::drawing(), path.string(), version, error)) << error;
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-4 * std::max(1.0, std::fabs(b)); }

TEST(DxfArrowheads, EzdxfFillsEveryArrowhead) {
    if (std::system("/usr/bin/python3 -c 'import ezdxf' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-ezdxf is not installed (scripts/setup installs it)";
    std::vector<wb::Arrowhead> heads = DrawBalloons();
    const fs::path dir = Folder();
    const fs::path r2000 = dir / "balloons.dxf", r12 = dir / "balloons.r12.dxf";
    Write(r2000, wb::DXF_R2000);
    Write(r12, wb::DXF_R12);
    std::string out;
    ASSERT_EQ(test::Shell("/usr/bin/python3 " + std::string(SCRIVA_TEST_DATA) + "/dxf/ezdxf_fills.py '" +
                              r2000.string() + "' '" + r12.string() + "' 2>&1",
                          out),
              0)
        << out;
    json files = json::parse(out);
    ASSERT_EQ(files.size(), 2u);
    for (const json& j : files) {
        SCOPED_TRACE(j["path"].get<std::string>());
        EXPECT_EQ(j["errors"], 0) << out;
        // Every arrowhead, and nothing else, is a filled triangle with the
        // same corners.
        ASSERT_EQ(j["fills"].size(), heads.size()) << out;
        for (const wb::Arrowhead& a : heads) {
            bool found = false;
            for (const json& f : j["fills"]) {
                // A SOLID's fourth corner repeats its third.
                if (f.size() < 3) continue;
                found |= Near(f[0][0], a.tip.x) && Near(f[0][1], a.tip.y) && Near(f[1][0], a.left.x) &&
                         Near(f[1][1], a.left.y) && Near(f[2][0], a.right.x) && Near(f[2][1], a.right.y);
            }
            EXPECT_TRUE(found) << "no fill with its tip at " << a.tip.x << "," << a.tip.y << ": " << out;
        }
    }
    fs::remove_all(dir);
}

// --- LibreCAD ------------------------------------------------------------------

struct Page {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    bool ink(int x, int y) const {
        return x >= 0 && y >= 0 && x < width && y < height && grey[static_cast<size_t>(y) * width + x] < 128;
    }
};

bool ReadPng(const fs::path& path, Page& page) {
    test::Png png;
    if (!test::DecodePng(test::ReadFile(path), png)) return false;
    page.width = png.width;
    page.height = png.height;
    page.grey.resize(png.pixels.size());
    for (size_t i = 0; i < png.pixels.size(); ++i) {
        uint32_t v = png.pixels[i];
        page.grey[i] = static_cast<uint8_t>(((v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF)) / 3);
    }
    return true;
}

// The page's ink spans the drawing's extents (the printout is fitted to
// them): a drawing point's pixel follows from the two boxes.
struct PageMap {
    double x0, y0, x1, y1;   // drawing extents
    int px0, py0, px1, py1;  // ink box on the page
    bool at(const Page& page, double x, double y) const {
        double sx = (px1 - px0) / (x1 - x0), sy = (py1 - py0) / (y1 - y0);
        return page.ink(static_cast<int>(std::lround(px0 + (x - x0) * sx)),
                        static_cast<int>(std::lround(py1 - (y - y0) * sy)));
    }
};

bool InkBox(const Page& page, PageMap& map) {
    map.px0 = page.width, map.py0 = page.height, map.px1 = -1, map.py1 = -1;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (page.ink(x, y)) {
                map.px0 = std::min(map.px0, x), map.px1 = std::max(map.px1, x);
                map.py0 = std::min(map.py0, y), map.py1 = std::max(map.py1, y);
            }
    return map.px1 > map.px0 && map.py1 > map.py0;
}

bool Have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

// Printed by LibreCAD (dxf2pdf under Xvfb) and rasterised, each arrowhead
// is ink well beside its leader, where the same file without arrowheads is
// paper.
TEST(DxfArrowheads, LibreCadPrintsTheArrowheadsFilled) {
    const char* optIn = std::getenv("SCRIVA_LIBRECAD");
    if (!optIn || std::string(optIn) != "1")
        GTEST_SKIP() << "opt-in: SCRIVA_LIBRECAD=1 (scripts/test librecad installs LibreCAD and runs it)";
    for (const char* tool : {"librecad", "xvfb-run", "pdftoppm"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/test librecad installs it)";

    std::vector<wb::Arrowhead> heads = DrawBalloons();
    // The drawing's extents as drawn: circles, leaders and arrowheads.
    float box[4];
    wb::drawing().updateExtents();
    const DrawingHeader& h = wb::drawing().header();
    box[0] = h.extMinX, box[1] = h.extMinY, box[2] = h.extMaxX, box[3] = h.extMaxY;

    const fs::path dir = Folder();
    std::vector<std::string> names;
    for (int version : {wb::DXF_R2000, wb::DXF_R12}) {
        std::string v = version == wb::DXF_R12 ? ".r12" : "";
        Write(dir / ("with" + v + ".dxf"), version);
        names.push_back("with" + v);
    }
    // The same drawing with its leaders unmarked: no arrowheads.
    for (wb::Entity* g : test::Entities())
        if (g->sub)
            for (wb::Entity* m : test::Entities(g->sub.get()))
                if (wb::IsLeader(m->rec)) m->rec[offsetof(EntRec, flag5)] = 0;
    for (int version : {wb::DXF_R2000, wb::DXF_R12}) {
        std::string v = version == wb::DXF_R12 ? ".r12" : "";
        Write(dir / ("without" + v + ".dxf"), version);
        names.push_back("without" + v);
    }
    std::string files, out;
    for (const std::string& n : names) files += " '" + (dir / (n + ".dxf")).string() + "'";
    ASSERT_EQ(test::Shell("cd '" + dir.string() + "' && xvfb-run -a librecad dxf2pdf -a" + files + " 2>&1", out), 0)
        << out;
    for (const std::string& n : names) {
        fs::path pdf = dir / (n + ".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << n << ": " << out;
        ASSERT_EQ(test::Shell("pdftoppm -r 200 -png -singlefile '" + pdf.string() + "' '" + (dir / n).string() +
                                  "' 2>&1",
                              out),
                  0)
            << out;
    }
    for (const char* version : {"", ".r12"}) {
        SCOPED_TRACE(*version ? "R12" : "R2000");
        Page with, without;
        ASSERT_TRUE(ReadPng(dir / (std::string("with") + version + ".png"), with));
        ASSERT_TRUE(ReadPng(dir / (std::string("without") + version + ".png"), without));
        PageMap mapWith{box[0], box[1], box[2], box[3], 0, 0, 0, 0}, mapWithout = mapWith;
        ASSERT_TRUE(InkBox(with, mapWith));
        ASSERT_TRUE(InkBox(without, mapWithout));
        for (const wb::Arrowhead& a : heads) {
            // Three quarters of the way from the tip to the base, half way
            // out to either barb.
            for (const wb::CurvePoint& barb : {a.left, a.right}) {
                double bx = (a.left.x + a.right.x) / 2, by = (a.left.y + a.right.y) / 2;
                double x = a.tip.x + 0.75 * (bx - a.tip.x) + 0.375 * (barb.x - bx);
                double y = a.tip.y + 0.75 * (by - a.tip.y) + 0.375 * (barb.y - by);
                EXPECT_TRUE(mapWith.at(with, x, y)) << "arrowhead at " << a.tip.x << "," << a.tip.y;
                EXPECT_FALSE(mapWithout.at(without, x, y)) << "leader at " << a.tip.x << "," << a.tip.y;
            }
        }
        fs::copy_file(dir / (std::string("with") + version + ".png"),
                      test::OutputFolder("dxf-arrowheads") / (std::string("librecad") + version + ".png"),
                      fs::copy_options::overwrite_existing);
    }
    fs::remove_all(dir);
}

}  // namespace
