// The seam's answers on Linux (and other POSIX systems).
#include "system.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace wb::sys {

namespace {

// Turns an errno value into text. It takes the number as an argument, so a caller can save errno
// before a cleanup call such as close or unlink changes it.
std::string Reason(int err) { return std::strerror(err); }

// The present flags are read first and O_NONBLOCK is added to them, because F_SETFL replaces the
// whole set.
void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

// --- libraries ---------------------------------------------------------------

void* OpenLibrary(const std::string& path, std::string& why) {
    // RTLD_NOW resolves the library's symbols here, so a missing one fails the load and not some
    // later call. RTLD_LOCAL keeps its names from libraries loaded afterwards.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror hands a message over once and may return null, so the result is kept and tested
        // before it becomes a string.
        const char* e = dlerror();
        why = e ? e : "cannot load";
    }
    return handle;
}

bool LibraryIsLoaded(const std::string& path) {
    // RTLD_NOLOAD loads nothing and gives a handle only for a resident library. That handle is one
    // more reference, which dlclose gives back; without that the library could not be unloaded
    // later.
    void* resident = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!resident) return false;
    dlclose(resident);
    return true;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

// A null name stands for the running program, so LibrarySymbol on this handle searches the program
// and the libraries it was started with. The static keeps one handle for the whole run.
void* ProgramHandle() {
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self;
}

std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminating zero, so the string is built from the returned count. The
    // last slash stays: "/opt/wb/bin/wb" gives "/opt/wb/bin/", ready for a file name to be
    // appended.
    if (n <= 0) return "";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// --- files -------------------------------------------------------------------

bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// Follows symbolic links, so a link to a folder counts as a folder; KindOf looks at the link
// itself and answers Link for the same path.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileKind KindOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return FileKind::None;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISDIR(st.st_mode)) return FileKind::Folder;
    if (S_ISLNK(st.st_mode)) return FileKind::Link;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileKind::Pipe;
    return FileKind::Other;
}

// realpath needs the whole path to exist. On failure `real` keeps its old value.
bool RealPath(const std::string& path, std::string& real) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return false;
    real = buf;
    return true;
}

bool FolderEntries(const std::string& folder, size_t limit, std::vector<std::string>& names, std::string& why) {
    names.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) {
        why = Reason(errno);
        return false;
    }
    // `limit` bounds the entries read, "." and ".." included, so fewer names may come back. They
    // keep the order the file system gives and are not sorted.
    for (size_t n = 0; n < limit; ++n) {
        dirent* e = readdir(d);
        if (!e) break;
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return true;
}

bool MakeFolder(const std::string& path, std::string& why) {
    // Only the last folder of the path is made; a missing parent is an error. A name that is
    // already there counts as success, which covers another process making it first.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    why = Reason(errno);
    return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int FileMode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The mask can only be read by setting it, so it is set to 0 and put straight back. With a mask of
// 022 the result is 0666 & ~022 = 0644.
int NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
}

// `bytes` is assigned only after the last read has succeeded, so a failure part way leaves the
// caller's string alone. `missing` may be null; it tells an absent file from one that cannot be
// read.
bool ReadFile(const std::string& path, std::string& bytes, std::string& why, bool* missing) {
    if (missing) *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        why = Reason(errno);
        return false;
    }
    struct stat st {};
    // Asked of the open descriptor and not of the name, so the answer is about the very file read
    // below, even if the name is given to another file meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = "not a regular file";
        return false;
    }
    std::string data;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Reason(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    bytes = std::move(data);
    return true;
}

// --- writing files -----------------------------------------------------------

