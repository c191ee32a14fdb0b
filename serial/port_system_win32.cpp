// The Win32 port system: COM devices opened exclusively with CreateFileW, the
// line set through a DCB, total time limits through COMMTIMEOUTS.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include "platform/wide_text_win32.h"
#include "serial/port_names.h"
#include "serial/port_system.h"
#include "serial/system_ports_win32.h"

namespace halvane {
namespace {

// Before CommSetTimeout a read could wait for ever; ours are one second, as on POSIX.
constexpr DWORD kDefaultTimeoutMs = 1000;

std::string NameOf(const std::string& path) {
    const std::string prefix = "\\\\.\\";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// The codes with which ReadFile, WriteFile and ClearCommError fail once the
// device behind the handle has gone (a USB adapter unplugged, its driver stopped).
bool IsGoneCode(DWORD code) {
    switch (code) {
        case ERROR_BAD_COMMAND:
        case ERROR_DEVICE_REMOVED:
        case ERROR_ACCESS_DENIED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_GEN_FAILURE:
            return true;
        default:
            return false;
    }
}

HANDLE ToHandle(CommHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

bool ApplyTimeouts(HANDLE handle, DWORD milliseconds) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = milliseconds;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = milliseconds;
    return ::SetCommTimeouts(handle, &timeouts) != FALSE;
}

class Win32Ports final : public PortSystem {
public:
    PortOpenResult Open(const std::string& path) override {
        const std::string name = NameOf(path);
        // A name that stands for one device of its own, never a path.
        if (!ResolvePortName(name)) {
            return {.error = PortOpenError::NotFound, .reason = "no device is known for " + name};
        }
        // One opener at a time, within this program too.
        if (Holds(name)) {
            return {.error = PortOpenError::InUse,
                    .reason = name + " is already open in this program"};
        }
        const HANDLE handle =
            ::CreateFileW(WideFromUtf8("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            PortOpenResult failed{.reason = SystemErrorText(code)};
            switch (code) {
                case ERROR_ACCESS_DENIED:
                case ERROR_SHARING_VIOLATION:
                    // A COM port is opened exclusively: someone else has it. The
                    // system does not say who.
                    failed.error = PortOpenError::InUse;
                    failed.reason = "another program has " + name + " open (" + failed.reason + ")";
                    break;
                case ERROR_FILE_NOT_FOUND:
                case ERROR_PATH_NOT_FOUND:
                case ERROR_BAD_UNIT:
                case ERROR_DEV_NOT_EXIST:
                    failed.error = PortOpenError::NotFound;
                    break;
                default:
                    failed.error = PortOpenError::Other;
            }
            return failed;
        }
        if (::GetFileType(handle) != FILE_TYPE_CHAR) {
            ::CloseHandle(handle);
            return {.error = PortOpenError::Other, .reason = name + " is not a serial device"};
        }
        ApplyTimeouts(handle, kDefaultTimeoutMs);
        const CommHandle opened = reinterpret_cast<CommHandle>(handle);
        std::lock_guard lock(mutex_);
        held_[opened] = name;
        return {.handle = opened};
    }

    // The list comes from the system's table: no device is opened to make it.
    PortOpenError Judge(const std::string& path) override {
        const std::string name = NameOf(path);
        if (Holds(name)) return PortOpenError::InUse;
        for (const SystemSerialPort& port : SystemSerialPorts()) {
            if (_stricmp(port.name.c_str(), name.c_str()) == 0) return PortOpenError::None;
        }
        return PortOpenError::NotFound;
    }

    bool Configure(CommHandle handle) override {
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(ToHandle(handle), &dcb);
        dcb.BaudRate = CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = TRUE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fTXContinueOnXoff = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fNull = FALSE;
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fAbortOnError = FALSE;
        dcb.fDummy2 = 0;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        dcb.XonLim = 1024;
        dcb.XoffLim = 1024;
        dcb.EofChar = 0x1A;
        dcb.EvtChar = 0;
        return ::SetCommState(ToHandle(handle), &dcb) != FALSE;
    }

    bool SetTimeouts(CommHandle handle, std::int32_t milliseconds) override {
        const auto ms = static_cast<DWORD>(std::max(milliseconds, 0));
        if (ApplyTimeouts(ToHandle(handle), ms)) {
            std::lock_guard lock(mutex_);
            limits_[handle] = ms;
            return true;
        }
        // The caller reports the system's own code, as GetLastError gives it.
        errno = static_cast<int>(::GetLastError());
        return false;
    }

    bool Read(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted,
              std::int32_t& read) override {
        DWORD got = 0;
        const BOOL ok = ::ReadFile(ToHandle(handle), buffer,
                                   static_cast<DWORD>(std::max(wanted, 0)), &got, nullptr);
        read = static_cast<std::int32_t>(got);
        return ok != FALSE || Failed(handle);
    }

    bool Write(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
               std::int32_t& written, const WriteWaiting& waiting) override {
        const ULONGLONG start = ::GetTickCount64();
        DWORD done = 0;
        const BOOL ok = ::WriteFile(ToHandle(handle), bytes, static_cast<DWORD>(std::max(count, 0)),
                                    &done, nullptr);
        written = static_cast<std::int32_t>(done);
        if (ok == FALSE) return Failed(handle);
        // WriteFile returns once the driver holds the bytes; they count as written
        // once the line has carried them: wait while the write limit allows. What
        // is still queued then is not written. A queue that cannot be read counts
        // as empty, unless the device has gone.
        if (written < count) return true;
        const ULONGLONG limit = LimitOf(handle);
        ULONGLONG told = ::GetTickCount64();
        for (;;) {
            std::int32_t queued = 0;
            if (!OutQueue(handle, queued)) return !Gone(handle);
            if (queued <= 0) return true;
            if (::GetTickCount64() - start >= limit) {
                written = std::max<std::int32_t>(0, count - queued);
                return true;
            }
            ::Sleep(5);
            if (waiting && ::GetTickCount64() - told >= static_cast<ULONGLONG>(kWriteWaitingMs)) {
                told = ::GetTickCount64();
                waiting();
            }
        }
    }

    bool OutQueue(CommHandle handle, std::int32_t& queued) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(ToHandle(handle), &errors, &status) == FALSE) return Failed(handle);
        queued = static_cast<std::int32_t>(std::min<DWORD>(status.cbOutQue, 0x7FFFFFFF));
        return true;
    }

    bool RxCount(CommHandle handle, std::int32_t& count) override {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(ToHandle(handle), &errors, &status) == FALSE) return Failed(handle);
        count = static_cast<std::int32_t>(std::min<DWORD>(status.cbInQue, 0x7FFFFFFF));
        return true;
    }

