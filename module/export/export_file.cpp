// Writing the export file through a temporary file.
#include "export_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>

ExportFileOps ExportFileCalls = {std::fopen, std::fwrite, std::fclose, std::rename};

// Attempts at a free temporary name before giving up.
constexpr int TEMP_NAME_TRIES = 64;

bool OpenExportFile(ExportFile* out, const char* target) {
    out->file = nullptr;
    out->failed = false;
    out->error = 0;
    out->temp[0] = 0;
    const size_t len = std::strlen(target);
    if (len == 0 || len >= EXPORT_NAME_SIZE) return false;
    std::memcpy(out->target, target, len + 1);

    static unsigned counter;
    const unsigned seed = static_cast<unsigned>(std::time(nullptr)) * 2654435761u;
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        const unsigned suffix = (seed + 40503u * ++counter) & 0xFFFFu;
        std::snprintf(out->temp, sizeof out->temp, "%s.tmp-%04X", target, suffix);
        // "x": never open a file that is already there.
        errno = 0;
        out->file = ExportFileCalls.open(out->temp, "wbx");
        if (out->file) return true;
        if (errno != EEXIST) break;
    }
    out->temp[0] = 0;
    return false;
}

static void Put(ExportFile* out, const char* data, size_t size) {
    if (out->failed || size == 0) return;
    if (ExportFileCalls.write(data, 1, size, out->file) != size) {
        out->failed = true;
        out->error = errno ? errno : EIO;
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
    // The close flushes what is still buffered, so its result counts too.
    bool ok = !out->failed;
    errno = 0;
    if (ExportFileCalls.close(out->file) != 0) {
        if (ok) out->error = errno ? errno : EIO;
        ok = false;
    }
    out->file = nullptr;
    errno = 0;
    if (ok && ExportFileCalls.rename(out->temp, out->target) != 0) {
        out->error = errno ? errno : EIO;
        ok = false;
    }
    if (!ok) std::remove(out->temp);
    out->temp[0] = 0;
    return ok;
}
