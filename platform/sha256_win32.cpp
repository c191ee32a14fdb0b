// CNG's SHA-256 provider (bcrypt.h), part of Windows since Vista.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <vector>

#include "platform/sha256.h"

namespace halvane {

// The CNG handles and the working memory of the hash, kept together because the hash lives inside
// `object`. The vector must not be resized once the hash is created.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;
    bool ok = false;

    // The hash goes before the provider it came from. Members are destroyed after this body, so
    // `object` still exists while the hash is torn down.
    ~State() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
        if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

// Opens the provider, asks how much memory a hash object needs, then creates the hash in it. An
// early return leaves ok false, and the destructor releases whatever was opened.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (!Succeeded(
            ::BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
        return;
    DWORD objectSize = 0;
    ULONG got = 0;
    if (!Succeeded(::BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH,
                                       reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize,
                                       &got, 0)))
        return;
    s.object.resize(objectSize);
    s.ok = Succeeded(
        ::BCryptCreateHash(s.algorithm, &s.hash, s.object.data(), objectSize, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

// Feeds the data in pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5. A failed piece ends
// the loop, and later calls then do nothing.
bool Sha256::Update(const void* data, std::size_t size) {
    State& s = *state_;
    const auto* bytes = static_cast<const UCHAR*>(data);
    // BCryptHashData takes at most a ULONG at a time.
    while (s.ok && size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        // The API takes a non-const pointer but only reads the input.
        s.ok = Succeeded(::BCryptHashData(s.hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        size -= piece;
    }
    return s.ok;
}

std::string Sha256::HexDigest() {
    State& s = *state_;
    // A SHA-256 digest is 32 bytes, which makes 64 hex characters.
    UCHAR digest[32];
    const bool ok = s.ok && Succeeded(::BCryptFinishHash(s.hash, digest, sizeof digest, 0));
    // A finished hash takes no more data; clearing ok makes later calls fail without touching it.
    s.ok = false;
    if (!ok) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (UCHAR b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

}  // namespace halvane
