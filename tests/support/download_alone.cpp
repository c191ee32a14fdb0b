/*
 * Forwards to the function of the same name one namespace up, lending it a progress bar that lasts
 * for this call.
 */
#include "tests/support/download_alone.h"

#include "protocol/progress.h"

namespace halvane::test {

int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked) {
    DownloadBar bar(host, 1);
    return halvane::DownloadTarget(port, fileName, target, host, limits, checked, bar);
}

}  // namespace halvane::test
