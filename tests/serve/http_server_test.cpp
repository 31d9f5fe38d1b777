// The HTTP server on its own, with short limits: a request whose head or body
// takes too long is answered 408 and its slot freed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "serve/http_server.h"

namespace {

// The caller owns the returned descriptor and closes it. A failed connect is recorded with EXPECT,
// because ASSERT needs a function that returns void.
int Connect(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// What the server sends until it closes, waiting at most `ms`.
std::string Answer(int fd, int ms) {
    std::string in;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The wait starts anew for each piece received. A timeout ends the loop with whatever has
        // arrived so far.
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    return in;
}

TEST(HttpServer, ASlowHeadOrBodyIsAnsweredWithATimeout) {
    wb::HttpServer server;
    // Both limits lie far below the 2000 ms the client waits, so a 408 arrives in time. The second
    // case sends a complete head but 5 of 10 body bytes, so it gets past the head limit and runs
    // into the request limit.
    wb::HttpServer::Limits limits;
    limits.headMs = 150;
    limits.requestMs = 300;
    server.setLimits(limits);
    std::string error;
    // Port 0 lets the system choose a free port, read back through port().
    ASSERT_TRUE(server.listen(0, error)) << error;
    server.setHandler([](const wb::HttpRequest&, uint64_t) { return wb::HttpResponse::text(200, "ok\n"); });
    std::atomic<bool> stop{false};
    // The server needs its own thread because the test thread blocks in Answer.
    std::thread loop([&] {
        while (!stop) server.runOnce(20);
    });
    struct Case {
        const char* what;
        std::string sent;
        const char* status;
    } cases[] = {
        {"half a head", "GET / HTTP/1.1\r\nHost: x", "HTTP/1.1 408 "},
        {"half a body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", "HTTP/1.1 408 "},
        {"a whole request", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 "},
    };
    for (const Case& c : cases) {
        int fd = Connect(server.port());
        ASSERT_EQ(send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        // A result of 0 means the answer begins with the expected status.
        EXPECT_EQ(Answer(fd, 2000).rfind(c.status, 0), 0u) << c.what;
        close(fd);
    }
    // The flag is set before the wake, so the loop sees it on its next check. The join comes
    // before the captured locals go out of scope.
    stop = true;
    server.wake();
    loop.join();
}

}  // namespace
