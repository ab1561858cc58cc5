#pragma once
// Small pieces of HTTP handling that the routes share.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devserver/devserver.h"

namespace brm::devserver::detail {

// An answer before it is delivered: a text body or a file streamed from disk.
struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::optional<std::filesystem::path> file;
    std::vector<std::pair<std::string, std::string>> headers;
};

Reply json_reply(const Record& body, int status = 200);
// {"detail": text} with `status`.
Reply detail_reply(int status, const std::string& text);

// The query parameters of a request target ("/p?a=1&b=x%20y"), decoded, in order.
std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target);

// "%41+b" -> "A b".
std::string url_decode(const std::string& text, bool plus_is_space);

// Local date and time of `seconds` as ISO 8601 with its offset, e.g. 2024-05-01T18:30:00-03:00.
std::string iso_local(std::int64_t seconds);

}  // namespace brm::devserver::detail
