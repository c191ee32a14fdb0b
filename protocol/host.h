// What the protocol needs of whoever drives it: a modal message, and word of
// the download's course. The window, the command line and the tests each
// provide one.
#pragma once

#include <string>

namespace halvane {

// The two stages of one target's download. Every target has both: the erase
// stage of a target without an erase command is empty.
enum class TargetStage { Erase, Write };

class ProtocolHost {
public:
    virtual ~ProtocolHost() = default;
    // Shows a modal message with an OK button; returns once it has been dismissed.
    virtual void ShowMessage(const std::string& text) = 0;

    // The download's course, in this order: the bar's opening share, then for
    // each selected target TargetBegan, its erase stage, a share, its write
    // stage, the shares of its data and a share for its write result; at last
    // DownloadEnded. Each returns once the host has handled it; a host that
    // shows nothing leaves them as they are.

    // `target` (TargetIndex) is next, one of `selectedTargets`.
    virtual void TargetBegan(int /*target*/, int /*selectedTargets*/) {}
    virtual void TargetStageBegan(int /*target*/, TargetStage /*stage*/) {}
    // The bar of the whole download, in thousandths (0 to 1000); told after
    // each share, also one that added nothing.
    virtual void ProgressMoved(int /*perMille*/) {}
    // The download has ended: 0, or the negative result of the target that failed.
    virtual void DownloadEnded(int /*result*/) {}

    // How much of the current image the line has carried, for a display of
    // bytes, rate and time left: `sent` 0 before the first chunk, then at least
    // twice a second while the line carries it. Need not wait.
    virtual void ImageBytesSent(long long /*sent*/, long long /*total*/) {}
};

}  // namespace halvane
