#pragma once
// Incremental SHA-256 over OpenSSL's EVP interface.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace brm {

class Sha256 {
public:
    // Ready to take bytes. Throws ProgrammingError when OpenSSL cannot set up the digest.
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Forgets everything fed so far, so one object can digest many inputs in turn.
    void reset();
    void update(const void* data, std::size_t n);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything fed since the last reset, as 64 lower-case hex digits. Call once
    // per reset.
    std::string hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

// The SHA-256 of `bytes` as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace brm
