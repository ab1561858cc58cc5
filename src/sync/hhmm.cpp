// The hour and minute of an ISO 8601 date-time, as the server's session records write it.

#include <cctype>
#include <string>
#include <string_view>

#include "sync/flows.h"

namespace brm::flows {
namespace {

// Reads exactly `n` decimal digits at `pos`, advancing it; false when they are not there.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// The date: YYYY-MM-DD or YYYYMMDD. `basic` tells which form the text used.
bool read_date(std::string_view s, std::size_t& pos, bool& basic) {
    int y = 0, m = 0, d = 0;
    if (!digits(s, pos, 4, y))
        return false;
    basic = pos < s.size() && s[pos] != '-';
    if (!basic)
        ++pos;
    if (!digits(s, pos, 2, m))
        return false;
    if (!basic && (pos >= s.size() || s[pos++] != '-'))
        return false;
    if (!digits(s, pos, 2, d))
        return false;
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= days_in(y, m);
}

// An optional ":" in the extended form; none in the basic form.
bool separator(std::string_view s, std::size_t& pos, bool basic) {
    if (basic)
        return true;
    if (pos >= s.size() || s[pos] != ':')
        return false;
    ++pos;
    return true;
}

// HH[:MM[:SS[.fff]]] (or the basic HH[MM[SS]]), leaving hour and minute.
bool read_time(std::string_view s, std::size_t& pos, bool basic, int& hh, int& mm) {
    int ss = 0;
    mm = 0;
    if (!digits(s, pos, 2, hh) || hh > 23)
        return false;
    auto more = [&] { return pos < s.size() && s[pos] != 'Z' && s[pos] != '+' && s[pos] != '-'; };
    if (!more())
        return true;
    if (!separator(s, pos, basic) || !digits(s, pos, 2, mm) || mm > 59)
        return false;
    if (!more())
        return true;
    if (!separator(s, pos, basic) || !digits(s, pos, 2, ss) || ss > 59)
        return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
        std::size_t start = ++pos;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])))
            ++pos;
        if (pos == start)
            return false;
    }
    return true;
}

// Z, or +HH, +HH:MM, +HHMM (and the same with "-"), read but never applied.
bool read_offset(std::string_view s, std::size_t& pos) {
    if (pos == s.size())
        return true;
    if (s[pos] == 'Z')
        return ++pos == s.size();
    if (s[pos] != '+' && s[pos] != '-')
        return false;
    ++pos;
    int oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || oh > 23)
        return false;
    if (pos == s.size())
        return true;
    if (s[pos] == ':')
        ++pos;
    return digits(s, pos, 2, om) && om <= 59 && pos == s.size();
}

}  // namespace

std::string _hhmm(const std::string& iso) {
    std::string_view s = iso;
    std::size_t pos = 0;
    bool basic = false;
    if (!read_date(s, pos, basic))
        return iso;
    int hh = 0, mm = 0;
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != ' ')
            return iso;
        ++pos;
        if (!read_time(s, pos, basic, hh, mm) || !read_offset(s, pos))
            return iso;
    }
    std::string out(5, ':');
    out[0] = static_cast<char>('0' + hh / 10);
    out[1] = static_cast<char>('0' + hh % 10);
    out[3] = static_cast<char>('0' + mm / 10);
    out[4] = static_cast<char>('0' + mm % 10);
    return out;
}

}  // namespace brm::flows
