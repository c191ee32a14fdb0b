#include "cli/json_host.h"

#include <algorithm>

namespace halvane::cli {

namespace {

// Often enough for a bar, seldom enough that a fast line does not flood the reader.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

void JsonHost::ShowMessage(const std::string& text) {
    events_.Message(port_, text);
}

void JsonHost::StageChanged(UpgradeStage stage) {
    switch (stage) {
        case UpgradeStage::CheckingImages:
            events_.Stage(port_, "checking-images");
            break;
        case UpgradeStage::Connecting:
            events_.Stage(port_, "connecting");
            break;
        case UpgradeStage::Downloading:
            events_.Stage(port_, "downloading");
            break;
        default:
            break;
    }
}

void JsonHost::Identified(const InstrumentInfo& info) {
    events_.Identity(port_, info);
}

void JsonHost::TargetBegan(int target, int) {
    TellProgress();
    target_ = target;
    sent_ = told_ = -1;
    total_ = 0;
}

void JsonHost::TargetStageBegan(int target, TargetStage stage) {
    if (target != target_) TargetBegan(target, 0);
    TellProgress();
    events_.Stage(port_, stage == TargetStage::Erase ? "erasing" : "writing", target);
}

void JsonHost::ImageBytesSent(long long sent, long long total) {
    // What is still queued at the port is not counted: a report may fall back
    // when the queue grows, but the count told never does.
    sent_ = std::max(sent_, sent);
    total_ = total;
    const auto now = Clock::now();
    if (told_ < 0 || sent_ >= total_ || now - toldAt_ >= kProgressInterval) TellProgress();
}

void JsonHost::DownloadEnded(int) {
    TellProgress();
}

void JsonHost::StepEnded(UpgradeStep, bool) {
    TellProgress();
    if (onEnded) onEnded();
}

void JsonHost::TellProgress() {
    if (sent_ <= told_) return;
    told_ = sent_;
    toldAt_ = Clock::now();
    events_.Progress(port_, target_, sent_, total_);
}

}  // namespace halvane::cli
