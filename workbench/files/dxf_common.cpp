// DXF tokenizer, string codings, pair texts and font file names.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "dxf_internal.h"

namespace wb::dxf {

std::string At(const std::string& name, uint32_t line) {
    return name.empty() ? "line " + std::to_string(line) + ": "
                        : name + ":" + std::to_string(line) + ": ";
}

std::string Named(const std::string& name) { return name.empty() ? std::string() : name + ": "; }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool Tokenize(std::string_view s, const std::string& name, std::vector<Pair>& pairs, bool& sawEof,
              std::vector<std::string>& warnings, std::string& error) {
    sawEof = false;
    const char* p = s.data();
    const char* end = p + s.size();
    if (s.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (s.size() >= 18 && std::memcmp(s.data(), "AutoCAD Binary DXF", 18) == 0) {
        error = Named(name) + "binary DXF is not read; save the drawing as ASCII DXF";
        return false;
    }
    // A NUL byte belongs in no DXF line; records could not hold the value.
    if (const char* nul = static_cast<const char*>(std::memchr(p, 0, end - p))) {
        error = At(name, static_cast<uint32_t>(std::count(p, nul, '\n') + 1)) +
                "NUL byte in the text: this is no ASCII DXF file";
        return false;
    }
    // Room for every pair at once: the file is read in one pass, not copied
    // again while the list grows.
    const size_t lines = static_cast<size_t>(std::count(p, end, '\n'));
    pairs.reserve(pairs.size() + lines / 2 + 1);
    uint32_t line = 1;
    // One line: [p, eol) without CR; p moves past the LF.
    auto nextLine = [&](std::string_view& out) -> bool {
        if (p >= end) return false;
        // Lines are short: a plain scan beats a library call per line.
        const char* nl = p;
        while (nl < end && *nl != '\n') ++nl;
        if (nl == end) nl = nullptr;
        const char* e = nl ? nl : end;
        const char* v = e;
        if (v > p && v[-1] == '\r') --v;
        out = std::string_view(p, v - p);
        p = nl ? nl + 1 : end;
        return true;
    };
    std::string_view codeText, value;
    while (nextLine(codeText)) {
        const uint32_t codeLine = line;
        const char* b = codeText.data();
        const char* e = b + codeText.size();
        while (b < e && IsBlank(*b)) ++b;
        while (e > b && IsBlank(e[-1])) --e;
        if (b == e && p >= end) break;  // a last empty line
        int code = 0;
        auto r = std::from_chars(b, e, code);
        if (b == e || r.ec != std::errc() || r.ptr != e) {
            error = At(name, codeLine) + "bad group code '" +
                    std::string(codeText.substr(0, 40)) + "' (a group code is an integer)";
            return false;
        }
        if (code < 0 || code > 1071) {
            error = At(name, codeLine) + "group code " + std::to_string(code) +
                    " is outside the codes DXF defines (0 to 1071)";
            return false;
        }
        if (!nextLine(value)) {
            error = At(name, codeLine) + "group code " + std::to_string(code) +
                    " has no value: the file is cut off";
            return false;
        }
        line += 2;
        if (value.size() > MAX_VALUE_LENGTH) {
            error = At(name, codeLine + 1) + "value of " + std::to_string(value.size()) +
                    " bytes; DXF values are at most " + std::to_string(MAX_VALUE_LENGTH) +
                    " bytes here";
            return false;
        }
        if (code == 999) continue;  // a comment
        pairs.push_back(Pair{value, code, codeLine});
        if (code == 0) {
            std::string_view v = value;
            while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
            while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
            if (v == "EOF") {
                sawEof = true;
                const char* q = p;
                while (q < end && std::isspace(static_cast<unsigned char>(*q))) ++q;
                if (q < end)
                    warnings.push_back(At(name, line) + "data after EOF ignored");
                return true;
            }
        }
    }
    return true;
}

Kind KindOf(int code) {
    if (code <= 9) return Kind::String;
    if (code < 60) return Kind::Double;
    if (code < 100) return Kind::Integer;
    if (code == 100 || code == 102) return Kind::String;
    if (code == 105) return Kind::Handle;
    if (code >= 110 && code < 150) return Kind::Double;
    if (code >= 160 && code < 180) return Kind::Integer;
    if (code >= 210 && code < 240) return Kind::Double;
    if (code >= 270 && code < 300) return Kind::Integer;
    if (code >= 300 && code < 310) return Kind::String;
    if (code >= 310 && code < 320) return Kind::Binary;
    if (code >= 320 && code < 370) return Kind::Handle;
    if (code >= 370 && code < 390) return Kind::Integer;
    if (code >= 390 && code < 400) return Kind::Handle;
    if (code >= 400 && code < 410) return Kind::Integer;
    if (code >= 410 && code < 420) return Kind::String;
    if (code >= 420 && code < 430) return Kind::Integer;
    if (code >= 430 && code < 440) return Kind::String;
    if (code >= 440 && code < 460) return Kind::Integer;
    if (code >= 460 && code < 470) return Kind::Double;
    if (code >= 470 && code < 480) return Kind::String;
    if (code == 480 || code == 481) return Kind::Handle;
    if (code == 999) return Kind::String;
    if (code >= 1000 && code < 1010) return code == 1004 ? Kind::Binary : Kind::String;
    if (code >= 1010 && code < 1060) return Kind::Double;
    if (code >= 1060 && code <= 1071) return Kind::Integer;
    return Kind::String;
}

bool IsReference(int code) {
    return code == 5 || code == 105 || (code >= 320 && code < 370) ||
           (code >= 390 && code < 400) || code == 480 || code == 481;
}

namespace {

// Windows-1252 0x80..0x9F; 0 where the code page has no character.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendEscape(std::string& out, uint32_t ch) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\U+%04X", ch);
    out += buf;
}

}  // namespace

uint32_t Cp1252Char(unsigned char b) {
    if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b;
    return b;
}

int Cp1252Byte(uint32_t ch) {
    if (ch < 0x80 || (ch >= 0xA0 && ch < 0x100)) return static_cast<int>(ch);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == ch) return 0x80 + i;
    return -1;
}

