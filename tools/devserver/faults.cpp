// Faults keyed by endpoint, and the factories that build the common ones.

#include <mutex>

#include "devserver/devserver.h"

namespace brm::devserver {

Fault Fault::answer(int status, std::string body, std::string content_type) {
    Fault f;
    f.status = status;
    f.body = std::move(body);
    f.content_type = std::move(content_type);
    return f;
}

Fault Fault::answer_json(int status, const nlohmann::json& body) {
    return answer(status, body.dump());
}

Fault Fault::delayed(std::chrono::milliseconds ms) {
    Fault f;
    f.delay = ms;
    return f;
}

Fault Fault::held(std::shared_future<void> until) {
    Fault f;
    f.hold = std::move(until);
    return f;
}

Fault Fault::cut(std::size_t after_bytes) {
    Fault f;
    f.cut_after = after_bytes;
    return f;
}

Fault Fault::stalled(std::size_t after_bytes, std::chrono::milliseconds ms) {
    Fault f;
    f.stall_after = after_bytes;
    f.stall = ms;
    return f;
}

Fault Fault::throttled(std::size_t bytes, std::chrono::milliseconds every) {
    Fault f;
    f.throttle_bytes = bytes;
    f.throttle_every = every;
    return f;
}

Fault Fault::corrupted() {
    Fault f;
    f.corrupt = true;
    return f;
}

Fault Fault::malformed() {
    Fault f;
    f.malformed_json = true;
    return f;
}

Fault Fault::redirect(std::string url, int status) {
    Fault f;
    f.redirect_to = std::move(url);
    f.redirect_status = status;
    return f;
}

Fault Fault::ranges_ignored() {
    Fault f;
    f.ignore_range = true;
    return f;
}

Fault Fault::range_misreported() {
    Fault f;
    f.wrong_content_range = true;
    return f;
}

namespace {

// "*" matches any run of characters other than "/"; everything else matches itself.
bool matches(std::string_view pattern, std::string_view path) {
    if (pattern.empty())
        return path.empty();
    if (pattern.front() == '*') {
        for (std::size_t n = 0;; ++n) {
            if (matches(pattern.substr(1), path.substr(n)))
                return true;
            if (n == path.size() || path[n] == '/')
                return false;
        }
    }
    return !path.empty() && path.front() == pattern.front() &&
           matches(pattern.substr(1), path.substr(1));
}

struct Entry {
    std::string method;
    std::string pattern;
    Fault fault;
    int hits = 0;
    bool spent() const { return fault.times > 0 && hits >= fault.times; }
};

}  // namespace

struct Faults::Impl {
    mutable std::mutex mu;
    std::vector<Entry> entries;
};

Faults::Faults() : impl_(std::make_unique<Impl>()) {}
Faults::~Faults() = default;

void Faults::add(std::string method, std::string pattern, Fault fault) {
    std::lock_guard lock(impl_->mu);
    impl_->entries.push_back({std::move(method), std::move(pattern), std::move(fault)});
}

void Faults::clear() {
    std::lock_guard lock(impl_->mu);
    impl_->entries.clear();
}

int Faults::hits(const std::string& method, const std::string& pattern) const {
    std::lock_guard lock(impl_->mu);
    int total = 0;
    for (const auto& e : impl_->entries) {
        if (e.method == method && e.pattern == pattern)
            total += e.hits;
    }
    return total;
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
    std::lock_guard lock(impl_->mu);
    for (auto& e : impl_->entries) {
        if (e.spent() || (e.method != "*" && e.method != method) || !matches(e.pattern, path)) {
            continue;
        }
        ++e.hits;
        return e.fault;
    }
    return std::nullopt;
}

}  // namespace brm::devserver
