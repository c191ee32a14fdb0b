// One target downloaded on its own, with a bar of its own: the dialogue of a
// single target as the tests and benchmarks drive it.
#pragma once

#include <string>

#include "protocol/download_target.h"

namespace halvane::test {

int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked = nullptr);

}  // namespace halvane::test
