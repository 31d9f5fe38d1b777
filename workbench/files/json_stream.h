// JSON read and written in pieces: a tokenizer over a byte source read in
// chunks, and output gathered in a buffer that is handed on in chunks. The
// drawing format (json_file.cpp) is built on them, so a drawing is read and
// written without the whole file, or a tree of it, in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace wb {

// Where the tokenizer's bytes come from.
class JsonSource {
public:
    virtual ~JsonSource() = default;
    // Up to `size` bytes into `buffer`; 0 at the end. False when reading failed.
    virtual bool read(char* buffer, size_t size, size_t& got, std::string& why) = 0;
    // Back to the first byte; false when the source cannot go back.
    virtual bool rewind() = 0;
};

// Bytes in memory, handed out `chunk` at a time (0: all at once), so that a
// test can cut a file anywhere.
class MemorySource : public JsonSource {
public:
    explicit MemorySource(std::string_view bytes, size_t chunk = 0) : bytes_(bytes), chunk_(chunk) {}
    bool read(char* buffer, size_t size, size_t& got, std::string& why) override;
    bool rewind() override {
        at_ = 0;
        return true;
    }

private:
    std::string_view bytes_;
    size_t chunk_;
    size_t at_ = 0;
};

// An open file, read from where it stands.
class FileSource : public JsonSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {}
    bool read(char* buffer, size_t size, size_t& got, std::string& why) override;
    bool rewind() override;

private:
    std::FILE* file_;
};

// A refusal of the tokenizer or of the reader built on it.
struct JsonRefusal {
    std::string what;
};

class JsonIn {
public:
    enum class Type { Object, Array, String, Number, True, False, Null };

    // Values may nest `maxDepth` deep; deeper is refused with `tooDeep`.
    JsonIn(JsonSource& source, size_t bufferSize, size_t maxDepth, std::string tooDeep);

    // The type of the next value; refuses what starts no value.
    Type peek();
    void beginObject();
    // The next key of the open object (valid until the next call), or false
    // at its end, which is consumed.
    bool nextKey(std::string_view& key);
    void beginArray();
    // Whether the open array has another value; false at its end (consumed).
    bool nextItem();
    // A string value, unescaped (valid until the next call).
    std::string_view string();
    // A number's text (valid until the next call); `integer` when it has no
    // fraction and no exponent.
    std::string_view number(bool& integer);
    bool boolean();
    void null();
    // Any value, however deep, without recursion.
    void skip();
    // The top value is complete: only white space may follow.
    void finish();

    // Byte offset of the next value's first byte (after white space).
    uint64_t valueOffset();
    // Reads from `offset`, where a value starts, one level inside the top
    // object, as found by an earlier pass at `line`.
    bool restart(uint64_t offset, uint64_t line, uint64_t lineStart, std::string& why);
    uint64_t line() const { return line_; }
    uint64_t lineStart() const { return lineStart_; }

    // "line L, column C: what" at the next unread byte.
    [[noreturn]] void fail(const std::string& what);

private:
    bool fill();  // more bytes at p_; false at the end
    int peekByte() {
        if (p_ == len_ && !fill()) return -1;
        return static_cast<unsigned char>(buf_[p_]);
    }
    int skipSpace();
    // The next byte that is not white space, without a call where it is at hand.
    int next() {
        if (p_ < len_) {
            unsigned char c = static_cast<unsigned char>(buf_[p_]);
            if (c > ' ') return c;
        }
        return skipSpace();
    }
    void expect(char c, const char* what);
    void open(bool object);
    void literal(const char* word);
    void stringInto(std::string& out, std::string_view& view);
    uint32_t hex4();

    JsonSource& source_;
    size_t maxDepth_;
    std::string tooDeep_;
    std::vector<char> buf_;
    size_t p_ = 0, len_ = 0;
    uint64_t base_ = 0;  // offset of buf_[0] in the source
    uint64_t line_ = 1, lineStart_ = 0;
    bool ended_ = false;
    std::string sourceError_;
    // Open containers: 'o' object, 'a' array; upper case until the first member.
    std::string stack_;
    std::string text_, key_;
};

// Output gathered in a buffer; with a sink, every full megabyte is handed to
// it and the buffer starts over.
class JsonOut {
public:
    using Sink = bool (*)(void* context, const char* data, size_t size);
    JsonOut() = default;
    JsonOut(Sink sink, void* context) : sink_(sink), context_(context) { buf_.reserve(FLUSH_AT + 4096); }

    std::string& buffer() { return buf_; }
    // Hands a full buffer on; false once the sink has failed.
    bool step() {
        if (sink_ && buf_.size() >= FLUSH_AT) return flush();
        return ok_;
    }
    bool flush();
    bool ok() const { return ok_; }

private:
    static constexpr size_t FLUSH_AT = size_t{1} << 20;
    std::string buf_;
    Sink sink_ = nullptr;
    void* context_ = nullptr;
    bool ok_ = true;
};

// A float as the format writes it: the shortest digits that read back as the
// same float, laid out as a JSON number ("1.0", "0.001", "1e+20"); NaN and
// the infinities as the strings "NaN", "Infinity", "-Infinity".
void AppendJsonFloat(std::string& out, float value);
// A UTF-8 string as a JSON string: quotes, backslashes and control
// characters escaped, every other byte as it is.
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace wb
