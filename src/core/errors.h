#pragma once
// The program's error kinds. Every message is a finished Spanish sentence, shown unchanged.

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace brm {

// Base of every error kind of the program. kind() names the kind in log lines.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    virtual const char* kind() const noexcept = 0;
};

// A failure of a file operation (also the world-name refusal and the game-not-found error).
class FsError : public Error {
public:
    explicit FsError(const std::string& message, std::filesystem::path path = {})
        : Error(message), path_(std::move(path)) {}
    const char* kind() const noexcept override { return "FsError"; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// An archive that cannot be read, a CRC mismatch or a refused entry name.
class ArchiveError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ArchiveError"; }
};

// The game was started but no game process appeared in time.
class GameNotStartedError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "GameNotStartedError"; }
};

// A success answer of the server that lacks a member the caller reads.
class BadAnswerError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "BadAnswerError"; }
};

// The player stopped a running operation. Not a failure: a flow that ends with it ends
// quietly, with no dialog, and the log says it was cancelled.
class Cancelled : public Error {
public:
    Cancelled() : Error("Cancelado por el usuario.") {}
    explicit Cancelled(const std::string& message) : Error(message) {}
    const char* kind() const noexcept override { return "Cancelled"; }
};

// A fault of the program itself (for instance a flow that emits something that is no request).
class ProgrammingError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ProgrammingError"; }
};

// The operating system's reason for `ec`, in Spanish for the common cases.
std::string system_reason(const std::error_code& ec);

// Builds the file-system error "{action} «{path}»: {reason}", e.g. action "No se pudo crear".
FsError fs_error(const std::string& action, const std::filesystem::path& path,
                 const std::error_code& ec);

// Throws fs_error(action, path, ec) when ec holds an error.
void throw_if(const std::error_code& ec, const std::string& action,
              const std::filesystem::path& path);

// The path as UTF-8 text, for messages and log lines.
std::string path_text(const std::filesystem::path& path);

// The name of the error's kind: kind() for our errors, the type's name for any other.
std::string error_kind(const std::exception& e);

// The message of the error in `ep`, as the player reads it; "error desconocido" for an error
// that carries none.
std::string error_message(std::exception_ptr ep);

// "{kind}: {message}" of the error in `ep`, then one line "Causado por {kind}: {message}" per
// nested cause (std::nested_exception), each on its own line, without a final line break.
std::string describe_error(std::exception_ptr ep);

}  // namespace brm
