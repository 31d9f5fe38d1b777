/*
 * Converts between code page bytes, code points and UTF-8. Windows-1252 is answered from the small
 * array here; other supported pages use two-way tables that iconv fills on first use and that stay
 * cached for the life of the process. A null table sends CodePageChar and CodePageAppend down the
 * 1252 path, for an unknown page as well, so callers that must tell the two apart ask
 * CodePageKnown first.
 */
#include "codepage.h"

#include <iconv.h>

#include <cerrno>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace wb {

namespace {

// 0x80..0x9F; the five unassigned bytes stand for the C1 control of the
// same number so that every byte has a character.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint32_t CodePoint(unsigned char c) { return (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : c; }

// Inverse of CodePoint, or -1. U+20AC is found at index 0 and gives 0x80; U+0080 gives -1, because
// that byte belongs to U+20AC.
int ByteOf(uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == cp) return 0x80 + i;
    return -1;
}

// Takes the shortest form for the value and does not check for surrogates. U+20AC becomes E2 82
// AC.
void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One code page's characters, built once from the C library's converter:
// every byte, and for a double-byte code page every lead and trail pair.
struct Table {
    // Holds kNoChar for lead bytes and unassigned bytes.
    uint32_t single[256];
    bool lead[256] = {};
    std::vector<uint32_t> pairs;  // lead * 256 + trail; double-byte code pages only
    std::unordered_map<uint32_t, uint16_t> bytes;  // character -> byte, or lead * 256 + trail
};

// Converts one byte or pair to exactly one character, else returns kNoChar. The flag separates
// input that merely stops too early from input that is invalid.
uint32_t Convert(iconv_t cd, const unsigned char* in, size_t n, bool& incomplete) {
    char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    unsigned char out[16];
    char* dst = reinterpret_cast<char*>(out);
    size_t left = n, room = sizeof out;
    // Resets the converter's state, so that an earlier failed attempt cannot affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    incomplete = r == static_cast<size_t>(-1) && errno == EINVAL;
    // Four output bytes are one UTF-32 unit; a sequence that yields two characters is refused, as
    // the tables hold one per code.
    if (r == static_cast<size_t>(-1) || left != 0 || sizeof out - room != 4) return kNoChar;
    return out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
}

std::unique_ptr<Table> Build(int codePage) {
    const bool dbcs = codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
    const std::string name = "CP" + std::to_string(codePage);
    // Naming the byte order keeps a byte order mark out of the output, which would break the
    // four-byte test in Convert.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    auto t = std::make_unique<Table>();
    if (dbcs) t->pairs.assign(65536, kNoChar);
    for (int b = 0; b < 256; ++b) {
        const unsigned char one = static_cast<unsigned char>(b);
        bool incomplete = false;
        // Bytes below 0x80 stand for themselves whatever the converter says. CodePageChar and
        // CodePageAppend take the same shortcut, so these never enter the reverse map.
        t->single[b] = b < 0x80 ? static_cast<uint32_t>(b) : Convert(cd, &one, 1, incomplete);
        if (b >= 0x80 && t->single[b] != kNoChar) t->bytes.emplace(t->single[b], static_cast<uint16_t>(b));
        // In a double-byte page, a byte the converter calls incomplete on its own is a lead byte.
        if (!dbcs || !incomplete) continue;
        t->lead[b] = true;
        for (int trail = 0x40; trail < 0x100; ++trail) {
            const unsigned char two[2] = {one, static_cast<unsigned char>(trail)};
            uint32_t ch = Convert(cd, two, 2, incomplete);
            if (ch == kNoChar) continue;
            t->pairs[b * 256 + trail] = ch;
            // emplace keeps the first entry, so when several codes decode to one character, the
            // first met in this ascending scan is the one written back.
            t->bytes.emplace(ch, static_cast<uint16_t>(b * 256 + trail));
        }
    }
    iconv_close(cd);
    return t;
}

bool Supported(int codePage) {
    return codePage == 874 || (codePage >= 1250 && codePage <= 1258) || codePage == 932 ||
           codePage == 936 || codePage == 949 || codePage == 950;
}

