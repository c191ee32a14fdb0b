// `halvane --demo`: the whole wizard without an instrument and without the
// user's settings. A simulated QZ305, paced at 9600 baud like a real one, sits
// on a port folder of its own; a settings file of its own names sample images
// made for it, and its downloads go into a history of its own. Everything lies
// in one temporary folder, removed at the end. For the station, three simulated
// units are plugged in and out in turn instead, each with its own serial number.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace halvane {

namespace sim {
class Simulator;
class UnitPlugger;
}  // namespace sim

// A Motorola S-record image of `size` bytes of made-up firmware at `address`:
// an S0 header, data records of 32 bytes (S1 below 64 KiB, S2 above) and the
// matching termination record (S9 or S8), every checksum right.
std::string MakeSampleImage(unsigned address, std::size_t size, unsigned seed);

class DemoSession {
public:
    enum class Kind { OneInstrument, UnitsInTurn };

    // Throws std::runtime_error, naming what could not be set up.
    explicit DemoSession(Kind kind = Kind::OneInstrument);
    ~DemoSession();
    DemoSession(const DemoSession&) = delete;
    DemoSession& operator=(const DemoSession&) = delete;

    const std::string& Folder() const { return folder_; }
    const std::string& SettingsPath() const { return settings_; }
    // The port the simulated instrument answers on ("COM3"); empty for units.
    std::string PortName() const;
    // Takes the instrument away, so that a download still running ends quickly.
    void StopInstrument();

private:
    void CleanUp();

    std::string folder_;
    std::string settings_;
    std::optional<std::string> oldPortDir_;
    bool portDirSet_ = false;
    std::optional<std::string> oldHistory_;
    bool historySet_ = false;
    std::unique_ptr<sim::Simulator> instrument_;
    std::unique_ptr<sim::UnitPlugger> units_;
};

}  // namespace halvane
