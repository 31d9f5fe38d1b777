// Fault injection: the workbench's record and block services fail their k-th
// allocation (only that one, or that one and every later one), for k = 1, 2,
// ... until the command completes untouched. Every run ends cleanly (no
// crash, no misuse of a host service, no leak in the sanitized build); an
// entity is either as it was or as the command makes it, never half done; and
// whatever the run changed lies in its one undo step, so one UNDO gives back
// the bytes it started from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "database/context.h"
#include "export/export_file.h"
#include "support/harness.h"
#include "module/host/records.h"
#include "robustness.h"
#include "support/files.h"

namespace {

test::RunOptions Rich() {
    test::RunOptions o;
    o.drawingJson = test::RichDrawing();
    return o;
}

struct Injection {
    uint64_t k;
    bool later;
};

test::RunResult RunFailing(const std::string& session, Injection f) {
    wb::Context& c = wb::ctx();
    c.allocations = 0;
    c.failAllocation = f.k;
    c.failLaterAllocations = f.later;
    test::RunResult r = test::Run(session, Rich());
    c.failAllocation = 0;
    c.failLaterAllocations = false;
    return r;
}

std::map<uint32_t, std::vector<uint8_t>> ById(const test::DrawingImage& image) {
    std::map<uint32_t, std::vector<uint8_t>> out;
    for (const auto& r : image.records) out[r.id] = r.bytes;
    return out;
}

std::string StringOf(const std::vector<uint8_t>& r) {
    const char* t = reinterpret_cast<const char*>(r.data()) + TEXT_HEADER_SIZE;
    return std::string(t, strnlen(t, r.size() - TEXT_HEADER_SIZE));
}

// A record for a failure message: its size, and a text's string.
std::string Describe(const std::vector<uint8_t>& r) {
    std::string s = std::to_string(r.size()) + " bytes";
    if (r.size() > TEXT_HEADER_SIZE && r[4] == ENT_TEXT)
        s += " \"" + StringOf(r) + "\"";
    return s;
}

// The same record, or the same text in a record that kept spare bytes (a
// refused shrink leaves the text whole in its larger record).
bool Same(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a == b) return true;
    if (a.size() <= TEXT_HEADER_SIZE || b.size() <= TEXT_HEADER_SIZE || a[4] != ENT_TEXT || b[4] != ENT_TEXT)
        return false;
    return std::equal(a.begin() + 4, a.begin() + TEXT_HEADER_SIZE, b.begin() + 4) && StringOf(a) == StringOf(b);
}

void FailEveryAllocationInTurn(const std::string& session) {
    const test::DrawingImage start = [] {
        test::Run("", Rich());
        return test::ImageOfDrawing();
    }();
    ASSERT_EQ(RunFailing(session, {0, false}).exitCode, 0);
    const uint64_t needed = wb::ctx().allocations;
    ASSERT_GT(needed, 0u) << "the session allocates nothing";
    const auto done = ById(test::ImageOfDrawing());
    const auto before = ById(start);

    for (bool later : {false, true}) {
        for (uint64_t k = 1; k <= needed + 1; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + (later ? " and every later one" : " only") + " fails");
            test::RunResult r = RunFailing(session, {k, later});
            ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
            // Each entity of the start is as it was or as the full run left
            // it; what is new came from the run.
            for (const auto& [id, bytes] : ById(test::ImageOfDrawing())) {
                auto b = before.find(id);
                auto d = done.find(id);
                if (b == before.end()) continue;
                EXPECT_TRUE(Same(bytes, b->second) || (d != done.end() && Same(bytes, d->second)))
                    << "entity " << id << " is half changed: " << Describe(b->second) << " became "
                    << Describe(bytes) << ", the full run makes "
                    << (d != done.end() ? Describe(d->second) : std::string("nothing"));
            }
            r = RunFailing(session + "\nUNDO", {k, later});
            ASSERT_EQ(r.exitCode, 0) << r.error << "\n" << r.transcript;
            const test::DrawingImage undone = test::ImageOfDrawing();
            EXPECT_TRUE(undone == start) << test::FirstDifference(start, undone);
        }
    }
}

TEST(FaultInjection, Tinc) { FailEveryAllocationInTurn("TINC\nselect all\ntext 95"); }

TEST(FaultInjection, TincFraction) { FailEveryAllocationInTurn("TINC\nselect all\ntext 0.75"); }

TEST(FaultInjection, Treplace) {
    FailEveryAllocationInTurn("TREPLACE\nselect all\nset 1000 \"o\"\nset 1009 \"OOO\"\nset 1002 on\n"
                              "set \"Prompt\" off\npress \"Replace all\"");
}

TEST(FaultInjection, Texplode) { FailEveryAllocationInTurn("TEXPLODE\nselect 1 2 4"); }

TEST(FaultInjection, TexplodeMp) { FailEveryAllocationInTurn("TEXPLODEMP\nselect 1 3"); }

TEST(FaultInjection, Attrib2Txt) { FailEveryAllocationInTurn("ATTRIB2TXT\nselect all"); }

