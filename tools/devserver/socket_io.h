#pragma once
// The few socket calls the server makes itself, beside cpp-httplib's own: the same calls on
// every system, POSIX sockets or Winsock underneath (socket_io_{posix,windows}.cpp; what reads
// the same on both, socket_io.cpp).

#include <cstddef>
#include <string>

#include <httplib.h>  // socket_t, ssize_t

namespace brm::devserver::net {

enum class Ready { to_read, to_write };

// Waits up to `ms` for `sock` to be ready as asked; > 0 ready, 0 timed out, < 0 failed. An
// interrupted wait starts again.
int wait_for(socket_t sock, Ready what, int ms);

// One receive into `buf`: the bytes read, 0 once the peer has closed, < 0 on failure.
ssize_t receive(socket_t sock, char* buf, std::size_t size);

// One send of up to `size` bytes: the bytes sent, < 0 on failure. A closed peer is a failure,
// never a signal that ends the process.
ssize_t send_some(socket_t sock, const char* data, std::size_t size);

// Shuts both directions of a connection and closes its socket.
void shut_and_close(socket_t sock);

// The numeric address and port of the peer (`peer`) or of this end; unchanged when unknown.
void address_of(socket_t sock, bool peer, std::string& ip, int& port);

// The listening socket's options: its port is never shared with a second server, which would
// split a group's requests between the two.
void listen_socket_options(socket_t sock);

}  // namespace brm::devserver::net
