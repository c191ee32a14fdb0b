// The operating-system side of the serial link. The Comm* functions reach the
// device only through this interface, so tests can put a fake device in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/comm.h"

namespace halvane {

class PortSystem {
public:
    virtual ~PortSystem() = default;

    // Opens the device behind a path of the form \\.\NAME exclusively, for reading
    // and writing: its handle, or why not and the system's own words for display.
    virtual PortOpenResult Open(const std::string& path) = 0;
    // Whether Open would be let have the port, as far as can be told without opening
    // it: opening a device moves its modem lines, which resets boards and disturbs
    // other programs. None: list it. Ports that this process holds are InUse.
    virtual PortOpenError Judge(const std::string& path) = 0;
    // The numbers n of the names COMn that may lead to a port, lowest first: a
    // listing judges only these. Offering a number that leads nowhere is no
    // fault; leaving out one that leads to a port is. By default all of 1..256.
    virtual std::vector<int> PortNumbers();
    // Applies the fixed line settings (9600 8N1, RTS/CTS, DTR off, raw).
    virtual bool Configure(CommHandle handle) = 0;
    // Total time limit of every later read and write, in milliseconds.
    virtual bool SetTimeouts(CommHandle handle, std::int32_t milliseconds) = 0;
    // Returns when `wanted` bytes arrived or the read limit passed.
    virtual bool Read(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted,
                      std::int32_t& read) = 0;
    // Returns when all bytes were accepted and the line has carried them, or the
    // write limit passed: `written` leaves out what is still queued then. False
    // when the write failed, or the queue could not be read and the device has gone.
    // `waiting`, when set, is called about every kWriteWaitingMs while it waits.
    virtual bool Write(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
                       std::int32_t& written, const WriteWaiting& waiting) = 0;
    // Bytes that a Write accepted and the line has not carried yet (a system that
    // keeps none reports 0).
    virtual bool OutQueue(CommHandle handle, std::int32_t& queued) = 0;
    virtual bool RxCount(CommHandle handle, std::int32_t& count) = 0;
    // After a Read, Write, OutQueue or RxCount has failed: whether the device has
    // gone (unplugged, hung up), so that nothing more will pass this handle, as
    // against a failure that leaves the line in place. Once gone, always gone.
    virtual bool Gone(CommHandle handle) = 0;
    virtual void Purge(CommHandle handle) = 0;
    virtual bool Close(CommHandle handle) = 0;
    virtual void Sleep(int milliseconds) = 0;
    // A steady clock in milliseconds, the one that Sleep moves on.
    virtual std::int64_t Milliseconds();
};

// The port system in use: the platform's own unless a test has put another in place.
PortSystem& CurrentPortSystem();

// Puts a port system in place for its lifetime (tests only).
class ScopedPortSystem {
public:
    explicit ScopedPortSystem(PortSystem& system);
    ~ScopedPortSystem();
    ScopedPortSystem(const ScopedPortSystem&) = delete;
    ScopedPortSystem& operator=(const ScopedPortSystem&) = delete;

private:
    PortSystem* previous_;
};

// The platform's own port system: termios devices on POSIX, COM devices on Windows.
PortSystem& DefaultPortSystem();

}  // namespace halvane
