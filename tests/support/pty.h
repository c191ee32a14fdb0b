// Pseudo-terminals offered as COM ports in a private port folder, so that tests
// never touch the machine's real serial ports.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace halvane::test {

// A temporary folder set as HALVANE_PORT_DIR for the lifetime of the object.
class TempPortDir {
public:
    TempPortDir() : env_("HALVANE_PORT_DIR", folder_.Path()) {}

    const std::string& Path() const { return folder_.Path(); }
    // Links NAME in the folder to a target path.
    void Link(const std::string& name, const std::string& target) const;
    void Unlink(const std::string& name) const;

private:
    TempFolder folder_;
    ScopedEnv env_;
};

// One pseudo-terminal pair; the test plays the instrument on the master side.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& DevicePath() const { return device_; }
    // Writes all bytes to the host side.
    void Send(const std::string& bytes) const;
    // Reads what the host sent, waiting up to `ms` for at least `atLeast` bytes.
    std::string Receive(std::size_t atLeast, int ms) const;
    // Closes the master, as when the cable is pulled.
    void HangUp();

private:
    int master_ = -1;
    int keep_ = -1;  // a slave descriptor kept so the line does not hang up between opens
    std::string device_;
};

}  // namespace halvane::test
