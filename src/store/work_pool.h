#pragma once
// A small fixed set of threads that runs jobs in the order they were handed in, for the archive
// writer's Deflate blocks and the parallel unpacking.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/cores.h"

namespace brm::local {

using brm::usable_cores;  // kept here too: the store's callers name it as local's

class WorkPool {
public:
    // Starts `threads` workers. With 0 or 1 there is no worker and submit() runs each job at
    // once on the caller's thread, so a single core pays no hand-over.
    explicit WorkPool(unsigned threads);
    // Drops the jobs not yet started and waits for the running ones.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Runs `job` on a worker (or inline, see above). A job must not throw: it reports its
    // outcome through what it captured. Thread-safe.
    void submit(std::function<void()> job);
    // How many jobs may usefully run at once (1 when inline).
    unsigned width() const {
        return workers_.empty() ? 1u : static_cast<unsigned>(workers_.size());
    }

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace brm::local
