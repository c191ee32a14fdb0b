// Checks S-record image files before anything is erased, so that a mistyped,
// truncated or damaged file never leaves an instrument without firmware.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/protocol.h"

namespace halvane {

struct ImageProblem {
    long line = 0;  // 1-based; 0 when the file as a whole is at fault
    std::string reason;
};

// Every record: type S0-S9 but S4 (the transfer's cancel record), hex digits,
// byte count, checksum; the last record a termination record (S7, S8 or S9).
std::optional<ImageProblem> CheckImageFile(const std::string& path);

// The same check on an image held in memory.
std::optional<ImageProblem> CheckImageData(std::string_view data);

// Checks the image of every selected target of a job. The message names the
// target, the file, the line and the reason, and says that nothing was sent.
std::optional<std::string> CheckDownloadImages(const DownloadJob& job);

}  // namespace halvane
