// station on the console: a line per unit on standard output, messages on
// standard error with their port, and on a terminal one live line redrawn in
// place with each unit under way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "cli/json_events.h"
#include "cli/station_output.h"
#include "cli/terminal.h"
#include "protocol/targets.h"

namespace halvane::cli {
namespace {

// One decimal is kept: 12345 ms becomes "12.3 s".
std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

std::string CountsText(const StationCounts& c) {
    return std::to_string(c.passed) + " passed, " + std::to_string(c.failed) + " failed, " +
           std::to_string(c.alreadyDone) + " already done";
}

// Declared ahead because UnitHost keeps a reference to it; the host's methods are defined after
// the console's class, where its members are known.
class StationConsole;

// One unit's engine: its messages and progress go to the console.
class UnitHost final : public UpgradeHost {
public:
    UnitHost(StationConsole& console, std::size_t slot) : console_(console), slot_(slot) {}
    void ShowMessage(const std::string& text) override;
    void Identified(const InstrumentInfo& info) override;
    void ProgressMoved(int perMille) override;

private:
    StationConsole& console_;
    std::size_t slot_;
};

// Shares the terminal between lasting lines and one live line. What prints follows one order under
// mutex_: ClearLive, the text, then DrawLive, so that text never lands on the live line's end. The
// units' hosts call in through UnitMessage, UnitIdentified and UnitProgress, which find their unit
// by slot.
class StationConsole final : public StationOutput {
public:
    explicit StationConsole(bool live) : live_(live) {}

    void Say(const std::string& text) override {
        std::lock_guard lock(mutex_);
        // Does nothing when no live line is open, which is the case throughout when live_ is
        // false.
        ClearLive();
        std::cerr << text << '\n' << std::flush;
        DrawLive(true);
    }

    void Waiting(const std::vector<std::string>& ports) override {
        std::string where = "every port that appears";
        if (!ports.empty()) {
            where.clear();
            for (const std::string& port : ports) where += (where.empty() ? "" : ", ") + port;
        }
        // Say takes mutex_ itself, so this method must not hold it.
        Say("Station: waiting for instruments on " + SafeText(where) +
            " (Ctrl-C ends it after the units under way).");
    }

    void Arrived(std::size_t slot, const StationPort& port) override {
        std::lock_guard lock(mutex_);
        // Replaces whatever the slot held before, so a new unit starts without a serial number and
        // at 0%.
        units_[slot] = UnderWay{.port = port.port, .serial = {}, .perMille = 0};
        DrawLive(true);
    }

    UpgradeHost& Host(std::size_t slot, const std::string&) override {
        std::lock_guard lock(mutex_);
        auto& host = hosts_[slot];
        // The slot's previous host is destroyed here, so its engine must be finished with it by
        // now. The returned reference holds until the next call for the same slot.
        host = std::make_unique<UnitHost>(*this, slot);
        return *host;
    }

    void Unit(const UnitReport& report, const StationCounts& now) override {
        std::lock_guard lock(mutex_);
        // Removed before the redraw, so the finished unit has its lasting line and no longer
        // appears in the live one.
        units_.erase(report.slot);
        ClearLive();
        std::cout << UnitLine(report, now, live_) << '\n' << std::flush;
        DrawLive(true);
    }

    void Removed(std::size_t, const std::string&) override {}

    void Notice(std::size_t slot, const std::string& port, const std::string& text) override {
        std::lock_guard lock(mutex_);
        ClearLive();
        // A notice that belongs to no slot is printed without a port in front.
        Message(slot == kNoSlot ? std::string() : port, text);
        DrawLive(true);
    }

    // The live line is cleared and not drawn again, leaving the totals as the last text.
    void Finished(const StationCounts& counts) override {
        std::lock_guard lock(mutex_);
        ClearLive();
        std::cout << "Station ended: " << CountsText(counts) << ".\n" << std::flush;
    }

    // From the units' hosts.
    void UnitMessage(std::size_t slot, const std::string& text) {
        std::lock_guard lock(mutex_);
        ClearLive();
        const auto unit = units_.find(slot);
        // A message may come when the slot has no unit under way; it is then printed without a
        // port rather than lost.
        Message(unit == units_.end() ? std::string() : unit->second.port, text);
        DrawLive(true);
    }
    void UnitIdentified(std::size_t slot, const std::string& serial) {
        std::lock_guard lock(mutex_);
        // find rather than operator[], which would create an empty unit for a slot already erased.
        if (const auto unit = units_.find(slot); unit != units_.end()) unit->second.serial = serial;
        DrawLive(true);
    }
    void UnitProgress(std::size_t slot, int perMille) {
        std::lock_guard lock(mutex_);
        if (const auto unit = units_.find(slot); unit != units_.end())
            unit->second.perMille = perMille;
        // Not forced: progress can come often, so DrawLive may skip this one. The stored value
        // appears at the next draw.
        DrawLive(false);
    }

private:
    struct UnderWay {
        std::string port;
        std::string serial;
        int perMille = 0;
    };