// The table of a code page other than 1252; null when it is not known.
const Table* TableOf(int codePage) {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<Table>> tables;
    if (codePage == 1252 || !Supported(codePage)) return nullptr;
    // Held while building too, so a page is built once. Entries are never removed, so the returned
    // pointer stays valid after the lock is released.
    std::lock_guard<std::mutex> hold(lock);
    auto it = tables.find(codePage);
    // A failed build is stored as null and not tried again.
    if (it == tables.end()) it = tables.emplace(codePage, Build(codePage)).first;
    return it->second.get();
}

std::string Hex(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", cp);
    return buf;
}

}  // namespace

bool CodePageKnown(int codePage) { return codePage == 1252 || TableOf(codePage) != nullptr; }

uint32_t CodePageChar(int codePage, const unsigned char* s, size_t n, size_t& length) {
    // Set before any check, so a caller can step past a byte that has no character.
    length = 1;
    if (n == 0) return kNoChar;
    const unsigned char c = s[0];
    if (c < 0x80) return c;
    const Table* t = TableOf(codePage);
    if (!t) {
        const uint32_t ch = CodePoint(c);
        return ch >= 0x80 && ch < 0xA0 ? kNoChar : ch;  // the five bytes Windows-1252 leaves out
    }
    if (t->lead[c]) {
        if (n < 2) return kNoChar;
        const uint32_t ch = t->pairs[c * 256 + s[1]];
        // An unmapped pair keeps length 1, so reading resumes at the trail byte rather than losing
        // it.
        if (ch != kNoChar) length = 2;
        return ch;
    }
    return t->single[c];
}

bool CodePageAppend(int codePage, uint32_t ch, std::string& out) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
        return true;
    }
    const Table* t = TableOf(codePage);
    if (!t) {
        const int b = ByteOf(ch);
        // Refuses the C1 controls that ByteOf accepts, in step with CodePageChar. Utf8ToCp1252
        // does accept the five, to round-trip with Cp1252ToUtf8.
        if (b < 0 || (ch >= 0x80 && ch < 0xA0)) return false;
        out += static_cast<char>(b);
        return true;
    }
    auto it = t->bytes.find(ch);
    if (it == t->bytes.end()) return false;
    // Lead bytes are 0x80 or higher, so a value above 0xFF is always a pair, written lead first.
    if (it->second > 0xFF) out += static_cast<char>(it->second >> 8);
    out += static_cast<char>(it->second & 0xFF);
    return true;
}

void AppendUtf8(std::string& out, uint32_t ch) { PutUtf8(out, ch); }

std::string Cp1252ToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) PutUtf8(out, CodePoint(c));
    return out;
}

std::optional<std::string> Utf8ToCp1252(const std::string& utf8, std::string* bad) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0, n = utf8.size();
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (bad) *bad = why;
        return std::nullopt;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return fail("invalid UTF-8 at byte " + std::to_string(i));
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n) return fail("truncated UTF-8 at byte " + std::to_string(i));
            unsigned char d = static_cast<unsigned char>(utf8[i + k]);
            if ((d & 0xC0) != 0x80) return fail("invalid UTF-8 at byte " + std::to_string(i));
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, below
        // the two-byte minimum of 0x80.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail("invalid UTF-8 at byte " + std::to_string(i));
        int b = ByteOf(cp);
        if (b < 0) {
            // Quotes the whole sequence, so the message itself stays valid UTF-8.
            std::string ch = utf8.substr(i, extra + 1);
            return fail("character " + Hex(cp) + " '" + ch + "' has no Windows-1252 code");
        }
        out += static_cast<char>(b);
        i += extra + 1;
    }
    return out;
}

unsigned char Cp1252Upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return c - 0x20;
    // 0xF7 is the division sign; subtracting 0x20 would turn it into the multiplication sign 0xD7.
    // The sharp s at 0xDF lies outside the range and stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

unsigned char Cp1252Lower(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // Leaves out 0xD7 for the same reason, so the two mappings undo each other on letters that
    // have both cases.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
    }
}

}  // namespace wb
