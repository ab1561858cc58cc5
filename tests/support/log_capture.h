#pragma once
// Captures the formatted lines of every logger while the object lives.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

namespace brm::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything written so far, formatted as in the log file.
    std::string text() const;
    // True when some line contains `needle`.
    bool contains(const std::string& needle) const;

private:
    std::shared_ptr<std::ostringstream> stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace brm::test
