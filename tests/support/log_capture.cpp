#include "support/log_capture.h"

#include <sstream>

#include "core/log.h"

namespace brm::test {

LogCapture::LogCapture()
    : stream_(std::make_shared<std::ostringstream>()),
      sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_, true)) {
    brm::log::add_sink(sink_);
}

LogCapture::~LogCapture() {
    brm::log::remove_sink(sink_);
}

std::string LogCapture::text() const {
    sink_->flush();
    return stream_->str();
}

bool LogCapture::contains(const std::string& needle) const {
    return text().find(needle) != std::string::npos;
}

}  // namespace brm::test
