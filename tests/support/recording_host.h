// A protocol host for tests: records every message and notification in order,
// from whichever thread the protocol runs on.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/host.h"

namespace halvane::test {

class RecordingHost final : public ProtocolHost {
public:
    struct Note {
        std::uint32_t message;
        std::int64_t wParam;
        std::int64_t lParam;
        bool operator==(const Note&) const = default;
    };

    void ShowMessage(const std::string& text) override;
    void SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;

    std::vector<std::string> Messages() const;
    std::vector<Note> Notes() const;
    // The progress codes other than the bar's advances, in the order they came.
    std::vector<std::int64_t> Stages() const;
    // Whether the download's end has been notified, and its result (1 before).
    bool Ended() const;
    int Result() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<Note> notes_;
};

void PrintTo(const RecordingHost::Note& note, std::ostream* out);

}  // namespace halvane::test
