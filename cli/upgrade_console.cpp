/*
 * Shows one upgrade as text, either redrawing a bar in place or printing plain progress lines. The
 * calls that print or move the bar take mutex_, then update the position or the meter and draw
 * from both. A bar left open on its line is closed with a newline before other text is printed, so
 * EndLiveLine and DrawBar expect the lock to be held already.
 */
#include "cli/upgrade_console.h"

#include <iostream>

#include "protocol/progress.h"

namespace halvane::cli {

ConsoleHost::ConsoleHost(bool live) : live_(live) {}

void ConsoleHost::EndLiveLine() {
    if (lineOpen_) {
        std::cout << '\n' << std::flush;
        lineOpen_ = false;
    }
}

void ConsoleHost::ShowMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    EndLiveLine();
    std::cerr << text << '\n' << std::flush;
}

void ConsoleHost::Identified(const InstrumentInfo& info) {
    std::lock_guard lock(mutex_);
    EndLiveLine();
    std::cout << info.manufacturerText << '\n'
              << info.modelText << '\n'
              << info.serialNumberText << '\n'
              << info.bootloaderVersionText << '\n';
}

void ConsoleHost::TargetStageBegan(int target, TargetStage stage) {
    std::lock_guard lock(mutex_);
    EndLiveLine();
    std::cout << TargetStageText(target, stage) << '\n' << std::flush;
    // A fresh meter, so that bytes of the stage before do not count towards the pace of this one.
    meter_ = TransferMeter();
}

void ConsoleHost::ProgressMoved(int perMille) {
    std::lock_guard lock(mutex_);
    position_ = perMille;
    DrawBar(false);
}

void ConsoleHost::DownloadEnded(int result) {
    std::lock_guard lock(mutex_);
    // Full only when it all went in; a failure leaves the bar where the line stopped.
    if (result == PROTO_OK) position_ = 1000;
    DrawBar(true);
    EndLiveLine();
}

void ConsoleHost::ImageBytesSent(long long sent, long long total) {
    std::lock_guard lock(mutex_);
    meter_.Record(sent, total);
    DrawBar(false);
}

void ConsoleHost::StepEnded(UpgradeStep, bool) {
    // Called without taking mutex_, which is not recursive: the callback may call back into this
    // host.
    if (onEnded) onEnded();
}

void ConsoleHost::DrawBar(bool force) {
    const int shown = std::min(position_, 1000);
    const std::string pace = meter_.Total() > 0 ? "  " + meter_.Describe() : "";
    if (live_) {
        const auto now = TransferMeter::Clock::now();
        // At most one redraw in 100 ms. A skipped one loses nothing, as the next draws the latest
        // position; force lets the final state through.
        if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        constexpr int kWidth = 30;
        // Rounded down: position 457 gives 457 * 30 / 1000 = 13 marks and 45%.
        const int filled = shown * kWidth / 1000;
        // Back to the first column and erase to the end of the line, or a shorter text would leave
        // the tail of the longer one.
        std::cout << "\r\033[K[" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] "
                  << shown / 10 << "%" << pace << std::flush;
        lineOpen_ = true;
        return;
    }
    // Not a terminal: a line at every tenth, so logs stay short.
    const int tenth = shown / 100;
    // Positions 400 to 499 all give tenth 4 and print once; a forced call prints even when the
    // tenth is unchanged.
    if (!force && tenth == lastPlainTenth_) return;
    lastPlainTenth_ = tenth;
    std::cout << "progress " << shown / 10 << "%" << pace << '\n' << std::flush;
}

}  // namespace halvane::cli
