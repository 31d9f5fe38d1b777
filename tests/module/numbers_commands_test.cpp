// TINC and CHDECP through sessions: texts in, texts and records out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// A drawing of texts with ids 1, 2, ... in the order given.
std::string TextsDrawing(const std::vector<std::string>& texts) {
    nlohmann::json entities = nlohmann::json::array();
    for (size_t i = 0; i < texts.size(); ++i)
        entities.push_back({{"kind", "text"}, {"id", i + 1}, {"text", texts[i]}, {"x", 0}, {"y", 10.0 * i}});
    return nlohmann::json{{"format", "scriva-drawing"}, {"version", 1}, {"entities", entities}}.dump();
}

test::RunOptions WithTexts(const std::vector<std::string>& texts) {
    test::RunOptions options;
    options.drawingJson = TextsDrawing(texts);
    return options;
}

// Reads the drawing as the last test::Run left it. A missing id gives 0, which no expected size
// equals, since even an empty text would count 61 bytes here.
uint32_t RecordSize(uint32_t id) {
    wb::Entity* e = wb::drawing().byId(id);
    return e ? e->size() : 0;
}

// A missing entity also counts as not selected, so a false result alone does not prove that the
// entity still exists.
bool Selected(uint32_t id) {
    wb::Entity* e = wb::drawing().byId(id);
    return e && e->selected;
}

// Collects the prompt texts in event order; an event without a text contributes an empty string
// instead of throwing.
std::vector<std::string> Prompts(const test::RunResult& r) {
    std::vector<std::string> out;
    for (const auto& e : test::EventsOf(r, "prompt")) out.push_back(e.value("text", ""));
    return out;
}

// Adds the quotes without escaping anything, so the argument must not contain a quote itself.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(Tinc, StepsTheFirstNumberOfEveryText) {
    struct Case {
        const char* text;
        const char* increment;
        const char* want;
        uint32_t size;  // whole steps never shrink the record; fractional ones size it exactly
    } cases[] = {
        {"Room 9", "1", "Room 10", 68},
        {"A10", "-2", "A8", 64},
        {"A-1", "3", "A2", 64},  // the hyphen is a sign
        {"007", "1", "8", 64},   // the first field's leading zeros vanish
        {"Room 9", "1.0", "Room 10", 68},
        {"A5", "0", "A5", 63},
        {"Room 9", "1000000", "Room 1000009", 73},
        {"ABC", "1", "ABC", 64},
        {"L 12", "0.5", "L 12.5", 67},
        {"1.5 m", "0.25", "1.75 m", 67},
        {"2.00", "0.5", "2.50", 65},  // the text's two decimals are kept
        {"-x", "0.5", "-x", 63},      // a lone hyphen starts no number
        {"x10.25y", "-0.5", "x9.75y", 67},
        // Digits of any length, decimals in decimal.
        {"NR 20240517001", "1", "NR 20240517002", 75},
        {"X 2147483647", "1", "X 2147483648", 73},
        {"A1", "99999999999", "A100000000000", 74},
        {"1234567.89", "0.01", "1234567.90", 71},
        {"12345678.25", "0.5", "12345678.75", 72},
        {"Lot 100000000000000000000", "-1", "Lot 99999999999999999999", 86},  // never shrinks
        // Signs: a step across zero keeps the value right; '+' is a sign.
        {"EL -0.5", "1", "EL 0.5", 68},
        {"EL 0.5", "-1", "EL -0.5", 68},
        {"+0.50", "-2", "-1.50", 66},
        {"+1", "-2", "-1", 63},
        {"+3.20", "-2", "+1.20", 66},
        {"Rm - 5", "1", "Rm - 6", 67},  // the hyphen stands apart: no sign, for both kinds
        {"Rm - 5", "0.5", "Rm - 5.5", 69},
        {"-1.5", "-0.25", "-1.75", 66},
    };
    // The sizes follow from 61 bytes plus the text's length. "A10" stepped by -2 becomes "A8" but
    // keeps its 64 bytes, because a whole step does not shrink the record. "x10.25y" with -0.5
    // becomes "x9.75y" and goes from 68 to 67, because a fractional step sizes it exactly.
    for (const Case& c : cases) {
        test::RunResult r = test::Run("TINC\nselect all\ntext " + Quoted(c.increment), WithTexts({c.text}));
        ASSERT_EQ(r.exitCode, 0) << c.text << ": " << r.error << "\n" << r.transcript;
        EXPECT_EQ(test::TextOfId(1), c.want) << c.text << " " << c.increment;
        EXPECT_EQ(RecordSize(1), c.size) << c.text << " " << c.increment;
    }
}

