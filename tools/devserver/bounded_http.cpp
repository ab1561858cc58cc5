#include "devserver/bounded_http.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "devserver/socket_io.h"

namespace brm::devserver {

namespace {

int to_ms(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

// A socket stream like the library's own, which also counts each request's head.
class BoundedStream : public httplib::Stream {
public:
    BoundedStream(socket_t sock, HeadLimits limits, int read_ms, int write_ms)
        : sock_(sock), limits_(limits), read_ms_(read_ms), write_ms_(write_ms) {}

    // A new request begins: its head is counted from here.
    void start_request() {
        in_head_ = true;
        head_bytes_ = head_lines_ = 0;
        blank_run_ = 0;
        answer_head_ = true;
        answer_closes_ = false;
    }
    bool refused() const { return refused_; }
    // Whether the answer written to the last request says "Connection: close". The library
    // says so when a route refuses a body it has not read, yet keeps the connection and would
    // read that body as the next request.
    bool answer_closes() const { return answer_closes_; }

    bool is_readable() const override {
        return net::wait_for(sock_, net::Ready::to_read, read_ms_) > 0;
    }
    bool is_writable() const override {
        return !refused_ && net::wait_for(sock_, net::Ready::to_write, write_ms_) > 0;
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (refused_)
            return -1;
        if (off_ == len_) {
            if (!is_readable())
                return -1;
            const ssize_t n = net::receive(sock_, buf_, sizeof buf_);
            if (n <= 0)
                return n;
            off_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, len_ - off_);
        std::memcpy(ptr, buf_ + off_, n);
        off_ += n;
        if (in_head_ && !count_head(ptr, n)) {
            refuse();
            return -1;
        }
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (!is_writable())
            return -1;
        if (answer_head_) {
            // The library writes an answer's head in one piece, before its body.
            const std::string_view data(ptr, size);
            answer_closes_ |= data.find("\r\nConnection: close\r\n") != std::string_view::npos;
            answer_head_ = data.find("\r\n\r\n") == std::string_view::npos;
        }
        return net::send_some(sock_, ptr, size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        net::address_of(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        net::address_of(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    // Counts bytes handed to the library while it reads the head; false once past a limit.
    // The head ends at the first empty line (CRLF CRLF; a bare LF is counted the same).
    bool count_head(const char* data, std::size_t n) {
        for (std::size_t i = 0; i < n && in_head_; ++i) {
            ++head_bytes_;
            const char c = data[i];
            if (c == '\n') {
                ++head_lines_;
                if (blank_run_ == 1)
                    in_head_ = false;
                blank_run_ = 1;
            } else if (c != '\r') {
                blank_run_ = 0;
            }
        }
        return head_bytes_ <= limits_.max_bytes && head_lines_ <= limits_.max_lines;
    }

    // Answers 431 itself (the library would say 400, or nothing during the request line) and
    // takes the stream out of use, so nothing the library writes next reaches the peer.
    void refuse() {
        static const std::string body =
            R"({"detail":"El pedido trae demasiados encabezados o muy largos."})";
        const std::string answer =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        write(answer.data(), answer.size());
        refused_ = true;
        std::string ip;
        int port = 0;
        get_remote_ip_and_port(ip, port);
        brm::log::get("brm.devserver")
            ->warn("pedido rechazado con 431 desde {}: encabezado de más de {} bytes o {} líneas",
                   ip, limits_.max_bytes, limits_.max_lines);
    }

    socket_t sock_;
    HeadLimits limits_;
    int read_ms_, write_ms_;
    char buf_[4096];
    std::size_t off_ = 0, len_ = 0;
    bool in_head_ = true;
    std::size_t head_bytes_ = 0, head_lines_ = 0;
    int blank_run_ = 0;  // 1 right after a line break with nothing but CR since the last one
    bool refused_ = false;
    bool answer_head_ = true;
    bool answer_closes_ = false;
};

// Whether the next request starts within `sec` (false on time-out, error or a closed peer).
bool next_request_comes(socket_t sock, time_t sec) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(sec);
    for (;;) {
        const int n = net::wait_for(sock, net::Ready::to_read, 10);
        if (n != 0)
            return n > 0;
        if (std::chrono::steady_clock::now() > until)
            return false;
    }
}

}  // namespace

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    BoundedStream stream(sock, limits_, to_ms(read_timeout_sec_, read_timeout_usec_),
                         to_ms(write_timeout_sec_, write_timeout_usec_));
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET &&
         next_request_comes(sock, keep_alive_timeout_sec_);
         --left) {
        bool closed = false;
        stream.start_request();
        ok = process_request(stream, left == 1, closed, nullptr);
        if (!ok || closed || stream.refused() || stream.answer_closes())
            break;
    }
    net::shut_and_close(sock);
    return ok;
}

}  // namespace brm::devserver
