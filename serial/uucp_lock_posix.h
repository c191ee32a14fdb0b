// UUCP lock files (LCK..ttyUSB0): how minicom, picocom and cu tell each other
// that a serial device is taken, even when they use no exclusive open.
#pragma once

#include <sys/types.h>

#include <string>

namespace halvane {

// The folder of the lock files: $HALVANE_LOCK_DIR, else $HALVANE_PORT_DIR (private
// ports have private locks), else /run/lock.
std::string LockFolder();

// The lock file of a device, named after the last part of its real path.
std::string LockFilePath(const std::string& device);

// A lock file that this process made; removed when the object goes, unless it
// no longer names this process.
class DeviceLock {
public:
    DeviceLock() = default;
    ~DeviceLock();
    DeviceLock(DeviceLock&& other) noexcept;
    DeviceLock& operator=(DeviceLock&& other) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    enum class Result {
        Taken,     // the lock file is ours
        NotTaken,  // the folder does not let us make one; go on without
        Held,      // a live process has it (see holder; 0 when its file names none)
    };
    // Takes the lock of a device (its real path); a stale lock is removed first.
    Result Take(const std::string& device, pid_t& holder);

private:
    void Release();
    std::string path_;
};

// The live process whose lock file names the device: 0 when there is none, -1 when
// a lock file is present that names no process (being written, or unreadable).
pid_t DeviceLockHolder(const std::string& device);

}  // namespace halvane
