/*
 * Keeps one line of state per port and shows it redrawn in place or as plain prefixed lines.
 * Updates may come from several threads and change a line under mutex_: in live mode they are only
 * stored and the thread in RunUntilAllEnded draws them, in plain mode they print at once. Message
 * differs, as it prints in both modes and repaints the live lines itself. Summary works from the
 * outcomes it is given, not from the lines.
 */
#include "cli/port_board.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "cli/terminal.h"
#include "cli/text_columns.h"
#include "cli/upgrade_end.h"
#include "protocol/messages.h"

namespace halvane::cli {

using namespace std::chrono_literals;

PortBoard::PortBoard(const std::vector<std::string>& ports, bool live) : live_(live) {
    for (const std::string& port : ports) {
        Line line;
        line.port = port;
        lines_.push_back(std::move(line));
    }
    if (live_) {
        const int columns = TerminalColumns();
        // A value under 20, zero included, leaves the default of 100, so width_ - 1 in Describe
        // cannot wrap below zero.
        if (columns >= 20) width_ = static_cast<std::size_t>(columns);
    }
}

// Takes no lock: the callers hold mutex_ already, and locking it twice on one thread is not
// allowed.
void PortBoard::Plain(std::size_t index, const std::string& text) const {
    std::cout << lines_[index].port << ": " << text << '\n' << std::flush;
}

void PortBoard::SetSerial(std::size_t index, const std::string& serial) {
    std::lock_guard lock(mutex_);
    lines_[index].serial = serial;
    if (!live_) Plain(index, "serial number " + serial);
}

void PortBoard::SetStage(std::size_t index, const std::string& stage, bool announce) {
    std::lock_guard lock(mutex_);
    Line& line = lines_[index];
    line.stage = stage;
    // A fresh meter, so that the pace of the previous stage is not shown beside the new one.
    line.meter = TransferMeter();
    if (!live_ && announce) Plain(index, stage);
}

void PortBoard::SetPosition(std::size_t index, int tenths) {
    std::lock_guard lock(mutex_);
    if (live_) return;
    const Line& line = lines_[index];
    // With tenths at 7 this prints "progress 70%", and the pace follows only once a transfer has
    // given a total.
    const std::string pace = line.meter.Total() > 0 ? "  " + line.meter.Describe() : "";
    Plain(index, "progress " + std::to_string(tenths * 10) + "%" + pace);
}

void PortBoard::Transfer(std::size_t index, long long sent, long long total) {
    std::lock_guard lock(mutex_);
    lines_[index].meter.Record(sent, total);
}

void PortBoard::Message(std::size_t index, const std::string& text) {
    std::lock_guard lock(mutex_);
    // The live lines are wiped first and drawn again below the message; otherwise the next redraw
    // would move up over the message's text.
    if (live_) ClearLocked();
    std::cout << std::flush;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part);) {
        std::cerr << lines_[index].port << ": " << part << '\n';
    }
    std::cerr << std::flush;
    if (live_) DrawLocked();
}

void PortBoard::Ended(std::size_t index, bool succeeded, int) {
    {
        // The lock ends with this block, before the notify, so the woken thread can take mutex_ at
        // once.
        std::lock_guard lock(mutex_);
        Line& line = lines_[index];
        line.ended = true;
        line.stage = succeeded ? "done" : "failed";
        if (!live_) Plain(index, line.stage);
    }
    changed_.notify_all();
}

std::string PortBoard::Describe(const Line& line) const {
    // The widest port name sets the column for all lines, so the serial numbers line up.
    std::size_t portWidth = 0;
    for (const Line& l : lines_) portWidth = std::max(portWidth, Columns(l.port));
    std::string text =
        Padded(line.port, portWidth) + "  " + Padded(line.serial, 10) + "  " + line.stage;
    if (!line.ended && line.meter.Total() > 0) text += "  " + line.meter.Describe();
    // A line that wraps would throw the redrawing off.
    return CutToColumns(text, width_ - 1);
}

void PortBoard::ClearLocked() {
    if (drawn_ == 0) return;
    // Moves up to the first drawn line and erases to the end of the screen. With drawn_ at 0 the
    // next draw starts at the cursor instead of moving up.
    std::cout << "\033[" << drawn_ << "F\033[J" << std::flush;
    drawn_ = 0;
}

// The caller holds mutex_. The cursor rests below the last line, so going up by drawn_ lines
// returns to the first.
void PortBoard::DrawLocked() {
    if (drawn_ > 0) std::cout << "\033[" << drawn_ << "F";
    for (const Line& line : lines_) std::cout << "\033[K" << Describe(line) << '\n';
    std::cout << std::flush;
    drawn_ = lines_.size();
}

void PortBoard::RunUntilAllEnded() {
    std::unique_lock lock(mutex_);
    const auto allEnded = [this] {
        return std::all_of(lines_.begin(), lines_.end(), [](const Line& l) { return l.ended; });
    };
    for (;;) {
        // Drawn before the test, so the final state of the lines is on the screen when the loop
        // ends.
        if (live_) DrawLocked();
        if (allEnded()) break;
        // Waiting releases mutex_, which lets the updates in; the 200 ms limit sets the pace of
        // the redrawing.
        changed_.wait_for(lock, 200ms, allEnded);
    }
}

void PortBoard::Summary(const std::vector<UpgradeOutcome>& outcomes) const {
    // The port with its device and the adapter's serial number and place on the
    // hubs, so that a failure can be traced to its cable.
    std::vector<std::vector<std::string>> rows = {
        {"port", "device", "adapter", "serial number", "result", "message"}};
    for (const UpgradeOutcome& o : outcomes) {
        std::string adapter;
        if (!o.adapterSerial.empty()) adapter = "serial=" + o.adapterSerial;
        if (!o.adapterLocation.empty()) {
            adapter += (adapter.empty() ? "" : " ") + std::string("location=") + o.adapterLocation;
        }
        rows.push_back({o.port, o.device.empty() ? "-" : OneLine(o.device),
                        adapter.empty() ? "-" : adapter,
                        o.identity ? o.identity->serialNumber : "-", std::to_string(o.resultCode),
                        ResultMessage(o)});
    }
    // One width fewer than there are columns: the message comes last and is not padded.
    std::vector<std::size_t> widths(rows.front().size() - 1, 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], Columns(row[c]));
        }
    }
    std::cout << '\n';
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < widths.size(); ++c)
            std::cout << Padded(row[c], widths[c]) << "  ";
        std::cout << row.back() << '\n';
    }
    std::cout << std::flush;
}

}  // namespace halvane::cli