namespace {

// Bytes a ReplacingFile gathers before it writes them out.
constexpr size_t WRITE_CHUNK = 1 << 16;
// Symbolic links followed before the name counts as a loop.
constexpr int MAX_LINKS = 40;

// write may take fewer bytes than asked, so the loop goes on from `written` and repeats an
// interrupted call. On failure `written` still tells how much went out. A return of 0 becomes EIO,
// since repeating it might never end.
bool WriteAll(int fd, const char* data, size_t size, size_t& written, int& err) {
    written = 0;
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            return false;
        }
        if (n == 0) {
            err = EIO;
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool NamesAnOpenFile(const std::string& path) { return path.rfind("/proc/", 0) == 0; }

// Follows the symbolic links at the end of `path` to the name of the file they
// lead to (which need not exist). A way through /proc (/dev/stdout,
// /dev/fd/N) names a file the process has open; it stops there, `open` set.
bool FollowLinks(const std::string& path, std::string& target, bool& open, int& err) {
    target = path;
    open = NamesAnOpenFile(path);
    for (int hops = 0; !open; ++hops) {
        struct stat st {};
        if (lstat(target.c_str(), &st) != 0) {
            // A missing name is a success: it is the place where a new file can be made, also at
            // the end of a dangling link.
            if (errno == ENOENT) return true;
            err = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        if (hops == MAX_LINKS) {
            err = ELOOP;
            return false;
        }
        // lstat's size is the length of the link's text, but some file systems, /proc among them,
        // report 0; the buffer then gets PATH_MAX bytes.
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX), '\0');
        ssize_t n = readlink(target.c_str(), link.data(), link.size());
        if (n <= 0) {
            err = n < 0 ? errno : ENOENT;
            return false;
        }
        link.resize(static_cast<size_t>(n));
        if (link[0] != '/') {
            // A relative link counts from the folder that holds the link, not from the working
            // folder: /a/b leading to "c" becomes /a/c. For a link directly under the root the
            // folder is left out, which avoids "//c".
            std::string folder = FolderOf(target);
            link = (folder == "/" ? "" : folder) + "/" + link;
        }
        target = link;
        open = NamesAnOpenFile(target);
    }
    return true;
}

// The longest name the folder's file system takes.
size_t NameLimit(const std::string& folder) {
    // pathconf gives -1 on an error and also when there is no fixed limit; 255 is used for both.
    long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// A new file beside `target` that no other has the name of: the target's name
// cut to fit the limit (at a character), the suffix, six random characters.
int CreateTemporaryBeside(const std::string& target, const char* suffix, mode_t mode, std::string& temp, int& err) {
    const std::string folder = FolderOf(target);
    size_t slash = target.find_last_of('/');
    std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t fixed = std::strlen(suffix) + 6;
    const size_t limit = NameLimit(folder);
    // With a limit of 255 and a suffix of 4 bytes, `fixed` is 10 and 245 bytes remain for the
    // name. A longer name is cut there, or earlier while the first byte cut off is a UTF-8
    // continuation byte (10xxxxxx), so no character is split.
    size_t room = limit > fixed ? limit - fixed : 0;
    if (leaf.size() > room) {
        while (room > 0 && (static_cast<unsigned char>(leaf[room]) & 0xC0) == 0x80) --room;
        leaf.resize(room);
    }
    const std::string stem = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + leaf + suffix;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
        temp = stem;
        for (unsigned char r : random) temp += letters[r % (sizeof letters - 1)];
        // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is
        // not opened by accident. Only that error draws new letters; another one ends the loop.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    err = errno ? errno : EIO;
    // The caller unlinks the name in `temp` when it gives up, so a name that was not created here
    // must not stay in it.
    temp.clear();
    return -1;
}

// Gives the file open as `fd` the owner and permission bits of `old`. False
// when the owner could not be kept.
bool TakeAttributes(int fd, const struct stat& old) {
    // The owner first: a change of owner clears the set-id bits.
    if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0) return false;
    return fchmod(fd, old.st_mode & 07777) == 0;
}

// A file's bytes to the disk; a file system that cannot (EINVAL, ENOTSUP)
// is taken at its word, a failure to write them out is not.
bool SyncFile(int fd, int& err) {
    if (fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP) return true;
    err = errno;
    return false;
}

// After a rename, so that the new name survives a crash too.
void FlushFolder(const std::string& path) {
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures are ignored here: the rename has already happened and there is nothing to undo.
    if (dir < 0) return;
    fsync(dir);
    close(dir);
}

}  // namespace