// Records with spare bytes behind the text (as attributes converted to texts
// leave them): the text ends at its terminator, which follows the new number
// directly, and the record grows only when the text no longer fits.
// The texts TFIND's OK selects, inside a group too, are the ones changed;
// a `select all` reaches the group, not its members.
TEST(NumberCommands, TheTextsTfindSelectedAreChangedInsideContainersToo) {
    test::RunOptions options;
    options.drawingJson =
        nlohmann::json{{"format", "scriva-drawing"},
                       {"version", 1},
                       {"entities",
                        {{{"kind", "text"}, {"id", 1}, {"text", "1 Room"}, {"x", 0}, {"y", 0}},
                         {{"kind", "group"},
                          {"id", 2},
                          {"members", {{{"kind", "text"}, {"id", 3}, {"text", "2.5 Room"}, {"x", 0}, {"y", 5}}}}}}}}
            .dump();
    // This prefix leaves the matching texts selected, the group's member among them, so that
    // "select current" in the next command picks them up.
    const std::string found = "TFIND\nset 1000 Room\npress OK\npress OK\n";
    struct Case {
        std::string session;
        const char* first;
        const char* inGroup;
    } cases[] = {
        {found + "TINC\nselect current\ntext 2", "3 Room", "4.5 Room"},
        {found + "CHDECP\nselect current\nint 2", "1.00 Room", "2.50 Room"},
        {"TINC\nselect all\ntext 2", "3 Room", "2.5 Room"},
    };
    // Each session starts from the same drawing, so the expected texts count from "1 Room" and
    // "2.5 Room", not from the previous case's result.
    for (const Case& c : cases) {
        test::RunResult r = test::Run(c.session, options);
        ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
        EXPECT_EQ(test::TextOfId(1), c.first) << c.session;
        // In the last case the member keeps 2.5 while the free text goes from 1 to 3: selecting
        // the group does not pass the step on to its member.
        EXPECT_EQ(test::TextOfId(3), c.inGroup) << c.session;
    }
}

TEST(Tinc, RecordsLargerThanTheirText) {
    auto text = [](uint32_t id, const char* s, uint32_t size) {
        nlohmann::json e = {{"kind", "text"}, {"id", id}, {"text", s}, {"x", 0}, {"y", 0}, {"size", size}};
        // A record that fits exactly has 61 bytes plus the text's length, its terminator last, so
        // this is the offset of the first byte behind the terminator. For "A9" it is 63.
        const uint32_t spareFrom = 61 + static_cast<uint32_t>(std::strlen(s));
        // The filler is written as hex, two digits to a byte: "A9" in 80 bytes has 17 spare bytes
        // and takes 34 digits. Nonzero filler matters, because a new text written without its own
        // terminator would run on into it and show up in TextOfId.
        if (size > spareFrom) e["raw"] = {{spareFrom, std::string(2 * (size - spareFrom), '7')}};  // "wwww..."
        return e;
    };
    test::RunOptions options;
    options.drawingJson = nlohmann::json{{"format", "scriva-drawing"},
                                         {"version", 1},
                                         {"entities",
                                          {text(1, "A9", 80), text(2, "A9", 64), text(3, "Room 99", 69),
                                           text(4, "12.5 m", 90)}}}
                              .dump();
    // Both commands run in one session on separate texts, so the whole steps and the decimal
    // change can be checked on the same final drawing.
    test::RunResult r = test::Run("TINC\nselect 1 2 3\ntext \"1\"\nCHDECP\nselect 4\nint 2", options);
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_EQ(test::TextOfId(1), "A10");
    EXPECT_EQ(RecordSize(1), 80u);
    EXPECT_EQ(test::TextOfId(2), "A10");
    // "A10" needs 61 + 3 = 64 bytes, so the terminator lands on the record's last byte and no
    // growth is needed.
    EXPECT_EQ(RecordSize(2), 64u);
    EXPECT_EQ(test::TextOfId(3), "Room 100");
    EXPECT_EQ(RecordSize(3), 69u);  // the spare byte takes the growth
    EXPECT_EQ(test::TextOfId(4), "12.50 m");
    EXPECT_EQ(RecordSize(4), 68u);  // sized exactly to the new text
}

