#include "server/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace brm::server_admin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t REQUEST_LIMIT = 1 << 20;

std::optional<sockaddr_un> address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof addr.sun_path)
        return std::nullopt;
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

std::string read_line(int fd) {
    std::string line;
    char buf[4096];
    while (line.find('\n') == std::string::npos && line.size() < REQUEST_LIMIT) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

void send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

fs::path control_path(const fs::path& data_dir) {
    return data_dir / "control.sock";
}

struct ControlSocket::Impl {
    fs::path path;
    Handler handler;
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            Outcome o;
            const auto request = nlohmann::json::parse(read_line(client), nullptr, false);
            if (request.is_array() && std::all_of(request.begin(), request.end(),
                                                  [](const auto& w) { return w.is_string(); })) {
                o = handler(request.get<std::vector<std::string>>());
            } else {
                o = {2, "Pedido de control no válido.\n"};
            }
            send_all(client, nlohmann::json{{"status", o.status}, {"out", o.out}}.dump() + "\n");
            ::close(client);
        }
    }
};

ControlSocket::ControlSocket(const fs::path& path, Handler handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    impl_->handler = std::move(handler);
    const auto addr = address_of(path);
    if (!addr)
        throw std::runtime_error("La ruta de la carpeta de datos es demasiado larga para el "
                                 "socket de control: " + path.string());
    std::error_code ec;
    fs::remove(path, ec);  // one a killed server left; the data lock says it is not in use
    impl_->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl_->fd < 0 ||
        ::bind(impl_->fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
        ::listen(impl_->fd, 8) != 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        if (impl_->fd >= 0)
            ::close(impl_->fd);
        throw std::runtime_error("No se pudo abrir el socket de control " + path.string() +
                                 ": " + why);
    }
    impl_->thread = std::thread([this] { impl_->serve(); });
}

ControlSocket::~ControlSocket() {
    (void)!::write(impl_->wake[1], "x", 1);
    impl_->thread.join();
    ::close(impl_->fd);
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    std::error_code ec;
    fs::remove(impl_->path, ec);
}

std::optional<Outcome> ask(const fs::path& path, const std::vector<std::string>& args) {
    const auto addr = address_of(path);
    if (!addr)
        return std::nullopt;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    send_all(fd, nlohmann::json(args).dump() + "\n");
    const auto answer = nlohmann::json::parse(read_line(fd), nullptr, false);
    ::close(fd);
    if (!answer.is_object() || !answer["status"].is_number_integer() || !answer["out"].is_string())
        return std::nullopt;
    return Outcome{answer["status"].get<int>(), answer["out"].get<std::string>()};
}

}  // namespace brm::server_admin
