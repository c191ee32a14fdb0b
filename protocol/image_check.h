// Checks S-record image files before anything is erased, so that a mistyped,
// truncated or damaged file never leaves an instrument without firmware.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/image_file.h"
#include "protocol/upgrade_request.h"

namespace halvane {

struct ImageProblem {
    long line = 0;  // 1-based; 0 when the file as a whole is at fault
    std::string reason;
};

// Every record: type S0-S9 but S4 (the transfer's cancel record), hex digits,
// byte count, checksum; an S5/S6 count that matches the data records before it;
// no address given two different values; the last record a termination record
// (S7, S8 or S9). Only a regular file is read.
std::optional<ImageProblem> CheckImageFile(const std::string& path);

// The same check on an opened image, read from its start and left at its start.
std::optional<ImageProblem> CheckImage(ImageFile& file);

// The same check on an image held in memory.
std::optional<ImageProblem> CheckImageData(std::string_view data);

// Opens and checks the image of every target that `request` selects and keeps
// each opened image in `images`, to be sent from (none when one fails). The
// message names the target, the file, the line and the reason, as the window
// shows it, and says that nothing was sent.
std::optional<std::string> CheckUpgradeImages(const UpgradeRequest& request, CheckedImages& images);

}  // namespace halvane