// Entities other than texts are left as they are; CHDECP deselects them.
TEST(NumberCommands, OtherEntitiesAreLeftAlone) {
    test::RunOptions options;
    options.drawingJson =
        nlohmann::json{{"format", "scriva-drawing"},
                       {"version", 1},
                       {"entities",
                        {{{"kind", "line"}, {"id", 1}, {"x1", 0}, {"y1", 0}, {"x2", 9}, {"y2", 9}},
                         {{"kind", "text"}, {"id", 2}, {"text", "5"}, {"x", 0}, {"y", 0}}}}}
            .dump();
    // An empty session only loads the drawing, which gives a snapshot to compare with before any
    // command has run.
    test::Run("", options);
    const auto before = test::Snapshot();
    test::RunResult r = test::Run("TINC\nselect all\ntext \"1\"", options);
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    // Index 0 is the line, the first entity of the drawing; the text is checked by its id instead.
    EXPECT_EQ(test::Snapshot()[0], before[0]);
    EXPECT_EQ(test::TextOfId(2), "6");

    // The drawing is loaded again here: the text ends as "5.0", counted from the original "5" and
    // not from the "6" that TINC left.
    r = test::Run("CHDECP\nselect all\nint 1", options);
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_EQ(test::Snapshot()[0], before[0]);
    EXPECT_FALSE(Selected(1));
    EXPECT_EQ(test::TextOfId(2), "5.0");
    EXPECT_TRUE(Selected(2));
}

TEST(Tinc, NoNumberOrCancelEndsWithoutChange) {
    const test::RunOptions options = WithTexts({"Room 9", "1.5"});
    test::Run("", options);
    const auto before = test::Snapshot();
    // A leading plus or blank makes the answer no number, although "1" by itself would be one;
    // letters, an empty answer and esc end the command the same way.
    for (const char* answer : {"text \"+1\"", "text \" 1\"", "text \"abc\"", "text \"\"", "esc"}) {
        test::RunResult r = test::Run(std::string("TINC\nselect all\n") + answer, options);
        ASSERT_EQ(r.exitCode, 0) << answer << ": " << r.error << "\n" << r.transcript;
        EXPECT_EQ(test::Snapshot(), before) << answer;
        // An unchanged snapshot is not enough: the command must not leave an undo step behind
        // either, or the user's next UNDO would appear to do nothing.
        EXPECT_EQ(wb::drawing().undoDepth(), 0u) << answer;
    }
}

// Prompts of one kind, in order.
std::vector<std::string> PromptsStartingWith(const test::RunResult& r, const std::string& start) {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the very start, so this is a prefix test and does
    // not search the rest of the prompt.
    for (const std::string& p : Prompts(r))
        if (p.rfind(start, 0) == 0) out.push_back(p);
    return out;
}

TEST(Tinc, ProposesOneThenTheLastIncrement) {
    // The three commands add up: enter accepts 1 and gives "Room 10", 0.5 gives "Room 10.5", and
    // the last enter accepts the remembered 0.5 and gives "Room 11.0".
    test::RunResult r = test::Run("TINC\nselect all\nenter\nTINC\nselect all\ntext \"0.5\"\nTINC\nselect all\nenter",
                                  WithTexts({"Room 9"}));
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_EQ(PromptsStartingWith(r, "Increment"),
              (std::vector<std::string>{"Increment (Avoid leading +) [1]:", "Increment (Avoid leading +) [1]:",
                                        "Increment (Avoid leading +) [0.5]:"}));
    EXPECT_EQ(test::TextOfId(1), "Room 11.0");
}

TEST(Chdecp, RewritesTheLeadingNumberWithTheWantedDecimals) {
    struct Case {
        const char* text;
        const char* want;  // the same text: left alone and deselected
    } cases[] = {
        {"12.5", "12.50"},   {"12", "12.00"},   {"12.50", "12.50"},     {"L=12.5", "L=12.5"},
        {"12.5 m", "12.50 m"}, {"-.5", "-0.50"}, {"3.14159 rad", "3.14 rad"}, {"+1.5", "+1.50"},
        {"1234567.89", "1234567.89"}, {"2.675", "2.68"}, {"0.005", "0.01"}, {"- 5", "- 5"},
    };
    // One CHDECP handles all the texts together, so this also checks that texts left alone and
    // texts changed do not disturb each other in one selection.
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.text);
    test::RunResult r = test::Run("CHDECP\nselect all\nint 2", WithTexts(texts));
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    for (size_t i = 0; i < texts.size(); ++i) {
        const uint32_t id = static_cast<uint32_t>(i + 1);
        // Derived from the table: equal strings mean the text must come out deselected. That
        // covers "L=12.5", which does not begin with a number, and also "12.50", which already has
        // two decimals.
        const bool changed = std::strcmp(cases[i].text, cases[i].want) != 0;
        EXPECT_EQ(test::TextOfId(id), cases[i].want) << cases[i].text;
        EXPECT_EQ(RecordSize(id), 61 + std::strlen(cases[i].want)) << cases[i].text;
        EXPECT_EQ(Selected(id), changed) << cases[i].text;
    }
}

