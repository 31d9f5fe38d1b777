// The platform's file calls, answered through the operating-system seam:
// handles are the seam's descriptors, errors the platform's codes with the
// system's own reasons as their messages.
#include "file_calls.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <mutex>

#include "workbench/base/system.h"

namespace wb::filecalls {

namespace {

// Codes the platform gives that the module does not look at.
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// Guards the filter, the handle table and the handle counter. It is held only while these are read
// or changed, not across the seam's file operations, so a slow write on one thread does not hold
// up the others.
std::mutex g_lock;
NameFilter g_filter;
// An entry lives from a successful CreateFileA until CloseHandle takes it out; a value without an
// entry is an invalid handle.
std::map<uintptr_t, int> g_handles;  // handle value -> descriptor
// Counts up by one per opened file and does not go back on close, so a handle kept after
// CloseHandle finds no entry instead of a file opened later.
uintptr_t g_nextHandle = 0x1000;

// Kept per thread, so a failure on one thread does not change what another reads from
// GetLastError.
thread_local DWORD t_lastError = ERROR_SUCCESS;
// The system's reason behind each code this thread was last given.
thread_local std::map<DWORD, std::string> t_reasons;

// An empty reason leaves the one stored earlier for the same code in place, and FormatMessageA
// will still give that text.
void Fail(DWORD code, const std::string& why = "") {
    t_lastError = code;
    if (!why.empty()) t_reasons[code] = why;
}

// A missing name while creating can only mean a missing directory, since the file itself is
// expected to be absent; hence the path code there and the file code otherwise.
DWORD CodeOf(const sys::FileError& e, bool creating) {
    switch (e.kind) {
        case sys::FileFailure::Missing: return creating ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
        case sys::FileFailure::Exists: return ERROR_FILE_EXISTS;
        case sys::FileFailure::Denied: return ERROR_ACCESS_DENIED;
        case sys::FileFailure::Full: return ERROR_DISK_FULL;
        default: return ERROR_GEN_FAILURE;
    }
}

// The result is false in every case, so a caller can record the error and return in one
// expression.
bool Failed(const sys::FileError& e, bool creating = false) {
    Fail(CodeOf(e, creating), e.why);
    return false;
}

// The path for a name the module gave, through the host's filter.
bool PathFor(LPCSTR name, std::string& path) {
    // Null and empty names are refused here, so the filter is not asked about them.
    if (!name || !*name) {
        Fail(ERROR_PATH_NOT_FOUND, "No such file or directory");
        return false;
    }
    // The filter is copied under the lock and called after its release: it may then take its time,
    // or even call SetNameFilter, without deadlocking on the non-recursive mutex.
    NameFilter filter;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        filter = g_filter;
    }
    if (!filter) {
        path = name;
        return true;
    }
    std::string why;
    if (filter(name, path, why)) return true;
    Fail(ERROR_ACCESS_DENIED, why);
    return false;
}

// Gives -1 for a value not in the table, which covers null and INVALID_HANDLE_VALUE, as handles
// start at 0x1000.
int Descriptor(HANDLE h) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_handles.find(reinterpret_cast<uintptr_t>(h));
    return it == g_handles.end() ? -1 : it->second;
}

// A call on an open file: `op(descriptor, error)` through the seam.
template <class Op>
BOOL OnFile(HANDLE h, Op op) {
    int fd = Descriptor(h);
    if (fd < 0) {
        Fail(ERROR_INVALID_HANDLE, "Bad file descriptor");
        return FALSE;
    }
    sys::FileError e;
    return op(fd, e) ? TRUE : Failed(e);
}

}  // namespace

void SetNameFilter(NameFilter filter) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_filter = std::move(filter);
}

}  // namespace wb::filecalls

using namespace wb;
using namespace wb::filecalls;

extern "C" {

// The share mode, security attributes, flags and template handle are accepted but ignored.
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
    // The module opens files only to write them, new or existing.
    if (!(dwDesiredAccess & GENERIC_WRITE) ||
        (dwCreationDisposition != CREATE_NEW && dwCreationDisposition != OPEN_EXISTING)) {
        Fail(ERROR_INVALID_PARAMETER, "Invalid argument");
        return INVALID_HANDLE_VALUE;
    }
    std::string path;
    if (!PathFor(lpFileName, path)) return INVALID_HANDLE_VALUE;
    sys::FileError e;
    const bool creating = dwCreationDisposition == CREATE_NEW;
    int fd = sys::OpenFileForWriting(path, creating, e);
    if (fd < 0) {
        Failed(e, creating);
        return INVALID_HANDLE_VALUE;
    }
    // A handle is given out only once the file is open, so a failed open leaves no entry behind.
    std::lock_guard<std::mutex> lock(g_lock);
    uintptr_t h = g_nextHandle++;
    g_handles[h] = fd;
    t_lastError = ERROR_SUCCESS;
    return reinterpret_cast<HANDLE>(h);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED) {
    // Zeroed first, so that a call with an invalid handle, which does not reach the lambda, still
    // reports no bytes.
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    return OnFile(hFile, [&](int fd, sys::FileError& e) {
        size_t written = 0;
        bool ok = sys::WriteToFile(fd, lpBuffer, nNumberOfBytesToWrite, written, e);
        // Stored before success is known: after a failure the caller sees the count the seam
        // reported.
        if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
        return ok;
    });
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) { return OnFile(hFile, sys::FlushFile); }

