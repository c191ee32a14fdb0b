/*
 * Draws on libcrypto's RAND_bytes, whose int length limits one request to INT_MAX bytes.
 */
#include <openssl/rand.h>

#include <climits>

#include "platform/random_bytes.h"

namespace halvane {

bool RandomBytes(unsigned char* data, std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX) &&
           ::RAND_bytes(data, static_cast<int>(size)) == 1;
}

}  // namespace halvane
