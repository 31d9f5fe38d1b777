// The export file, written so that a failed export never costs the user the
// file that was there. A file of that name is replaced: the lines go to a
// temporary file beside it (beside the file a link leads to), which takes
// its place, with its attributes, only when every write succeeded. A new
// file is made the same way. A device or a pipe is written as it is; a file
// whose folder takes no new file is written in place.
#pragma once

#include <windows.h>

#include <cstddef>

// The file calls the writer makes to open, write, flush, close and put the
// file in place, in one table so that a test can make any of them fail.
struct ExportFileOps {
    HANDLE(WINAPI* open)(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                         DWORD attributes, HANDLE templateFile);
    BOOL(WINAPI* write)(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    BOOL(WINAPI* flush)(HANDLE file);
    BOOL(WINAPI* close)(HANDLE file);
    BOOL(WINAPI* replace)(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
                          LPVOID reserved);
    BOOL(WINAPI* move)(LPCSTR from, LPCSTR to, DWORD flags);
};
extern ExportFileOps ExportFileCalls;

// The file names the user gives (the macro forms' buffer, the save dialog's).
constexpr size_t EXPORT_NAME_SIZE = 256;
// The name with its links followed, and the temporary file's.
constexpr size_t EXPORT_PATH_SIZE = 4096;
// Lines are gathered into writes of this size.
constexpr size_t EXPORT_BUFFER_SIZE = 4096;

// How the lines reach the file.
enum ExportWay {
    EXPORT_REPLACE,   // a temporary file replaces the file
    EXPORT_NEW,       // a temporary file becomes the new file
    EXPORT_IN_PLACE,  // the file itself, cut to its new length at the end
    EXPORT_DIRECT,    // a device or a pipe
};

struct ExportFile {
    HANDLE file;                      // where the lines go
    ExportWay way;
    bool failed;                      // a write failed; the rest are skipped
    DWORD error;                      // the platform's code of the first failure, 0 while none
    char target[EXPORT_PATH_SIZE];    // the file written
    char temp[EXPORT_PATH_SIZE];      // the temporary file, or empty
    size_t buffered;
    char buffer[EXPORT_BUFFER_SIZE];
};

// Opens the way to target. False when the file cannot be written (no name, a
// missing folder, a file the user may not write, a folder): nothing was
// created or changed then.
bool OpenExportFile(ExportFile* out, const char* target);
// Writes the text's bytes as stored and a line end; every line feed, the
// line end and those inside the text, is written as CR LF.
void WriteExportLine(ExportFile* out, const char* text);
// Writes what is gathered and puts the file in place. False on any failure
// since the open: the temporary file is removed, the target is as it was and
// `error` holds the reason.
bool FinishExportFile(ExportFile* out);
// "Unable to write file NAME: reason" for a failed export.
void ExportFailureMessage(const ExportFile* file, const char* name, char* message, size_t size);
