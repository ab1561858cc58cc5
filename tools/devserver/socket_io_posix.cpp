#include "devserver/socket_io.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brm::devserver::net {

int wait_for(socket_t sock, Ready what, int ms) {
    pollfd p{sock, static_cast<short>(what == Ready::to_read ? POLLIN : POLLOUT), 0};
    for (;;) {
        const int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

ssize_t receive(socket_t sock, char* buf, std::size_t size) {
    ssize_t n;
    do {
        n = ::recv(sock, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t send_some(socket_t sock, const char* data, std::size_t size) {
    ssize_t n;
    do {
        n = ::send(sock, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void shut_and_close(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

// Only the SO_REUSEADDR of httplib's defaults: its SO_REUSEPORT lets a second server listen on
// a busy port.
void listen_socket_options(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace brm::devserver::net
