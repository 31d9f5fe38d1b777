// A small HTTP/1.1 server for the workbench's page (`scriva serve`): one
// thread, poll-based, listening on 127.0.0.1 only. Requests are bounded in
// size; each connection carries one request and is closed after its answer.
// A handler may hold its answer back (long polling) and give it later from
// the same thread; another thread may wake the loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/system.h"

namespace wb {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // decoded, without the query
    std::map<std::string, std::string> query;    // decoded
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // The header's value, or empty.
    std::string header(const std::string& lowerName) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more headers

    static HttpResponse text(int status, const std::string& body);
};

class HttpServer {
public:
    struct Limits {
        size_t maxHeaderBytes = 16 * 1024;
        size_t maxBodyBytes = 8 * 1024 * 1024;
        size_t maxConnections = 64;
        int idleMs = 30000;  // a connection that sends nothing this long is closed
        // The whole head, and the whole request, must arrive within these
        // times of the connection's start: a client that trickles bytes
        // cannot hold its slot. When every slot is taken, the connection
        // that has waited longest for its head makes room for a new one.
        int headMs = 10000;
        int requestMs = 60000;
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void setLimits(const Limits& limits) { limits_ = limits; }
    // Listens on 127.0.0.1:port; port 0 takes a free one. False with a
    // message in error.
    bool listen(uint16_t port, std::string& error);
    uint16_t port() const { return port_; }

    // Answers a request now, or returns nothing to answer it later through
    // answer(ticket, ...).
    using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&, uint64_t ticket)>;
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    // Gives a held-back answer; a ticket whose connection has gone is ignored.
    void answer(uint64_t ticket, const HttpResponse& response);
    // Tickets held back and not yet answered.
    std::vector<uint64_t> heldTickets() const;

    // Waits up to timeoutMs for activity and handles it. Returns after one round.
    void runOnce(int timeoutMs);
    // Safe from any thread: ends the current wait of runOnce.
    void wake();

private:
    struct Connection;
    void accept();
    size_t live() const;
    bool makeRoom();
    void readFrom(Connection& c);
    void writeTo(Connection& c);
    void handle(Connection& c);
    void queueResponse(Connection& c, const HttpResponse& r);
    bool parseHead(Connection& c);

    Limits limits_;
    Handler handler_;
    int listenFd_ = -1;
    sys::Waker waker_;
    bool wakerOpen_ = false;
    uint16_t port_ = 0;
    uint64_t nextTicket_ = 1;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// How far a request's head has come.
enum class HeadState { More, Done, Refused };
// Reads the head at the start of `in`, the bytes received so far (lines end
// with CR LF or a bare LF): More while it is incomplete; Done with the
// request's method, target, path, query and headers in `request`, where its
// body starts and how long it is; Refused with the answer to give.
HeadState ParseRequestHead(const std::string& in, const HttpServer::Limits& limits, HttpRequest& request,
                           size_t& bodyStart, size_t& bodyLength, HttpResponse& refusal);

// Percent-decoding of a URL component ('+' is a blank in a query). False for
// a malformed escape.
bool UrlDecode(const std::string& in, bool query, std::string& out);

}  // namespace wb
