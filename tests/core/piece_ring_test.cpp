// The piece ring between one producer and its consumers: many more pieces than slots, so the
// producer sleeps on a full ring and is woken by the slowest consumer; and a stop midway.

#include "core/piece_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t SIZE = 64;
constexpr std::size_t SLOTS = 4;

// Piece i is filled with the byte i % 251, and is SIZE - i % 7 bytes long.
std::size_t fill(brm::PieceRing& ring, std::size_t i) {
    const std::size_t n = SIZE - i % 7;
    std::memset(ring.piece(i), static_cast<int>(i % 251), n);
    return n;
}

// Takes every piece in order and counts those that arrive whole and unchanged.
std::thread consumer(brm::PieceRing& ring, std::size_t c, std::size_t& good, std::size_t& seen) {
    return std::thread([&ring, c, &good, &seen] {
        for (std::size_t i = 0;; ++i) {
            const std::size_t n = ring.wait_filled(c, i);
            if (n == 0)
                return;
            ++seen;
            bool same = n == SIZE - i % 7;
            for (std::size_t k = 0; k < n; ++k)
                same = same && ring.piece(i)[k] == static_cast<unsigned char>(i % 251);
            good += same ? 1 : 0;
            ring.done(c, i);
        }
    });
}

TEST(PieceRing, EveryConsumerGetsEveryPieceInOrderWhileTheRingWrapsAround) {
    constexpr std::size_t PIECES = 5000;
    for (const std::size_t consumers : {1, 2}) {
        SCOPED_TRACE(consumers);
        brm::PieceRing ring(SIZE, SLOTS, consumers);
        std::vector<std::size_t> good(consumers, 0), seen(consumers, 0);
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < consumers; ++c)
            threads.push_back(consumer(ring, c, good[c], seen[c]));
        for (std::size_t i = 0; i < PIECES; ++i) {
            ASSERT_TRUE(ring.wait_free(i));
            ring.filled(i, fill(ring, i));
        }
        ASSERT_TRUE(ring.wait_free(PIECES));  // the end marker needs its slot free too
        ring.filled(PIECES, 0);
        for (auto& t : threads)
            t.join();
        for (std::size_t c = 0; c < consumers; ++c) {
            EXPECT_EQ(seen[c], PIECES) << "consumer " << c;
            EXPECT_EQ(good[c], PIECES) << "consumer " << c;
        }
    }
}

// A consumer that gives up stops the ring: the producer waiting on a full ring is released
// with false, and the other consumer ends too, without waiting for an end marker.
TEST(PieceRing, AStopReleasesTheWaitingProducerAndEndsTheOtherConsumer) {
    brm::PieceRing ring(SIZE, SLOTS, 2);
    std::size_t good = 0, seen = 0;
    std::thread steady = consumer(ring, 0, good, seen);
    std::thread quitter([&] {
        ASSERT_GT(ring.wait_filled(1, 0), 0u);
        ring.stop();  // without done(): the ring stays full for the producer
    });
    std::size_t i = 0;
    while (ring.wait_free(i)) {
        ring.filled(i, fill(ring, i));
        ++i;
    }
    quitter.join();
    steady.join();
    // Piece 0 was never done by the quitter, so at most a ring's worth was filled; a piece filled
    // just as the stop came may be left untaken.
    EXPECT_LE(i, SLOTS);
    EXPECT_LE(seen, i);
    EXPECT_EQ(good, seen);
}

}  // namespace
