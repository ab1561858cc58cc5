#pragma once
// One line on a terminal that shows what a flow is doing and, while a step takes longer than a
// moment, how long it has been at it. Nothing is written where the stream is no terminal.

#include <chrono>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace brm::cli {

class ProgressLine {
public:
    // `out` must outlive the line. With `terminal` false every call does nothing. `tick` is
    // how often the elapsed time is redrawn.
    ProgressLine(std::ostream& out, bool terminal,
                 std::chrono::milliseconds tick = std::chrono::seconds(1));
    // Clears the line and stops the clock.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Shows `text` in place of the line's earlier text and restarts the elapsed time; the empty
    // text clears the line. Thread-safe.
    void show(const std::string& text);
    // Shows `text`, a step's text with its own figures: the elapsed time is not added while
    // such figures come. Thread-safe.
    void show_figures(const std::string& text);
    // Clears the line, so that other output starts at the left edge; the next show() draws it
    // again. Thread-safe.
    void clear();

private:
    // Both show()s: a step's own figures keep the elapsed time; a new text restarts it.
    void put(const std::string& text, bool figures);
    void draw_locked(bool with_elapsed);
    void run_clock();

    std::ostream& out_;
    const bool terminal_;
    const std::chrono::milliseconds tick_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;
    bool drawn_ = false;
    bool figures_ = false;
    bool stop_ = false;
    std::chrono::steady_clock::time_point since_;
    std::thread clock_;
};

}  // namespace brm::cli
