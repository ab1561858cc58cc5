#pragma once
// Incremental SHA-256 over OpenSSL's EVP interface.

#include <memory>
#include <string>
#include <string_view>

namespace brm::http {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far, as 64 lower-case hex digits. Call once.
    std::string hex();

  private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};

}  // namespace brm::http
