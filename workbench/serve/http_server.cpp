/*
 * Runs a single-threaded HTTP server around a poll loop. Each runOnce() round polls the listener,
 * the waker and the open connections, reads what has arrived, writes what is queued, applies the
 * time limits, accepts newcomers and finally sweeps out finished connections. A connection gathers
 * bytes in `in` until ParseRequestHead() and the announced body length are satisfied; handle()
 * then gives it a ticket and calls the handler. The answer goes out through queueResponse() and
 * writeTo(), at once or later from answer(). listen() has to succeed before the first round.
 */
#include "http_server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/system.h"

namespace wb {

namespace {

// Taken from the steady clock, so setting the system time neither expires connections nor prolongs
// them. Only differences between two values mean anything.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
    }
    return "Status";
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which a byte above 127 gives where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

}  // namespace

// Decodes once only: "%2541" becomes "%41", not "A". On failure `out` holds the part decoded so
// far, so callers must look at the result first.
bool UrlDecode(const std::string& in, bool query, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+' && query) {
            out += ' ';
        } else if (c == '%') {
            // Both hex digits must lie inside the string. In "a%2" the percent sign is at 1 and
            // the size is 3, so 1 + 2 >= 3 refuses it before in[3] is looked at.
            if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
                return false;
            out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

// An absent header and one with an empty value look the same here; a caller that must tell them
// apart looks in `headers`, as the transfer-encoding check does.
std::string HttpRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

HttpResponse HttpResponse::text(int status, const std::string& body) {
    HttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// One client socket with its buffers. It moves from reading the head, to reading the body, to a
// ticket, to an answer, to `dead`; a refusal or a timeout skips the ticket.
struct HttpServer::Connection {
    int fd = -1;
    std::string in;
    std::string out;
    size_t sent = 0;
    bool headParsed = false;
    // Together with headLength this gives the byte count in `in` at which the request is complete.
    // Both are valid only once headParsed is set.
    size_t bodyLength = 0;
    size_t headLength = 0;
    HttpRequest request;
    bool answered = false;  // a response is queued (or being written)
    uint64_t ticket = 0;    // held back under this ticket
    int64_t lastActive = 0;
    int64_t started = 0;
    bool peerClosed = false;
    // Only a mark: the socket stays open and the object stays in connections_ until the sweep at
    // the end of runOnce(), so references held during a round remain valid.
    bool dead = false;
};

// A constructor has no error to return, so the outcome is kept and listen() reports it.
HttpServer::HttpServer() { wakerOpen_ = sys::OpenWaker(waker_); }

HttpServer::~HttpServer() {
    for (auto& c : connections_) sys::CloseSocket(c->fd);
    sys::CloseSocket(listenFd_);
    sys::CloseWaker(waker_);
}

bool HttpServer::listen(uint16_t port, std::string& error) {
    if (!wakerOpen_) {
        error = "cannot make the wake-up pipe";
        return false;
    }
    std::string why;
    int fd = sys::ListenOnLoopback(port, port_, why);
    if (fd < 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why;
        return false;
    }
    listenFd_ = fd;
    return true;
}

// Touches nothing but the waker, whose read end runOnce() polls. The other members have no lock
// and belong to the loop's thread.
void HttpServer::wake() {
    sys::Wake(waker_);
}

std::vector<uint64_t> HttpServer::heldTickets() const {
    std::vector<uint64_t> out;
    for (const auto& c : connections_)
        if (c->ticket && !c->answered && !c->dead) out.push_back(c->ticket);
    return out;
}

// Sends as much as the socket takes now; runOnce() writes the remainder. The connection may be
// dead afterwards but is not erased here.
void HttpServer::answer(uint64_t ticket, const HttpResponse& response) {
    for (auto& c : connections_)
        if (c->ticket == ticket && !c->answered && !c->dead) {
            queueResponse(*c, response);
            writeTo(*c);
            return;
        }
}

// Replaces whatever was in `out` and only queues; the caller or the next pass of runOnce() sends.
// Content-Length and Connection are written here already, so r.headers should carry neither.
void HttpServer::queueResponse(Connection& c, const HttpResponse& r) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) + "\r\n";
    head += "Content-Type: " + r.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "Connection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
    c.out = head + "\r\n" + r.body;
    c.sent = 0;
    c.answered = true;
}

