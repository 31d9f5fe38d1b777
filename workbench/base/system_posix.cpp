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

std::string Reason(int err) { return std::strerror(err); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

}  // namespace

// --- libraries ---------------------------------------------------------------

void* OpenLibrary(const std::string& path, std::string& why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        why = e ? e : "cannot load";
    }
    return handle;
}

bool LibraryIsLoaded(const std::string& path) {
    void* resident = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!resident) return false;
    dlclose(resident);
    return true;
}

void* LibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void CloseLibrary(void* library) { dlclose(library); }

void* ProgramHandle() {
    static void* self = dlopen(nullptr, RTLD_NOW);
    return self;
}

std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

// --- files -------------------------------------------------------------------

bool IsReadable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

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
    return FileKind::Other;
}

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
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    why = Reason(errno);
    return false;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int FileMode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int NewFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<int>(0666 & ~mask);
}

bool ReadFile(const std::string& path, std::string& bytes, std::string& why, bool* missing) {
    if (missing) *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (missing) *missing = errno == ENOENT;
        why = Reason(errno);
        return false;
    }
    struct stat st {};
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

ReplacingFile::~ReplacingFile() { abandon(); }

bool ReplacingFile::open(const std::string& path, int mode, const char* tempSuffix, std::string& why) {
    abandon();
    std::string tmp = path + tempSuffix + "XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        why = Reason(errno);
        return false;
    }
    path_ = path;
    temp_ = tmp;
    fd_ = fd;
    error_ = fchmod(fd, static_cast<mode_t>(mode)) != 0 ? errno : 0;
    return true;
}

bool ReplacingFile::write(const void* data, size_t size) {
    if (fd_ < 0 && !error_) error_ = EBADF;
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; !error_ && done < size;) {
        ssize_t n = ::write(fd_, p + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        else if (n == 0) error_ = EIO;
        else done += static_cast<size_t>(n);
    }
    return !error_;
}

bool ReplacingFile::commit(std::string& why) {
    if (fd_ < 0 && !error_) error_ = EBADF;
    int err = error_;
    if (!err && fsync(fd_) != 0) err = errno;
    if (fd_ >= 0 && close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    if (!err && std::rename(temp_.c_str(), path_.c_str()) != 0) err = errno;
    if (err) {
        abandon();
        why = Reason(err);
        return false;
    }
    temp_.clear();
    path_.clear();
    return true;
}

void ReplacingFile::abandon() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    path_.clear();
    error_ = 0;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, int mode, const char* tempSuffix,
                 std::string& why) {
    ReplacingFile f;
    if (!f.open(path, mode, tempSuffix, why)) return false;
    f.write(bytes);
    return f.commit(why);
}

bool MakeTemporaryFile(const std::string& stem, std::string& name, std::string& why) {
    std::string made = "/tmp/" + stem + "-XXXXXX";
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
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p != MAP_FAILED) return static_cast<uint8_t*>(p);
#endif
    // Elsewhere: ask for low addresses and keep only what is granted there.
    for (uint64_t hint = 0x10000000; hint + size < kFourGiB; hint += 0x10000000) {
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) continue;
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
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        why = Reason(errno);
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    SetNonBlocking(fd);
    return fd;
}

int AcceptConnection(int listener) { return accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); }

long Receive(int socket, void* buffer, size_t size, bool& wouldBlock) {
    ssize_t n = recv(socket, buffer, size, 0);
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return static_cast<long>(n);
}

long Send(int socket, const void* data, size_t size, bool& wouldBlock) {
    ssize_t n = send(socket, data, size, MSG_NOSIGNAL);
    wouldBlock = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    return static_cast<long>(n);
}

void ShutdownSending(int socket) { shutdown(socket, SHUT_WR); }

void CloseSocket(int socket) {
    if (socket >= 0) close(socket);
}

bool OpenWaker(Waker& waker) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    waker.readEnd = fds[0];
    waker.writeEnd = fds[1];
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
    if (n < 0) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        short re = fds[i].revents;
        items[i].readable = re & (POLLIN | POLLHUP);
        items[i].writable = re & POLLOUT;
        items[i].failed = re & (POLLERR | POLLNVAL);
    }
    return true;
}

}  // namespace wb::sys
