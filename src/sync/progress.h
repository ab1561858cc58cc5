#pragma once
// How far a running Work is, as the Runner hands it to the window, and its text for the status
// line: "37 % · 210 MB de 560 MB · 48 MB/s · quedan 8 s".

#include <cstdint>
#include <optional>
#include <string>

namespace brm::flows {

struct Progress {
    std::uint64_t done = 0;                  // bytes moved so far; never goes back within a Work
    std::optional<std::uint64_t> total;      // absent while unknown (the bar stays indeterminate)
    std::optional<double> bytes_per_second;  // absent until there is enough to measure
    bool cancellable = true;                 // false once the work passed its point of no return

    friend bool operator==(const Progress&, const Progress&) = default;
};

// The figures joined by " · ": the percentage (rounded down, so
// 100 % means complete), bytes done "de" the total (bytes done alone without a total), the
// speed, and the time left while a total and a speed are known and the work is not complete.
// Empty while nothing is known (no byte moved, no total).
std::string progress_text(const Progress& p);

// The status line while a Work runs: its status text, then two blanks and progress_text() when
// there are figures; the status text alone without them.
std::string status_line(const std::string& status, const std::optional<Progress>& p);

// A byte count for progress figures: binary units, one decimal below 10 of the unit ("9.8 MB"),
// whole numbers from there on ("210 MB", "1023 MB"). The decimal mark is fmt_size's point, as
// the status texts beside the figures use it, so no dot may group thousands either.
std::string progress_size(std::uint64_t bytes);

// Time left as "8 s", "2 min 5 s", "12 min", "1 h 5 min" (seconds rounded up).
std::string time_left_text(double seconds);

}  // namespace brm::flows
