#include "devserver/socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

namespace brm::devserver::net {

namespace {

// Winsock's calls take an int count; a larger request is served in part, as a short send is.
int clamp_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

int wait_for(socket_t sock, Ready what, int ms) {
    // Winsock has no signals, so no interrupted wait either.
    WSAPOLLFD p{sock, static_cast<SHORT>(what == Ready::to_read ? POLLRDNORM : POLLWRNORM), 0};
    return ::WSAPoll(&p, 1, ms);
}

ssize_t receive(socket_t sock, char* buf, std::size_t size) {
    return ::recv(sock, buf, clamp_size(size), 0);
}

ssize_t send_some(socket_t sock, const char* data, std::size_t size) {
    // A send to a closed peer fails with WSAECONNRESET; Windows raises no SIGPIPE.
    return ::send(sock, data, clamp_size(size), 0);
}

void shut_and_close(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
}

// On Windows SO_REUSEADDR would let a second socket take a port in use; SO_EXCLUSIVEADDRUSE is
// the form that refuses it.
void listen_socket_options(socket_t sock) {
    BOOL yes = TRUE;
    ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

}  // namespace brm::devserver::net