void HttpServer::accept() {
    // At most 16 newcomers a round, so a burst of connections cannot keep the existing ones
    // waiting; the others are left for the next round.
    for (int round = 0; round < 16; ++round) {
        int fd = sys::AcceptConnection(listenFd_);
        if (fd < 0) return;
        // A connection sacrificed by makeRoom() no longer counts in live(), though its socket is
        // closed only in the sweep.
        if (live() >= limits_.maxConnections && !makeRoom()) {
            static const char busy[] =
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            bool wouldBlock;
            // One attempt without a Connection behind it: the result is ignored and the socket is
            // closed either way. The -1 leaves out the literal's closing NUL.
            sys::Send(fd, busy, sizeof busy - 1, wouldBlock);
            sys::CloseSocket(fd);
            continue;
        }
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->lastActive = c->started = NowMs();
        connections_.push_back(std::move(c));
    }
}

size_t HttpServer::live() const {
    size_t n = 0;
    for (const auto& c : connections_) n += !c->dead;
    return n;
}

// Picks by start time, not last activity, so trickling bytes does not protect a client.
// Connections past their head are spared: with all 64 default slots holding such requests it
// returns false and the newcomer gets a 503.
bool HttpServer::makeRoom() {
    Connection* oldest = nullptr;
    for (auto& c : connections_)
        if (!c->dead && !c->headParsed && !c->answered && (!oldest || c->started < oldest->started)) oldest = c.get();
    if (!oldest) return false;
    oldest->dead = true;
    return true;
}

// Where the head ends: the empty line after it, each line ending with CR LF
// or with a bare LF. `bodyStart` is where the body begins.
static size_t HeadEnd(const std::string& in, size_t& bodyStart) {
    // Returns the LF that ends the last head line. For "GET / HTTP/1.1", "A: b" and an empty line,
    // each with CR LF, the LF at 15 is followed by 'A', the one at 21 by CR LF, so it returns 21
    // and the body starts at 24.
    for (size_t i = in.find('\n'); i != std::string::npos; i = in.find('\n', i + 1)) {
        if (i + 1 < in.size() && in[i + 1] == '\n') {
            bodyStart = i + 2;
            return i;
        }
        if (i + 2 < in.size() && in[i + 1] == '\r' && in[i + 2] == '\n') {
            bodyStart = i + 3;
            return i;
        }
    }
    return std::string::npos;
}

