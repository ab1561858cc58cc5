#pragma once
// cpp-httplib's server with a bound on each request's head. The library (0.11, a compiled
// library, so its own length macros cannot be changed where we include it) reads a request
// line and its headers for as long as the peer sends them: one request with 48 MB of headers
// costs 150 MiB. This server counts the head's bytes and lines as the library reads them,
// through the stream the library lets a server subclass supply, and ends the request once
// either limit is passed: answered 431, the connection then closed.

#include <cstddef>

#include <httplib.h>

namespace brm::devserver {

struct HeadLimits {
    std::size_t max_bytes = 64 * 1024;  // request line and headers with their line breaks
    std::size_t max_lines = 200;        // request line and header lines
};

class BoundedHttpServer : public httplib::Server {
public:
    explicit BoundedHttpServer(HeadLimits limits = {}) : limits_(limits) {}

private:
    // The library's keep-alive loop over one connection, with the bounded stream.
    bool process_and_close_socket(socket_t sock) override;

    HeadLimits limits_;
};

}  // namespace brm::devserver
