// The export file, written so that a failed export never costs the user the
// file that was there: the lines go to a temporary file beside the target,
// which replaces the target only when every write and the close succeeded.
#pragma once

#include <cstddef>
#include <cstdio>

// The file operations the writer uses, in one table so that a test can make
// any of them fail.
struct ExportFileOps {
    FILE* (*open)(const char* path, const char* mode);
    size_t (*write)(const void* data, size_t size, size_t count, FILE* file);
    int (*close)(FILE* file);
    int (*rename)(const char* from, const char* to);
};
extern ExportFileOps ExportFileCalls;

constexpr size_t EXPORT_NAME_SIZE = 256;

struct ExportFile {
    FILE* file;
    bool failed;                          // a write failed; the rest are skipped
    int error;                            // errno of the first failure, 0 while none
    char target[EXPORT_NAME_SIZE];
    char temp[EXPORT_NAME_SIZE + 16];     // "<target>.tmp-XXXX"
};

// Creates a new temporary file beside target. False when none can be made
// (no name, a missing or read-only directory): nothing was created then.
bool OpenExportFile(ExportFile* out, const char* target);
// Writes the text's bytes as stored and a line end; every line feed, the
// line end and those inside the text, is written as CR LF.
void WriteExportLine(ExportFile* out, const char* text);
// Closes the temporary file and renames it over the target. False on any
// failure since the open: the temporary file is removed, the target is as it
// was and `error` holds the reason.
bool FinishExportFile(ExportFile* out);
