/*
 * Converts between the encodings around keys and signatures, without any cryptography beyond a
 * hash. DerFromPem cuts out a labelled block and decodes its base64. RawEcdsaSignature takes a DER
 * signature apart with Element and brings both numbers to a fixed width. Malformed input gives
 * nothing instead of a partial result.
 */
#include "package/signature.h"

#include "platform/sha256.h"

namespace halvane {
namespace {

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// White space is skipped anywhere, so the line breaks of a PEM body need no preparation. Once a
// '=' has been seen, only more '=' or white space may follow.
std::optional<std::string> Base64Decode(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padded) return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        // Each character adds 6 bits and each full 8 leave as a byte. "TWE=" brings 18 bits: two
        // bytes, "Ma", with 2 bits left over and dropped.
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    if (count >= 6) return std::nullopt;  // a lone character
    return out;
}

// One DER element of `type` at `at`: its contents, `at` moved past it.
std::optional<std::string_view> Element(std::string_view der, std::size_t& at, unsigned char type) {
    // Needs at least the type and the first length byte.
    if (at + 2 > der.size() || static_cast<unsigned char>(der[at]) != type) return std::nullopt;
    std::size_t length = static_cast<unsigned char>(der[at + 1]);
    at += 2;
    // With the high bit set, the low bits count the length bytes that follow: 0x82 0x01 0x00 means
    // 256. At most two are taken, so lengths end at 65,535.
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 2 || at + octets > der.size()) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i)
            length = (length << 8) | static_cast<unsigned char>(der[at++]);
    }
    // Written as a subtraction, which cannot wrap because `at` never exceeds the size here.
    if (length > der.size() - at) return std::nullopt;
    const std::string_view contents = der.substr(at, length);
    at += length;
    return contents;
}

// A positive INTEGER's value as `width` big-endian bytes.
std::optional<std::string> FixedWidth(std::string_view value, std::size_t width) {
    // A set top bit would make the DER integer negative. Positive numbers with that bit carry a
    // zero byte in front, which is stripped next: 33 bytes become 32.
    if (value.empty() || (static_cast<unsigned char>(value[0]) & 0x80) != 0) return std::nullopt;
    while (!value.empty() && value[0] == '\0') value.remove_prefix(1);
    if (value.size() > width) return std::nullopt;
    // Short numbers are filled up on the left, so 31 bytes get one zero byte in front for a width
    // of 32.
    return std::string(width - value.size(), '\0') + std::string(value);
}

}  // namespace

std::optional<std::string> DerFromPem(std::string_view pem, std::string_view label) {
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const std::size_t from = pem.find(begin);
    if (from == std::string_view::npos) return std::nullopt;
    const std::size_t body = from + begin.size();
    // Searched from behind the begin line, so an earlier end line is not taken for this block's.
    const std::size_t to = pem.find(end, body);
    if (to == std::string_view::npos) return std::nullopt;
    auto der = Base64Decode(pem.substr(body, to - body));
    if (!der || der->empty()) return std::nullopt;
    return der;
}

// Hashes the DER rather than the PEM text, so line breaks in the key file do not change the name.
std::string KeyFingerprint(std::string_view publicKeyDer) {
    return Sha256Hex(publicKeyDer).substr(0, 16);
}

std::optional<std::string> RawEcdsaSignature(std::string_view der, std::size_t width) {
    std::size_t at = 0;
    const auto sequence = Element(der, at, 0x30);
    // Nothing may follow the sequence, nor, as checked below, the second integer inside it.
    if (!sequence || at != der.size()) return std::nullopt;
    std::size_t inner = 0;
    const auto r = Element(*sequence, inner, 0x02);
    const auto s = r ? Element(*sequence, inner, 0x02) : std::nullopt;
    if (!s || inner != sequence->size()) return std::nullopt;
    const auto rBytes = FixedWidth(*r, width);
    const auto sBytes = FixedWidth(*s, width);
    if (!rBytes || !sBytes) return std::nullopt;
    return *rBytes + *sBytes;
}

}  // namespace halvane
