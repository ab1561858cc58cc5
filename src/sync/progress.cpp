#include "sync/progress.h"

#include <cmath>

namespace brm::flows {
std::string progress_size(std::uint64_t bytes) {
    struct Unit {
        std::uint64_t factor;
        const char* name;
    };
    static constexpr Unit UNITS[] = {
        {1ull << 40, "TB"}, {1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
    for (const Unit& u : UNITS) {
        if (bytes < u.factor)
            continue;
        // Tenths of the unit, rounded half up, in integers: exact for any count.
        const std::uint64_t tenths =
            (bytes / u.factor) * 10 + ((bytes % u.factor) * 10 + u.factor / 2) / u.factor;
        if (tenths < 100)
            return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + u.name;
        return std::to_string((tenths + 5) / 10) + " " + u.name;
    }
    return std::to_string(bytes) + " B";
}

std::string time_left_text(double seconds) {
    const auto s = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 600)
        return std::to_string(s / 60) + " min" +
               (s % 60 ? " " + std::to_string(s % 60) + " s" : "");
    // Seconds are noise this far out: whole minutes, rounded up.
    const std::uint64_t minutes = (s + 59) / 60;
    if (minutes < 60)
        return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h" +
           (minutes % 60 ? " " + std::to_string(minutes % 60) + " min" : "");
}

std::string progress_text(const Progress& p) {
    std::string out;
    const auto add = [&out](const std::string& part) {
        if (!out.empty())
            out += " · ";
        out += part;
    };
    const bool has_total = p.total && *p.total > 0;
    if (!has_total && p.done == 0)
        return out;
    const std::uint64_t done = has_total ? std::min(p.done, *p.total) : p.done;
    if (has_total) {
        // Rounded down: 100 % only once everything is there.
        add(std::to_string(
                static_cast<unsigned>((static_cast<long double>(done) * 100) / *p.total)) +
            " %");
        add(progress_size(done) + " de " + progress_size(*p.total));
    } else {
        add(progress_size(done));
    }
    const bool has_rate = p.bytes_per_second && *p.bytes_per_second >= 1.0;
    if (has_rate)
        add(progress_size(static_cast<std::uint64_t>(*p.bytes_per_second)) + "/s");
    if (has_total && has_rate && done < *p.total)
        add("quedan " + time_left_text(static_cast<double>(*p.total - done) / *p.bytes_per_second));
    return out;
}

std::string status_line(const std::string& status, const std::optional<Progress>& p) {
    const std::string figures = p ? progress_text(*p) : std::string();
    if (figures.empty())
        return status;
    return status.empty() ? figures : status + "  " + figures;
}

}  // namespace brm::flows
