/*
 * Turns bytes into JSON tokens on demand and appends JSON text to a string. JsonIn works over one
 * buffer that fill() overwrites with the next piece of its JsonSource, so a token that lies whole
 * in the buffer is returned as a view into it, and one that a refill cuts is gathered in a string
 * member first. The caller drives the order: a begin call, then nextKey or nextItem before each
 * value, until that returns false. Bad input leaves as a thrown JsonRefusal carrying the position.
 * On the way out, the Append functions write to a string such as JsonOut's buffer, which flush()
 * passes to the sink.
 */
#include "json_stream.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace wb {

// Once at_ reaches the end, n is 0, and fill() takes a read of 0 bytes as the end of the input.
bool MemorySource::read(char* buffer, size_t size, size_t& got, std::string&) {
    size_t n = std::min(size, bytes_.size() - at_);
    if (chunk_) n = std::min(n, chunk_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    got = n;
    return true;
}

bool FileSource::read(char* buffer, size_t size, size_t& got, std::string& why) {
    got = std::fread(buffer, 1, size, file_);
    // A short read that still delivered bytes counts as success; only a call that yields nothing
    // tells an error from the end of the file.
    if (got == 0 && std::ferror(file_)) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool FileSource::rewind() { return std::fseek(file_, 0, SEEK_SET) == 0; }

// The buffer holds at least 16 bytes: with a size of 0 every read would return nothing and look
// like the end of the input.
JsonIn::JsonIn(JsonSource& source, size_t bufferSize, size_t maxDepth, std::string tooDeep)
    : source_(source), maxDepth_(maxDepth), tooDeep_(std::move(tooDeep)), buf_(std::max<size_t>(bufferSize, 16)) {}

void JsonIn::fail(const std::string& what) {
    // Columns count bytes from 1, so a character of several UTF-8 bytes advances the column by
    // that many. With a line starting at offset 10 and the next unread byte at 14, the column is
    // 5.
    uint64_t at = base_ + p_;
    throw JsonRefusal{"line " + std::to_string(line_) + ", column " + std::to_string(at - lineStart_ + 1) + ": " +
                      what};
}

// Replaces the whole buffer, so views into buf_ stop being valid and unread bytes are dropped. The
// parsing methods therefore call it only when p_ has reached len_, and save any partial token
// beforehand.
bool JsonIn::fill() {
    if (ended_) return false;
    // Advancing base_ by the old length before len_ is cleared keeps base_ + p_ equal to the
    // absolute offset, also at the end of the input.
    base_ += len_;
    p_ = len_ = 0;
    size_t got = 0;
    if (!source_.read(buf_.data(), buf_.size(), got, sourceError_)) {
        ended_ = true;
        throw JsonRefusal{"cannot read the file: " + sourceError_};
    }
    len_ = got;
    if (got == 0) ended_ = true;
    return got != 0;
}

int JsonIn::skipSpace() {
    for (;;) {
        while (p_ < len_) {
            char c = buf_[p_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p_;
            } else if (c == '\n') {
                ++p_;
                ++line_;
                // The new line starts just after the '\n'. A '\r' is plain white space, so "\r\n"
                // counts as one line break.
                lineStart_ = base_ + p_;
            } else {
                return static_cast<unsigned char>(c);
            }
        }
        if (!fill()) return -1;
    }
}

// Passes over white space but leaves the value's first byte unread, so the matching read method
// can follow. A number is judged by its first byte alone; number() checks the rest.
JsonIn::Type JsonIn::peek() {
    int c = next();
    switch (c) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't': return Type::True;
    case 'f': return Type::False;
    case 'n': return Type::Null;
    case -1: fail("the file ends where a value should be");
    default:
        if (c == '-' || (c >= '0' && c <= '9')) return Type::Number;
        fail("expected a value");
    }
}

void JsonIn::open(bool object) {
    // Tested before the bracket is consumed, so the message points at it. With maxDepth_ 2 a third
    // nested container is refused; plain values don't count towards the depth.
    if (stack_.size() >= maxDepth_) fail(tooDeep_);
    ++p_;
    stack_ += object ? 'O' : 'A';
}

void JsonIn::beginObject() {
    if (next() != '{') fail("expected an object");
    open(true);
}

void JsonIn::beginArray() {
    if (next() != '[') fail("expected an array");
    open(false);
}

// Consumes the separator, the key and its ':', leaving the value next; that value must be read or
// skipped before the following call.
bool JsonIn::nextKey(std::string_view& key) {
    int c = next();
    char& top = stack_.back();
    if (c == '}') {
        if (top == 'o' || top == 'O') {
            ++p_;
            stack_.pop_back();
            return false;
        }
    }
    // The first key needs no comma. Later ones do, and since a quote must follow the comma,
    // {"a":1,} is refused.
    if (top == 'O') {
        top = 'o';
    } else {
        if (c != ',') fail(c < 0 ? "the file ends inside an object" : "expected ',' or '}'");
        ++p_;
        c = next();
    }
    if (c != '"') fail(c < 0 ? "the file ends inside an object" : "expected a key in double quotes");
    stringInto(key_, key);
    // The key is still a view into buf_ here. If only white space remains behind it, the search
    // for ':' would refill the buffer and overwrite the key, so it is copied to key_.
    if (key.data() != key_.data()) {
        // A key in the buffer is kept apart when the buffer must be refilled
        // before its ':'.
        size_t q = p_;
        while (q < len_ && (buf_[q] == ' ' || buf_[q] == '\t' || buf_[q] == '\r' || buf_[q] == '\n')) ++q;
        if (q == len_) {
            key_.assign(key);
            key = key_;
        }
    }
    if (next() != ':') fail("expected ':' after the key");
    ++p_;
    return true;
}

bool JsonIn::nextItem() {
    int c = next();
    char& top = stack_.back();
    if (c == ']') {
        ++p_;
        stack_.pop_back();
        return false;
    }
    if (top == 'A') {
        top = 'a';
        return true;
    }
    if (c != ',') fail(c < 0 ? "the file ends inside an array" : "expected ',' or ']'");
    ++p_;
    // A ']' is accepted above only in place of a comma, so [] and [1] pass but [1,] is refused
    // here.
    if (next() == ']') fail("expected a value after ','");
    return true;
}

uint32_t JsonIn::hex4() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        // Checked for each digit, because a refill may fall between any two of them.
        if (p_ == len_ && !fill()) fail("the file ends inside a string");
        char c = buf_[p_];
        int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (d < 0) fail("expected four hex digits after \\u");
        v = v * 16 + static_cast<uint32_t>(d);
        ++p_;
    }
    return v;
}

