#pragma once
// Reading the members of the update information (internal to the updater).

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.h"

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

// `server_url` without blanks around it (Unicode spaces of a paste too) and any trailing "/".
inline std::string server_root(std::string_view pasted) {
    std::string server_url = brm::trim_pasted(pasted);
    while (!server_url.empty() && server_url.back() == '/')
        server_url.pop_back();
    return server_url;
}

}  // namespace brm::updater::detail
