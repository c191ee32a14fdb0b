// A host for tests: records every message and every step of the download's
// course in order, from whichever thread the protocol runs on.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/upgrade_engine.h"

namespace halvane::test {

class RecordingHost : public UpgradeHost {
public:
    // One call of the download's course (the image's pace is not recorded).
    struct Note {
        enum class Kind { TargetBegan, StageBegan, BarMoved, Ended };
        Kind kind;
        std::int64_t value;   // the target, the bar's thousandths, the result
        std::int64_t detail;  // selected targets; the TargetStage; else 0
        bool operator==(const Note&) const = default;

        static Note Began(int target, int selectedTargets) {
            return {Kind::TargetBegan, target, selectedTargets};
        }
        static Note Stage(int target, TargetStage stage) {
            return {Kind::StageBegan, target, static_cast<std::int64_t>(stage)};
        }
        static Note Bar(int perMille) { return {Kind::BarMoved, perMille, 0}; }
        static Note End(int result) { return {Kind::Ended, result, 0}; }
    };

    void ShowMessage(const std::string& text) override;
    void TargetBegan(int target, int selectedTargets) override;
    void TargetStageBegan(int target, TargetStage stage) override;
    void ProgressMoved(int perMille) override;
    void DownloadEnded(int result) override;

    std::vector<std::string> Messages() const;
    std::vector<Note> Notes() const;
    // The stages begun, in the order they came.
    std::vector<TargetStage> Stages() const;
    // Whether the download's end has been told, and its result (1 before).
    bool Ended() const;
    int Result() const;
    void Clear();

private:
    void Add(const Note& note);

    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<Note> notes_;
};

void PrintTo(const RecordingHost::Note& note, std::ostream* out);

// The bar as a test expects it to move: each share divided by the number of
// selected targets, the remainder dropped.
class ExpectedBar {
public:
    explicit ExpectedBar(int selectedTargets = 1) : selected_(selectedTargets) {}
    // The note of the bar after one more share.
    RecordingHost::Note Advance(int share) {
        perMille_ += share / selected_;
        return RecordingHost::Note::Bar(perMille_);
    }

private:
    int selected_;
    int perMille_ = 0;
};

// The course of a download in which every one of `targets` ends well and its
// image goes out in one chunk: the bar's opening share, then per target its
// beginning, its erase, 300, its write, 500 and 100; at last the end with 0.
std::vector<RecordingHost::Note> OneChunkCourse(const std::vector<int>& targets);

}  // namespace halvane::test
