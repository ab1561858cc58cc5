#pragma once
// A ring of fixed-size pieces that one producer thread fills in order and one or more consumer
// threads each take in order (for example one hashes, one writes). A piece is filled again only
// once every consumer is done with it. Small pieces stay in the cache between the producer and
// the consumers; each side is woken only while it sleeps, so two threads sharing a core run
// side by side instead of taking turns piece by piece.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace brm {

class PieceRing {
public:
    // `count` pieces of `size` bytes for `consumers` consumers (numbered from 0). Throws
    // std::bad_alloc.
    PieceRing(std::size_t size, std::size_t count, std::size_t consumers);
    PieceRing(const PieceRing&) = delete;
    PieceRing& operator=(const PieceRing&) = delete;

    std::size_t piece_size() const { return size_; }
    // The memory of piece number i (pieces are numbered from 0 on, without end).
    unsigned char* piece(std::size_t i) { return data_.get() + (i % count_) * size_; }

    // Producer: waits until piece i may be filled (every consumer is done with piece
    // i - count). False once stop() was called.
    bool wait_free(std::size_t i);
    // Producer: piece i holds `n` bytes, pieces are filled in order; n == 0 ends the stream.
    void filled(std::size_t i, std::size_t n);

    // Consumer c: waits for piece i and gives its size; 0 at the end of the stream, or once
    // stop() was called and every filled piece was taken.
    std::size_t wait_filled(std::size_t c, std::size_t i);
    // Consumer c: done with piece i; it may be filled again once every consumer is.
    void done(std::size_t c, std::size_t i);

    // Ends every wait: the producer's at once, each consumer's once it took every filled piece.
    void stop();

private:
    std::size_t least_done() const;
    bool producer_may_go(std::size_t i) const;

    const std::size_t size_, count_;
    std::unique_ptr<unsigned char[]> data_;
    std::mutex mu_;
    std::vector<std::size_t> sizes_;  // per slot, of the piece last filled there
    std::size_t filled_ = 0;          // pieces filled
    std::vector<std::size_t> done_;   // per consumer, pieces it is done with
    std::vector<bool> consumer_waits_;
    std::vector<std::condition_variable> consumer_cv_;
    bool producer_waits_ = false;
    std::size_t producer_wants_ = 0;  // the piece the sleeping producer waits for
    std::condition_variable producer_cv_;
    bool stop_ = false;
};

}  // namespace brm
