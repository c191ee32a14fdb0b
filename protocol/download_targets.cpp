// The download of the selected targets, one after the other.
#include <bit>

#include "protocol/progress.h"
#include "protocol/protocol.h"

namespace halvane {

namespace {

// Stands in when a job names no host: messages go nowhere.
class NoHost final : public ProtocolHost {
public:
    void ShowMessage(const std::string&) override {}
};

}  // namespace

int DownloadTargets(const DownloadJob& job) {
    NoHost none;
    ProtocolHost& host = job.host != nullptr ? *job.host : none;
    const std::uint32_t mask = job.targetMask;
    const int selected = std::popcount(mask & 0xFu);
    DownloadBar bar(host, static_cast<std::uint32_t>(selected));
    bar.Advance(100);
    int result = 0;
    for (int i = 0; i < job.targetCount; ++i) {
        if (i > 3 || (mask & (1u << i)) == 0) continue;
        host.TargetBegan(i, selected);
        const std::string* file = job.targetFile[static_cast<std::size_t>(i)];
        result =
            DownloadTarget(job.port, file != nullptr ? *file : std::string(), i, host, job.limits,
                           job.image[static_cast<std::size_t>(i)].get(), bar, job.stop);
        if (result != 0) break;
    }
    host.DownloadEnded(result);
    return result;
}

}  // namespace halvane
