// What the engine puts between the protocol and its driver; for the engine's
// own files only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/upgrade_engine.h"

namespace halvane {

// Passes everything on to the driver, and keeps what the outcome needs: the
// messages shown, the targets begun and the time the download ended.
class UpgradeEngine::Relay final : public ProtocolHost {
public:
    // `quiet`: whether messages are kept but no longer shown.
    Relay(UpgradeHost& host, std::function<bool()> quiet, std::atomic<int>& currentTarget)
        : host_(host), quiet_(std::move(quiet)), currentTarget_(currentTarget) {}

    void ShowMessage(const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(text);
        }
        if (!quiet_()) host_.ShowMessage(text);
    }

    void TargetBegan(int target, int selectedTargets) override {
        begun_.push_back(target);
        currentTarget_.store(target);
        host_.TargetBegan(target, selectedTargets);
    }
    void TargetStageBegan(int target, TargetStage stage) override {
        host_.TargetStageBegan(target, stage);
    }
    void ProgressMoved(int perMille) override { host_.ProgressMoved(perMille); }
    void DownloadEnded(int result) override {
        // Before the driver handles it: its message boxes are not the upgrade's time.
        endedAt_ = std::chrono::system_clock::now();
        currentTarget_.store(-1);
        host_.DownloadEnded(result);
    }
    void ImageBytesSent(long long sent, long long total) override {
        host_.ImageBytesSent(sent, total);
    }

    std::vector<std::string> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    void ClearMessages() {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }
    void StartDownload() {
        begun_.clear();
        endedAt_ = {};
    }
    const std::vector<int>& Begun() const { return begun_; }
    std::chrono::system_clock::time_point EndedAt() const { return endedAt_; }

private:
    UpgradeHost& host_;
    std::function<bool()> quiet_;
    std::atomic<int>& currentTarget_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<int> begun_;
    std::chrono::system_clock::time_point endedAt_{};
};

}  // namespace halvane
