/*
 * Runs one thread per port, each plugging its units in turn by creating and destroying a
 * Simulator. The threads share the stop flag, the plug counter and the count of finished ports,
 * all under one mutex, and a single condition variable wakes both the pauses and WaitDone. Stop
 * cuts every pause short, and the destructor calls it before joining.
 */
#include "sim/unit_plugger.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "sim/instruments.h"
#include "sim/output_files.h"

namespace halvane::sim {
namespace {

namespace fs = std::filesystem;

// How often a plugged unit is looked at for the host letting go of it.
constexpr auto kLook = std::chrono::milliseconds(20);

}  // namespace

// For unit 2, "run.log" becomes "run-unit2.log" on the first plug and "run-unit2-2.log" on the
// second.
std::string UnitFileName(const std::string& path, int unit, int plug) {
    if (path.empty()) return path;
    const fs::path p(path);
    const std::string again = plug > 1 ? "-" + std::to_string(plug) : "";
    return (p.parent_path() /
            (p.stem().string() + "-unit" + std::to_string(unit) + again + p.extension().string()))
        .string();
}

UnitPlugger::UnitPlugger(const Options& options, PlugOptions plug, int ports, Say say)
    : options_(options), plug_(std::move(plug)), ports_(ports), say_(std::move(say)) {
    // All checks come before the first thread starts, since an exception that destroyed a running
    // std::thread would end the program.
    if (ports < 1 || ports > 256) throw std::invalid_argument("--count must be 1 to 256");
    if (plug_.units < 1) throw std::invalid_argument("--units must be 1 or more");
    if (!options_.link.empty()) throw std::invalid_argument("--link offers one instrument only");
    if (!options_.flashDir.empty()) UseOwnFolder(options_.flashDir, "flash folder");
    const int base = FreeComRun(options_, ports);
    for (int p = 0; p < ports; ++p)
        threads_.emplace_back([this, p, base] { RunPort(p, base + p); });
}

UnitPlugger::~UnitPlugger() {
    Stop();
    for (std::thread& t : threads_) t.join();
}

void UnitPlugger::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
}

bool UnitPlugger::Pause(int ms) {
    std::unique_lock lock(mutex_);
    // The predicate keeps other notifications, such as a port finishing, from ending the pause
    // early.
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

bool UnitPlugger::WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return portsDone_ == ports_; });
}

void UnitPlugger::RunPort(int port, int com) {
    std::vector<int> order;
    for (int k = 0; k < plug_.units; ++k) {
        // With 2 ports, port 1 gets units 2, 4, 6 and so on.
        const int unit = k * ports_ + port + 1;
        order.push_back(unit);
        if (std::find(plug_.returns.begin(), plug_.returns.end(), unit) != plug_.returns.end())
            order.push_back(unit);
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int unit = order[i];
        const int plugOfUnit = i > 0 && order[i - 1] == unit ? 2 : 1;
        Options own = InstrumentOptions(options_, unit - 1, com);
        own.flashDir =
            options_.flashDir.empty()
                ? std::string()
                : (fs::path(options_.flashDir) / ("unit" + std::to_string(unit))).string();
        own.logPath = UnitFileName(options_.logPath, unit, plugOfUnit);
        for (const auto& [which, fault] : plug_.unitFaults) {
            if (which == unit) own.faults.push_back(fault);
        }
        std::unique_ptr<Simulator> sim;
        int plugNumber = 0;
        {
            // Testing the flag and taking the number under one lock keeps plug numbers unique
            // across ports.
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            plugNumber = ++plugs_;
        }
        // An exception leaving the thread would end the program; here it ends this port only, and
        // the others go on.
        try {
            sim = std::make_unique<Simulator>(own);
        } catch (const std::exception& e) {
            say_("error " + std::to_string(plugNumber) + " " + e.what());
            break;
        }
        // The serial number is the third field: 23051234 in the default identity.
        const auto comma = own.identity.find(',');
        const auto second = own.identity.find(',', comma + 1);
        const auto third = own.identity.find(',', second + 1);
        const std::string serial = third == std::string::npos
                                       ? own.identity
                                       : own.identity.substr(second + 1, third - second - 1);
        say_("plug " + std::to_string(plugNumber) + " " + sim->ComName() + " " + sim->DevicePath() +
             " " + serial);
        // Until the host has let go after a dialogue (or the unit hung up by a fault).
        while (sim->DialoguesEnded() == 0 && !sim->Finished() && Pause(kLook.count())) {
        }
        // The result is not needed: after Stop this returns at once, and the unit is still
        // unplugged and reported.
        Pause(plug_.unplugMs);
        // Copied because ComName returns a reference, and the simulator is destroyed before the
        // unplug line is sent.
        const std::string name = sim->ComName();
        sim.reset();
        say_("unplug " + std::to_string(plugNumber) + " " + name);
        if (!Pause(plug_.plugMs)) break;
    }
    {
        // Reached after a stop or a failed plug as well, so WaitDone does not wait for a port that
        // gave up.
        std::lock_guard lock(mutex_);
        ++portsDone_;
    }
    changed_.notify_all();
}

}  // namespace halvane::sim
