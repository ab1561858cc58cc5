// Stamps and the display forms of stamps, sizes and modification times.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "store/content.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

struct StampFields {
    int year, month, day, hour, minute, second;
};

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

bool digits(std::string_view s, std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The fields of the first 15 characters of `s` when they form a valid YYYYmmdd_HHMMSS.
std::optional<StampFields> read_stamp(std::string_view s) {
    if (s.size() < 15 || s[8] != '_')
        return std::nullopt;
    StampFields f{};
    if (!digits(s, 0, 4, f.year) || !digits(s, 4, 2, f.month) || !digits(s, 6, 2, f.day) ||
        !digits(s, 9, 2, f.hour) || !digits(s, 11, 2, f.minute) || !digits(s, 13, 2, f.second)) {
        return std::nullopt;
    }
    if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1 ||
        f.day > days_in_month(f.year, f.month) || f.hour > 23 || f.minute > 59 || f.second > 59) {
        return std::nullopt;
    }
    return f;
}

std::string format_local(std::int64_t seconds, const char* pattern) {
    const auto tm = os::local_time(seconds);
    if (!tm)
        return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &*tm);
    return std::string(buf, n);
}

std::int64_t floor_seconds(double t) {
    return static_cast<std::int64_t>(std::floor(t));
}

}  // namespace

std::string LocalWorld::modified_label() const {
    return format_local(floor_seconds(mtime), "%d/%m/%Y %H:%M");
}

std::string stamp_of(std::int64_t seconds) {
    return format_local(seconds, STAMP_FMT);
}

std::optional<std::int64_t> parse_stamp(std::string_view stamp) {
    const auto f = read_stamp(stamp);
    if (!f)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = f->year - 1900;
    tm.tm_mon = f->month - 1;
    tm.tm_mday = f->day;
    tm.tm_hour = f->hour;
    tm.tm_min = f->minute;
    tm.tm_sec = f->second;
    return os::from_local_time(tm);
}

std::string fmt_stamp(const std::optional<std::string>& label) {
    if (!label || label->empty())
        return "—";
    const auto f = read_stamp(*label);
    if (!f)
        return *label;
    // A plain re-arrangement of the fields: the stamp already is local time.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", f->day, f->month, f->year,
                  f->hour, f->minute, f->second);
    return buf;
}

std::string fmt_size(std::optional<std::uint64_t> n) {
    if (!n || *n == 0)
        return "0 B";
    struct Unit {
        std::uint64_t factor;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1'073'741'824, "GB"}, {1'048'576, "MB"}, {1'024, "KB"}};
    for (const Unit& u : kUnits) {
        if (*n < u.factor)
            continue;
        // Exact integer rounding to one decimal, ties to the even digit; doubles would not
        // decide the ties exactly for large counts.
        const std::uint64_t whole = *n / u.factor;
        const std::uint64_t rem10 = (*n % u.factor) * 10;
        std::uint64_t tenths = whole * 10 + rem10 / u.factor;
        const std::uint64_t twice_left = (rem10 % u.factor) * 2;
        if (twice_left > u.factor || (twice_left == u.factor && tenths % 2 == 1))
            ++tenths;
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + u.name;
    }
    return std::to_string(*n) + " B";
}

}  // namespace brm::local
