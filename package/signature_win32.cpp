// Signatures with CNG: the PEM's SubjectPublicKeyInfo decoded by CryptoAPI and
// imported as a BCrypt key; the DER signature given to BCrypt as r and s.
// Signing is left to Linux, where the release engineer's key is.
#include <windows.h>
// clang-format off
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <memory>

#include "package/signature.h"
#include "platform/sha256.h"

namespace halvane {
namespace {

// The DER of the named curve P-256 (1.2.840.10045.3.1.7).
constexpr unsigned char kP256Parameters[] = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                             0xCE, 0x3D, 0x03, 0x01, 0x07};

// CryptDecodeObjectEx allocates the decoded structure with LocalAlloc when asked to allocate, so
// LocalFree must release it.
struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
// unique_ptr<void> hands over a void pointer, hence the cast back to the handle type.
struct KeyDestroyer {
    void operator()(void* key) const { ::BCryptDestroyKey(static_cast<BCRYPT_KEY_HANDLE>(key)); }
};
using DecodedInfo = std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalFreer>;
using Key = std::unique_ptr<void, KeyDestroyer>;

// The result is one block whose inner pointers refer into that same block, so it must live as long
// as anything read from it.
DecodedInfo Decode(std::string_view der) {
    void* decoded = nullptr;
    DWORD size = 0;
    if (::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                              reinterpret_cast<const BYTE*>(der.data()),
                              static_cast<DWORD>(der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                              &decoded, &size) == FALSE) {
        return nullptr;
    }
    return DecodedInfo(static_cast<CERT_PUBLIC_KEY_INFO*>(decoded));
}

// Looks at the algorithm and its parameters only, before any key is imported. A value is the
// reason for a refusal; nothing means that the key is on P-256.
std::optional<std::string> NotP256(const CERT_PUBLIC_KEY_INFO& info) {
    if (info.Algorithm.pszObjId == nullptr ||
        std::strcmp(info.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) {
        return "is not an elliptic-curve key";
    }
    const CRYPT_OBJID_BLOB& curve = info.Algorithm.Parameters;
    // The parameters are still DER here, so the curve is compared byte for byte. The length is
    // compared first, which keeps memcmp within the blob.
    if (curve.cbData != sizeof kP256Parameters ||
        std::memcmp(curve.pbData, kP256Parameters, sizeof kP256Parameters) != 0) {
        return "is not on the curve P-256 (prime256v1)";
    }
    return std::nullopt;
}

// Takes two digits per byte: "0a1f" gives 0x0A and 0x1F. An odd last digit is ignored.
std::string BytesFromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

std::optional<std::string> PublicKeyProblem(std::string_view publicKeyDer) {
    const DecodedInfo info = Decode(publicKeyDer);
    if (!info) return "is not a public key";
    return NotP256(*info);
}

// BCrypt wants a finished digest and plain numbers, so both are prepared here from the data and
// the DER signature. Any step that fails gives false.
bool VerifySignature(std::string_view publicKeyDer, std::string_view data,
                     std::string_view signature) {
    const DecodedInfo info = Decode(publicKeyDer);
    if (!info || NotP256(*info)) return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    // Turns the decoded structure into a BCrypt key; `handle` is valid only when this succeeds.
    if (::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &handle) ==
        FALSE) {
        return false;
    }
    // Owns the handle from here, so that the returns below release it.
    const Key key(handle);
    auto raw = RawEcdsaSignature(signature);
    // The hash function gives hex text, while BCrypt needs the 32 bytes that its 64 digits stand
    // for.
    std::string digest = BytesFromHex(Sha256Hex(data));
    if (!raw || digest.size() != 32) return false;
    // The raw signature is 64 bytes, 32 for each number. No padding information is passed because
    // ECDSA has none.
    return BCRYPT_SUCCESS(::BCryptVerifySignature(
        handle, nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
        reinterpret_cast<PUCHAR>(raw->data()), static_cast<ULONG>(raw->size()), 0));
}

// Reports a problem on every call, so CreatePackage stops before writing when a key is given;
// packages without a key do not come here.
Signed SignData(std::string_view, std::string_view) {
    Signed out;
    out.problem =
        "cannot be used here: signing is left to Linux (make the package there with --key, "
        "or sign its manifest.json with openssl dgst and add manifest.sig to it)";
    return out;
}

}  // namespace halvane
