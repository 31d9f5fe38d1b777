// FormSt: FormRec texts with their "!0n" placeholders filled by kind.
#include "host/formst.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "module/host/xp.h"

namespace {

FormItem Item(const void* value, uint8_t kind, uint8_t decimals) { return FormItem{value, kind, 0, 5, decimals}; }

TEST(FormSt, FillsPlaceholdersByKind) {
    static const char* lastNumber = "A-12";
    static const int32_t decimals = 2;
    static const int32_t negative = -17;
    static const float pi = 3.14159265f;
    static const float half = 2.5f;
    static const float minusZero = -0.0f;
    static const float tinyNegative = -0.001f;
    static const float big = 123456.789f;
    static const float point[2] = {12.5f, -3.25f};
    struct Case {
        const char* text;
        FormItem item;
        const char* want;
    } cases[] = {
        {"Number [!01]: ", Item(lastNumber, FORM_TEXT, 1), "Number [A-12]: "},
        {"Decimals [!01]:", Item(&decimals, FORM_INT, 3), "Decimals [2]:"},
        {"[!01]", Item(&negative, FORM_INT, 3), "[-17]"},
        {"Angle !01\xB0", Item(&pi, FORM_FLOAT, 1), "Angle 3.1\xB0"},
        {"Height !01", Item(&pi, FORM_FLOAT, 5), "Height 3.14159"},
        {"!01", Item(&pi, FORM_FLOAT, 0), "3"},
        {"!01", Item(&half, FORM_FLOAT, 0), "2"},  // the float's exact value, halves to even
        {"!01", Item(&big, FORM_FLOAT, 3), "123456.789"},
        {"!01", Item(&minusZero, FORM_FLOAT, 2), "0.00"},
        {"!01", Item(&tinyNegative, FORM_FLOAT, 2), "0.00"},
        {"!01", Item(&tinyNegative, FORM_FLOAT, 3), "-0.001"},
        {"!01", Item(&half, FORM_FLOAT, 25), "2.50000000000000000000"},  // clamped to 20
        {"at !01.", Item(point, FORM_POINT, 2), "at 12.50,-3.25."},
        {"!01", Item(lastNumber, 7, 1), "!01"},     // unknown kind: left as written
        {"!01", Item(nullptr, FORM_INT, 1), "!01"},  // no value: left as written
        {"!01!01", Item(&decimals, FORM_INT, 1), "22"},
        {"!04 !0 !1 !001 !", Item(&decimals, FORM_INT, 1), "!04 !0 !1 !001 !"},
        {"", Item(&decimals, FORM_INT, 1), ""},
    };
    for (const Case& c : cases) {
        FormRecN<1> rec{c.text, {c.item}};
        EXPECT_EQ(wb::FormatFormRec(&rec), c.want) << c.text;
    }
}

// Floats are written with printf's "%.*f" digits: checked against it for
// random bit patterns (NaNs, infinities, denormals and the largest floats
// among them) at every count of decimals.
TEST(FormSt, FloatsAsPrintfWritesThem) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t bits = random();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const int decimals = static_cast<int>(random() % 21);
        char want[400];
        std::snprintf(want, sizeof want, "%.*f", decimals, static_cast<double>(value));
        std::string expected = want;
        if (expected[0] == '-' && expected.find_first_not_of("0.", 1) == std::string::npos) expected.erase(0, 1);
        FormRecN<1> rec{"!01", {Item(&value, FORM_FLOAT, static_cast<uint8_t>(decimals))}};
        ASSERT_EQ(wb::FormatFormRec(&rec), expected) << "bits 0x" << std::hex << bits << std::dec << ", " << decimals;
    }
}

// The find results line: text, layer name and the insertion point, read
// straight from the (unaligned) place in the entity record.
TEST(FormSt, FindResultLineAndViewScript) {
    unsigned char record[0x40] = {};
    const float x = 1250.3f, y = -40.5f;  // x is 1250.300048828125 as a float
    std::memcpy(record + 0x1e, &x, 4);
    std::memcpy(record + 0x22, &y, 4);
    FormRecN<3> line{"!01 - !02 - !03",
                     {Item("Door 12", FORM_TEXT, 1), Item("Undefined", FORM_TEXT, 1), Item(record + 0x1e, FORM_POINT, 2)}};
    EXPECT_EQ(wb::FormatFormRec(&line), "Door 12 - Undefined - 1250.30,-40.50");

    FormRecN<2> script{"ZCEN !01,!02;TFIND;", {Item(record + 0x1e, FORM_FLOAT, 5), Item(record + 0x22, FORM_FLOAT, 5)}};
    EXPECT_EQ(wb::FormatFormRec(&script), "ZCEN 1250.30005,-40.50000;TFIND;");
}

// Only the items named by the text are read: a record of a text pointer alone
// (sized exactly, so a sanitizer build catches any read past it) formats.
TEST(FormSt, RecordWithoutItemsIsNotReadPastItsText) {
    auto rec = std::make_unique<FormRec>(FormRec{"Select text: "});
    EXPECT_EQ(wb::FormatFormRec(rec.get()), "Select text: ");

    static const int32_t second = 9;
    auto two = std::make_unique<FormRecN<2>>(FormRecN<2>{"only !02", {Item(nullptr, 0, 0), Item(&second, FORM_INT, 0)}});
    EXPECT_EQ(wb::FormatFormRec(two.get()), "only 9");
}

}  // namespace
