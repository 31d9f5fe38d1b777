// What differs between operating systems, behind one seam: loading a library,
// files (reading, replacing, modes, kinds, real paths, folders), memory at low
// addresses, random bytes, the terminal, interrupts and loopback sockets.
// system_posix.cpp answers for Linux; another system adds its own
// system_<name>.cpp here, and no other file of the project changes for it.
//
// Failures return false (or null, or -1) with the system's own reason in `why`
// ("No such file or directory"); callers put it into their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wb::sys {

// --- libraries ---------------------------------------------------------------

// Loads a library with every symbol resolved now, kept apart from the others.
void* OpenLibrary(const std::string& path, std::string& why);
// True when that library is already in this process (a second open would
// share its static data).
bool LibraryIsLoaded(const std::string& path);
void* LibrarySymbol(void* library, const char* name);
void CloseLibrary(void* library);
// The running program, as a handle of the same kind.
void* ProgramHandle();
// The folder of the running program's file with a trailing separator; empty
// when the system cannot tell.
std::string ProgramFolder();

// --- files -------------------------------------------------------------------

bool IsReadable(const std::string& path);
bool IsFolder(const std::string& path);
// What a path names, without following a symbolic link at its end (Pipe: a
// named pipe or a socket; Other: a device).
enum class FileKind { None, Regular, Folder, Link, Pipe, Other };
FileKind KindOf(const std::string& path);
// The path with every link and "." / ".." resolved; false when it does not exist.
bool RealPath(const std::string& path, std::string& real);
// The first `limit` names in a folder (without "." and ".."), in the system's order.
bool FolderEntries(const std::string& folder, size_t limit, std::vector<std::string>& names, std::string& why);
bool MakeFolder(const std::string& path, std::string& why);
bool RemoveFile(const std::string& path);

// The permission bits of an existing file, or -1.
int FileMode(const std::string& path);
// The permission bits a new file gets from the user's file-creation mask.
int NewFileMode();

// The whole file; a file that is not regular (a folder) is refused. `missing`,
// when given, tells whether the failure was that no file has the name.
bool ReadFile(const std::string& path, std::string& bytes, std::string& why, bool* missing = nullptr);

// How every file the workbench writes is written, so that writing never
// destroys what was there:
// - a regular file is replaced: the bytes go to a new temporary file in the
//   same folder (its name: the file's name, cut to fit the file system's
//   limit, then `tempSuffix` and six random characters), which commit()
//   flushes to the disk and renames over the file; the new file keeps the old
//   one's permission bits and owner. Until then, and when anything fails,
//   nothing at `path` changes;
// - a new file is made the same way with the bits `mode` less the user's
//   file-creation mask (callers pass 0666);
// - a file the user may not write is refused, and left as it is;
// - a symbolic link is written through: the file it leads to is replaced
//   (or made, beside where the link points);
// - a device or a pipe (/dev/stdout, a named pipe) is written as it is: the
//   bytes go to it as they come and a failed write is reported;
// - a file whose folder takes no new file, or whose owner could not be kept,
//   is written in place: the bytes are held until commit(), then written
//   over the old ones, and the file cut to their length.
// A file neither committed nor kept is abandoned with its temporary.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    bool open(const std::string& path, int mode, const char* tempSuffix, std::string& why);
    // Appends; after a failure every later write fails too, and commit() says why.
    bool write(const void* data, size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    bool commit(std::string& why);
    // Leaves `path` as it was and removes the temporary.
    void abandon();

private:
    bool flush();

    std::string path_, temp_;  // the file written (links followed); the temporary, or empty
    int fd_ = -1;
    int error_ = 0;
    bool inPlace_ = false;  // the bytes wait in buffer_ until commit()
    std::string buffer_;
};

// The whole of `bytes` through a ReplacingFile.
bool ReplaceFile(const std::string& path, const std::string& bytes, int mode, const char* tempSuffix,
                 std::string& why);
// A new, empty file of a name no other has, in the temporary folder, named
// after `stem`.
bool MakeTemporaryFile(const std::string& stem, std::string& name, std::string& why);
// A private copy of a file in the temporary folder, named after `stem`.
bool CopyToTemporary(const std::string& source, const std::string& stem, std::string& copy, std::string& why);