ReplacingFile::~ReplacingFile() { abandon(); }

// Leaves fd_ in one of three states that commit tells apart: a temporary file (temp_ set) to be
// renamed over path_, the old file itself (inPlace_ set), or a device, pipe or open file written
// directly (neither set). With a temporary file the target keeps its old content until commit.
bool ReplacingFile::open(const std::string& path, int mode, const char* tempSuffix, std::string& why) {
    abandon();
    // The error number comes in by value, because the close and unlink in abandon can change errno
    // before the text is made.
    auto fail = [&](int err) {
        abandon();
        why = Reason(err);
        return false;
    };
    if (path.empty()) return fail(ENOENT);
    std::string target;
    bool named = false;  // a name like /dev/stdout for a file the process has open
    int err = 0;
    if (!FollowLinks(path, target, named, err)) return fail(err);
    struct stat st {};
    const bool exists = stat(named ? path.c_str() : target.c_str(), &st) == 0;
    if (!exists && (named || errno != ENOENT)) return fail(errno);
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
    path_ = target;

    if (exists && (named || !S_ISREG(st.st_mode))) {
        // A device, a pipe, or what the process's own descriptor names: written
        // as it is, after what it holds when it is a regular file.
        const int append = S_ISREG(st.st_mode) ? O_APPEND : 0;
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | append);
        return fd_ >= 0 ? true : fail(errno);
    }
    if (!exists) {
        fd_ = CreateTemporaryBeside(target, tempSuffix, static_cast<mode_t>(mode & 0777), temp_, err);
        return fd_ >= 0 ? true : fail(err);
    }
    // An existing file: only one the user may write is replaced.
    int old = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (old < 0) return fail(errno);
    if (fstat(old, &st) != 0) {
        err = errno;
        close(old);
        return fail(err);
    }
    // Mode 0600 keeps the new file private until TakeAttributes gives it the old one's owner and
    // permission bits.
    fd_ = CreateTemporaryBeside(target, tempSuffix, 0600, temp_, err);
    if (fd_ >= 0 && !TakeAttributes(fd_, st)) {
        close(fd_);
        unlink(temp_.c_str());
        temp_.clear();
        fd_ = -1;
        // EPERM leads to the in-place branch below, where the old file keeps its owner because it
        // is never replaced.
        err = EPERM;
    }
    if (fd_ >= 0) {
        close(old);
        return true;
    }
    // Only a permission error falls back to writing in place. Another one, such as ENOSPC, ends
    // the open with the old file untouched.
    if (err != EACCES && err != EPERM) {
        close(old);
        return fail(err);
    }
    // The folder takes no new file, or the owner would change: in place.
    fd_ = old;
    inPlace_ = true;
    return true;
}

bool ReplacingFile::flush() {
    size_t written = 0;
    // After the first error nothing more is written and waiting bytes are dropped. error_ keeps
    // that first error for commit to report.
    if (!error_ && !buffer_.empty() && !WriteAll(fd_, buffer_.data(), buffer_.size(), written, error_)) return false;
    buffer_.clear();
    return !error_;
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (fd_ < 0 && !error_) error_ = EBADF;
    if (error_) return false;
    // A large block goes straight out only when nothing is waiting; otherwise it must queue behind
    // the buffered bytes to keep their order.
    if (!inPlace_ && buffer_.empty() && size >= WRITE_CHUNK) {
        size_t written = 0;
        return WriteAll(fd_, static_cast<const char*>(data), size, written, error_);
    }
    buffer_.append(static_cast<const char*>(data), size);
    // In place, the whole new content stays in memory until commit, so abandoning before that
    // leaves the old file as it was.
    return inPlace_ || buffer_.size() < WRITE_CHUNK || flush();
}

