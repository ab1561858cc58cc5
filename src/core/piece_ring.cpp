#include "core/piece_ring.h"

#include <algorithm>

namespace brm {

PieceRing::PieceRing(std::size_t size, std::size_t count, std::size_t consumers)
    : size_(size),
      count_(count),
      data_(new unsigned char[size * count]),
      sizes_(count, 0),
      done_(consumers, 0),
      consumer_waits_(consumers, false),
      consumer_cv_(consumers) {}

std::size_t PieceRing::least_done() const {
    return *std::min_element(done_.begin(), done_.end());
}

// A producer that had to sleep goes on only once half the ring is free again: woken for every
// freed piece, it would take turns with a slower consumer piece by piece.
bool PieceRing::producer_may_go(std::size_t i) const {
    return stop_ || i + count_ / 2 < least_done() + count_;
}

bool PieceRing::wait_free(std::size_t i) {
    std::unique_lock lock(mu_);
    if (!stop_ && i >= least_done() + count_) {
        producer_waits_ = true;
        producer_wants_ = i;
        producer_cv_.wait(lock, [&] { return producer_may_go(i); });
        producer_waits_ = false;
    }
    return !stop_;
}

void PieceRing::filled(std::size_t i, std::size_t n) {
    std::unique_lock lock(mu_);
    sizes_[i % count_] = n;
    filled_ = i + 1;
    std::vector<std::size_t> sleeping;
    for (std::size_t c = 0; c < done_.size(); ++c) {
        if (consumer_waits_[c])
            sleeping.push_back(c);
    }
    lock.unlock();
    for (std::size_t c : sleeping)
        consumer_cv_[c].notify_one();
}

std::size_t PieceRing::wait_filled(std::size_t c, std::size_t i) {
    std::unique_lock lock(mu_);
    if (filled_ <= i && !stop_) {
        consumer_waits_[c] = true;
        consumer_cv_[c].wait(lock, [&] { return filled_ > i || stop_; });
        consumer_waits_[c] = false;
    }
    return filled_ > i ? sizes_[i % count_] : 0;
}

void PieceRing::done(std::size_t c, std::size_t i) {
    std::unique_lock lock(mu_);
    done_[c] = i + 1;
    const bool wake = producer_waits_ && producer_may_go(producer_wants_);
    lock.unlock();
    if (wake)
        producer_cv_.notify_one();
}

void PieceRing::stop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    producer_cv_.notify_all();
    for (auto& cv : consumer_cv_)
        cv.notify_all();
}

}  // namespace brm
