// What one instrument's upgrade is to send, and where.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "protocol/download_target.h"
#include "protocol/entry.h"
#include "protocol/targets.h"

namespace halvane {

class ImageFile;

// The images of a request, opened and checked once; engines that share them
// each open the files again and send only while they are still these files.
using CheckedImages = std::array<std::shared_ptr<ImageFile>, kTargetCount>;

// Why the instrument is not one the images are for; nothing when it is.
using FitCheck = std::function<std::optional<std::string>(const InstrumentInfo&)>;

struct UpgradeRequest {
    std::string port;
    std::array<std::string, kTargetCount> fileNames;  // those of the selected targets
    std::uint32_t targetMask = 0;                     // bit t: download target t
    TransferLimits limits;
    // Empty: the engine opens and checks the images itself.
    std::optional<CheckedImages> checked;
    // Whether the images are for this instrument: after identification, before
    // any erase, why they are not (the download then ends with
    // PROTO_PACKAGE_MISMATCH and nothing erased); nothing when they fit. Empty:
    // any instrument.
    FitCheck mustFit;

    bool Selects(int target) const {
        return target >= 0 && target < kTargetCount && (targetMask & (1u << target)) != 0;
    }
};

}  // namespace halvane
