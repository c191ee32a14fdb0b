// What the command line shows of several upgrades at once: one line per port,
// redrawn in place on a terminal, or plain lines prefixed by the port.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/transfer_meter.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

class PortBoard {
public:
    PortBoard(const std::vector<std::string>& ports, bool live);

    // Called from the engines' threads.
    void SetSerial(std::size_t index, const std::string& serial);
    void SetStage(std::size_t index, const std::string& stage, bool announce);
    void SetPosition(std::size_t index, int tenths);
    void Transfer(std::size_t index, long long sent, long long total);
    void Message(std::size_t index, const std::string& text);
    void Ended(std::size_t index, bool succeeded, int result);

    // Redraws the live lines until every port has ended.
    void RunUntilAllEnded();
    void Summary(const std::vector<UpgradeOutcome>& outcomes) const;

private:
    struct Line {
        std::string port;
        std::string serial = "-";
        std::string stage = "waiting";
        TransferMeter meter;
        bool ended = false;
    };

    std::string Describe(const Line& line) const;
    void Plain(std::size_t index, const std::string& text) const;
    void DrawLocked();
    void ClearLocked();

    const bool live_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
    std::size_t drawn_ = 0;  // live lines on the screen below the cursor's start
    std::size_t width_ = 100;
};

}  // namespace halvane::cli
