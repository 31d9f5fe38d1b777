// The request head parser of `scriva serve` on any bytes: what it takes is a
// request that the server can route, what it refuses gets a 4xx or 5xx, and
// bytes that arrive in parts cannot make it take a different head.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    wb::HttpServer::Limits limits;
    limits.maxHeaderBytes = 1024;
    limits.maxBodyBytes = 4096;
    wb::HttpRequest request;
    wb::HttpResponse refusal;
    size_t bodyStart = 0, bodyLength = 0;
    switch (wb::ParseRequestHead(in, limits, request, bodyStart, bodyLength, refusal)) {
        case wb::HeadState::More:
            if (in.size() > limits.maxHeaderBytes) std::abort();
            return 0;
        case wb::HeadState::Refused:
            if (refusal.status < 400 || refusal.status > 599 || refusal.body.empty()) std::abort();
            return 0;
        case wb::HeadState::Done:
            break;
    }
    if (bodyStart > in.size() || bodyStart > limits.maxHeaderBytes + 4 || bodyLength > limits.maxBodyBytes) std::abort();
    if (request.method.empty() || request.target.empty() || request.target[0] != '/') std::abort();
    for (const auto& [name, value] : request.headers)
        if (name.empty() || name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            std::abort();
    // The head alone gives the same request; one byte less is not yet one.
    wb::HttpRequest again;
    size_t start2 = 0, length2 = 0;
    if (wb::ParseRequestHead(in.substr(0, bodyStart), limits, again, start2, length2, refusal) != wb::HeadState::Done ||
        start2 != bodyStart || length2 != bodyLength || again.path != request.path || again.query != request.query ||
        again.headers != request.headers)
        std::abort();
    if (wb::ParseRequestHead(in.substr(0, bodyStart - 1), limits, again, start2, length2, refusal) ==
        wb::HeadState::Done)
        std::abort();
    return 0;
}
