// The system's preferred generator (CNG), part of Windows since Vista.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/random_bytes.h"

namespace halvane {

bool RandomBytes(unsigned char* data, std::size_t size) {
    return size <= 0xFFFFFFFFu && ::BCryptGenRandom(nullptr, data, static_cast<ULONG>(size),
                                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace halvane
