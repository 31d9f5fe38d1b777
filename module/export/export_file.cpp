// Writing the export file through a temporary file.
#include "export_file.h"

#include <cstdio>
#include <cstring>
#include <ctime>

ExportFileOps ExportFileCalls = {CreateFileA, WriteFile, FlushFileBuffers, CloseHandle, ReplaceFileA, MoveFileExA};

// Attempts at a free temporary name before giving up.
constexpr int TEMP_NAME_TRIES = 64;
// "scriva-XXXXXXXX.tmp" and its NUL: short, so that it fits every file system.
constexpr size_t TEMP_LEAF_SIZE = 20;

static void Fail(ExportFile* out, DWORD error) {
    if (out->failed) return;
    out->failed = true;
    out->error = error ? error : ERROR_GEN_FAILURE;
}

// The length of the folder part of a path, its last separator included.
static size_t FolderLength(const char* path) {
    size_t folder = 0;
    for (size_t i = 0; path[i]; ++i)
        if (path[i] == '/' || path[i] == '\\') folder = i + 1;
    return folder;
}

// A new file of a name no other has, in the folder of `beside`.
static bool OpenTemporary(ExportFile* out, const char* beside) {
    const size_t folder = FolderLength(beside);
    out->temp[0] = 0;
    if (folder + TEMP_LEAF_SIZE > EXPORT_PATH_SIZE) return false;
    static unsigned counter;
    const unsigned seed = static_cast<unsigned>(std::time(nullptr)) * 2654435761u;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        const unsigned suffix = seed + 40503u * ++counter;
        std::snprintf(out->temp, sizeof out->temp, "%.*sscriva-%08X.tmp", static_cast<int>(folder), beside, suffix);
        // CREATE_NEW: never a file that is already there.
        out->file = ExportFileCalls.open(out->temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                         nullptr);
        if (out->file != INVALID_HANDLE_VALUE) return true;
        out->error = GetLastError();
        if (out->error != ERROR_FILE_EXISTS) break;
    }
    out->temp[0] = 0;
    return false;
}

bool OpenExportFile(ExportFile* out, const char* target) {
    out->file = INVALID_HANDLE_VALUE;
    out->way = EXPORT_NEW;
    out->failed = false;
    out->error = 0;
    out->temp[0] = 0;
    out->buffered = 0;
    const size_t len = std::strlen(target);
    if (len == 0 || len >= EXPORT_NAME_SIZE) return false;
    std::memcpy(out->target, target, len + 1);

    // Opening the file that is there proves that the user may write it.
    HANDLE existing = CreateFileA(target, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        out->error = GetLastError();
        return out->error == ERROR_FILE_NOT_FOUND && OpenTemporary(out, target);
    }
    if (GetFileType(existing) != FILE_TYPE_DISK) {
        out->file = existing;
        out->way = EXPORT_DIRECT;
        return true;
    }
    // The file the name leads to, links followed: it is the one replaced.
    const DWORD n = GetFinalPathNameByHandleA(existing, out->target, EXPORT_PATH_SIZE, FILE_NAME_NORMALIZED);
    if (n == 0 || n >= EXPORT_PATH_SIZE) {
        out->error = n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        CloseHandle(existing);
        return false;
    }
    if (OpenTemporary(out, out->target)) {
        CloseHandle(existing);
        out->way = EXPORT_REPLACE;
        return true;
    }
    if (out->error != ERROR_ACCESS_DENIED) {
        CloseHandle(existing);
        return false;
    }
    // The folder takes no new file, but the file may be written.
    out->file = existing;
    out->way = EXPORT_IN_PLACE;
    return true;
}

// Writes out what is gathered.
static void Drain(ExportFile* out) {
    for (size_t done = 0; !out->failed && done < out->buffered;) {
        DWORD wrote = 0;
        const BOOL ok = ExportFileCalls.write(out->file, out->buffer + done, static_cast<DWORD>(out->buffered - done),
                                              &wrote, nullptr);
        if (!ok || wrote == 0) Fail(out, ok ? ERROR_WRITE_FAULT : GetLastError());
        done += wrote;
    }
    out->buffered = 0;
}

static void Put(ExportFile* out, const char* data, size_t size) {
    while (size > 0 && !out->failed) {
        size_t room = EXPORT_BUFFER_SIZE - out->buffered;
        size_t n = size < room ? size : room;
        std::memcpy(out->buffer + out->buffered, data, n);
        out->buffered += n;
        data += n;
        size -= n;
        if (out->buffered == EXPORT_BUFFER_SIZE) Drain(out);
    }
}

void WriteExportLine(ExportFile* out, const char* text) {
    for (;;) {
        const char* lf = std::strchr(text, '\n');
        if (!lf) break;
        Put(out, text, static_cast<size_t>(lf - text));
        Put(out, "\r\n", 2);
        text = lf + 1;
    }
    Put(out, text, std::strlen(text));
    Put(out, "\r\n", 2);
}

bool FinishExportFile(ExportFile* out) {
    Drain(out);
    if (!out->failed && out->way == EXPORT_IN_PLACE && !SetEndOfFile(out->file)) Fail(out, GetLastError());
    // On the disk before it takes the old file's place.
    if (!out->failed && out->way != EXPORT_DIRECT && !ExportFileCalls.flush(out->file)) Fail(out, GetLastError());
    if (!ExportFileCalls.close(out->file)) Fail(out, GetLastError());
    out->file = INVALID_HANDLE_VALUE;
    if (!out->failed && out->way == EXPORT_REPLACE &&
        !ExportFileCalls.replace(out->target, out->temp, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        Fail(out, GetLastError());
    if (!out->failed && out->way == EXPORT_NEW &&
        !ExportFileCalls.move(out->temp, out->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(out, GetLastError());
    if (out->failed && out->temp[0]) DeleteFileA(out->temp);
    out->temp[0] = 0;
    return !out->failed;
}

void ExportFailureMessage(const ExportFile* file, const char* name, char* message, size_t size) {
    char reason[256];
    const DWORD error = file->error ? file->error : ERROR_GEN_FAILURE;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                             sizeof reason, nullptr);
    if (n == 0) n = static_cast<DWORD>(std::snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(error)));
    // The system's messages end with a full stop and a line end.
    while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' || reason[n - 1] == ' ' || reason[n - 1] == '.'))
        --n;
    reason[n] = 0;
    std::snprintf(message, size, "Unable to write file %s: %s", name, reason);
}
