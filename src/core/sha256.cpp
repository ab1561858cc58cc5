#include "core/sha256.h"

#include <openssl/evp.h>

#include "core/errors.h"

namespace brm {

namespace {

const EVP_MD* sha256_md() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // Fetched once: initialising with EVP_sha256() would look the algorithm up on every digest,
    // which shows when many small files are hashed.
    static const EVP_MD* md = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return md;
#else
    return EVP_sha256();
#endif
}

}  // namespace

struct Sha256::Ctx {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    reset();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, sha256_md(), nullptr) != 1) {
        throw ProgrammingError("No se pudo iniciar SHA-256.");
    }
}

void Sha256::update(const void* data, std::size_t n) {
    if (EVP_DigestUpdate(ctx_->md, data, n) != 1) {
        throw ProgrammingError("Falló el cálculo de SHA-256.");
    }
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->md, digest, &len) != 1) {
        throw ProgrammingError("Falló el cálculo de SHA-256.");
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 0xF];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.hex();
}

}  // namespace brm