bool ReplacingFile::commit(std::string& why) {
    if (fd_ < 0 && !error_) error_ = EBADF;
    // The order from here on matters: write out, cut, sync, close, and only then rename, so that
    // the final name is not given to a file whose bytes could not be written.
    flush();
    int err = error_;
    struct stat st {};
    const bool regular = fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    const bool appending = fd_ >= 0 && (fcntl(fd_, F_GETFL) & O_APPEND);
    if (!err && inPlace_) {
        // After the flush the position equals the new length. If the old file had 100 bytes and 60
        // were written, the cut at 60 removes the old tail.
        off_t end = lseek(fd_, 0, SEEK_CUR);
        if (end < 0 || ftruncate(fd_, end) != 0) err = errno;
    }
    if (!err && regular && !appending) SyncFile(fd_, err);
    if (fd_ >= 0 && close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    // Noted now because temp_ is cleared after a successful rename, which keeps abandon from
    // unlinking that name, while the folder flush below still has to know.
    const bool renaming = !temp_.empty();
    if (!err && renaming) {
        if (std::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
        else temp_.clear();
    }
    if (err) {
        abandon();
        why = Reason(err);
        return false;
    }
    // Must come before abandon, which clears path_.
    if (renaming) FlushFolder(path_);
    abandon();
    return true;
}

// Returns the object to its empty state and removes an unfinished temporary file. It may run
// repeatedly: a closed descriptor and an empty name are skipped.
void ReplacingFile::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    path_.clear();
    buffer_.clear();
    // clear alone keeps the capacity, which after an in-place write can be as large as the whole
    // file.
    buffer_.shrink_to_fit();
    error_ = 0;
    inPlace_ = false;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, int mode, const char* tempSuffix,
                 std::string& why) {
    ReplacingFile f;
    if (!f.open(path, mode, tempSuffix, why)) return false;
    // The result can be ignored: the object remembers a failed write and commit reports it.
    f.write(bytes);
    return f.commit(why);
}

// --- files opened one call at a time ----------------------------------------

namespace {

// Sorts an errno into the kinds callers act on and returns false, so that a caller can write `ok
// || Failed(error, errno)`.
bool Failed(FileError& error, int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: error.kind = FileFailure::Missing; break;
        case EEXIST: error.kind = FileFailure::Exists; break;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: error.kind = FileFailure::Denied; break;
        case ENOSPC:
        case EDQUOT: error.kind = FileFailure::Full; break;
        default: error.kind = FileFailure::Other; break;
    }
    error.why = Reason(err);
    return false;
}

}  // namespace

int OpenFileForWriting(const std::string& path, bool createNew, FileError& error) {
    // Without `createNew` there is neither O_CREAT nor O_TRUNC: the file must exist, and its old
    // bytes stay until they are overwritten or TruncateFileHere cuts them. With it, a name already
    // in use fails as Exists.
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (createNew ? O_CREAT | O_EXCL : 0);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) Failed(error, errno);
    return fd;
}

bool WriteToFile(int file, const void* data, size_t size, size_t& written, FileError& error) {
    int err = 0;
    return WriteAll(file, static_cast<const char*>(data), size, written, err) || Failed(error, err);
}

bool FlushFile(int file, FileError& error) {
    struct stat st {};
    if (fstat(file, &st) != 0) return Failed(error, errno);
    int err = 0;
    // Pipes and terminals have nothing to sync and count as flushed.
    return !S_ISREG(st.st_mode) || SyncFile(file, err) || Failed(error, err);
}

bool TruncateFileHere(int file, FileError& error) {
    // The current position becomes the file's end. A pipe has no position, so lseek fails there
    // and the error is reported.
    off_t end = lseek(file, 0, SEEK_CUR);
    return (end >= 0 && ftruncate(file, end) == 0) || Failed(error, errno);
}

// Some file systems report a failed write only at close, so the result matters. The descriptor
// must not be used again, even after a failure.
bool CloseFile(int file, FileError& error) { return close(file) == 0 || Failed(error, errno); }

FileKind KindOfFile(int file) {
    struct stat st {};
    if (fstat(file, &st) != 0) return FileKind::None;
    if (S_ISREG(st.st_mode)) return FileKind::Regular;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileKind::Pipe;
    return FileKind::Other;
}