    // Each line of a message with its port in front, as the JSON events' human side has it.
    static void Message(const std::string& port, const std::string& text) {
        // SafeText is applied to the port and the text separately, before the text is split into
        // lines.
        const std::string prefix = port.empty() ? std::string() : SafeText(port) + ": ";
        std::istringstream lines(SafeText(text));
        for (std::string line; std::getline(lines, line);) std::cerr << prefix << line << '\n';
        std::cerr << std::flush;
    }

    // The caller holds mutex_. The flush matters because the text that follows may go to standard
    // error, a separate stream.
    void ClearLive() {
        if (!lineOpen_) return;
        std::cout << "\r\033[K" << std::flush;
        lineOpen_ = false;
    }

    // The caller holds mutex_. With force the line is drawn at once; without it, a draw less than
    // 100 ms after the last one is skipped. Forced draws restart that interval too.
    void DrawLive(bool force) {
        if (!live_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        std::string line;
        // The map is ordered by slot, so units keep their order on the line as others come and go.
        for (const auto& [slot, unit] : units_) {
            if (!line.empty()) line += "   ";
            // 437 per mille shows as 43%, rounded down, and values above 1000 show as 100%.
            line += SafeText(unit.port) + " " + (unit.serial.empty() ? "" : unit.serial + " ") +
                    std::to_string(std::min(unit.perMille, 1000) / 10) + "%";
        }
        // Never wider than the terminal: a wrapped line cannot be redrawn.
        const int columns = TerminalColumns();
        if (columns > 1 && line.size() >= static_cast<std::size_t>(columns))
            line.resize(static_cast<std::size_t>(columns - 1));
        std::cout << "\r\033[K" << line << std::flush;
        // With no unit under way the line was just blanked, so there is nothing for ClearLive to
        // erase.
        lineOpen_ = !line.empty();
    }

    const bool live_;
    // Guards the members below and the order of the output; the callbacks of several units may
    // arrive at the same time.
    std::mutex mutex_;
    std::map<std::size_t, UnderWay> units_;
    std::map<std::size_t, std::unique_ptr<UnitHost>> hosts_;
    bool lineOpen_ = false;
    std::chrono::steady_clock::time_point lastDraw_{};
};

void UnitHost::ShowMessage(const std::string& text) {
    // Never waits: the line goes on.
    console_.UnitMessage(slot_, text);
}

void UnitHost::Identified(const InstrumentInfo& info) {
    // Cleaned here once, so DrawLive can use the stored serial number as it is.
    console_.UnitIdentified(slot_, SafeText(info.serialNumber));
}

void UnitHost::ProgressMoved(int perMille) {
    console_.UnitProgress(slot_, perMille);
}

}  // namespace

// Builds a unit's lasting line: outcome, port, serial number, targets and duration, then the
// running counts in brackets, with "-" for a missing serial number or an empty target list. A line
// may end "12.3 s   (5 passed, 1 failed, 0 already done)".
std::string UnitLine(const UnitReport& report, const StationCounts& counts, bool colour) {
    std::string word = UnitOutcomeWord(report.outcome);
    // Only pass and fail are coloured; the reset code right after the word keeps the rest of the
    // line plain.
    if (colour && report.outcome == UnitOutcome::Pass) word = "\033[32m" + word + "\033[0m";
    if (colour && report.outcome == UnitOutcome::Fail) word = "\033[31m" + word + "\033[0m";
    std::string targets;
    for (const UpgradeTargetRecord& t : report.upgrade.targets)
        targets += (targets.empty() ? "" : ", ") + std::string(TargetRowName(t.target));
    std::string line = word + "  " + SafeText(report.port) + "  " +
                       (report.serialNumber.empty() ? "-" : SafeText(report.serialNumber)) + "  " +
                       (targets.empty() ? "-" : targets) + "  " + Seconds(report.duration);
    // The code and message are added for failures only, ahead of the counts.
    if (report.outcome == UnitOutcome::Fail)
        line += "  " + std::to_string(report.code) + ": " + SafeText(report.message);
    return line + "   (" + CountsText(counts) + ")";
}

std::unique_ptr<StationOutput> MakeStationConsole(bool live) {
    return std::make_unique<StationConsole>(live);
}

}  // namespace halvane::cli
