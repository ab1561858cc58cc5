#pragma once
// The program's one log: every logger ("brm", "brm.flows", ...) writes through one shared sink
// into "client.log", level INFO and above, lines "{asctime} {level} {logger}: {message}".

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace brm::log {

// The logger `name`, created on first use and attached to the shared sink. Thread-safe.
// Loggers made before open() write nowhere until it runs, then into the file.
std::shared_ptr<spdlog::logger> get(const std::string& name);

// Opens `path` for appending (created when missing; never truncated) as the file of every
// logger. Throws FsError when the file cannot be opened. Called once by start-up.
void open(const std::filesystem::path& path);

// Detaches and closes the file opened by open(), so that a second start-up in one process
// (tests) can open it again without writing every line twice. No-op when nothing is open.
void close();

// Adds or removes an extra sink (tests capture lines this way). The sink gets the line format.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// Writes `message` at ERROR on `logger`, followed on the next lines by the error's kind,
// message and chain of nested causes.
void error_with_cause(spdlog::logger& logger, const std::string& message, std::exception_ptr ep);

// Writes every buffered line to its file; called before the program leaves.
void flush();

}  // namespace brm::log
