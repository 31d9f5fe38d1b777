// The export file's write path, called directly: with the file calls failing
// on purpose (whatever fails, the old target stays byte for byte and no
// temporary file is left behind), and on what a name can lead to: a link, a
// pipe, a full device, a file with its own permissions, a long name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "export/export_file.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace {

// Which call fails, and how.
struct Fault {
    enum Kind { None, WriteFails, ShortWrite, FlushFails, CloseFails, ReplaceFails, TempExists } kind = None;
    int call = 1;  // the k-th call of that operation
    DWORD error = 0;
    int calls = 0;
};
// The replaced calls are plain function pointers with no room for a context argument, so the fault
// reaches them through this global.
Fault CurrentFault;

// Counts calls of the chosen kind and reports a single hit: with call 3, the first two go through,
// the third fails and a fourth would go through again. A failure therefore has to be remembered by
// the export file itself, as later calls succeed.
bool Hit(Fault::Kind kind) { return CurrentFault.kind == kind && ++CurrentFault.calls == CurrentFault.call; }

HANDLE WINAPI FaultyOpen(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD attributes, HANDLE templateFile) {
    if (disposition == CREATE_NEW && Hit(Fault::TempExists)) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(name, access, share, security, disposition, attributes, templateFile);
}

BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    const bool fails = Hit(Fault::WriteFails), shortWrite = Hit(Fault::ShortWrite);
    if (!fails && !shortWrite) return WriteFile(file, data, size, written, overlapped);
    *written = 0;
    // Half of the data really reaches the file and is reported in written, though the call still
    // returns FALSE.
    if (shortWrite) WriteFile(file, data, size / 2, written, overlapped);
    // Set last, because the real WriteFile above may change the last error.
    SetLastError(CurrentFault.error);
    return FALSE;
}

BOOL WINAPI FaultyFlush(HANDLE file) {
    if (!Hit(Fault::FlushFails)) return FlushFileBuffers(file);
    SetLastError(CurrentFault.error);
    return FALSE;
}

BOOL WINAPI FaultyClose(HANDLE file) {
    // The handle is really closed before a failure is reported, so the fault does not leave it
    // open.
    const BOOL closed = CloseHandle(file);
    if (!Hit(Fault::CloseFails)) return closed;
    SetLastError(CurrentFault.error);
    return FALSE;
}

BOOL WINAPI FaultyReplace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                          LPVOID reserved) {
    if (!Hit(Fault::ReplaceFails)) return ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
    SetLastError(CurrentFault.error);
    return FALSE;
}

class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scriva-export-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        target = dir / "out.txt";
        // The table is shared by the whole process, so it is saved here for TearDown to put back.
        // Its new entries are given by position: open, write, flush, close, replace, move. The
        // last is the real MoveFileExA, so no fault can be set for it.
        saved = ExportFileCalls;
        ExportFileCalls = {FaultyOpen, FaultyWrite, FaultyFlush, FaultyClose, FaultyReplace, MoveFileExA};
        CurrentFault = Fault{};
    }
    void TearDown() override {
        ExportFileCalls = saved;
        fs::remove_all(dir);
    }

    // Writes the lines to the file; the finishing result.
    bool Export(const std::vector<std::string>& lines, const fs::path& to) {
        ExportFile file;
        if (!OpenExportFile(&file, to.c_str())) return false;
        // Failures of single lines are not looked at here; the result of FinishExportFile has to
        // tell of them.
        for (const std::string& line : lines) WriteExportLine(&file, line.c_str());
        return FinishExportFile(&file);
    }
    bool Export(const std::vector<std::string>& lines) { return Export(lines, target); }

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