// --- files opened one call at a time ----------------------------------------
// For the platform's answers to the module's file calls, which make their own
// temporary file and replace the target with it (on Windows the system answers
// those calls itself and nothing uses these). Descriptors are small integers
// (-1: none). A failure gives its kind, which the platform turns into its own
// error codes, and the system's reason.

enum class FileFailure { None, Missing, Exists, Denied, Full, Other };
struct FileError {
    FileFailure kind = FileFailure::None;
    std::string why;
};
// An existing file opened for writing and not truncated, or (`createNew`) a
// new file that must not exist yet, with the bits 0666 less the user's
// file-creation mask. A device or a pipe opens as it is (a pipe waits for its
// reader).
int OpenFileForWriting(const std::string& path, bool createNew, FileError& error);
// Writes all of `data`; `written` says how much went out before a failure.
bool WriteToFile(int file, const void* data, size_t size, size_t& written, FileError& error);
// A regular file's bytes to the disk; a device or a pipe has nothing to flush.
bool FlushFile(int file, FileError& error);
// Ends the file where the next write would go.
bool TruncateFileHere(int file, FileError& error);
bool CloseFile(int file, FileError& error);
// Regular, Pipe or Other (a device).
FileKind KindOfFile(int file);
// The name the open file has, links resolved.
bool PathOfFile(int file, std::string& path);
// Renames `replacement` over `replaced`, after giving it the permission bits
// and, where the system allows, the owner of `replaced`.
bool ReplaceKeepingAttributes(const std::string& replaced, const std::string& replacement, FileError& error);
// Renames, replacing a file that has the new name.
bool RenameFile(const std::string& from, const std::string& to, FileError& error);

// --- memory, randomness, terminal, interrupts --------------------------------

// Memory whose every byte has an address below 4 GiB, or null; never freed.
uint8_t* AllocateLow(size_t size);
// A large block for many small, long-lived pieces (the drawing's records):
// BLOCK_SIZE bytes straight from the system, zeroed, aligned to BLOCK_SIZE;
// null when out of memory.
constexpr size_t BLOCK_SIZE = size_t{2} << 20;
void* AllocateBlock();
void FreeBlock(void* block);
// Makes memory from AllocateLow read-only.
void ProtectLow(uint8_t* memory, size_t size);
// Bytes from the system's secure random source.
bool RandomBytes(void* out, size_t size);
// True when standard input is a terminal.
bool InputIsTerminal();
// Calls `onInterrupt` (which may only set a flag) on Ctrl+C or a request to
// stop; a closed connection does not end the program.
void CatchInterrupts(void (*onInterrupt)(int));

// --- loopback sockets --------------------------------------------------------
// Non-blocking TCP sockets on 127.0.0.1, as small integers (-1: none).

int ListenOnLoopback(uint16_t port, uint16_t& boundPort, std::string& why);
// A waiting connection, or -1 when none waits.
int AcceptConnection(int listener);
// Bytes read (0: the peer closed), or -1 with `wouldBlock` telling whether
// that only means "nothing yet".
long Receive(int socket, void* buffer, size_t size, bool& wouldBlock);
long Send(int socket, const void* data, size_t size, bool& wouldBlock);
// No more bytes will be sent.
void ShutdownSending(int socket);
void CloseSocket(int socket);

// A pair that wakes a waiting Poll from another thread.
struct Waker {
    int readEnd = -1;
    int writeEnd = -1;
};
bool OpenWaker(Waker& waker);
void Wake(const Waker& waker);
void DrainWaker(const Waker& waker);
void CloseWaker(Waker& waker);

struct PollItem {
    int socket;
    bool wantRead;
    bool wantWrite;
    // Set by Poll:
    bool readable = false;  // bytes wait, or the peer hung up
    bool writable = false;
    bool failed = false;    // the socket is broken
};
// Waits at most timeoutMs for any item; false on a failure of the wait itself.
bool Poll(std::vector<PollItem>& items, int timeoutMs);

}  // namespace wb::sys
