/*
 * Computes SHA-256 through an OpenSSL digest context. The constructor starts the digest, Update
 * feeds it, and HexDigest finishes it; the shared ok flag turns false at the first failure and
 * stays so, which lets a caller check only the final digest.
 */
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace halvane {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ok =
        state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Update(const void* data, std::size_t size) {
    state_->ok = state_->ok && EVP_DigestUpdate(state_->context.get(), data, size) == 1;
    return state_->ok;
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context.get(), digest, &length) == 1;
    // The context is finished, so a later Update returns false and a second HexDigest is empty.
    state_->ok = false;
    if (!ok) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 gives "a7".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace halvane
