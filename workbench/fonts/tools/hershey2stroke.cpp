// Build-time converter: Hershey fonts (.jhf) to the host's stroke-font block
// format, written out as a C++ source with one byte array per font.
//
//   hershey2stroke OUT.cpp NAME=FILE.jhf [NAME=FILE.jhf ...]
//
// A .jhf text font holds 96 glyphs for the codes 0x20..0x7F. Each glyph: a
// 5-column number, a 3-column count of coordinate pairs (the first pair
// included), then the pairs as characters, value = code - 'R'. The first pair
// is the left and right side bearing; " R" lifts the pen; y grows downward.
//
// In the block, x' = (x - left bearing) * 3 and y' = (21 - y) * 3, so that
// every coordinate of a text font is whole and within 0..127, the baseline
// (Hershey y = 9) sits at y' = 36 and the cap line (y = -12) at 99: the
// design height is 63.
//
// The Hershey fonts were created by Dr A. V. Hershey while working at the
// U.S. National Bureau of Standards; the format of the files was devised by
// James Hurt, Cognition Inc. This acknowledgement travels with every copy.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kScale = 3;
constexpr int kBottom = 21;    // Hershey y that maps to y' = 0
constexpr int kBaseline = 9;   // Hershey baseline
constexpr int kCapLine = -12;  // Hershey cap line
constexpr int kFirstCode = 0x20;
constexpr int kGlyphs = 96;
constexpr uint32_t kAdvances = 0x000, kPrograms = 0x100, kHeight = 0x300, kBaselineAt = 0x304,
                   kSpacing = 0x308, kData = 0x30c;

struct Failure {
    std::string what;
};

void Put16(std::vector<uint8_t>& b, uint32_t at, int v) {
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// One glyph's stroke program: moves and lines, ended by 0xFF. Returns the
// advance in block units.
int Program(const std::string& pairs, const std::string& where, std::vector<uint8_t>& out) {
    int left = pairs[0] - 'R', right = pairs[1] - 'R';
    bool penDown = false;
    for (size_t i = 2; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == ' ' && pairs[i + 1] == 'R') {
            penDown = false;
            continue;
        }
        int x = (pairs[i] - 'R' - left) * kScale;
        int y = (kBottom - (pairs[i + 1] - 'R')) * kScale;
        // A line to x' = 127 would read as the end mark 0xFF.
        if (x < 0 || x > 126 || y < 0 || y > 127)
            throw Failure{where + ": point (" + std::to_string(x) + ", " + std::to_string(y) +
                          ") outside 0..127"};
        out.push_back(static_cast<uint8_t>(penDown ? (x | 0x80) : x));
        out.push_back(static_cast<uint8_t>(y));
        penDown = true;
    }
    out.push_back(0xFF);
    int advance = (right - left) * kScale;
    if (advance < 0 || advance > 127) throw Failure{where + ": advance " + std::to_string(advance) + " out of range"};
    return advance;
}

// Reads the glyphs of a .jhf file; a glyph may continue on following lines.
std::vector<std::string> ReadGlyphs(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Failure{path + ": cannot open"};
    std::vector<std::string> glyphs;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        std::string where = path + ":" + std::to_string(lineNo);
        if (line.size() < 10) throw Failure{where + ": glyph line too short"};
        int count = 0;
        try {
            count = std::stoi(line.substr(5, 3));
        } catch (...) {
            throw Failure{where + ": no pair count in columns 6-8"};
        }
        if (count < 1) throw Failure{where + ": pair count " + std::to_string(count)};
        std::string pairs = line.substr(8);
        while (pairs.size() < 2u * count && std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            pairs += line;
        }
        if (pairs.size() < 2u * count) throw Failure{where + ": glyph ends early"};
        pairs.resize(2u * count);
        glyphs.push_back(pairs);
    }
    if (glyphs.size() < kGlyphs)
        throw Failure{path + ": " + std::to_string(glyphs.size()) + " glyphs, a text font has 96"};
    return glyphs;
}

std::vector<uint8_t> BuildBlock(const std::string& path) {
    auto glyphs = ReadGlyphs(path);
    std::vector<uint8_t> block(kData, 0);
    block[kAdvances] = 2;  // the format mark, also slot 0 of the advance table
    Put16(block, kHeight, (kBaseline - kCapLine) * kScale);
    Put16(block, kBaselineAt, (kBottom - kBaseline) * kScale);
    Put16(block, kSpacing, 0);
    // Codes without a glyph share one empty program and advance by nothing.
    uint32_t empty = static_cast<uint32_t>(block.size());
    block.push_back(0xFF);
    for (int code = 1; code < 256; ++code) Put16(block, kPrograms + 2 * code, static_cast<int>(empty));
    Put16(block, kPrograms, static_cast<int>(empty));
    for (int k = 0; k < kGlyphs; ++k) {
        int code = kFirstCode + k;
        uint32_t at = static_cast<uint32_t>(block.size());
        if (at > 0xFFFF) throw Failure{path + ": font block beyond 64 KiB"};
        int advance = Program(glyphs[k], path + " glyph " + std::to_string(k + 1), block);
        Put16(block, kPrograms + 2 * code, static_cast<int>(at));
        block[kAdvances + code] = static_cast<uint8_t>(advance);
    }
    return block;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: hershey2stroke OUT.cpp NAME=FILE.jhf...\n";
        return 2;
    }
    std::ostringstream src;
    src << "// Generated by hershey2stroke from Debian's hershey-fonts-data. Do not edit.\n"
           "//\n"
           "// The Hershey fonts were created by Dr A. V. Hershey while working at the\n"
           "// U.S. National Bureau of Standards. The format of the Hershey font data was\n"
           "// devised by James Hurt, Cognition Inc.\n"
           "#include <cstddef>\n#include <cstdint>\n\nnamespace wb::generated {\n\n"
           "struct StrokeFontData {\n    const char* name;\n    const char* source;\n"
           "    const uint8_t* data;\n    size_t size;\n};\n\n";
    std::vector<std::pair<std::string, std::string>> fonts;
    try {
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            size_t eq = arg.find('=');
            if (eq == std::string::npos || eq == 0) throw Failure{"argument '" + arg + "': want NAME=FILE.jhf"};
            std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
            auto block = BuildBlock(path);
            src << "static const uint8_t kFont" << fonts.size() << "[" << block.size() << "] = {";
            for (size_t b = 0; b < block.size(); ++b) src << (b % 20 ? "" : "\n    ") << int(block[b]) << ",";
            src << "\n};\n\n";
            std::string base = path.substr(path.find_last_of('/') + 1);
            fonts.push_back({name, base});
        }
    } catch (const Failure& f) {
        std::cerr << "hershey2stroke: " << f.what << "\n";
        return 1;
    }
    src << "extern const StrokeFontData kStrokeFonts[] = {\n";
    for (size_t i = 0; i < fonts.size(); ++i)
        src << "    {\"" << fonts[i].first << "\", \"" << fonts[i].second << "\", kFont" << i << ", sizeof kFont" << i
            << "},\n";
    src << "};\nextern const size_t kStrokeFontCount = " << fonts.size() << ";\n\n}  // namespace wb::generated\n";

    // Written beside the target and renamed, so a failed run leaves no half file.
    std::string out = argv[1], tmp = out + ".tmp";
    {
        std::ofstream f(tmp);
        f << src.str();
        if (!f) {
            std::cerr << "hershey2stroke: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::cerr << "hershey2stroke: cannot rename " << tmp << " to " << out << "\n";
        return 1;
    }
    return 0;
}