BOOL WINAPI SetEndOfFile(HANDLE hFile) { return OnFile(hFile, sys::TruncateFileHere); }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    int fd;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(hObject));
        fd = it == g_handles.end() ? -1 : it->second;
        // The entry goes before the descriptor is closed, so the handle is invalid afterwards even
        // if closing fails, and a second CloseHandle gets ERROR_INVALID_HANDLE.
        if (it != g_handles.end()) g_handles.erase(it);
    }
    if (fd < 0) {
        Fail(ERROR_INVALID_HANDLE, "Bad file descriptor");
        return FALSE;
    }
    sys::FileError e;
    return sys::CloseFile(fd, e) ? TRUE : Failed(e);
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    int fd = Descriptor(hFile);
    // An unknown handle is folded into None, so both end in the same error branch and KindOfFile
    // is not called with -1.
    switch (fd < 0 ? sys::FileKind::None : sys::KindOfFile(fd)) {
        case sys::FileKind::Regular: return FILE_TYPE_DISK;
        case sys::FileKind::Pipe: return FILE_TYPE_PIPE;
        case sys::FileKind::None: Fail(ERROR_INVALID_HANDLE, "Bad file descriptor"); return FILE_TYPE_UNKNOWN;
        default: return FILE_TYPE_CHAR;
    }
}

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD) {
    int fd = Descriptor(hFile);
    std::string path;
    if (fd < 0 || !sys::PathOfFile(fd, path)) {
        Fail(ERROR_INVALID_HANDLE, "Bad file descriptor");
        return 0;
    }
    // Too small a buffer: the size it needs, its NUL included.
    if (path.size() >= cchFilePath) return static_cast<DWORD>(path.size() + 1);
    std::memcpy(lpszFilePath, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

BOOL WINAPI ReplaceFileA(LPCSTR lpReplacedFileName, LPCSTR lpReplacementFileName, LPCSTR lpBackupFileName, DWORD,
                         LPVOID, LPVOID) {
    // No backup is made here, so a request for one is refused before any file is touched.
    if (lpBackupFileName) {
        Fail(ERROR_INVALID_PARAMETER, "Invalid argument");
        return FALSE;
    }
    std::string replaced, replacement;
    // Both names pass the filter before anything is replaced; if the first is refused, the second
    // is not looked at and the error stays that of the first.
    if (!PathFor(lpReplacedFileName, replaced) || !PathFor(lpReplacementFileName, replacement)) return FALSE;
    sys::FileError e;
    return sys::ReplaceKeepingAttributes(replaced, replacement, e) ? TRUE : Failed(e);
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    std::string from, to;
    if (!PathFor(lpExistingFileName, from) || !PathFor(lpNewFileName, to)) return FALSE;
    // Without the replace flag an existing target is an error, tested on the filtered path, the
    // one the rename will use.
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) && sys::KindOf(to) != sys::FileKind::None) {
        Fail(ERROR_ALREADY_EXISTS, "File exists");
        return FALSE;
    }
    sys::FileError e;
    return sys::RenameFile(from, to, e) ? TRUE : Failed(e);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    std::string path;
    if (!PathFor(lpFileName, path)) return FALSE;
    if (sys::RemoveFile(path)) return TRUE;
    Fail(ERROR_FILE_NOT_FOUND, "No such file or directory");
    return FALSE;
}

DWORD WINAPI GetLastError(void) { return t_lastError; }

// Changes the code only; the reasons stored for this thread stay.
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer) {
        Fail(ERROR_INVALID_PARAMETER, "Invalid argument");
        return 0;
    }
    std::string text;
    // Looked up by code, not by order: the text is the last reason this thread was given for that
    // code, even if other failures came since. The fixed texts below serve codes without one.
    auto it = t_reasons.find(dwMessageId);
    if (it != t_reasons.end()) {
        text = it->second;
    } else {
        switch (dwMessageId) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND: text = "No such file or directory"; break;
            case ERROR_ACCESS_DENIED: text = "Permission denied"; break;
            case ERROR_NOT_ENOUGH_MEMORY: text = "Cannot allocate memory"; break;
            case ERROR_WRITE_FAULT:
            case ERROR_GEN_FAILURE: text = "Input/output error"; break;
            case ERROR_HANDLE_DISK_FULL:
            case ERROR_DISK_FULL: text = "No space left on device"; break;
            case ERROR_FILE_EXISTS:
            case ERROR_ALREADY_EXISTS: text = "File exists"; break;
            default: text = "Error " + std::to_string(dwMessageId); break;
        }
    }
    // The NUL needs room too: 10 characters do not fit an nSize of 10. The failure replaces the
    // thread's last error, so a caller still needing the earlier code must have saved it.
    if (text.size() >= nSize) {
        Fail(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // extern "C"
