#include "store/inflate_whole.h"

namespace brm::local {

struct WholeInflater::State {
    InflateStream isal;
};

WholeInflater::WholeInflater() : state_(std::make_unique<State>()) {}

WholeInflater::~WholeInflater() = default;

InflateStream::Whole WholeInflater::inflate(const unsigned char* in, std::size_t n,
                                            unsigned char* out, std::size_t cap) {
    return state_->isal.inflate_whole(in, n, out, cap);
}

}  // namespace brm::local
