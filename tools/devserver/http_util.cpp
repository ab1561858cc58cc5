#include "devserver/http_util.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // The offset from the local fields themselves, not strftime's %z: Windows' C library
    // writes the zone's name there, not +hhmm.
    using namespace std::chrono;
    const auto day = sys_days(year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday);
    const std::int64_t local =
        day.time_since_epoch() / 1s + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    const std::int64_t offset = (local - seconds) / 60;
    char zone[16];
    std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                  static_cast<int>(std::llabs(offset) / 60),
                  static_cast<int>(std::llabs(offset) % 60));
    return std::string(buf) + zone;
}

}  // namespace brm::devserver::detail
