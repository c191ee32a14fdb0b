// Shared by the long-run and hang-up tests: a host that records what the
// protocol tells it, images made on the spot, and counts of what the process holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/host.h"
#include "protocol/protocol.h"

namespace halvane::test {

// Records the messages and the end of a download, from whichever thread.
class RecordingHost : public ProtocolHost {
public:
    void ShowMessage(const std::string& text) override;
    void SendNotification(std::uint32_t message, std::int64_t wParam, std::int64_t lParam) override;

    bool Ended() const { return ended_; }
    int Result() const { return result_; }
    std::vector<std::string> Messages() const;
    // Progress codes in the order they came.
    std::vector<std::int64_t> Stages() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<std::int64_t> stages_;
    std::atomic<bool> ended_{false};
    std::atomic<int> result_{1};
};

// A well-formed S-record image of `dataBytes` bytes at address 0 (S0, S1 records
// of 32 bytes, S9), lines ended with CR LF.
std::string MakeImage(std::size_t dataBytes, unsigned seed);

// The bytes of image data the host sends: the file without its final line end.
std::size_t SentBytes(const std::string& image);

void WriteTextFile(const std::string& path, const std::string& text);

// What the process holds now.
int OpenDescriptors();
int Threads();
long ResidentKiB();

}  // namespace halvane::test
