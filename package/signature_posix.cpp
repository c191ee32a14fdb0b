// Signatures with libcrypto.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "package/signature.h"

namespace halvane {
namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

const unsigned char* Bytes(std::string_view data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

// Gives null unless the whole input is one key.
Key PublicKey(std::string_view der) {
    const unsigned char* at = Bytes(der);
    Key key(d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
    // d2i_PUBKEY moves `at` past what it has read, so any other end means that bytes are left
    // over.
    if (key && at != Bytes(der) + der.size()) key.reset();  // bytes after the key
    return key;
}

// The result is the reason for a refusal, so a value means "no" and nothing means that the key may
// be used. The type is asked first because the group name exists only for keys with a group.
std::optional<std::string> NotP256(EVP_PKEY* key) {
    char group[64] = {};
    std::size_t length = 0;
    if (!EVP_PKEY_is_a(key, "EC") ||
        EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) {
        return "is not an elliptic-curve key";
    }
    if (std::strcmp(group, "prime256v1") != 0) {
        return std::string("is on the curve ") + group + ", not P-256 (prime256v1)";
    }
    return std::nullopt;
}

// A key that needs a passphrase is refused rather than asked for.
int NoPassphrase(char*, int, int, void*) {
    // A length of 0 makes reading an encrypted key fail. Without this callback libcrypto would
    // prompt on the terminal and the program would wait.
    return 0;
}

}  // namespace

std::optional<std::string> PublicKeyProblem(std::string_view publicKeyDer) {
    const Key key = PublicKey(publicKeyDer);
    if (!key) return "is not a public key";
    return NotP256(key.get());
}

// Any failure on the way, from a damaged key to a missing context, counts as not verified.
bool VerifySignature(std::string_view publicKeyDer, std::string_view data,
                     std::string_view signature) {
    const Key key = PublicKey(publicKeyDer);
    if (!key || NotP256(key.get())) return false;
    const Context context(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 1 only for a match, while 0 and negative values are failures, so
    // the comparison must be with 1 and not a test for non-zero. It hashes `data` itself and takes
    // the signature as DER.
    return context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), Bytes(signature), signature.size(), Bytes(data),
                            data.size()) == 1;
}

// Returns at the first problem; the signature and the public key may be used only when `problem`
// is empty.
Signed SignData(std::string_view privateKeyPem, std::string_view data) {
    Signed out;
    // The BIO reads the caller's memory in place without copying the key text.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    const Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                      : nullptr);
    if (!key) {
        out.problem = "is not a private key in PEM without a passphrase";
        return out;
    }
    if (auto problem = NotP256(key.get())) {
        out.problem = std::move(problem);
        return out;
    }
    const Context context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The call without an output buffer only asks for the largest size the signature can have.
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, Bytes(data), data.size()) != 1) {
        out.problem = "could not sign (libcrypto refused the key)";
        return out;
    }
    out.signature.resize(length);
    // This call does the signing and sets `length` to the size really used.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(out.signature.data()),
                       &length, Bytes(data), data.size()) != 1) {
        out.problem = "could not sign (libcrypto failed)";
        return out;
    }
    // DER signatures vary in length: with room for 72 bytes, one of 70 must be cut to 70, or
    // trailing zero bytes would become part of it.
    out.signature.resize(length);
    // Starting from null makes i2d_PUBKEY allocate the buffer, which must be freed with
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key.get(), &der);
    if (derLength <= 0) {
        out.problem = "has no public key that can be written";
        return out;
    }
    // The public half is derived from the private key, so the caller can name the signer without a
    // second file.
    out.publicKeyDer.assign(reinterpret_cast<const char*>(der),
                            static_cast<std::size_t>(derLength));
    OPENSSL_free(der);
    return out;
}

}  // namespace halvane