bool PathOfFile(int file, std::string& path) {
    char buf[PATH_MAX];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), buf, sizeof buf);
    // A full buffer may hold a cut path, and pipes or sockets read as text like "pipe:[12]"
    // without a leading slash; both give false.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return false;
    path.assign(buf, static_cast<size_t>(n));
    return true;
}

bool ReplaceKeepingAttributes(const std::string& replaced, const std::string& replacement, FileError& error) {
    struct stat st {};
    if (stat(replaced.c_str(), &st) != 0) return Failed(error, errno);
    // The owner goes before the permission bits, since chown may clear the set-id bits. In the
    // second attempt uid -1 means "leave unchanged", so only the group is set.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
        // Only a privileged user may give a file away; others keep what they can.
        if (chown(replacement.c_str(), st.st_uid, st.st_gid) != 0) (void)!chown(replacement.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    if (chmod(replacement.c_str(), st.st_mode & 07777) != 0) return Failed(error, errno);
    // The rename swaps the file in one step, which needs both names on the same file system.
    if (std::rename(replacement.c_str(), replaced.c_str()) != 0) return Failed(error, errno);
    FlushFolder(replaced);
    return true;
}

bool RenameFile(const std::string& from, const std::string& to, FileError& error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Failed(error, errno);
    FlushFolder(to);
    return true;
}

bool MakeTemporaryFile(const std::string& stem, std::string& name, std::string& why) {
    std::string made = "/tmp/" + stem + "-XXXXXX";
    // mkstemp replaces the X's inside the string and creates the file, so the name stays reserved
    // after the close. Removing the file is up to the caller.
    int fd = mkstemp(made.data());
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    close(fd);
    name = made;
    return true;
}

bool CopyToTemporary(const std::string& source, const std::string& stem, std::string& copy, std::string& why) {
    std::string name;
    if (!MakeTemporaryFile(stem, name, why)) return false;
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    // A source that could not be opened also ends up here. The temporary file is removed, and
    // `copy` is set only on success.
    if (!in || !out) {
        unlink(name.c_str());
        why = "the copy failed";
        return false;
    }
    copy = name;
    return true;
}

// --- memory, randomness, terminal, interrupts --------------------------------

uint8_t* AllocateLow(size_t size) {
    constexpr uint64_t kFourGiB = uint64_t{1} << 32;
#if defined(__x86_64__) && defined(MAP_32BIT)
    // MAP_32BIT keeps the mapping within the low 2 GiB. If that fails, the search below is tried
    // as well.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) return static_cast<uint8_t*>(p);
#endif
    // Elsewhere: ask for low addresses and keep only what is granted there.
    for (uint64_t hint = 0x10000000; hint + size < kFourGiB; hint += 0x10000000) {
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) continue;
        // Without MAP_FIXED the address is only a hint, so the kernel may place the memory higher.
        // Ending exactly at 4 GiB still counts as low.
        if (reinterpret_cast<uint64_t>(p) + size <= kFourGiB) return static_cast<uint8_t*>(p);
        munmap(p, size);
    }
    return nullptr;
}

void ProtectLow(uint8_t* memory, size_t size) { mprotect(memory, size, PROT_READ); }

void* AllocateBlock() {
    // Aligned to its size (a huge page where the kernel gives them unasked;
    // asking for one costs more in compaction than it saves in faults).
    const size_t size = BLOCK_SIZE;
    // Twice the size always contains one aligned block; what lies before and after it is given
    // back. If size were 0x200000 and start 0x300000, `aligned` would be 0x400000, with 0x100000
    // bytes unmapped on each side. The rounding needs a power of two.
    void* p = mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(p), aligned = (start + size - 1) & ~(uintptr_t{size} - 1);
    if (aligned > start) munmap(p, aligned - start);
    if (aligned + size < start + 2 * size) munmap(reinterpret_cast<void*>(aligned + size), start + 2 * size - aligned - size);
    return reinterpret_cast<void*>(aligned);
}

