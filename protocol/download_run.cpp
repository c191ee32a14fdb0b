// The download of the selected targets, one after the other.
#include "protocol/download_run.h"

#include <bit>

#include "protocol/progress.h"

namespace halvane {

int DownloadSelected(CommHandle port, const UpgradeRequest& request, const CheckedImages& images,
                     ProtocolHost& host, const DownloadStop* stop) {
    // Bits above the targets are neither counted nor used.
    const int selected = std::popcount(request.targetMask & ((1u << kTargetCount) - 1));
    DownloadBar bar(host, static_cast<std::uint32_t>(selected));
    bar.Advance(100);
    int result = PROTO_OK;
    for (int t = 0; t < kTargetCount; ++t) {
        if (!request.Selects(t)) continue;
        host.TargetBegan(t, selected);
        const auto at = static_cast<std::size_t>(t);
        result = DownloadTarget(port, request.fileNames[at], t, host, request.limits,
                                images[at].get(), bar, stop);
        if (result != PROTO_OK) break;
    }
    host.DownloadEnded(result);
    return result;
}

}  // namespace halvane