std::string DecodeString(std::string_view v, bool utf8) {
    std::string out;
    out.reserve(v.size());
    const size_t n = v.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '\\' && i + 6 < n && v[i + 1] == 'U' && v[i + 2] == '+') {
            int h0 = HexValue(v[i + 3]), h1 = HexValue(v[i + 4]), h2 = HexValue(v[i + 5]),
                h3 = HexValue(v[i + 6]);
            if (h0 >= 0 && h1 >= 0 && h2 >= 0 && h3 >= 0) {
                uint32_t ch = (h0 << 12) | (h1 << 8) | (h2 << 4) | h3;
                int b = Cp1252Byte(ch);
                if (b > 0) {
                    out += static_cast<char>(b);
                } else {
                    out.append(v.data() + i, 7);
                }
                i += 7;
                continue;
            }
        }
        if (utf8 && c >= 0x80) {
            // One UTF-8 sequence; a malformed byte is kept as it is.
            int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            uint32_t ch = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
            bool ok = len > 0 && i + len <= n;
            for (int k = 1; ok && k < len; ++k) {
                unsigned char cc = static_cast<unsigned char>(v[i + k]);
                if ((cc & 0xC0) != 0x80) ok = false;
                ch = (ch << 6) | (cc & 0x3F);
            }
            if (!ok) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            int b = Cp1252Byte(ch);
            if (b > 0)
                out += static_cast<char>(b);
            else
                AppendEscape(out, ch > 0xFFFF ? 0xFFFD : ch);
            i += len;
            continue;
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

std::string DecodeCarets(const std::string& s) {
    if (s.find('^') == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '^' && i + 1 < s.size()) {
            char d = s[i + 1];
            if (d == ' ') {
                out += '^';
                ++i;
                continue;
            }
            if (d > '@' && d <= '_') {
                out += static_cast<char>(d - 0x40);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

namespace {

// EncodeString appended to `out`.
void AppendEncoded(std::string& out, std::string_view bytes) {
    size_t plain = 0;  // bytes written as they are, appended in runs
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c != '^') continue;
        out.append(bytes.data() + plain, i - plain);
        out += '^';
        out += c == '^' ? ' ' : static_cast<char>(c + 0x40);
        plain = i + 1;
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
}

// The group code and its line end; 16 bytes are enough.
char* PutCode(char* buf, int code) {
    char* end = std::to_chars(buf, buf + 15, code).ptr;
    *end++ = '\n';
    return end;
}

}  // namespace

std::string EncodeString(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    AppendEncoded(out, bytes);
    return out;
}

void AppendEncodedPair(std::string& text, int code, std::string_view bytes) {
    char buf[16];
    text.append(buf, PutCode(buf, code));
    AppendEncoded(text, bytes);
    text += '\n';
}

void AppendPair(std::string& text, int code, std::string_view value) {
    // Most pairs are short: put together here and appended at once.
    char buf[96];
    char* end = PutCode(buf, code);
    if (value.size() <= sizeof buf - 17) {
        std::memcpy(end, value.data(), value.size());
        end += value.size();
        *end++ = '\n';
        text.append(buf, end);
        return;
    }
    text.append(buf, end);
    text.append(value);
    text += '\n';
}

Pairs ParsePairs(std::string_view text) {
    Pairs out;
    size_t i = 0;
    while (i < text.size()) {
        size_t a = text.find('\n', i);
        if (a == std::string_view::npos) break;
        size_t b = text.find('\n', a + 1);
        if (b == std::string_view::npos) b = text.size();
        int code = 0;
        std::from_chars(text.data() + i, text.data() + a, code);
        out.emplace_back(code, std::string(text.substr(a + 1, b - a - 1)));
        i = b + 1;
    }
    return out;
}

std::vector<TableRecord> ParseTables(const void* block, uint32_t size) {
    std::vector<TableRecord> out;
    if (!block || size == 0) return out;
    const char* p = static_cast<const char*>(block);
    std::string_view text(p, strnlen(p, size));
    for (auto& pr : ParsePairs(text)) {
        if (pr.first == 0) {
            out.push_back(TableRecord{pr.second, {}});
        } else if (!out.empty()) {
            out.back().pairs.push_back(std::move(pr));
        }
    }
    return out;
}

std::string TablesText(const std::vector<TableRecord>& records) {
    std::string t;
    for (auto& r : records) {
        AppendPair(t, 0, r.type);
        for (auto& p : r.pairs) AppendPair(t, p.first, p.second);
    }
    return t;
}

size_t FormatFloatTo(char* buf, double v) {
    if (!std::isfinite(v)) v = 0;
    float f = static_cast<float>(v);
    if (f == 0) f = 0;  // no "-0"
    char* end = std::to_chars(buf, buf + 28, f).ptr;
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return static_cast<size_t>(end - buf);
}

std::string FormatFloat(double v) {
    char buf[32];
    return std::string(buf, FormatFloatTo(buf, v));
}

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string BaseName(const std::string& file) {
    std::string b = file;
    size_t slash = b.find_last_of("/\\");
    if (slash != std::string::npos) b = b.substr(slash + 1);
    size_t dot = b.rfind('.');
    if (dot != std::string::npos) b = b.substr(0, dot);
    return b;
}

struct KnownFont {
    const char* stem;  // lower-case base name
    const char* face;
    bool bold, italic;
};
// The font files every CAD installation names, with their face names.
const KnownFont kKnownFonts[] = {
    {"arial", "Arial", false, false},          {"arialbd", "Arial", true, false},
    {"ariali", "Arial", false, true},          {"arialbi", "Arial", true, true},
    {"times", "Times New Roman", false, false}, {"timesbd", "Times New Roman", true, false},
    {"timesi", "Times New Roman", false, true}, {"timesbi", "Times New Roman", true, true},
    {"cour", "Courier New", false, false},     {"courbd", "Courier New", true, false},
    {"couri", "Courier New", false, true},     {"courbi", "Courier New", true, true},
    {"verdana", "Verdana", false, false},      {"tahoma", "Tahoma", false, false},
    {"calibri", "Calibri", false, false},
};

}  // namespace

std::string FaceOfFontFile(const std::string& file) {
    std::string stem = BaseName(file);
    std::string low = Lower(stem);
    for (auto& k : kKnownFonts)
        if (low == k.stem) return k.face;
    // "LiberationSans-Bold" -> "LiberationSans": the family part of the name.
    size_t dash = stem.find('-');
    if (dash != std::string::npos && dash > 0) stem = stem.substr(0, dash);
    return stem.substr(0, 39);
}

std::string FontFileOfFace(const std::string& face) {
    if (face == "Arial") return "arial.ttf";
    if (face == "Times New Roman") return "times.ttf";
    if (face == "Courier New") return "cour.ttf";
    return face + ".ttf";
}

void StyleOfFontFile(const std::string& file, bool& bold, bool& italic) {
    std::string low = Lower(BaseName(file));
    for (auto& k : kKnownFonts) {
        if (low == k.stem) {
            bold = k.bold;
            italic = k.italic;
            return;
        }
    }
    bold = low.find("bold") != std::string::npos;
    italic = low.find("italic") != std::string::npos || low.find("oblique") != std::string::npos;
}

}  // namespace wb::dxf