TEST(FaultInjection, FontPurge) {
    // The purge moves the kept entries down in place and then shrinks the
    // block through SizeIBlk. Refused, the block keeps its size: the table
    // it states at +0 is the purged one, and the records are untouched.
    test::Run("FONTPURGE", Rich());
    const test::DrawingImage purged = test::ImageOfDrawing();
    const uint8_t* t = static_cast<const uint8_t*>(wb::drawing().block(FONT_TABLE_BLOCK));
    ASSERT_TRUE(t);
    const std::vector<uint8_t> table(t, t + wb::drawing().blockSize(FONT_TABLE_BLOCK));
    ASSERT_GT(table.size(), FONT_TABLE_FIRST);
    test::RunResult r = RunFailing("FONTPURGE", {1, false});
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(test::ImageOfDrawing().records, purged.records);
    const uint8_t* after = static_cast<const uint8_t*>(wb::drawing().block(FONT_TABLE_BLOCK));
    ASSERT_TRUE(after);
    EXPECT_GT(wb::drawing().blockSize(FONT_TABLE_BLOCK), table.size());
    EXPECT_TRUE(std::equal(table.begin(), table.end(), after));
}

// --- the export file: open, write, flush, close and replace failing ---------

// Fails the k-th call of one file operation with the given error; a short
// write writes half and reports the error. With no fault, counts the writes.
struct FileFault {
    enum Op { None, Open, Write, ShortWrite, Flush, Close, Replace } op;
    int k;
    DWORD error;
    int calls = 0;
};
FileFault* CurrentFileFault = nullptr;
int WriteCalls = 0;

bool Hit(FileFault::Op op) {
    FileFault* f = CurrentFileFault;
    if (!f || f->op != op || ++f->calls != f->k) return false;
    SetLastError(f->error);
    return true;
}

HANDLE WINAPI FaultyOpen(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD attributes, HANDLE templateFile) {
    if (Hit(FileFault::Open)) return INVALID_HANDLE_VALUE;
    return CreateFileA(name, access, share, security, disposition, attributes, templateFile);
}
BOOL WINAPI FaultyWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    ++WriteCalls;
    FileFault* f = CurrentFileFault;
    if (f && (f->op == FileFault::Write || f->op == FileFault::ShortWrite) && ++f->calls == f->k) {
        *written = 0;
        if (f->op == FileFault::ShortWrite) WriteFile(file, data, size / 2, written, overlapped);
        SetLastError(f->error);
        return FALSE;
    }
    return WriteFile(file, data, size, written, overlapped);
}
BOOL WINAPI FaultyFlush(HANDLE file) { return Hit(FileFault::Flush) ? FALSE : FlushFileBuffers(file); }
BOOL WINAPI FaultyClose(HANDLE file) {
    const BOOL closed = CloseHandle(file);
    return Hit(FileFault::Close) ? FALSE : closed;
}
BOOL WINAPI FaultyReplace(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                          LPVOID reserved) {
    return Hit(FileFault::Replace) ? FALSE : ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
}

TEST(FaultInjection, ExportFileFailingAtEveryCall) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("scriva-export-faults-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "out.txt";
    const std::string old = "the old export\r\n";
    // Lines that take several writes: a long one among short and empty ones.
    const std::vector<std::string> lines = {"alpha", std::string(9000, 'x'), "two\nlines", "", "caf\xE9"};
    const ExportFileOps saved = ExportFileCalls;
    ExportFileCalls = {FaultyOpen, FaultyWrite, FaultyFlush, FaultyClose, FaultyReplace, MoveFileExA};
    auto exportLines = [&](ExportFile& file) {
        if (!OpenExportFile(&file, target.c_str())) return false;
        for (const std::string& line : lines) WriteExportLine(&file, line.c_str());
        return FinishExportFile(&file);
    };
    std::ofstream(target, std::ios::binary | std::ios::trunc) << old;
    ExportFile counted;
    WriteCalls = 0;
    ASSERT_TRUE(exportLines(counted));
    const int writes = WriteCalls;
    ASSERT_GE(writes, 3);
    // The open of the temporary file, every write in turn, the flush, the
    // close and the replace, with a full disk and a device error.
    std::vector<FileFault> faults;
    for (DWORD error : {DWORD(ERROR_DISK_FULL), DWORD(ERROR_WRITE_FAULT)}) {
        faults.push_back({FileFault::Open, 1, error});
        for (int k = 1; k <= writes; ++k) {
            faults.push_back({FileFault::Write, k, error});
            faults.push_back({FileFault::ShortWrite, k, error});
        }
        faults.push_back({FileFault::Flush, 1, error});
        faults.push_back({FileFault::Close, 1, error});
        faults.push_back({FileFault::Replace, 1, error});
    }
    for (FileFault f : faults) {
        SCOPED_TRACE("operation " + std::to_string(f.op) + ", call " + std::to_string(f.k) + ", error " +
                     std::to_string(f.error));
        std::ofstream(target, std::ios::binary | std::ios::trunc) << old;
        CurrentFileFault = &f;
        ExportFile file;
        if (f.op == FileFault::Open) {
            // Nothing is created, so there is nothing to write or remove.
            EXPECT_FALSE(OpenExportFile(&file, target.c_str()));
        } else {
            EXPECT_FALSE(exportLines(file));
            EXPECT_EQ(file.error, f.error);
        }
        CurrentFileFault = nullptr;
        EXPECT_EQ(test::ReadFile(target), old);
        EXPECT_EQ(test::FileNames(dir), std::vector<std::string>{"out.txt"});
    }
    ExportFileCalls = saved;
    fs::remove_all(dir);
}

}  // namespace
