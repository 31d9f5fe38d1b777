// The help document, SCRIVA.HTML: it ships next to the module, describes
// every command, and each help context opens a section it has.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/harness.h"
#include "host/help_sections.h"
#include "host/module_loader.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// The installed document: next to the module.
fs::path Installed() { return fs::path(SCRIVA_MODULE_PATH).parent_path() / wb::HELP_DOCUMENT; }

std::set<std::string> IdsOf(const std::string& html) {
    std::set<std::string> ids;
    // The pattern wants double quotes with at least one character between them, so an empty id is
    // not collected; group 1 holds the bare name.
    std::regex id("\\bid=\"([^\"]+)\"");
    for (std::sregex_iterator it(html.begin(), html.end(), id), end; it != end; ++it) ids.insert((*it)[1]);
    return ids;
}

TEST(Help, TheDocumentShipsNextToTheModule) {
    ASSERT_TRUE(fs::exists(Installed())) << Installed();
    // Compares the contents of both files, so a document edited under docs but not installed again
    // fails here.
    EXPECT_EQ(test::ReadFile(Installed()), test::ReadFile(fs::path(SCRIVA_SOURCE_DIR) / "docs" / wb::HELP_DOCUMENT));
}

TEST(Help, EveryContextOpensASectionOfTheDocument) {
    std::set<std::string> ids = IdsOf(test::ReadFile(Installed()));
    for (int context : {1000, 1001, 1002, 1003, 1004, 1005, 1007, 1008}) {
        const char* id = wb::HelpSectionFor(context);
        // A null must end the test here, because ids.count(id) below builds a std::string from the
        // pointer.
        ASSERT_NE(id, nullptr) << context;
        EXPECT_TRUE(ids.count(id)) << "context " << context << ": no section \"" << id << "\"";
    }
    EXPECT_EQ(wb::HelpSectionFor(1006), nullptr);  // not used by the module
}

TEST(Help, EveryCommandOfTheModuleHasItsPlace) {
    wb::Module module;
    std::string error;
    ASSERT_TRUE(module.load(SCRIVA_MODULE_PATH, error)) << error;
    // The vector holds its own strings, so the names can still be read after the module is
    // unloaded.
    std::vector<std::string> names = module.commandNames();
    module.unload();
    // Adding or removing a command changes this count, so the number has to be updated along with
    // the document.
    ASSERT_EQ(names.size(), 28u);
    std::set<std::string> ids = IdsOf(test::ReadFile(Installed()));
    // Taken by value because the loop lowercases the name in place: TINC is looked up as "tinc".
    for (std::string name : names) {
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(ids.count(name)) << "no element with id \"" << name << "\"";
    }
}

TEST(Help, HelpEventsNameTheirSection) {
    // TEXHELP opens the whole document; the Help buttons of the replace and
    // export dialogs open their sections.
    test::RunResult r = test::Run(
        "TEXHELP\n"
        "TREPLACE\nselect all\npress Help\nesc\n"
        "TEXPORT\nselect all\nsave /tmp/scriva-help-test.txt\npress Help\nesc");
    ASSERT_EQ(r.exitCode, 0) << r.error << r.transcript;
    std::vector<std::pair<int, std::string>> seen;
    // The pairs keep the order of the events, so the comparison below also fails on a missing,
    // extra or reordered help event.
    for (const auto& e : test::EventsOf(r, "help")) seen.emplace_back(e["context"], e["section"]);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1000, "scriva"}, {1007, "replace"}, {1008, "export"}}));
    EXPECT_NE(r.transcript.find("[Help] SCRIVA.HLP, context 1007: SCRIVA.HTML#replace"), std::string::npos)
        << r.transcript;
}

TEST(Help, OpendocSaysWhereTheDocumentIs) {
    test::RunResult r = test::Run("OPENDOC SCRIVA.HTML\nOPENDOC nothing.html");
    ASSERT_EQ(r.exitCode, 0) << r.error;
    auto events = test::EventsOf(r, "help");
    ASSERT_EQ(events.size(), 2u);
    // canonical() resolves links and dot segments, so two spellings of one path compare equal; it
    // throws if the file does not exist.
    EXPECT_EQ(fs::canonical(events[0]["path"].get<std::string>()), fs::canonical(Installed()));
    EXPECT_TRUE(events[1]["path"].is_null());
    EXPECT_NE(r.transcript.find("[Document] nothing.html: not found next to the module"), std::string::npos)
        << r.transcript;
}

}  // namespace