// The written digits: decimals are added as zeros, never through a binary
// value, and dropped by rounding half away from zero.
TEST(Chdecp, AddsAndDropsDecimalsOnTheWrittenDigits) {
    struct Case {
        const char* text;
        int decimals;
        const char* want;
    } cases[] = {
        {"1234567.89", 3, "1234567.890"}, {"13.9", 10, "13.9000000000"}, {"12.5", 0, "13"},
        {"7.25", 1, "7.3"},               {"0.005", 2, "0.01"},          {"2.675", 2, "2.68"},
        {"-12.5 m", 0, "-13 m"},          {"99.95", 1, "100.0"},         {"-0.004", 2, "0.00"},
    };
    // The wanted decimals differ from case to case, so each one gets its own session. "99.95" at 1
    // drops a 5, which rounds up and carries through both nines to "100.0"; "2.675" at 2 must give
    // "2.68", where a binary double, slightly below that value, would round to 2.67.
    for (const Case& c : cases) {
        test::RunResult r = test::Run("CHDECP\nselect all\nint " + std::to_string(c.decimals), WithTexts({c.text}));
        ASSERT_EQ(r.exitCode, 0) << c.text << ": " << r.error << "\n" << r.transcript;
        EXPECT_EQ(test::TextOfId(1), c.want) << c.text << " at " << c.decimals;
        EXPECT_EQ(RecordSize(1), 61 + std::strlen(c.want)) << c.text;
    }
}

TEST(Chdecp, ProposesTwoThenTheClampedDecimals) {
    // Enter takes the proposed 2 and gives "1.50"; 15 is clamped to 10, and the clamped value, not
    // the typed one, is what the third prompt proposes.
    test::RunResult r = test::Run(
        "CHDECP\nselect all\nenter\nCHDECP\nselect all\nint 15\nCHDECP\nselect all\nenter", WithTexts({"1.5"}));
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_EQ(PromptsStartingWith(r, "Decimals"),
              (std::vector<std::string>{"Decimals [2]:", "Decimals [2]:", "Decimals [10]:"}));
    EXPECT_EQ(test::TextOfId(1), "1.5000000000");

    // The lower end is clamped too: -1 counts as 0, so "7.25" becomes "7", and the next prompt
    // proposes 0.
    r = test::Run("CHDECP\nselect all\nint -1\nCHDECP\nselect all\nenter", WithTexts({"7.25"}));
    ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
    EXPECT_EQ(test::TextOfId(1), "7");
    EXPECT_EQ(PromptsStartingWith(r, "Decimals").back(), "Decimals [0]:");
}

TEST(NumberCommands, OneUndoRestoresTheDrawing) {
    const test::RunOptions options = WithTexts({"Room 9", "A10", "1.5 m", "L=12.5", "12.5", "007"});
    test::Run("", options);
    const auto before = test::Snapshot();
    // The commands cover whole steps up, a step down that takes numbers below zero ("Room 9" by
    // -11 gives "Room -2"), a fractional step and a decimal change, so undo has to restore records
    // whose length changed.
    for (const std::string command : {"TINC\nselect all\ntext \"1\"", "TINC\nselect all\ntext \"-11\"",
                                      "TINC\nselect all\ntext \"0.25\"", "CHDECP\nselect all\nint 3"}) {
        test::RunResult r = test::Run(command, options);
        ASSERT_EQ(r.exitCode, 0) << command << ": " << r.error << "\n" << r.transcript;
        // Makes sure the command really changed something; otherwise the comparison after UNDO
        // would pass without proving anything.
        ASSERT_NE(test::Snapshot(), before) << command;
        // Runs the command again from the original drawing with a single UNDO behind it, so the
        // changes to all six texts have to form one undo step.
        r = test::Run(command + "\nUNDO", options);
        ASSERT_EQ(r.exitCode, 0) << command << ": " << r.error << "\n" << r.transcript;
        EXPECT_EQ(test::Snapshot(), before) << command;
    }
}

}  // namespace
