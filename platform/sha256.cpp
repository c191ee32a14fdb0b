/*
 * Hashes data already in memory in one go; a failed hash gives an empty string.
 */
#include "platform/sha256.h"

namespace halvane {

std::string Sha256Hex(std::string_view data) {
    Sha256 hash;
    hash.Update(data.data(), data.size());
    return hash.HexDigest();
}

}  // namespace halvane