// Expects p_ on the opening quote. A string without escapes that closes inside the buffer is
// returned as a view without a copy; otherwise `out` collects the text and the view refers to it.
void JsonIn::stringInto(std::string& out, std::string_view& view) {
    ++p_;  // the opening quote
    size_t start = p_;
    while (p_ < len_) {
        unsigned char c = static_cast<unsigned char>(buf_[p_]);
        if (c == '"') {
            view = std::string_view(buf_.data() + start, p_ - start);
            ++p_;
            return;
        }
        if (c == '\\' || c < 0x20) break;
        ++p_;
    }
    // What was scanned so far is saved before the loop below can refill the buffer.
    out.assign(buf_.data() + start, p_ - start);
    for (;;) {
        if (p_ == len_ && !fill()) fail("the file ends inside a string");
        unsigned char c = static_cast<unsigned char>(buf_[p_]);
        if (c == '"') {
            ++p_;
            view = out;
            return;
        }
        if (c < 0x20) fail("a control character inside a string (it must be escaped)");
        if (c != '\\') {
            // Copies a stretch of ordinary bytes at once. It stops at the buffer's end too, where
            // the loop refills and goes on.
            size_t run = p_;
            while (p_ < len_ && buf_[p_] != '"' && buf_[p_] != '\\' && static_cast<unsigned char>(buf_[p_]) >= 0x20)
                ++p_;
            out.append(buf_.data() + run, p_ - run);
            continue;
        }
        ++p_;
        if (p_ == len_ && !fill()) fail("the file ends inside a string");
        char e = buf_[p_++];
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t cp = hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a \\u escape of a lone low surrogate");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                for (char want : {'\\', 'u'}) {
                    if (p_ == len_ && !fill()) fail("the file ends inside a string");
                    if (buf_[p_] != want) fail("a \\u escape of a high surrogate without its low one");
                    ++p_;
                }
                uint32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) fail("a \\u escape of a high surrogate without its low one");
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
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
            break;
        }
        default:
            // Steps back so that the reported column is that of the unknown escape letter.
            --p_;
            fail("an unknown escape in a string");
        }
    }
}

