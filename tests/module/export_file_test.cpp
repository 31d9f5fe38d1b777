// The export file's write path, called directly, with the file operations
// failing on purpose: whatever fails, the old target stays byte for byte and
// no temporary file is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_file.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Which call fails, and how.
struct Fault {
    enum Kind { None, WriteFails, ShortWrite, CloseFails, RenameFails, OpenExists } kind = None;
    int call = 1;  // the k-th call of that operation
    int error = 0;
    int calls = 0;
};
Fault CurrentFault;

FILE* FaultyOpen(const char* path, const char* mode) {
    if (CurrentFault.kind == Fault::OpenExists && ++CurrentFault.calls == CurrentFault.call) {
        errno = EEXIST;
        return nullptr;
    }
    return std::fopen(path, mode);
}

size_t FaultyWrite(const void* data, size_t size, size_t count, FILE* file) {
    const bool hit = (CurrentFault.kind == Fault::WriteFails || CurrentFault.kind == Fault::ShortWrite) &&
                     ++CurrentFault.calls == CurrentFault.call;
    if (hit && CurrentFault.kind == Fault::WriteFails) {
        errno = CurrentFault.error;
        return 0;
    }
    if (hit && count > 1) {
        std::fwrite(data, size, count - 1, file);
        errno = CurrentFault.error;
        return count - 1;
    }
    return std::fwrite(data, size, count, file);
}

int FaultyClose(FILE* file) {
    const int result = std::fclose(file);
    if (CurrentFault.kind == Fault::CloseFails) {
        errno = CurrentFault.error;
        return EOF;
    }
    return result;
}

int FaultyRename(const char* from, const char* to) {
    if (CurrentFault.kind == Fault::RenameFails) {
        errno = CurrentFault.error;
        return -1;
    }
    return std::rename(from, to);
}

class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-export-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        target = dir / "out.txt";
        saved = ExportFileCalls;
        ExportFileCalls = {FaultyOpen, FaultyWrite, FaultyClose, FaultyRename};
        CurrentFault = Fault{};
    }
    void TearDown() override {
        ExportFileCalls = saved;
        fs::remove_all(dir);
    }

    // Writes the lines to the target; the finishing result.
    bool Export(const std::vector<std::string>& lines) {
        ExportFile file;
        if (!OpenExportFile(&file, target.c_str())) return false;
        for (const std::string& line : lines) WriteExportLine(&file, line.c_str());
        return FinishExportFile(&file);
    }

    fs::path dir, target;
    ExportFileOps saved;
};

TEST_F(ExportFileTest, WritesLinesWithCrLfAndReplacesTheTarget) {
    test::WriteFile(target, "an old export that is longer than the new one\r\n");
    ASSERT_TRUE(Export({"door", "", "two\nlines", "caf\xE9"}));
    EXPECT_EQ(test::ReadFile(target), "door\r\n\r\ntwo\r\nlines\r\ncaf\xE9\r\n");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, NoTextsGiveAnEmptyFile) {
    ASSERT_TRUE(Export({}));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(ExportFileTest, ATakenTemporaryNameIsPassedOver) {
    CurrentFault.kind = Fault::OpenExists;
    ASSERT_TRUE(Export({"a"}));
    EXPECT_EQ(test::ReadFile(target), "a\r\n");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, AnyFailureLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old = "the old file\r\nkept as it was\r\n";
    struct Case {
        const char* what;
        Fault::Kind kind;
        int call;
        int error;
    } cases[] = {
        {"first write, disk full", Fault::WriteFails, 1, ENOSPC},
        {"fourth write, disk full", Fault::WriteFails, 4, ENOSPC},
        {"last write, I/O error", Fault::WriteFails, 6, EIO},
        {"short write", Fault::ShortWrite, 3, ENOSPC},
        {"close flushes onto a full disk", Fault::CloseFails, 1, ENOSPC},
        {"close, I/O error", Fault::CloseFails, 1, EIO},
        {"rename", Fault::RenameFails, 1, EACCES},
    };
    for (const Case& c : cases) {
        test::WriteFile(target, old);
        CurrentFault = Fault{c.kind, c.call, c.error, 0};
        // Three lines: "alpha", CR LF, "beta", CR LF, "gamma", CR LF, six writes.
        EXPECT_FALSE(Export({"alpha", "beta", "gamma"})) << c.what;
        EXPECT_EQ(test::ReadFile(target), old) << c.what;
        EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"}) << c.what;
    }
}

TEST_F(ExportFileTest, AFailedFirstExportLeavesNoFile) {
    CurrentFault = Fault{Fault::WriteFails, 1, ENOSPC, 0};
    EXPECT_FALSE(Export({"alpha"}));
    EXPECT_TRUE(test::FileNames(dir).empty());
}

TEST_F(ExportFileTest, NoFileCanBeOpenedWhereThereIsNoDirectoryOrName) {
    ExportFile file;
    EXPECT_FALSE(OpenExportFile(&file, (dir / "missing" / "out.txt").c_str()));
    EXPECT_FALSE(OpenExportFile(&file, ""));
    test::WriteFile(dir / "plain", "x");
    EXPECT_FALSE(OpenExportFile(&file, (dir / "plain" / "out.txt").c_str()));
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"plain"});
}

}  // namespace
