#include "cli/progress_line.h"

#include <ostream>

namespace brm::cli {
namespace {

// Back to the left edge and erase to the end of the line.
constexpr const char* ERASE = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool terminal, std::chrono::milliseconds tick)
    : out_(out), terminal_(terminal), tick_(tick) {
    if (terminal_)
        clock_ = std::thread([this] { run_clock(); });
}

ProgressLine::~ProgressLine() {
    if (!terminal_)
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    clock_.join();
    clear();
}

void ProgressLine::show(const std::string& text) { put(text, false); }

void ProgressLine::show_figures(const std::string& text) { put(text, true); }

void ProgressLine::put(const std::string& text, bool figures) {
    if (!terminal_)
        return;
    std::lock_guard lock(mutex_);
    text_ = text;
    figures_ = figures;
    if (!figures)
        since_ = std::chrono::steady_clock::now();
    draw_locked(false);
}

void ProgressLine::clear() {
    if (!terminal_)
        return;
    std::lock_guard lock(mutex_);
    if (drawn_)
        out_ << ERASE << std::flush;
    drawn_ = false;
    text_.clear();
}

void ProgressLine::draw_locked(bool with_elapsed) {
    out_ << ERASE;
    drawn_ = !text_.empty();
    if (drawn_) {
        out_ << text_;
        if (with_elapsed) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - since_);
            out_ << "  " << secs.count() << " s";
        }
    }
    out_ << std::flush;
}

void ProgressLine::run_clock() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, tick_);
        // A step that ends within a second keeps its line quiet.
        if (!stop_ && drawn_ && !figures_ && std::chrono::steady_clock::now() - since_ >= tick_)
            draw_locked(true);
    }
}

}  // namespace brm::cli