HeadState ParseRequestHead(const std::string& in, const HttpServer::Limits& limits, HttpRequest& r,
                           size_t& bodyStart, size_t& bodyLength, HttpResponse& refusal) {
    // The caller may try again with more bytes, and each attempt parses from the first byte, so
    // nothing may remain from the last one.
    r = HttpRequest{};
    bodyStart = bodyLength = 0;
    auto refuse = [&](int status, const std::string& why) {
        refusal = HttpResponse::text(status, why);
        return HeadState::Refused;
    };
    size_t end = HeadEnd(in, bodyStart);
    if (end == std::string::npos) {
        // Without this check a head that never ends would grow the buffer without bound. The same
        // limit is tested below for a head that is complete but too long.
        if (in.size() > limits.maxHeaderBytes) return refuse(431, "request head too large\n");
        return HeadState::More;
    }
    if (end > limits.maxHeaderBytes) return refuse(431, "request head too large\n");
    std::vector<std::string> lines;
    for (size_t pos = 0; pos <= end;) {
        size_t e = in.find('\n', pos);
        if (e == std::string::npos || e > end) e = end;
        std::string line = in.substr(pos, e - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A CR anywhere else could end a line for one reader and not another.
        if (line.find('\r') != std::string::npos) return refuse(400, "a bare CR in the request head\n");
        lines.push_back(std::move(line));
        pos = e + 1;
    }
    const std::string& requestLine = lines[0];
    size_t s1 = requestLine.find(' ');
    size_t s2 = s1 == std::string::npos ? std::string::npos : requestLine.find(' ', s1 + 1);
    std::string version = s2 == std::string::npos ? "" : requestLine.substr(s2 + 1);
    // The version is all that follows the second blank, so a target with a raw blank fails here:
    // "GET /a b HTTP/1.1" yields the version "b HTTP/1.1".
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(400, "malformed request line\n");
    if (s1 == 0) return refuse(400, "malformed request line\n");
    r.method = requestLine.substr(0, s1);
    r.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    if (r.target.empty() || r.target[0] != '/') return refuse(400, "the target must be a path\n");
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return refuse(400, "malformed header line\n");
        std::string name = Lower(line.substr(0, colon));
        // Two differing values of these three could be understood in two ways, so a repeat is
        // refused. For other names the last value wins. The name is already in lower case, so
        // "Host" and "HOST" count as a repeat.
        if (r.headers.count(name) && (name == "host" || name == "origin" || name == "content-length"))
            return refuse(400, "repeated " + name + " header\n");
        r.headers[name] = Trim(line.substr(colon + 1));
    }
    if (r.headers.count("transfer-encoding")) {
        return refuse(501, "chunked bodies are not taken; send a Content-Length\n");
    }
    std::string length = r.header("content-length");
    if (!length.empty()) {
        // Twelve digits at most keep stoull() from overflowing and throwing; a sign, a blank or a
        // list of values fails the digit test.
        if (length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos)
            return refuse(400, "bad Content-Length\n");
        bodyLength = std::stoull(length);
        // Decided from the head alone, before the body has been received.
        if (bodyLength > limits.maxBodyBytes)
            return refuse(413, "the body is larger than " +
                                                         std::to_string(limits.maxBodyBytes) + " bytes\n");
    } else if (r.method == "POST" || r.method == "PUT")
        return refuse(411, "a Content-Length is needed\n");
    // The query is split off before decoding, so an encoded "%3F" stays part of the path.
    std::string rawPath = r.target.substr(0, r.target.find('?'));
    if (!UrlDecode(rawPath, false, r.path)) return refuse(400, "malformed path\n");
    size_t q = r.target.find('?');
    if (q != std::string::npos) {
        std::string qs = r.target.substr(q + 1);
        size_t start = 0;
        // `start` passes qs.size() after the last part, which ends the loop. "a=1&&b" gives a =
        // "1", skips the empty part and gives b = "".
        while (start <= qs.size()) {
            size_t amp = qs.find('&', start);
            if (amp == std::string::npos) amp = qs.size();
            std::string part = qs.substr(start, amp - start);
            start = amp + 1;
            if (part.empty()) continue;
            size_t eq = part.find('=');
            std::string key, value;
            if (!UrlDecode(part.substr(0, eq), true, key) ||
                !UrlDecode(eq == std::string::npos ? "" : part.substr(eq + 1), true, value))
                return refuse(400, "malformed query\n");
            // Compared after decoding, so "a=1&%61=2" is a repeat.
            if (r.query.count(key)) return refuse(400, "repeated query field " + key + "\n");
            r.query[key] = value;
        }
    }
    return HeadState::Done;
}

// False means a refusal has been queued and reading must stop. True covers both a finished head
// and one that needs more bytes; headParsed tells which.
bool HttpServer::parseHead(Connection& c) {
    size_t bodyStart = 0;
    HttpResponse refusal;
    switch (ParseRequestHead(c.in, limits_, c.request, bodyStart, c.bodyLength, refusal)) {
        case HeadState::More: return true;
        case HeadState::Refused: queueResponse(c, refusal); return false;
        case HeadState::Done: break;
    }
    c.headParsed = true;
    c.headLength = bodyStart;
    return true;
}

void HttpServer::handle(Connection& c) {
    c.request.body = c.in.substr(c.headLength, c.bodyLength);
    // Set before the handler runs, so that it can keep the number for answer(). Being nonzero, it
    // also stops further input from being collected and exempts the connection from the time
    // limits.
    c.ticket = nextTicket_++;
    std::optional<HttpResponse> r;
    try {
        if (handler_) r = handler_(c.request, c.ticket);
        else r = HttpResponse::text(404, "no handler\n");
    } catch (const std::exception& e) {
        // A fault of the handler answers this request and spares the others.
        r = HttpResponse::text(500, std::string("the request failed: ") + e.what() + "\n");
    }
    if (r) queueResponse(c, *r);
}

