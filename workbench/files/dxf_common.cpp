// DXF tokenizer, string codings, pair texts and font file names.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/codepage.h"
#include "dxf_internal.h"

namespace wb::dxf {

std::string At(const std::string& name, uint32_t line) {
    return name.empty() ? "line " + std::to_string(line) + ": "
                        : name + ":" + std::to_string(line) + ": ";
}

std::string Named(const std::string& name) { return name.empty() ? std::string() : name + ": "; }

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Around a group code: blanks, and a CR left by a line end of another kind.
bool IsCodeBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

// Splits the text into pairs of a group code line and a value line, up to the EOF record or the
// end of the text. Pairs are added to what the list already holds, and those read before an error
// stay in it. A text that ends without EOF is still accepted; `sawEof` tells the caller.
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
        // Lines count from 1, so the number is the line feeds before the NUL plus one.
        error = At(name, static_cast<uint32_t>(std::count(p, nul, '\n') + 1)) +
                "NUL byte in the text: this is no ASCII DXF file";
        return false;
    }
    // Room for every pair at once: the file is read in one pass, not copied
    // again while the list grows.
    const size_t lines = static_cast<size_t>(std::count(p, end, '\n'));
    // Two lines make a pair, and the extra one covers a last value without a line feed: "0\nEOF"
    // has one line feed, 1 / 2 + 1 = 1 pair.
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
        out = std::string_view(p, e - p);  // line ends are LF by now (see ReadDxfOwned)
        p = nl ? nl + 1 : end;
        return true;
    };
    std::string_view codeText, value;
    while (nextLine(codeText)) {
        const uint32_t codeLine = line;
        const char* b = codeText.data();
        const char* e = b + codeText.size();
        while (b < e && IsCodeBlank(*b)) ++b;
        while (e > b && IsCodeBlank(e[-1])) --e;
        // Only an empty line at the very end is let through. One in the middle would shift codes
        // and values against each other, so it is reported as a bad group code below.
        if (b == e && p >= end) break;  // a last empty line
        int code = 0;
        auto r = std::from_chars(b, e, code);
        // The number must fill the whole trimmed line: "10x" stops early, a number too big for int
        // sets `ec`, and "+5" fails because from_chars takes no plus sign.
        if (b == e || r.ec != std::errc() || r.ptr != e) {
            error = At(name, codeLine) + "bad group code '" + Quote(codeText) +
                    "' (a group code is an integer)";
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
        // `line` now names the line after this pair, while `codeLine` keeps the code's line; the
        // value is at `codeLine + 1`.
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
            // Trimmed for the comparison only; the pair already stored keeps its blanks.
            std::string_view v = value;
            while (!v.empty() && IsCodeBlank(v.back())) v.remove_suffix(1);
            while (!v.empty() && IsCodeBlank(v.front())) v.remove_prefix(1);
            if (v == "EOF") {
                sawEof = true;
                // Blank space after EOF is normal and passes silently; anything else gives a
                // warning but does not fail the file.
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

// The ranges are tested in rising order and the first match decides, so the early tests need no
// lower bound. Codes in the gaps, such as 101 or 150, end up as strings.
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

// The codes KindOf calls handles, plus 5, which KindOf reports as a string. A change to the handle
// ranges there belongs here too.
bool IsReference(int code) {
    return code == 5 || code == 105 || (code >= 320 && code < 370) ||
           (code >= 390 && code < 400) || code == 480 || code == 481;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at v[i..i+4); -1 when they are not.
long Hex4(std::string_view v, size_t i) {
    // Checked before any digit is read, so callers may pass an index near the end.
    if (i + 4 > v.size()) return -1;
    long ch = 0;
    for (size_t k = 0; k < 4; ++k) {
        int h = HexValue(v[i + k]);
        if (h < 0) return -1;
        ch = ch * 16 + h;
    }
    return ch;
}

// At least four digits, padded with zeros: 0xE9 gives "\U+00E9". Callers keep `ch` at or below
// 0xFFFF, as a fifth digit would be read back as text.
void AppendEscape(std::string& out, uint32_t ch) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\U+%04X", ch);
    out += buf;
}

// The code page a \M+n escape names.
int MbcsCodePage(char n) {
    switch (n) {
        case '1': return 932;
        case '2': return 950;
        case '3': return 949;
        case '5': return 936;
        default: return 0;
    }
}

// A character into record bytes: the code page's bytes or its escape.
void PutChar(std::string& out, uint32_t ch, const Codec& codec, bool* lost) {
    if (CodePageAppend(codec.codePage, ch, out)) return;
    // A character such as U+1F600 that the code page lacks cannot be escaped, so U+FFFD takes its
    // place and the loss is noted. `lost` is only ever set, never cleared: the caller starts it at
    // false and can use it over many strings.
    if (ch > 0xFFFF) {  // \U+ holds four digits
        if (lost) *lost = true;
        ch = 0xFFFD;
    }
    AppendEscape(out, ch);
}

// Turns a value from the file into record bytes in the codec's code page. The escapes are tried
// first, then carets, then plain ASCII, then bytes from 0x80 up, which are read as UTF-8 or as the
// code page's own. An escape that does not parse falls through, and its backslash is copied like
// any other character.
std::string Decode(std::string_view v, const Codec& codec, bool carets, bool* lost) {
    std::string out;
    out.reserve(v.size());
    const size_t n = v.size();
    const auto* u = reinterpret_cast<const unsigned char*>(v.data());
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        // `i + 6 < n` leaves room for all seven characters of "\U+00E9".
        if (c == '\\' && i + 6 < n && v[i + 1] == 'U' && v[i + 2] == '+') {
            const long ch = Hex4(v, i + 3);
            if (ch >= 0) {
                // A character the code page lacks keeps its escape, so nothing is lost and
                // AppendEncoded can turn it back into the character for a UTF-8 file.
                if (!CodePageAppend(codec.codePage, static_cast<uint32_t>(ch), out)) out.append(v.data() + i, 7);
                i += 7;
                continue;
            }
        }
        if (c == '\\' && i + 7 < n && v[i + 1] == 'M' && v[i + 2] == '+') {
            const int cp = MbcsCodePage(v[i + 3]);
            const long code = Hex4(v, i + 4);
            if (cp && code >= 0 && CodePageKnown(cp)) {
                // The four digits are the two bytes of one character: "\M+182A0" gives 0x82 0xA0,
                // read in code page 932.
                const unsigned char two[2] = {static_cast<unsigned char>(code >> 8),
                                              static_cast<unsigned char>(code & 0xFF)};
                size_t len = 0;
                const uint32_t ch = CodePageChar(cp, two, 2, len);
                // Both bytes must belong to the one character; otherwise the second would vanish
                // unnoticed.
                if (ch != kNoChar && len == 2) {
                    PutChar(out, ch, codec, lost);
                    i += 8;
                    continue;
                }
            }
        }
        // "^J" becomes 0x4A - 0x40 = 0x0A, a line feed, and "^ " a caret. "^@" would give a NUL,
        // so the range starts above '@' and those two characters stay as they are.
        if (carets && c == '^' && i + 1 < n) {
            const char d = v[i + 1];
            if (d == ' ') {
                out += '^';
                i += 2;
                continue;
            }
            if (d > '@' && d <= '_') {
                out += static_cast<char>(d - 0x40);
                i += 2;
                continue;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (!codec.utf8) {
            // The code page's own bytes: a double-byte character is taken
            // whole, so that its second byte is never read as a caret.
            size_t len = 1;
            CodePageChar(codec.codePage, u + i, n - i, len);
            out.append(v.data() + i, len);
            i += len;
            continue;
        }
        // One UTF-8 sequence; a malformed byte is kept as it is.
        const int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        // The lead byte gives the top bits and each further byte six more: C3 A9 starts as 3, then
        // 3 * 64 + 0x29 = 0xE9.
        uint32_t ch = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = u[i + k];
            if ((cc & 0xC0) != 0x80) ok = false;
            ch = (ch << 6) | (cc & 0x3F);
        }
        // Only one byte is passed over, so a good character right after a bad byte is still read.
        if (!ok) {
            if (lost) *lost = true;
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        PutChar(out, ch, codec, lost);
        i += len;
    }
    return out;
}

}  // namespace

// Carets are left alone here: "^J" stays two characters, where DecodeText makes a line feed of it.
std::string DecodeString(std::string_view value, const Codec& codec, bool* lost) {
    return Decode(value, codec, false, lost);
}

std::string DecodeText(std::string_view value, const Codec& codec, bool* lost) {
    return Decode(value, codec, true, lost);
}

// Blanks and case do not matter: "ansi_1252" gives 1252 if that page is known. The rest after a
// prefix must be a number and nothing else, so "CP932X" gives 0, as does any other unknown name.
int CodePageOfName(std::string_view name) {
    std::string u;
    for (char c : name)
        if (c != ' ' && c != '\t') u += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* prefix : {"ANSI_", "CP", "DOS"})
        if (u.starts_with(prefix)) {
            int cp = 0;
            auto r = std::from_chars(u.data() + std::strlen(prefix), u.data() + u.size(), cp);
            if (r.ec == std::errc() && r.ptr == u.data() + u.size() && CodePageKnown(cp)) return cp;
            return 0;
        }
    if (u == "BIG5") return 950;
    if (u == "GB2312") return 936;
    if (u == "KSC5601") return 949;
    return 0;
}

namespace {

// The way back from Decode: record bytes into file text. Bytes that need no change are not copied
// one by one; `plain` marks where the current run starts, and each replacement first appends the
// run, then its own text, then moves `plain` past the source bytes.
void AppendEncodedImpl(std::string& out, std::string_view bytes, const Codec& codec) {
    const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t plain = 0;  // bytes written as they are, appended in runs
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        // The backslash needs a closer look only for a UTF-8 file. In a code page file an escape
        // is already in its final form and stays in the run.
        if (c >= 0x20 && c != '^' && c < 0x80 && !(c == '\\' && codec.utf8)) {
            ++i;
            continue;
        }
        if (c == '\\' && i + 6 < n && u[i + 1] == 'U' && u[i + 2] == '+') {
            // A character the code page lacks is itself in a UTF-8 file.
            const long ch = Hex4(bytes, i + 3);
            // Escapes below 0x80 stay escapes, since a bare backslash or brace could be read as
            // formatting. Surrogates stay too, having no UTF-8 form of their own.
            if (ch >= 0x80 && !(ch >= 0xD800 && ch <= 0xDFFF)) {
                out.append(bytes.data() + plain, i - plain);
                AppendUtf8(out, static_cast<uint32_t>(ch));
                i += 7;
                plain = i;
                continue;
            }
        }
        if (c == '\\') {
            // A lone backslash is text: it stays in the run.
            ++i;
            continue;
        }
        if (c >= 0x80) {
            size_t len = 1;
            const uint32_t ch = CodePageChar(codec.codePage, u + i, n - i, len);
            // For a code page file, or a byte with no character, the bytes stay in the run
            // unchanged.
            if (codec.utf8 && ch != kNoChar) {
                out.append(bytes.data() + plain, i - plain);
                AppendUtf8(out, ch);
                plain = i + len;
            }
            i += len;
            continue;
        }
        out.append(bytes.data() + plain, i - plain);
        out += '^';
        // A line feed becomes "^J" (0x0A + 0x40 = 'J') and a caret "^ ", so no value can break the
        // two-line form of a pair.
        out += c == '^' ? ' ' : static_cast<char>(c + 0x40);
        plain = ++i;
    }
    out.append(bytes.data() + plain, n - plain);
}

// The group code and its line end; 16 bytes are enough.
char* PutCode(char* buf, int code) {
    char* end = std::to_chars(buf, buf + 15, code).ptr;
    *end++ = '\n';
    return end;
}

}  // namespace

void AppendEncoded(std::string& out, std::string_view bytes, const Codec& codec) {
    AppendEncodedImpl(out, bytes, codec);
}

void AppendEncodedPair(std::string& text, int code, std::string_view bytes, const Codec& codec) {
    char buf[16];
    text.append(buf, PutCode(buf, code));
    AppendEncodedImpl(text, bytes, codec);
    text += '\n';
}

// The value goes out as it is, without encoding, so it must not hold a line feed: that would end
// the pair early and make the rest a group code. AppendEncodedPair handles such text.
void AppendPair(std::string& text, int code, std::string_view value) {
    // Most pairs are short: put together here and appended at once.
    char buf[96];
    char* end = PutCode(buf, code);
    // 79 bytes at most: up to 16 for the code with its line end, 79 for the value and 1 for the
    // last line feed fill the 96 exactly.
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

// Works in two passes: the first cuts the raw value into units, the second walks them, drops the
// formatting and collects the visible text by line. Every text byte remembers the raw range it
// came from, so a place in the shown text can be traced to the file's bytes. There is always at
// least one line, even for an empty value.
std::vector<MTextLine> ParseMText(std::string_view raw, const Codec& codec) {
    // The string as units: one character each, with the file bytes it came
    // from; `plain` units may be formatting, escaped ones never are.
    struct Unit {
        std::string bytes;
        uint32_t from, to;
        bool plain;
    };
    std::vector<Unit> units;
    units.reserve(raw.size());
    const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t n = raw.size();
    for (size_t i = 0; i < n;) {
        size_t len = 1;
        const unsigned char c = u[i];
        bool plain = true;
        // Escapes come first, so that their backslash is not taken for the start of a formatting
        // code. An escaped brace or backslash is then text as well.
        if ((c == '\\' && i + 6 < n && raw[i + 1] == 'U' && raw[i + 2] == '+' && Hex4(raw, i + 3) >= 0)) {
            len = 7;
            plain = false;
        } else if (c == '\\' && i + 7 < n && raw[i + 1] == 'M' && raw[i + 2] == '+' && MbcsCodePage(raw[i + 3]) &&
                   Hex4(raw, i + 4) >= 0) {
            len = 8;
            plain = false;
        } else if (c == '^' && i + 1 < n && (raw[i + 1] == ' ' || (raw[i + 1] > '@' && raw[i + 1] <= '_'))) {
            len = 2;
            plain = raw[i + 1] == 'J';  // a caret line feed ends a paragraph
        } else if (c >= 0x80) {
            if (codec.utf8) {
                const size_t want = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
                // A sequence cut off at the end of the value gets only the bytes that are left.
                len = std::min(want, n - i);
            } else {
                CodePageChar(codec.codePage, u + i, n - i, len);
            }
            plain = false;
        }
        std::string bytes = Decode(raw.substr(i, len), codec, true, nullptr);
        units.push_back(Unit{std::move(bytes), static_cast<uint32_t>(i), static_cast<uint32_t>(i + len), plain});
        i += len;
    }
    std::vector<MTextLine> lines(1);
    // `text`, `from` and `to` grow together, one entry per byte; the bytes of a multi-byte
    // character share the same range.
    auto add = [&](const Unit& un, std::string_view bytes) {
        MTextLine& l = lines.back();
        for (char b : bytes) {
            l.text += b;
            l.from.push_back(un.from);
            l.to.push_back(un.to);
        }
    };
    // `at` is where the break starts in the raw value, so the line's end leaves out the break
    // itself.
    auto newLine = [&](uint32_t at) {
        lines.back().end = at;
        lines.emplace_back();
    };
    // '\0' stands for both "past the end" and "an escaped character", so neither can match a
    // formatting character.
    auto ch = [&](size_t k) -> char { return k < units.size() && units[k].plain ? units[k].bytes[0] : '\0'; };
    for (size_t k = 0; k < units.size(); ++k) {
        const Unit& un = units[k];
        if (!un.plain) {
            add(un, un.bytes);
            continue;
        }
        const char c = un.bytes[0];
        if (c == '\n') {
            newLine(un.from);
            continue;
        }
        // Bare braces only group formatting and are not shown; "\{" and "\}" are handled below.
        if (c == '{' || c == '}') continue;
        // A backslash that is the last unit has no code after it and is kept as text.
        if (c != '\\' || k + 1 >= units.size()) {
            add(un, un.bytes);
            continue;
        }
        const char code = ch(k + 1);
        if (!code) {  // a backslash before an escaped character: the backslash is text
            add(un, un.bytes);
            continue;
        }
        // `k` now stands on the code letter. Each case leaves it on the last unit it has used,
        // since the outer loop steps on from there.
        ++k;
        // Skips to the ';' that ends a code's argument, or to the end.
        auto toSemicolon = [&] {
            while (k + 1 < units.size() && ch(k + 1) != ';') ++k;
            // Steps onto the ';' itself: for "\fArial;Hi" the outer loop goes on at 'H'. With no
            // ';' the rest of the text belongs to the argument.
            if (k + 1 < units.size()) ++k;
        };
        switch (code) {
            case 'P': case 'X': newLine(un.from); break;
            case '~': add(units[k], " "); break;
            case '\\': case '{': case '}': add(units[k], std::string(1, code)); break;
            case 'L': case 'l': case 'O': case 'o': case 'K': case 'k': break;
            case 'S': {  // stacked fraction a^b; -> a/b
                // The parts of the fraction stay visible: "\S1#2;" shows "1/2", and the slash is
                // tied to the raw '#'.
                while (k + 1 < units.size() && ch(k + 1) != ';') {
                    ++k;
                    const char f = ch(k);
                    add(units[k], f == '^' || f == '#' ? std::string("/") : units[k].bytes);
                }
                if (k + 1 < units.size()) ++k;
                break;
            }
            case 'C': case 'c': case 'A': case 'a': case 'H': case 'h': case 'W': case 'w':
            case 'Q': case 'q': case 'T': case 't': {
                // A number, then ';' (some writers leave the ';' out).
                size_t e = k + 1;
                while (e < units.size() && (std::isdigit(static_cast<unsigned char>(ch(e))) || ch(e) == '.' ||
                                            ch(e) == '-' || ch(e) == '+' || ch(e) == 'x'))
                    ++e;
                // "\H2.5x;Big" ends on the ';'. In "\A1Text" the scan stops at 'T' and `k` goes
                // back to '1', so no text is lost. With no number at all, `k` stays on the letter.
                k = e < units.size() && ch(e) == ';' ? e : e - 1;
                break;
            }
            default:
                if (std::isalpha(static_cast<unsigned char>(code))) {  // \f...; \p...; and the like
                    toSemicolon();
                } else {
                    // Not a known code: the backslash and the character after it are both shown.
                    add(un, un.bytes);
                    add(units[k], units[k].bytes);
                }
                break;
        }
    }
    lines.back().end = static_cast<uint32_t>(n);
    return lines;
}

void AppendMTextEncoded(std::string& out, std::string_view bytes, const Codec& codec) {
    std::string escaped;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool escape = c == '\\' && i + 6 < bytes.size() + 0 && bytes[i + 1] == 'U' && bytes[i + 2] == '+' &&
                            Hex4(bytes, i + 3) >= 0;
        if (escape) {
            // The escape is copied whole: a doubled backslash would turn it into visible text. The
            // loop's own step adds the seventh character to the six skipped here.
            escaped.append(bytes.substr(i, 7));
            i += 6;
            continue;
        }
        if (c == '\\' || c == '{' || c == '}') escaped += '\\';
        escaped += c;
    }
    // Carets and control characters come last, on the text that already has its backslashes.
    AppendEncodedImpl(out, escaped, codec);
}

// Reads text in the form AppendPair writes: "2\nWALL\n" gives (2, "WALL"). A last value may lack
// its line feed, but a code with no line after it is dropped.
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
    // The text ends at the first NUL or at `size`, whichever comes first, so the block needs no
    // terminator.
    std::string_view text(p, strnlen(p, size));
    for (auto& pr : ParsePairs(text)) {
        // Code 0 opens a record and gives its type; later pairs go to that record. Pairs ahead of
        // the first code 0 have no record and are dropped.
        if (pr.first == 0) {
            out.push_back(TableRecord{pr.second, {}});
        } else if (!out.empty()) {
            out.back().pairs.push_back(std::move(pr));
        }
    }
    return out;
}

