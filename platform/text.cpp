// The platform's text routines the module calls: wsprintfA, lstrcmpA and
// lstrcmpiA, behaving as they do under a Windows-1252 user locale.
#include <windows.h>

#include <cstdarg>
#include <cstring>

#include "workbench/base/codepage.h"

namespace {

// The platform formats at most this many characters and then the NUL.
constexpr int kMaxOutput = 1024;

struct Out {
    char* dest;
    int len = 0;
    void put(char c) {
        if (len < kMaxOutput) dest[len++] = c;
    }
    void pad(int n, char c) {
        while (n-- > 0) put(c);
    }
};

// Writes `body` (already converted, without sign) padded to `width`.
// Zero padding goes between the sign and the digits, as in C's printf.
void PutField(Out& out, const char* sign, const char* body, int bodyLen, int width, bool left, bool zero) {
    int signLen = static_cast<int>(std::strlen(sign));
    int fill = width - signLen - bodyLen;
    if (left) {
        for (const char* s = sign; *s; ++s) out.put(*s);
        for (int i = 0; i < bodyLen; ++i) out.put(body[i]);
        out.pad(fill, ' ');
    } else if (zero) {
        for (const char* s = sign; *s; ++s) out.put(*s);
        out.pad(fill, '0');
        for (int i = 0; i < bodyLen; ++i) out.put(body[i]);
    } else {
        out.pad(fill, ' ');
        for (const char* s = sign; *s; ++s) out.put(*s);
        for (int i = 0; i < bodyLen; ++i) out.put(body[i]);
    }
}

int Digits(char* buf, uint32_t v, unsigned base, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    for (int i = 0; i < n; ++i) buf[i] = tmp[n - 1 - i];
    return n;
}

// Case-insensitive primary key of a byte: its lower-case form in the code page.
unsigned char Primary(unsigned char c) { return wb::Cp1252Lower(c); }

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

extern "C" {

// Conversions: %s %c %d %i %u %x %X %%, flags '-' and '0', a width and, for
// %s, a precision. 'l' (and 'h') are accepted and change nothing: the
// platform's long is 32 bits, so every integer argument is read as 32 bits.
// An unknown conversion character is copied as it stands.
int __cdecl wsprintfA(LPSTR dest, LPCSTR format, ...) {
    Out out{dest};
    va_list ap;
    va_start(ap, format);
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        ++f;
        bool left = false, zero = false;
        for (;; ++f) {
            if (*f == '-') left = true;
            else if (*f == '0') zero = true;
            else break;
        }
        int width = 0;
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
        }
        while (*f == 'l' || *f == 'h') ++f;
        if (width > kMaxOutput) width = kMaxOutput;
        char buf[16];
        switch (*f) {
        case '\0':
            --f;  // a lone '%' at the end: nothing more to write
            break;
        case '%':
            out.put('%');
            break;
        case 'c': {
            buf[0] = static_cast<char>(va_arg(ap, int));
            PutField(out, "", buf, 1, width, left, false);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            int n = 0;
            while (s[n] && (precision < 0 || n < precision) && n < kMaxOutput) ++n;
            PutField(out, "", s, n, width, left, false);
            break;
        }
        case 'd':
        case 'i': {
            int32_t v = va_arg(ap, int32_t);
            uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            int n = Digits(buf, mag, 10, false);
            PutField(out, v < 0 ? "-" : "", buf, n, width, left, zero && !left);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = va_arg(ap, uint32_t);
            int n = Digits(buf, v, *f == 'u' ? 10 : 16, *f == 'X');
            PutField(out, "", buf, n, width, left, zero && !left);
            break;
        }
        default:
            out.put(*f);
            break;
        }
        if (!*f) break;
    }
    va_end(ap);
    dest[out.len] = '\0';
    return out.len;
}

// Alphabetic order: letters compared case-insensitively through the code
// page's case mapping first; only strings that differ in case alone are then
// ordered by the first such difference, lower case before upper case.
// Result 0 exactly for byte-identical strings. A null string sorts first.
int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    size_t i = 0;
    for (; p[i] || q[i]; ++i) {
        if (Primary(p[i]) != Primary(q[i])) return Sign(Primary(p[i]) - Primary(q[i]));
    }
    for (i = 0; p[i] || q[i]; ++i) {
        if (p[i] == q[i]) continue;
        bool pLower = wb::Cp1252Upper(p[i]) != p[i];
        bool qLower = wb::Cp1252Upper(q[i]) != q[i];
        if (pLower != qLower) return pLower ? -1 : 1;
        return Sign(p[i] - q[i]);
    }
    return 0;
}

// Equal exactly when the strings are equal letter by letter after the code
// page's case folding (so 'é' equals 'É'); ordered like lstrcmpA's primary key.
int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (!a || !b) return a == b ? 0 : a ? 1 : -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; p[i] || q[i]; ++i) {
        if (Primary(p[i]) != Primary(q[i])) return Sign(Primary(p[i]) - Primary(q[i]));
    }
    return 0;
}

}  // extern "C"
