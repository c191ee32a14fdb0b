// Random bytes from the platform's own generator (libcrypto on POSIX, CNG on
// Windows), fit for identifiers that must not repeat across computers.
#pragma once

#include <cstddef>

namespace halvane {

// Fills `data`; false when the generator failed (the bytes are then not random).
bool RandomBytes(unsigned char* data, std::size_t size);

}  // namespace halvane