std::string_view JsonIn::string() {
    if (next() != '"') fail("expected a string");
    std::string_view v;
    stringInto(text_, v);
    return v;
}

namespace {

bool NumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s, bool& integer) {
    size_t i = 0, n = s.size();
    auto digits = [&] {
        size_t from = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < n && s[i] == '-') ++i;
    // A leading zero stands alone: for "01" the scan stops at index 1, and the final length test
    // rejects the text.
    if (i < n && s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    integer = true;
    if (i < n && s[i] == '.') {
        ++i;
        integer = false;
        if (!digits()) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        integer = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

}  // namespace

std::string_view JsonIn::number(bool& integer) {
    next();
    // One pass over a well-formed number that ends inside the buffer: its
    // grammar checked as it is cut out.
    {
        const char* b = buf_.data();
        const size_t n = len_;
        size_t i = p_;
        auto digits = [&] {
            size_t from = i;
            while (i < n && b[i] >= '0' && b[i] <= '9') ++i;
            return i > from;
        };
        bool ok = true, whole = true;
        if (i < n && b[i] == '-') ++i;
        if (i < n && b[i] == '0') ++i;
        else ok = digits();
        if (ok && i < n && b[i] == '.') {
            ++i;
            whole = false;
            ok = digits();
        }
        if (ok && i < n && (b[i] == 'e' || b[i] == 'E')) {
            ++i;
            whole = false;
            if (i < n && (b[i] == '+' || b[i] == '-')) ++i;
            ok = digits();
        }
        // Anything else (a malformed number, one the buffer cuts) takes the
        // way below, which says where it ends the same way in every case.
        if (i < n && ok && !NumberByte(b[i])) {
            // A byte that cannot belong to a number has been seen, so the number is complete. At
            // the buffer's end "12" might still go on as "125".
            integer = whole;
            std::string_view v(b + p_, i - p_);
            p_ = i;
            return v;
        }
    }
    // Takes the longest run of number-like bytes, across refills if needed, and checks the grammar
    // afterwards; a refusal thus points behind the whole run.
    size_t start = p_;
    while (p_ < len_ && NumberByte(buf_[p_])) ++p_;
    std::string_view v;
    if (p_ < len_) {
        v = std::string_view(buf_.data() + start, p_ - start);
    } else {
        text_.assign(buf_.data() + start, p_ - start);
        while (fill() || p_ < len_) {
            size_t run = p_;
            while (p_ < len_ && NumberByte(buf_[p_])) ++p_;
            text_.append(buf_.data() + run, p_ - run);
            if (p_ < len_) break;
        }
        v = text_;
    }
    if (!IsJsonNumber(v, integer)) fail("a malformed number");
    return v;
}

// Stops after the last letter of the word. In "truex" the 'x' is refused by the nextKey, nextItem
// or finish call that follows.
void JsonIn::literal(const char* word) {
    for (const char* w = word; *w; ++w) {
        if (p_ == len_ && !fill()) fail("the file ends inside a value");
        if (buf_[p_] != *w) fail("expected a value");
        ++p_;
    }
}

bool JsonIn::boolean() {
    int c = next();
    if (c == 't') {
        literal("true");
        return true;
    }
    if (c == 'f') {
        literal("false");
        return false;
    }
    fail("expected true or false");
}

void JsonIn::null() {
    if (next() != 'n') fail("expected null");
    literal("null");
}

// stack_ replaces recursion: each round reads one value or opens one container, then closes
// containers until one has another member. For [[1],2], after the 1 the inner array closes, the
// outer one reports another item, and the next round reads the 2.
void JsonIn::skip() {
    const size_t outer = stack_.size();
    do {
        bool integer;
        switch (peek()) {
        case Type::Object: beginObject(); break;
        case Type::Array: beginArray(); break;
        case Type::String: string(); break;
        case Type::Number: number(integer); break;
        case Type::True:
        case Type::False: boolean(); break;
        case Type::Null: null(); break;
        }
        while (stack_.size() > outer) {
            std::string_view key;
            bool more = (stack_.back() == 'o' || stack_.back() == 'O') ? nextKey(key) : nextItem();
            if (more) break;
        }
    } while (stack_.size() > outer);
}

void JsonIn::finish() {
    if (next() != -1) fail("bytes after the end of the drawing");
}

// Call this before line() and lineStart() when noting a place for restart(), since skipping white
// space may move on to a later line.
uint64_t JsonIn::valueOffset() {
    next();
    return base_ + p_;
}

bool JsonIn::restart(uint64_t offset, uint64_t line, uint64_t lineStart, std::string& why) {
    if (!source_.rewind()) {
        why = "the file cannot be read a second time";
        return false;
    }
    base_ = 0;
    p_ = len_ = 0;
    ended_ = false;
    // Reads from the start and discards buffers until the byte at `offset` itself is loaded; hence
    // <=, not <.
    while (base_ + len_ <= offset)
        if (!fill()) {
            why = "the file changed while it was read";
            return false;
        }
    p_ = static_cast<size_t>(offset - base_);
    line_ = line;
    lineStart_ = lineStart;
    // Lower case marks the object as having a member already, so nextKey wants ',' or '}' after
    // the value.
    stack_ = "o";
    return true;
}

// Without a sink the text simply stays in the buffer. step() hands on only full buffers, so the
// last partial one needs a call to this. After the sink has failed it is not called again.
bool JsonOut::flush() {
    if (!sink_ || !ok_) return ok_;
    if (!buf_.empty()) ok_ = sink_(context_, buf_.data(), buf_.size());
    buf_.clear();
    return ok_;
}

void AppendJsonFloat(std::string& out, float value) {
    if (std::isnan(value)) {
        out += "\"NaN\"";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        return;
    }
    // Tests the sign bit rather than value < 0, so negative zero keeps its sign and becomes
    // "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    // The shortest digits that read back as this float, laid out as the
    // format has always written numbers: plain from 1e-4 up to 1e15 (with ".0"
    // after a whole number), an exponent of at least two digits otherwise.
    char sci[32];
    char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    char digits[16];
    int k = 0;
    const char* p = sci;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int exponent = 0;
    // from_chars accepts '-' but not '+', so a plus sign is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    const int n = exponent + 1;  // where the decimal point stands after digits[0..n)
    // Whole numbers: 1500 gives digits "15" with k = 2 and n = 4, so two zeros are added for
    // "1500.0".
    if (k <= n && n <= 15) {
        out.append(digits, static_cast<size_t>(k));
        out.append(static_cast<size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= 15) {
        // The point falls among the digits: 12.5 has digits "125" and n = 2.
        out.append(digits, static_cast<size_t>(n));
        out += '.';
        out.append(digits + n, static_cast<size_t>(k - n));
    } else if (-4 < n && n <= 0) {
        // Small fractions: 0.00025 has digits "25" and n = -3, so three zeros follow the point.
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out.append(digits, static_cast<size_t>(k));
    } else {
        // Exponent form, with the point after the first digit: 1e-5 has n = -4 and becomes
        // "1e-05".
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(k - 1));
        }
        int e = n - 1;
        out += 'e';
        out += e < 0 ? '-' : '+';
        if (e < 0) e = -e;
        if (e < 10) out += '0';
        char num[8];
        out.append(num, std::to_chars(num, num + sizeof num, e).ptr);
    }
}

void AppendJsonString(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // `run` marks the first byte not yet copied, so unescaped stretches are appended in one piece
    // when an escape or the end is reached.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        out += '\\';
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace wb
