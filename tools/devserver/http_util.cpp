#include "devserver/http_util.h"

#include <ctime>

namespace brm::devserver::detail {

Reply json_reply(const Record& body, int status) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    return r;
}

Reply detail_reply(int status, const std::string& text) {
    Record body;
    body["detail"] = text;
    return json_reply(body, status);
}

std::string url_decode(const std::string& text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return out;
    std::string rest = target.substr(q + 1);
    if (const auto hash = rest.find('#'); hash != std::string::npos)
        rest.resize(hash);
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find('&', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string item = rest.substr(start, end - start);
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string::npos) {
                out.emplace_back(url_decode(item, true), "");
            } else {
                out.emplace_back(url_decode(item.substr(0, eq), true),
                                 url_decode(item.substr(eq + 1), true));
            }
        }
        start = end + 1;
    }
    return out;
}

std::string iso_local(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string s = buf;
    // strftime writes the offset as +hhmm; ISO 8601's extended form wants +hh:mm.
    if (s.size() >= 5)
        s.insert(s.size() - 2, ":");
    return s;
}

}  // namespace brm::devserver::detail
