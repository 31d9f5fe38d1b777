// The registry file: what one run stores the next run reads; bad files and
// failed saves are reported and lose nothing.
#include "host/registry.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Drives wb::Registry through real files in a throwaway folder: values are set, saved, loaded into
// a second object and compared byte for byte, and the saved text itself is checked too. A load
// comes before a save, because save() takes no path and writes to the one given to load(). Failure
// cases check the returned flag, the message and what is left on disk. The last test needs no file
// and only swaps environment variables. The key below ends in a backslash and holds spaces and
// parentheses, which stand unescaped between the brackets of a key line.
const std::string kKey = "Software\\Maker\\Product\\XP\\Norvane\\Scriva (Quillet)\\";

class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/registry_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode keeps "\r\n" and NUL bytes as given. The stream is a temporary, closed at the
    // end of its statement, so the file is complete before the path is returned. A folder inside
    // name must already exist.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Lists the top level only, in no fixed order, so callers sort before comparing.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
        return names;
    }

    std::string dir;
};

TEST_F(RegistryFile, ValuesSurviveSaveAndLoad) {
    const std::string path = dir + "/sub/folder/registry";  // folders made on save
    wb::Registry reg;
    std::string error;
    ASSERT_TRUE(reg.load(path, error)) << error;  // no file yet: empty
    EXPECT_FALSE(reg.get(kKey, "AddMenu"));

    // Picks bytes that mean something in the file: "%41" would come back as "A" if the percent
    // sign were not escaped, and the trailing space would be lost to trimming.
    const std::string oddKey = "K\xE9y %41 [x]\tend ";
    const std::vector<uint8_t> exportOpt = {0x05, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0xff};
    reg.set(kKey, "AddMenu", {1, 0, 0, 0});
    reg.set(kKey, "ExportOpt", exportOpt);
    reg.set(oddKey, "a = b", {});
    reg.set(oddKey, "#not a comment", {0x7f});
    reg.set(oddKey, "[not a key]", {0});
    reg.set(oddKey, " spaced ", {2});
    ASSERT_TRUE(reg.save(error)) << error;

    // readable by a person
    const std::string text = test::ReadFile(path);
    EXPECT_NE(text.find("[" + kKey + "]\nAddMenu = 01 00 00 00\nExportOpt = 05 00 00 00 0A 00 00 00 FF\n"),
              std::string::npos)
        << text;

    wb::Registry again;
    ASSERT_TRUE(again.load(path, error)) << error;
    EXPECT_EQ(again.get(kKey, "AddMenu"), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(again.get(kKey, "ExportOpt"), exportOpt);
    // An empty value is still a value: it equals an empty vector, while a missing name tests
    // false.
    EXPECT_EQ(again.get(oddKey, "a = b"), std::vector<uint8_t>{});
    EXPECT_EQ(again.get(oddKey, "#not a comment"), std::vector<uint8_t>{0x7f});
    EXPECT_EQ(again.get(oddKey, "[not a key]"), std::vector<uint8_t>{0});
    EXPECT_EQ(again.get(oddKey, " spaced "), std::vector<uint8_t>{2});
    // Names are case-sensitive here, unlike in the Windows registry.
    EXPECT_FALSE(again.get(kKey, "addmenu"));

    // overwrite in place: the new value replaces the old, nothing else is left
    again.set(kKey, "AddMenu", {0, 0, 0, 0});
    ASSERT_TRUE(again.save(error)) << error;
    wb::Registry third;
    ASSERT_TRUE(third.load(path, error)) << error;
    EXPECT_EQ(third.get(kKey, "AddMenu"), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(fs::directory_iterator(dir + "/sub/folder")->path().filename(), "registry");
}

TEST_F(RegistryFile, HandWrittenFileLoads) {
    const std::string path = write("registry",
                                   "# my settings\r\n"
                                   "\r\n"
                                   "  [" + kKey + "]  \r\n"
                                   "\tAddMenu=0100 0000\r\n"
                                   "ExportOpt   =   0a\r\n");
    wb::Registry reg;
    std::string error;
    ASSERT_TRUE(reg.load(path, error)) << error;
    // "0100 0000" gives the same four bytes as "01 00 00 00": digits are taken in pairs, and
    // spaces between pairs are optional.
    EXPECT_EQ(reg.get(kKey, "AddMenu"), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(reg.get(kKey, "ExportOpt"), std::vector<uint8_t>{10});
}

TEST_F(RegistryFile, MalformedLinesNameFileAndLine) {
    struct Case {
        std::string text;
        std::string want;  // after "PATH:"
    } cases[] = {
        {"AddMenu = 01\n", "1: value before the first [key] line"},
        {"[K]\nAddMenu 01\n", "2: expected '[key]' or 'name = hex bytes', found 'AddMenu 01'"},
        {"[K]\n# ok\nAddMenu = 0x01\n", "3: bad data byte"},
        {"[K]\nAddMenu = 012\n", "2: bad data byte"},
        {"[K\n", "1: key line does not end with ']'"},
        {"[]\n", "1: empty key path"},
        {"[K%4]\n", "1: bad escape '%4'"},
        {"[K]\n = 01\n", "2: empty value name"},
        {"[K]\nA = 01\nA = 02\n", "3: value 'A' given twice under this key"},
        {"[K]\nAdd%00Menu = 01\n", "2: %00 is a NUL byte, which no key or name can hold"},
        {std::string("[K]\nAdd\0Menu = 01\n", 18), "2: a NUL byte, which no key or name can hold"},
        // What the line holds is shown, bytes that show nothing as the file writes them.
        {std::string("[K]\n\0\n", 6), "2: expected '[key]' or 'name = hex bytes', found '%00'"},
        {"[K]\n\x1b[2J" + std::string(100, 'x') + "\n",
         "2: expected '[key]' or 'name = hex bytes', found '%1B[2J" + std::string(56, 'x') + "...'"},
    };
    // The cases holding a NUL pass their length (18 and 6), since a plain literal would end at
    // that byte. In the last case the message shows 60 bytes of the line, 4 of the escape sequence
    // and 56 x's, then "...".
    for (const Case& c : cases) {
        const std::string path = write("bad", c.text);
        wb::Registry reg;
        reg.set("K", "kept", {1});
        std::string error;
        EXPECT_FALSE(reg.load(path, error)) << c.text;
        // rfind with position 0 is a prefix test, so a message may go on after the wanted part.
        EXPECT_EQ(error.rfind(path + ":" + c.want, 0), 0u) << error;
        EXPECT_EQ(test::ReadFile(path), c.text);  // the file is left as it was
    }
}

TEST_F(RegistryFile, UnreadableFileIsAnError) {
    wb::Registry reg;
    std::string error;
    // A missing file loads as empty, but a path that exists and cannot be read as a file has to
    // fail.
    EXPECT_FALSE(reg.load(dir, error));  // a folder
    EXPECT_NE(error.find(dir), std::string::npos) << error;
}

TEST_F(RegistryFile, FailedSaveNamesThePathAndLeavesNoTempFile) {
    // The folder cannot hold files: a plain file has taken its place.
    wb::Registry reg;
    std::string error;
    // Must run before "plain" is created: at this point the parent folder is merely missing, which
    // counts as no file yet.
    ASSERT_TRUE(reg.load(dir + "/plain/registry", error)) << error;
    reg.set(kKey, "AddMenu", {1, 0, 0, 0});
    write("plain", "x");
    EXPECT_FALSE(reg.save(error));
    EXPECT_NE(error.find(dir + "/plain/registry: Not a directory"), std::string::npos) << error;
    EXPECT_EQ(test::ReadFile(dir + "/plain"), "x");

    // The temporary file is written but cannot replace the target: a folder
    // has taken the registry's place since it was loaded.
    wb::Registry other;
    ASSERT_TRUE(other.load(dir + "/target", error)) << error;
    other.set(kKey, "AddMenu", {1, 0, 0, 0});
    fs::create_directory(dir + "/target");
    // A file inside makes the folder non-empty, so it can neither be replaced by a rename nor
    // removed as an empty folder.
    write("target/inside", "keep");
    EXPECT_FALSE(other.save(error));
    EXPECT_NE(error.find(dir + "/target: "), std::string::npos) << error;
    std::vector<std::string> names = files();
    std::sort(names.begin(), names.end());
    // "plain" is left from the first half; a forgotten temporary file would show up as a third
    // name.
    EXPECT_EQ(names, (std::vector<std::string>{"plain", "target"}));
    EXPECT_EQ(test::ReadFile(dir + "/target/inside"), "keep");
}

TEST(DefaultRegistryPath, FollowsXdgConfigHome) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string keepXdg = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(wb::DefaultRegistryPath(), "/cfg/scriva/registry");
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    EXPECT_EQ(wb::DefaultRegistryPath(), std::string(home ? home : ".") + "/.config/scriva/registry");
    // If the variable was unset at the start, the unsetenv above has already restored that state.
    if (oldXdg) setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
}

}  // namespace