// The reverse of ParseTables: the type goes first as code 0, as that is what separates the
// records.
std::string TablesText(const std::vector<TableRecord>& records) {
    std::string t;
    for (auto& r : records) {
        AppendPair(t, 0, r.type);
        for (auto& p : r.pairs) AppendPair(t, p.first, p.second);
    }
    return t;
}

// Writes no terminator and returns the length. `buf` needs 30 bytes: 28 for the digits and 2 for
// an added ".0".
size_t FormatFloatTo(char* buf, double v) {
    if (!std::isfinite(v)) v = 0;
    float f = static_cast<float>(v);
    if (f == 0) f = 0;  // no "-0"
    // The float's exact value reads the same in a reader that keeps doubles;
    // where that takes many digits (0.1f is 0.100000001490116...), the
    // shortest text the float reads back from is what was meant.
    char* end = std::to_chars(buf, buf + 28, static_cast<double>(f)).ptr;
    size_t digits = 0;
    bool exponent = false;
    for (char* c = buf; c < end; ++c) {
        if (*c == 'e') exponent = true;
        if (!exponent && *c >= '0' && *c <= '9') ++digits;
    }
    // 0.5 has two digits and keeps its exact text. 0.1f has far more than ten and is written again
    // from the float, as "0.1".
    if (digits > 10 || exponent) end = std::to_chars(buf, buf + 28, f).ptr;
    // A whole number gets ".0", so 3 is written "3.0" and still looks like a real number. A text
    // with an exponent is left alone.
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return static_cast<size_t>(end - buf);
}

