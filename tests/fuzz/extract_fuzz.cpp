// libFuzzer entry (clang -fsanitize=fuzzer builds only).
#include "extract_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return brm::fuzz::extract_one(data, size);
}
