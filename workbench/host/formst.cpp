// The host's FormSt formatting of a FormRec.
//
// Item formatting by kind:
//   0 text   the item's pointer is the char* itself
//   5 int    a 32-bit signed integer, in decimal
//   9 float  a 32-bit float, widened to double and written with the item's
//            decimals (0..20, larger counts clamped) as printf's %.*f does
//   11 point two floats, x then y, each as kind 9, joined by a comma without
//            a space: "12.50,3.00". The find results line and the ZCEN script
//            of the find dialog both read points in this form.
// A value that rounds to zero is written without a minus sign ("0.00", not
// "-0.00"): a negative zero is no different to the user from zero.
// A placeholder whose item has another kind or a null value stays as written.
#include "formst.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module/host/xp.h"

namespace wb {

namespace {

// The value is read byte-wise: the module hands addresses inside entity
// records, which need not be aligned (a text's insertion point is at +0x1e).
template <typename T>
T ReadValue(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void AppendFloat(std::string& out, float value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 20) decimals = 20;
    char buf[400];  // the largest float has 39 integer digits
    // The same digits as printf's "%.*f" (correctly rounded), several times faster.
    const char* end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, decimals).ptr;
    const char* begin = buf;
    if (*begin == '-' && std::all_of(begin + 1, end, [](char c) { return c == '0' || c == '.'; })) ++begin;
    out.append(begin, end);
}

bool FormatItem(const FormItem& item, std::string& out) {
    if (!item.value) return false;
    switch (item.kind) {
    case FORM_TEXT:
        out += static_cast<const char*>(item.value);
        return true;
    case FORM_INT:
        out += std::to_string(ReadValue<int32_t>(item.value));
        return true;
    case FORM_FLOAT:
        AppendFloat(out, ReadValue<float>(item.value), item.decimals);
        return true;
    case FORM_POINT: {
        const char* p = static_cast<const char*>(item.value);
        AppendFloat(out, ReadValue<float>(p), item.decimals);
        out += ',';
        AppendFloat(out, ReadValue<float>(p + sizeof(float)), item.decimals);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::string FormatFormRec(const void* formRec) {
    // Only the items whose placeholders the text holds are read: the record
    // carries no count and may end right after the text pointer.
    const auto* rec = static_cast<const FormRecN<3>*>(formRec);
    const char* text = rec->text;
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p;) {
        if (p[0] == '!' && p[1] == '0' && p[2] >= '1' && p[2] <= '3') {
            FormItem item = rec->items[p[2] - '1'];
            if (FormatItem(item, out)) {
                p += 3;
                continue;
            }
        }
        out += *p++;
    }
    return out;
}

}  // namespace wb