size_t FormatDoubleTo(char* buf, double v) {
    if (!std::isfinite(v)) v = 0;
    // True for -0.0 too, which loses its sign here.
    if (v == 0) v = 0;
    char* end = std::to_chars(buf, buf + 28, v).ptr;
    if (std::find_if(buf, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
        *end++ = '.';
        *end++ = '0';
    }
    return static_cast<size_t>(end - buf);
}

std::string Quote(std::string_view value) {
    std::string out;
    size_t shown = 0;
    for (unsigned char c : value) {
        // The limit counts bytes of the value, not of the output: 40 bytes are shown in full, and
        // the 41st brings the dots. A control byte counts once although it prints as four
        // characters, such as "\x09".
        if (shown == 40) {
            out += "...";
            break;
        }
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        ++shown;
    }
    return out;
}

uint64_t RecordHash(const uint8_t* rec, uint32_t size) {
    // The size goes into the start value, so that records of zeros with different lengths do not
    // start alike.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
    uint32_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t w;
        // memcpy because the record need not be aligned for 64-bit reads. The words take the
        // machine's byte order, so hashes agree only between machines that share it.
        std::memcpy(&w, rec + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    // The bytes that fill no whole word: a 20-byte record has two words and four of these.
    for (; i < size; ++i) h = (h ^ rec[i]) * 0x100000001B3ull;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ull;
}

std::string FormatFloat(double v) {
    char buf[32];
    return std::string(buf, FormatFloatTo(buf, v));
}

namespace {

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte from 0x80 up can
    // be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string BaseName(const std::string& file) {
    std::string b = file;
    // Both slashes count on every system, since drawings carry paths from Windows:
    // "C:\Fonts\Arial.ttf" gives "Arial".
    size_t slash = b.find_last_of("/\\");
    if (slash != std::string::npos) b = b.substr(slash + 1);
    size_t dot = b.rfind('.');
    if (dot != std::string::npos) b = b.substr(0, dot);
    return b;
}

// Several stems share one face and differ only in style, so a face alone does not lead back to its
// file. The stem must be lower case, as it is compared with a lowered name.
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
    // A dash in first place is no separator: cutting there would leave an empty name.
    if (dash != std::string::npos && dash > 0) stem = stem.substr(0, dash);
    return stem.substr(0, 39);
}

// Gives the regular file of the face and knows no style: "arialbd.ttf" becomes "Arial" and then
// "arial.ttf". Bold and italic have to be kept apart, from StyleOfFontFile.
std::string FontFileOfFace(const std::string& face) {
    if (face == "Arial") return "arial.ttf";
    if (face == "Times New Roman") return "times.ttf";
    if (face == "Courier New") return "cour.ttf";
    return face + ".ttf";
}

// The table goes first because its short names do not spell out the style: "arialbi" contains
// neither "bold" nor "italic". Both results are set on every path.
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