void FreeBlock(void* block) {
    if (block) munmap(block, BLOCK_SIZE);
}

bool RandomBytes(void* out, size_t size) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t got = 0;
    auto* bytes = static_cast<unsigned char*>(out);
    // A read may deliver less than asked, so the loop collects until `size` bytes are there. On
    // false, `out` may be partly filled.
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == size;
}

bool InputIsTerminal() { return isatty(STDIN_FILENO); }

void CatchInterrupts(void (*onInterrupt)(int)) {
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    // Ignored, so that writing to a pipe whose reader has gone returns EPIPE and does not end the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

// --- loopback sockets --------------------------------------------------------

int ListenOnLoopback(uint16_t port, uint16_t& boundPort, std::string& why) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = Reason(errno);
        return -1;
    }
    int one = 1;
    // Lets a restarted program bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        why = Reason(errno);
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    // For port 0 the kernel picks a free port, so the number actually bound is read back from the
    // socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    SetNonBlocking(fd);
    return fd;
}

// Returns -1 when no connection is waiting, as the listener does not block. accept4 sets both
// flags at once, with no moment in between where the new socket lacks them.
int AcceptConnection(int listener) { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

long Receive(int socket, void* buffer, size_t size, bool& wouldBlock) {
    ssize_t n = recv(socket, buffer, size, 0);
    // An interrupted call is treated like an empty socket: the caller simply tries again later. A
    // return of 0 is not this case; it means that the other side has finished sending.
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return static_cast<long>(n);
}

long Send(int socket, const void* data, size_t size, bool& wouldBlock) {
    // MSG_NOSIGNAL turns a broken connection into an error return without SIGPIPE. Fewer bytes
    // than asked may be taken, so the caller must send the rest.
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return static_cast<long>(n);
}

// Closes one direction only: the peer sees the end of the data, while its own bytes can still be
// received.
void ShutdownSending(int socket) { shutdown(socket, SHUT_WR); }

void CloseSocket(int socket) {
    if (socket >= 0) close(socket);
}

bool OpenWaker(Waker& waker) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    waker.readEnd = fds[0];
    waker.writeEnd = fds[1];
    // Neither end may block: Wake must return at once when the pipe is full, and DrainWaker relies
    // on an empty pipe ending its loop.
    SetNonBlocking(waker.readEnd);
    SetNonBlocking(waker.writeEnd);
    return true;
}

void Wake(const Waker& waker) {
    if (waker.writeEnd < 0) return;
    char b = 1;
    ssize_t n = write(waker.writeEnd, &b, 1);
    (void)n;  // a full pipe wakes the loop all the same
}

void DrainWaker(const Waker& waker) {
    char buf[256];
    // Reads until the pipe is empty, so that many calls of Wake cost a single round of the loop.
    while (read(waker.readEnd, buf, sizeof buf) > 0) {
    }
}

void CloseWaker(Waker& waker) {
    if (waker.readEnd >= 0) close(waker.readEnd);
    if (waker.writeEnd >= 0) close(waker.writeEnd);
    waker = {};
}

bool Poll(std::vector<PollItem>& items, int timeoutMs) {
    std::vector<pollfd> fds;
    fds.reserve(items.size());
    for (const PollItem& it : items)
        fds.push_back({it.socket, static_cast<short>((it.wantRead ? POLLIN : 0) | (it.wantWrite ? POLLOUT : 0)), 0});
    int n = poll(fds.data(), fds.size(), timeoutMs);
    // On failure, an interrupting signal included, the items keep their earlier flags. A timeout
    // is a success that clears them.
    if (n < 0) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        short re = fds[i].revents;
        // A hang-up counts as readable, so that the caller goes on to receive and finds the end of
        // the stream there.
        items[i].readable = re & (POLLIN | POLLHUP);
        items[i].writable = re & POLLOUT;
        items[i].failed = re & (POLLERR | POLLNVAL);
    }
    return true;
}

}  // namespace wb::sys
