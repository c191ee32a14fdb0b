// Shared by the long-run and hang-up tests: images made on the spot, and counts
// of what the process holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/host.h"
#include "tests/support/recording_host.h"

namespace halvane::test {

// A well-formed S-record image of `dataBytes` bytes at address 0 (S0, S1 records
// of 32 bytes, S9), lines ended with CR LF.
std::string MakeImage(std::size_t dataBytes, unsigned seed);

// The bytes of image data the host sends: the file without its final line end.
std::size_t SentBytes(const std::string& image);

void WriteTextFile(const std::string& path, const std::string& text);

// What the process holds now.
int OpenDescriptors();
int Threads();
long ResidentKiB();

}  // namespace halvane::test
