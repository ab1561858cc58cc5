#pragma once
// Reading the members of the update information (internal to the updater).

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace brm::updater::detail {

// The text member `key` of `record`; nullopt when it is missing or not a text.
inline std::optional<std::string> text_member(const nlohmann::json& record, const char* key) {
    if (!record.is_object())
        return std::nullopt;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// `server_url` without any trailing "/".
inline std::string server_root(std::string server_url) {
    while (!server_url.empty() && server_url.back() == '/')
        server_url.pop_back();
    return server_url;
}

}  // namespace brm::updater::detail
