#pragma once
// The serving process's control socket: a Unix socket in the data folder (the folder is the
// operator's alone, so is the socket) through which the operator's commands reach a server
// that holds the data. One request per connection: a JSON array of the command's words, one
// line; the answer is {"status": N, "out": "..."}.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/admin.h"

namespace brm::server_admin {

// Where the control socket of the server of `data_dir` lies.
std::filesystem::path control_path(const std::filesystem::path& data_dir);

class ControlSocket {
public:
    using Handler = std::function<Outcome(const std::vector<std::string>&)>;
    // Listens at `path` (a stale socket file is replaced) and answers each request with
    // `handler` on a thread of its own. Throws std::runtime_error when it cannot listen.
    ControlSocket(const std::filesystem::path& path, Handler handler);
    // Stops listening and removes the socket file.
    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Asks the server listening at `path`; nullopt when nobody answers there.
std::optional<Outcome> ask(const std::filesystem::path& path, const std::vector<std::string>& args);

}  // namespace brm::server_admin