void HttpServer::readFrom(Connection& c) {
    char buf[16384];
    // Caps one call at 64 * 16384 bytes, 1 MiB, so one busy sender cannot starve the others; a
    // body of 8 MiB needs at least 8 rounds.
    for (int round = 0; round < 64; ++round) {
        bool wouldBlock;
        long n = sys::Receive(c.fd, buf, sizeof buf, wouldBlock);
        if (n == 0) {
            // The client has gone (or finished sending): nothing more is read;
            // an answer not yet queued has nobody to go to.
            c.peerClosed = true;
            if (!c.answered) c.dead = true;
            return;
        }
        if (n < 0) {
            if (!wouldBlock) c.dead = true;
            return;
        }
        c.lastActive = NowMs();
        // The bytes are still taken off the socket: otherwise poll would keep reporting it
        // readable, and the client's leaving would not be noticed while an answer is held back.
        if (c.ticket || c.answered) continue;  // one request per connection; the rest is ignored
        c.in.append(buf, static_cast<size_t>(n));
        if (!c.headParsed && !parseHead(c)) return;
        // With a head of 24 bytes and a body of 10 the handler runs once 34 bytes are in. Without
        // a body it runs as soon as the head is parsed.
        if (c.headParsed && c.in.size() >= c.headLength + c.bodyLength) {
            handle(c);
            return;
        }
    }
}

void HttpServer::writeTo(Connection& c) {
    while (c.sent < c.out.size()) {
        bool wouldBlock;
        long n = sys::Send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, wouldBlock);
        if (n < 0) {
            // A full send buffer is no failure: `sent` keeps the position and runOnce() polls for
            // writability to go on from there.
            if (!wouldBlock) c.dead = true;
            return;
        }
        c.sent += static_cast<size_t>(n);
        c.lastActive = NowMs();
    }
    if (c.answered) {
        sys::ShutdownSending(c.fd);
        c.dead = true;
    }
}

void HttpServer::runOnce(int timeoutMs) {
    std::vector<sys::PollItem> items;
    items.push_back({listenFd_, true, false});
    items.push_back({waker_.readEnd, true, false});
    // Reading stops once the peer has closed, since an ended stream stays readable and would wake
    // every poll. Connection i sits at items[i + 2], after the listener and the waker.
    for (auto& c : connections_) items.push_back({c->fd, !c->peerClosed, c->answered && c->sent < c->out.size()});
    if (!sys::Poll(items, timeoutMs)) return;
    if (items[1].readable) sys::DrainWaker(waker_);
    size_t known = connections_.size();
    for (size_t i = 0; i < known; ++i) {
        Connection& c = *connections_[i];
        const sys::PollItem& it = items[i + 2];
        if (it.failed) c.dead = true;
        if (!c.dead && it.readable) readFrom(c);
        // Also sends what readFrom() has just queued, without waiting for another poll.
        if (!c.dead && c.answered) writeTo(c);
        // A held-back request waits for its answer; others must keep sending,
        // and send the whole request in time.
        const int64_t now = NowMs();
        if (!c.dead && !c.ticket && !c.answered &&
            now - c.started > (c.headParsed ? limits_.requestMs : limits_.headMs)) {
            queueResponse(c, HttpResponse::text(408, "the request took too long\n"));
            writeTo(c);
        }
        // Closes without an answer. With the default limits a missing head meets its 408 after 10
        // s first; a body that stalls for 30 s is dropped here before the 60 s for the whole
        // request are over.
        if (!c.dead && !c.ticket && now - c.lastActive > limits_.idleMs) c.dead = true;
    }
    // Comes after the loop because newcomers have no poll item yet, and because slots freed in
    // this round can then be used.
    if (items[0].readable) accept();
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [](const std::unique_ptr<Connection>& c) {
                                          // Closing inside the predicate works because remove_if
                                          // applies it exactly once to each element.
                                          if (c->dead) sys::CloseSocket(c->fd);
                                          return c->dead;
                                      }),
                       connections_.end());
}

}  // namespace wb