// The default call number is 1, so the first CREATE_NEW is refused with ERROR_FILE_EXISTS and a
// second one goes through. The export has to try again instead of giving up.
TEST_F(ExportFileTest, ATakenTemporaryNameIsPassedOver) {
    CurrentFault.kind = Fault::TempExists;
    ASSERT_TRUE(Export({"a"}));
    EXPECT_EQ(test::ReadFile(target), "a\r\n");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFileTest, AnyFailureLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old = "the old file\r\nkept as it was\r\n";
    // Three lines of 5,000 bytes and their line ends: four writes.
    const std::vector<std::string> lines(3, std::string(5000, 'x'));
    struct Case {
        const char* what;
        Fault::Kind kind;
        // The numbers rest on how the output is split: 3 lines of 5,002 bytes make 15,006 bytes in
        // four writes, so call 4 is the last. If a change led to fewer writes, that fault would
        // not fire and FinishExportFile would return true.
        int call;
        DWORD error;
    } cases[] = {
        {"first write, disk full", Fault::WriteFails, 1, ERROR_DISK_FULL},
        {"third write, disk full", Fault::WriteFails, 3, ERROR_DISK_FULL},
        {"last write, device error", Fault::WriteFails, 4, ERROR_WRITE_FAULT},
        {"short write", Fault::ShortWrite, 2, ERROR_DISK_FULL},
        {"flush onto a full disk", Fault::FlushFails, 1, ERROR_DISK_FULL},
        {"close, device error", Fault::CloseFails, 1, ERROR_GEN_FAILURE},
        {"replace", Fault::ReplaceFails, 1, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        test::WriteFile(target, old);
        CurrentFault = Fault{c.kind, c.call, c.error, 0};
        ExportFile file;
        ASSERT_TRUE(OpenExportFile(&file, target.c_str())) << c.what;
        for (const std::string& line : lines) WriteExportLine(&file, line.c_str());
        EXPECT_FALSE(FinishExportFile(&file)) << c.what;
        // The error of the failed call has to survive whatever is called after it.
        EXPECT_EQ(file.error, c.error) << c.what;
        EXPECT_EQ(test::ReadFile(target), old) << c.what;
        EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"}) << c.what;
    }
}

TEST_F(ExportFileTest, AFailedFirstExportLeavesNoFile) {
    CurrentFault = Fault{Fault::WriteFails, 1, ERROR_DISK_FULL, 0};
    EXPECT_FALSE(Export({"alpha"}));
    EXPECT_TRUE(test::FileNames(dir).empty());
}

TEST_F(ExportFileTest, NoFileCanBeOpenedWhereThereIsNoFolderOrName) {
    ExportFile file;
    EXPECT_FALSE(OpenExportFile(&file, (dir / "missing" / "out.txt").c_str()));
    EXPECT_FALSE(OpenExportFile(&file, ""));
    test::WriteFile(dir / "plain", "x");
    EXPECT_FALSE(OpenExportFile(&file, (dir / "plain" / "out.txt").c_str()));
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(OpenExportFile(&file, (dir / "folder").c_str()));
    // The extra parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(test::FileNames(dir), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(ExportFileTest, TheMessageGivesTheNameAndTheSystemsReason) {
    ExportFile file;
    file.error = ERROR_DISK_FULL;
    char message[EXPORT_NAME_SIZE + 256];
    ExportFailureMessage(&file, "/dev/full", message, sizeof message);
    EXPECT_STREQ(message, "Unable to write file /dev/full: No space left on device");
}

// --- what a name leads to ----------------------------------------------------

TEST_F(ExportFileTest, ALinkIsWrittenThroughAndStaysALink) {
    fs::create_directory(dir / "real");
    test::WriteFile(dir / "real" / "texts.txt", "old\r\n");
    // The link's text is relative to the link's own folder, not to the current one. The export has
    // to replace the file it leads to and leave the link alone.
    fs::create_symlink("real/texts.txt", target);
    ASSERT_TRUE(Export({"new"}));
    EXPECT_TRUE(fs::is_symlink(target));
    EXPECT_EQ(test::ReadFile(dir / "real" / "texts.txt"), "new\r\n");
    EXPECT_EQ(test::FileNames(dir / "real"), std::vector<std::string>{"texts.txt"});
}

TEST_F(ExportFileTest, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheMask) {
    test::WriteFile(target, "old\r\n");
    // 0604 is not a mode the usual masks give a new file, so finding it afterwards shows that it
    // was carried over.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    ASSERT_TRUE(Export({"new"}));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    // The mask belongs to the whole process, so it is put back before an assertion can leave the
    // test. Under 077 a new file keeps no bits for group and others, hence 0600.
    const mode_t mask = umask(077);
    const bool made = Export({"private"}, dir / "new.txt");
    umask(mask);
    ASSERT_TRUE(made);
    ASSERT_EQ(stat((dir / "new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ExportFileTest, ANameOf250CharactersIsWritten) {
    // Typed without its folder: the name buffer holds 255 characters.
    const std::string longName = std::string(246, 'n') + ".txt";
    test::WriteFile(dir / longName, "old\r\n");
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    const bool ok = Export({"new"}, longName);
    fs::current_path(here);
    EXPECT_TRUE(ok);
    EXPECT_EQ(test::ReadFile(dir / longName), "new\r\n");
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{longName});
}

TEST_F(ExportFileTest, APipeIsWrittenAsItIs) {
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string read;
    // Opening a pipe for writing normally waits until someone opens it for reading, so the reader
    // has to run in a thread of its own. The join makes sure that read is complete before it is
    // compared.
    std::thread reader([&] { read = test::ReadFile(pipe); });
    const bool ok = Export({"through", "the pipe"}, pipe);
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(read, "through\r\nthe pipe\r\n");
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"pipe"});
}

TEST_F(ExportFileTest, AFullDeviceIsReportedAndStaysADevice) {
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ExportFile file;
    // /dev/full opens as usual and refuses the writes with a full disk error, so the failure shows
    // at the end and not at the opening.
    ASSERT_TRUE(OpenExportFile(&file, "/dev/full"));
    WriteExportLine(&file, "lost");
    EXPECT_FALSE(FinishExportFile(&file));
    EXPECT_EQ(file.error, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

}  // namespace
