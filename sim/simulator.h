// A simulated QZ305 bootloader on a pseudo-terminal, offered as a COM port.
//
// Use:
//   #include "sim/simulator.h"        (link the target qz305sim)
//
//   halvane::sim::Options o;
//   o.portDir = dir;          // the folder that HALVANE_PORT_DIR names (empty: that variable)
//   o.baud = 0;               // unpaced, for tests; 9600 is the real line
//   o.faults = {"delay=menu:400"};
//   halvane::sim::Simulator sim(o);   // pty, link DIR/COMn and the dialogue thread
//   auto port = CommOpen(sim.ComName());  // "COM1": the lowest free number unless o.com is set
//   ...
//   // the destructor stops the thread, closes the line and removes the link
//
// The constructor throws std::invalid_argument for bad options and
// std::runtime_error when the line, the link, the log or the flash folder cannot
// be set up, or a port or flash folder is not the user's own. With `once`, or after the hang-up
// fault, the dialogue ends by itself: Finished() turns true, the line is closed and the link
// removed.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvane::sim {

inline constexpr const char* kDefaultIdentity = "MERIDOXA,QZ305,23051234,V2.10";

// One field per command-line flag of qz305-sim.
struct Options {
    std::string portDir;  // --port-dir: empty = $HALVANE_PORT_DIR, else the user's port folder
    int com = 0;          // --com N: 0 = the lowest number free in the folder
    std::string link;     // --link PATH: a link at PATH instead of portDir/COMn
    int baud = 9600;      // --baud: bytes go no faster than baud/10 a second; 0 = unpaced
    int packet = 64;      // --packet: most bytes that reach the host at once
    std::string identity = kDefaultIdentity;  // --identity: the reply to "9", CR LF added
    int eraseMs = 1500;                       // --erase-ms
    std::string flashDir;                     // --flash-dir: target-T.mot/.bin after each image
    std::string logPath;                      // --log: JSON lines
    std::vector<std::string> faults;          // --fault NAME[=VALUE], see faults.h
    bool once = false;  // --once: end when the host closes the port after a dialogue
};

class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The name the host opens ("COM3"; with a link, the link's file name).
    const std::string& ComName() const;
    // The terminal device behind it (/dev/pts/N).
    const std::string& DevicePath() const;
    // Where the link lies.
    const std::string& LinkPath() const;

    // True once the dialogue has ended by itself (once, or the hang-up fault).
    bool Finished() const;
    // Waits until Finished(), at most `limit`; returns Finished().
    bool WaitFinished(std::chrono::milliseconds limit) const;
    // Bytes of image data taken in from the line so far, over the run: what
    // the instrument has read at this moment.
    long long ImageBytesRead() const;
    // How often the host has let go of the port after a dialogue.
    int DialoguesEnded() const;
    // Ends the dialogue now; the destructor does the same.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace halvane::sim