    bool Gone(CommHandle handle) override {
        std::lock_guard lock(mutex_);
        return gone_.count(handle) != 0;
    }

    void Purge(CommHandle handle) override {
        ::PurgeComm(ToHandle(handle),
                    PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    }

    bool Close(CommHandle handle) override {
        if (::CloseHandle(ToHandle(handle)) == FALSE) return false;
        std::lock_guard lock(mutex_);
        held_.erase(handle);
        gone_.erase(handle);
        limits_.erase(handle);
        return true;
    }

    void Sleep(int milliseconds) override {
        ::Sleep(static_cast<DWORD>(std::max(milliseconds, 0)));
    }

private:
    // A call has failed: a vanished device is remembered for Gone. Always false.
    bool Failed(CommHandle handle) {
        if (IsGoneCode(::GetLastError())) {
            std::lock_guard lock(mutex_);
            gone_.insert(handle);
        }
        return false;
    }

    ULONGLONG LimitOf(CommHandle handle) {
        std::lock_guard lock(mutex_);
        const auto it = limits_.find(handle);
        return it != limits_.end() ? it->second : kDefaultTimeoutMs;
    }

    bool Holds(const std::string& name) {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, held] : held_) {
            if (_stricmp(held.c_str(), name.c_str()) == 0) return true;
        }
        return false;
    }

    // The ports this process holds, which the list reports as in use.
    std::mutex mutex_;
    std::map<CommHandle, std::string> held_;
    std::set<CommHandle> gone_;           // devices that have gone
    std::map<CommHandle, DWORD> limits_;  // the write limit of each port, ms
};

}  // namespace

PortSystem& DefaultPortSystem() {
    static Win32Ports ports;
    return ports;
}

}  // namespace halvane
