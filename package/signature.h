// The signature of a release package: ECDSA P-256 with SHA-256 over the exact
// bytes of manifest.json, DER-encoded as `openssl dgst -sha256 -sign` writes it.
// Public keys are PEM files of a SubjectPublicKeyInfo (`openssl ec -pubout`).
// Verifying is the platform's own library (libcrypto on POSIX, CNG on Windows);
// the PEM and DER handling around it is shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane {

// The DER bytes of the first PEM block labelled `label` ("PUBLIC KEY");
// nothing when there is none or its base64 is damaged.
std::optional<std::string> DerFromPem(std::string_view pem, std::string_view label);

// A key's short name: the first 16 hex digits of the SHA-256 of its DER
// SubjectPublicKeyInfo.
std::string KeyFingerprint(std::string_view publicKeyDer);

// A DER ECDSA signature (SEQUENCE of the INTEGERs r and s) as r and s of
// `width` bytes each, big-endian, one after the other; nothing when it is not
// one or a number does not fit.
std::optional<std::string> RawEcdsaSignature(std::string_view der, std::size_t width = 32);

// Why the DER SubjectPublicKeyInfo is no P-256 public key; nothing when it is.
std::optional<std::string> PublicKeyProblem(std::string_view publicKeyDer);

// True when `signature` (DER) is the key's signature of `data`.
bool VerifySignature(std::string_view publicKeyDer, std::string_view data,
                     std::string_view signature);

struct Signed {
    std::optional<std::string> problem;  // why nothing was signed
    std::string signature;               // DER
    std::string publicKeyDer;            // of the signing key
};

// Signs `data` with the private key of a PEM file's text (a P-256 key as
// `openssl ecparam -genkey` or `openssl genpkey` writes it, not encrypted).
Signed SignData(std::string_view privateKeyPem, std::string_view data);

}  // namespace halvane
