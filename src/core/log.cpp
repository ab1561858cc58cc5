#include "core/log.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include "core/errors.h"

namespace brm::log {
namespace {

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S,%e %* %n: %v";

// spdlog names its levels in lower case ("warning", "info"); the log reads "WARNING", "INFO".
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARNING"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "CRITICAL"; break;
            default: name = "NOTSET"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// Every line ends in "\n" on every system: spdlog's default on Windows is "\r\n", while the
// lines of an error's cause inside one message keep "\n", so a Windows log mixed both.
std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    f->add_flag<LevelFlag>('*').set_pattern(kPattern);
    return f;
}

// Leaked on purpose: worker threads may still log while the program leaves, so the sink must
// never be destroyed by static destructors.
const std::shared_ptr<spdlog::sinks::dist_sink_mt>& shared_sink_ptr() {
    static auto* sink = [] {
        auto* s = new std::shared_ptr<spdlog::sinks::dist_sink_mt>(
            std::make_shared<spdlog::sinks::dist_sink_mt>());
        (*s)->set_formatter(make_formatter());
        return s;
    }();
    return *sink;
}

spdlog::sinks::dist_sink_mt& shared_sink() {
    return *shared_sink_ptr();
}

std::mutex& registry_mutex() {
    static auto* m = new std::mutex;
    return *m;
}

// Every logger by name; leaked like the sink. spdlog's own registry is a static that exit
// destroys, while a worker thread still running a Work may ask for its logger then.
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>& loggers() {
    static auto* map = new std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>>;
    return *map;
}

// The sink that open() added; leaked like the shared sink.
std::shared_ptr<spdlog::sinks::sink>& file_sink() {
    static auto* sink = new std::shared_ptr<spdlog::sinks::sink>;
    return *sink;
}

// The log file, appended to. std::ofstream takes the path as it is (wide on Windows), where
// spdlog's own file sink takes a narrow name in the ANSI code page and cannot open a profile
// folder whose name has letters outside it.
class AppendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit AppendFileSink(const std::filesystem::path& path) {
        errno = 0;
        out_.open(path, std::ios::binary | std::ios::app);
        if (!out_) {
            const int why = errno ? errno : EACCES;
            throw fs_error("No se pudo abrir el registro", path, {why, std::generic_category()});
        }
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    void flush_() override { out_.flush(); }

private:
    std::ofstream out_;
};

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
    std::lock_guard lock(registry_mutex());
    auto& known = loggers();
    if (auto it = known.find(name); it != known.end())
        return it->second;
    auto logger = std::make_shared<spdlog::logger>(name, shared_sink_ptr());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    known.emplace(name, logger);
    return logger;
}

void open(const std::filesystem::path& path) {
    std::shared_ptr<spdlog::sinks::sink> file = std::make_shared<AppendFileSink>(path);
    add_sink(file);
    std::lock_guard lock(registry_mutex());
    file_sink() = file;
}

void close() {
    std::shared_ptr<spdlog::sinks::sink> file;
    {
        std::lock_guard lock(registry_mutex());
        file = std::move(file_sink());
        file_sink().reset();
    }
    if (!file)
        return;
    file->flush();
    remove_sink(file);
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(make_formatter());
    shared_sink().add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    shared_sink().remove_sink(sink);
}

void error_with_cause(spdlog::logger& logger, const std::string& message, std::exception_ptr ep) {
    std::string text = message;
    if (ep)
        text += "\n" + describe_error(ep);
    logger.error("{}", text);
}

void flush() {
    shared_sink().flush();
}

}  // namespace brm::log
