// The registry file. Format (docs/registry-file.md):
//
//   # comment
//   [Software\Quillet\Quillet 6\XP\Norvane\Scriva (Quillet)\]
//   AddMenu = 01 00 00 00
//
// A bracketed line opens a key; each following "name = hex bytes" line is a
// value under it. In key paths and value names '%', control bytes, bytes from
// 0x80 up and (in names) '=' are written as %XX, as are spaces at either end
// and a name's leading '[' or '#'.
#include "registry.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/system.h"

namespace wb {

namespace {

// Strips spaces and tabs only. Blanks that belong to a name survive because Escape() writes them
// as %XX at either end.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The inverse of Unescape(). As a name, "#a=b " becomes "%23a%3Db%20", which can be trimmed and
// split at '=' without loss.
std::string Escape(const std::string& s, bool isName) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // One escaped blank at each end is enough: two leading spaces become "%20 ", and the
        // second is then no longer at the edge that Trim() cuts.
        bool edgeSpace = (c == ' ' || c == '\t') && (i == 0 || i + 1 == s.size());
        // A name must not read as a key line or a comment.
        bool leadMark = isName && i == 0 && (c == '[' || c == '#');
        // '%' itself must be escaped, or a name holding the text "%41" would come back as "A". A
        // ']' needs no escape, because load() takes off only the last one on the line.
        if (c < 0x20 || c >= 0x7f || c == '%' || (isName && c == '=') || edgeSpace || leadMark) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A line of the file as a message shows it: bytes that are no printable
// ASCII as %XX, as the file writes them, and a long line cut.
std::string Shown(const std::string& s) {
    // The limit counts bytes of the input, not of the result: 60 control bytes are shown as 180
    // characters.
    constexpr size_t MAX_SHOWN = 60;
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < s.size() && i < MAX_SHOWN; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return s.size() > MAX_SHOWN ? out + "..." : out;
}

// Returns false with the reason in what, and out may then hold the part decoded so far. For "%3D"
// the digits 3 and 13 give 61, the '=' character.
bool Unescape(const std::string& s, std::string& out, std::string& what) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            what = "a NUL byte, which no key or name can hold";
            return false;
        }
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // A missing digit counts as a bad one, so "%4" at the end of the text is refused without
        // reading past it.
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            what = "bad escape '" + Shown(s.substr(i, 3)) + "' (expected %XX with two hex digits)";
            return false;
        }
        if (hi == 0 && lo == 0) {
            what = "%00 is a NUL byte, which no key or name can hold";
            return false;
        }
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment takes the '%'.
        i += 2;
    }
    return true;
}

// Blanks may separate bytes but not split them: "0A1B" gives two bytes, while "0 1" is refused at
// the 0. Empty text is valid and gives a value of no bytes.
bool ParseHex(const std::string& s, std::vector<uint8_t>& out, std::string& what) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        int hi = HexDigit(s[i]);
        int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            what = "bad data byte '" + Shown(s.substr(i, 2)) + "' (expected two hex digits per byte)";
            return false;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Creates the folders above `path` that are missing.
bool MakeParents(const std::string& path, std::string& error) {
    // Works from the inside out: for "/a/b/registry" it checks "/a/b" and, if that is missing,
    // calls itself to create "/a" first. The recursion ends at a folder that exists, at the root,
    // or at a relative name without a slash.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    if (sys::IsFolder(dir)) return true;
    if (!MakeParents(dir, error)) return false;
    std::string why;
    if (!sys::MakeFolder(dir, why)) {
        error = "cannot create folder " + dir + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

// Old values are dropped before the file is read, so a failed load leaves the registry empty. The
// path is kept in each case, which lets save() create a file that was missing here.
bool Registry::load(const std::string& path, std::string& error) {
    path_ = path;
    values_.clear();
    std::string content, why;
    bool missing = false;
    if (!sys::ReadFile(path, content, why, &missing)) {
        if (missing) return true;  // no file yet: nothing stored
        error = "cannot read registry file " + path + ": " + why;
        return false;
    }
    std::istringstream in(content);
    // Values collect here and move into values_ after the last line, so a bad line never leaves
    // half a file loaded.
    decltype(values_) values;
    std::string line, key, what;
    bool haveKey = false;
    int lineNo = 0;
    auto fail = [&](const std::string& msg) {
        error = path + ":" + std::to_string(lineNo) + ": " + msg;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // getline leaves the carriage return of a CRLF file on the line, where it would hide the
        // closing ']' or read as a bad data byte.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = Trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            // Also refuses a lone "[", so the line has at least two characters when the brackets
            // are cut off below.
            if (t.back() != ']') return fail("key line does not end with ']'");
            if (!Unescape(t.substr(1, t.size() - 2), key, what)) return fail(what);
            if (key.empty()) return fail("empty key path");
            haveKey = true;
            continue;
        }
        // The first '=' is the separator, because one inside a name is written as %3D.
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return fail("expected '[key]' or 'name = hex bytes', found '" + Shown(t) + "'");
        if (!haveKey) return fail("value before the first [key] line");
        std::string name;
        if (!Unescape(Trim(t.substr(0, eq)), name, what)) return fail(what);
        if (name.empty()) return fail("empty value name");
        std::vector<uint8_t> data;
        if (!ParseHex(t.substr(eq + 1), data, what)) return fail(what);
        // A key may be opened more than once in the file; it is the pair of key and name that must
        // not repeat, wherever the two lines stand.
        if (!values.emplace(std::make_pair(key, name), std::move(data)).second)
            return fail("value '" + name + "' given twice under this key");
    }
    values_ = std::move(values);
    return true;
}

// Writes every value, not just changed ones. Comments and layout of an existing file are not
// carried over, since load() does not keep them.
bool Registry::save(std::string& error) const {
    if (path_.empty()) {
        error = "registry has no file to save to";
        return false;
    }
    if (!MakeParents(path_, error)) return false;

    std::ostringstream text;
    text << "# Scriva registry file: [key path], then one 'name = hex bytes' line per value.\n";
    const std::string* lastKey = nullptr;
    for (const auto& [kn, data] : values_) {
        // A key line is written only when the key differs from that of the value before. lastKey
        // points into values_, which does not change during the loop.
        if (!lastKey || *lastKey != kn.first) {
            text << (lastKey ? "\n" : "") << '[' << Escape(kn.first, false) << "]\n";
            lastKey = &kn.first;
        }
        // A value without bytes ends after the '=', which ParseHex() reads back as empty data.
        text << Escape(kn.second, true) << " =";
        static const char* hex = "0123456789ABCDEF";
        for (uint8_t b : data) text << ' ' << hex[b >> 4] << hex[b & 15];
        text << '\n';
    }
    const std::string body = text.str();

    std::string why;
    if (!sys::ReplaceFile(path_, body, 0666, ".tmp.", why)) {
        error = "cannot write registry file " + path_ + ": " + why;
        return false;
    }
    return true;
}

// Returns a copy, and tells a value that is absent (nullopt) from one stored with no bytes.
std::optional<std::vector<uint8_t>> Registry::get(const std::string& key, const std::string& name) const {
    auto it = values_.find({key, name});
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// Adds the value or overwrites the one there, in memory only. It reaches the file when save() is
// called.
void Registry::set(const std::string& key, const std::string& name, const std::vector<uint8_t>& data) {
    values_[{key, name}] = data;
}

// A variable that is set but empty counts as unset. With neither variable usable the path is
// "./.config/scriva/registry", relative to the current folder.
std::string DefaultRegistryPath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/scriva/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/scriva/registry";
}

}  // namespace wb
