#include "core/state.h"

#include <string>

#include "core/json_file.h"
#include "core/locations.h"

namespace brm::config {
namespace {

// The entry when it holds its three fields as texts; nullopt for a damaged one.
std::optional<StateEntry> entry_from(const nlohmann::ordered_json& raw) {
    if (!raw.is_object())
        return std::nullopt;
    StateEntry entry;
    for (auto [key, field] : {std::pair{"name", &entry.name}, std::pair{"stamp", &entry.stamp},
                              std::pair{"content_sha256", &entry.content_sha256}}) {
        auto it = raw.find(key);
        if (it == raw.end() || !it->is_string())
            return std::nullopt;
        *field = it->get<std::string>();
    }
    return entry;
}

}  // namespace

State::State(std::filesystem::path path)
    : path_(std::move(path)), worlds_(nlohmann::ordered_json::object()) {}

State::State(const State& other) : path_(other.path_), worlds_(other.worlds()) {
    std::lock_guard lock(other.mutex_);
    unreadable_ = other.unreadable_;
}

// Read through the copy constructor, as Config's assignment does.
State& State::operator=(const State& other) {
    if (this == &other)
        return *this;
    State copy(other);
    std::lock_guard lock(mutex_);
    path_ = std::move(copy.path_);
    worlds_ = std::move(copy.worlds_);
    unreadable_ = copy.unreadable_;
    return *this;
}

State State::load(const std::filesystem::path& path) {
    State state(path);
    JsonRead read = _read_json_file(path);
    auto& data = read.data;
    state.unreadable_ = read.present;
    if (!data || !data->is_object())
        return state;
    auto it = data->find("worlds");
    // A `worlds` of another type holds no entry that could be kept.
    if (it != data->end() && !it->is_object())
        return state;
    if (it != data->end())
        state.worlds_ = std::move(*it);
    state.unreadable_ = false;
    return state;
}

void State::reload() {
    State fresh = load(path_);  // path_ never changes after construction but by assignment
    std::lock_guard lock(mutex_);
    worlds_ = std::move(fresh.worlds_);
    unreadable_ = fresh.unreadable_;
}

State State::load() {
    return load(STATE_PATH());
}

std::optional<StateEntry> State::get(std::int64_t world_id) const {
    std::lock_guard lock(mutex_);
    auto it = worlds_.find(std::to_string(world_id));
    if (it == worlds_.end())
        return std::nullopt;
    return entry_from(*it);
}

void State::set(std::int64_t world_id, const std::string& name, const std::string& stamp,
                const std::string& content_sha256) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["name"] = name;
    entry["stamp"] = stamp;
    entry["content_sha256"] = content_sha256;
    // A text that cannot be written must not enter the map: it would fail every later set().
    (void)_json_text(entry, path_);
    // The write stays under the lock so that two writers never land in the wrong order.
    std::lock_guard lock(mutex_);
    // operator[] on an ordered map keeps an existing key in its place.
    worlds_[std::to_string(world_id)] = std::move(entry);
    nlohmann::ordered_json file = nlohmann::ordered_json::object();
    file["worlds"] = worlds_;
    if (unreadable_) {
        _keep_aside(path_);
        unreadable_ = false;
    }
    _write_json(path_, file);
}

nlohmann::ordered_json State::worlds() const {
    std::lock_guard lock(mutex_);
    return worlds_;
}

}  // namespace brm::config
