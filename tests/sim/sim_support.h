// Helpers for the simulator's tests: images made by srec_cat from random
// binaries, and the host's side of the line through the serial module.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/comm.h"
#include "sim/event_log.h"
#include "sim/simulator.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace halvane::test {

inline bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Random bytes placed at an address of the image.
struct Piece {
    unsigned address;
    std::size_t size;
};

struct SrecImage {
    std::string mot;  // the file as srec_cat wrote it
    std::string bin;  // the flash it describes, lowest to highest address, gaps 0xFF (srec_cat)
    std::string path;
};

// Writes random binaries (from `seed`), has srec_cat turn them into NAME.mot with
// `args` added (e.g. "-address-length=3 -line-termination=crlf"), and has it
// make the expected flash image as well.
SrecImage MakeSrec(const TempFolder& dir, const std::string& name, const std::vector<Piece>& pieces,
                   unsigned seed, const std::string& args = {});

// What the host sends of a file: all but the line ends after its last record.
std::string WithoutFinalLineEnd(std::string mot);

// The host's end of the simulator's line, through the serial module.
class HostLine {
public:
    explicit HostLine(const std::string& com);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool IsOpen() const { return open_; }
    CommHandle Handle() const { return handle_; }
    void Send(std::string_view bytes);
    // Sends where the far end may hang up part-way; true when all went out.
    bool TrySend(std::string_view bytes);
    // What is waiting now.
    std::string Waiting();
    // Collects until `phrase` has arrived or `limitMs` passed.
    std::string Await(std::string_view phrase, int limitMs = 3000);
    void Close();

private:
    CommHandle handle_ = INVALID_COMM_HANDLE;
    bool open_ = false;
};

// A simulator on a private port folder, unpaced unless a test says otherwise,
// with a log and a flash folder in a temporary directory.
class SimFixture {
public:
    SimFixture();
    // Starts the simulator; the defaults of `o` are overridden only where unset.
    sim::Simulator& Start(sim::Options o = Fast());
    static sim::Options Fast();
    std::vector<std::string> LogLines() const;
    // The log read back; a line that is no event fails the test.
    std::vector<sim::LogEvent> Events() const;
    // Waits until the log holds an event that `match` takes; that event.
    std::optional<sim::LogEvent> AwaitEvent(const std::function<bool(const sim::LogEvent&)>& match,
                                            int limitMs = 3000) const;
    // How many events of `kind` the log holds.
    std::size_t Count(std::string_view kind) const;
    // The commands the simulator received, in order.
    std::string Commands() const;
    std::string FlashFile(int target, const char* ext) const;

    TempPortDir ports;
    TempFolder files;
    std::unique_ptr<sim::Simulator> sim;
};

}  // namespace halvane::test
