// Units plugged in and out in turn, as on a production line: each port gets
// its units one after another, each with its own serial number, and a unit is
// unplugged (link removed, line closed) a moment after the host has let go of
// it following a dialogue, then the next is plugged in.
//
// Use:
//   halvane::sim::PlugOptions plug;
//   plug.units = 3;                 // units 1, 2, 3 on each port in turn
//   plug.returns = {2};             // unit 2 comes back once after it was unplugged
//   plug.unitFaults = {{3, "erase-no-complete"}};
//   halvane::sim::UnitPlugger plugger(options, plug, 1, say);   // 1 port
//   plugger.WaitDone(limit);        // every unit plugged and unplugged
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/simulator.h"

namespace halvane::sim {

struct PlugOptions {
    int units = 1;  // per port
    // Units that come back once, plugged again right after they were unplugged.
    std::vector<int> returns;
    // A fault of one unit (by its number, from 1), as --fault takes it.
    std::vector<std::pair<int, std::string>> unitFaults;
    int unplugMs = 300;  // how long a unit stays after the host let go of it
    int plugMs = 300;    // the pause before the next unit is plugged in
};

class UnitPlugger {
public:
    // What the plugger tells: "plug N COMn DEVICE SERIAL" and "unplug N COMn",
    // N counting the plugs from 1; any thread, one line at a time.
    using Say = std::function<void(const std::string& line)>;

    // `ports` ports, each on its own thread, numbered as StartInstruments numbers
    // them. Units are numbered across the ports in turn: unit u goes to port
    // (u - 1) % ports, and its serial number is the identity's counted up by u - 1.
    // Each unit's log is <log>-unit<u> (a unit that comes back: -unit<u>-2), its
    // flash files in <flash-dir>/unit<u>. Throws as Simulator does.
    UnitPlugger(const Options& options, PlugOptions plug, int ports, Say say);
    ~UnitPlugger();
    UnitPlugger(const UnitPlugger&) = delete;
    UnitPlugger& operator=(const UnitPlugger&) = delete;

    // Waits until every unit has been plugged and unplugged, at most `limit`.
    bool WaitDone(std::chrono::milliseconds limit);
    // Unplugs the units plugged in and plugs no more.
    void Stop();

private:
    void RunPort(int port, int com);
    // Sleeps `ms` unless stopped first; false when stopped.
    bool Pause(int ms);

    Options options_;
    PlugOptions plug_;
    int ports_;
    Say say_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int portsDone_ = 0;
    int plugs_ = 0;
    std::vector<std::thread> threads_;
};

// The log or flash name of unit `unit` on its `plug`-th plug (from 1).
std::string UnitFileName(const std::string& path, int unit, int plug);

}  // namespace halvane::sim
