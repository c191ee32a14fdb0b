// Serial link to one COM port: open, configure, read, write, wait, list.
// An open returns the port or why it failed, a listing its ports; the other
// operations return 0 for success and 1 for failure (CommReadTimed: 2 when
// nothing arrived). Each leaves a last status readable with CommGetStatus on
// the same thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvane {

// The system handle of an open port; INVALID_COMM_HANDLE means none (named apart
// from INVALID_HANDLE_VALUE, a macro of windows.h).
using CommHandle = std::intptr_t;
inline constexpr CommHandle INVALID_COMM_HANDLE = -1;

enum CommStatus : int {
    COMM_OK = 0,
    COMM_NO_DATA = 1,
    COMM_OPEN_FAILED = 2,
    COMM_NOT_OPEN = 8,
    COMM_IN_USE = 16,
    COMM_WRITE_FAILED = 256,
    COMM_READ_FAILED = 512,
    // A read, write or count failed because the device has gone (unplugged, hung
    // up): nothing more will come, so waits end at once.
    COMM_LINE_GONE = 1024,
    COMM_BAD_PORT = 8192,
};

// Why a port cannot be had. Callers decide on this, never on the system's text,
// which changes with the language.
enum class PortOpenError {
    None,
    InUse,       // held by another program or by this one
    NotFound,    // the name resolves to nothing, or no such device
    Permission,  // the user may not open the device
    Other,
};

// What an open gives: the port's handle, or INVALID_COMM_HANDLE with why the
// port cannot be had and the system's own words for it (for example "Permission
// denied (/dev/ttyS2)", empty when it gave none), which are for display only.
struct PortOpenResult {
    CommHandle handle = INVALID_COMM_HANDLE;
    PortOpenError error = PortOpenError::None;
    std::string reason = {};

    bool Opened() const { return handle != INVALID_COMM_HANDLE; }
};

// One slot of CommEnumPorts: a port number as NUL-terminated decimal text.
using PortSlot = std::array<char, 4>;

// What a port listing found: the slots it filled, and the ports that are there
// but closed to this user, so that an empty list can say why.
struct PortListing {
    int found = 0;
    std::vector<std::string> denied;  // COM names
};

// Opens and configures the port; the last status is COMM_OK, COMM_IN_USE,
// COMM_OPEN_FAILED or COMM_BAD_PORT (a number outside 1..256: nothing is asked
// of the system).
[[nodiscard]] PortOpenResult CommOpen(std::string name);
int CommClose(CommHandle handle);
int CommRead(CommHandle handle, std::uint8_t* buffer, std::int32_t wanted, std::int32_t& read);
// Called now and then while a write waits for the line, e.g. to tell progress.
using WriteWaiting = std::function<void()>;
inline constexpr int kWriteWaitingMs = 200;
int CommWrite(CommHandle handle, const std::uint8_t* bytes, std::int32_t count,
              const WriteWaiting& waiting = {});
int CommSetTimeout(CommHandle handle, std::int32_t milliseconds);
int CommGetRxCount(CommHandle handle, std::int32_t& count);
// Bytes written that the line has not carried yet (0 where the system keeps none).
int CommGetTxCount(CommHandle handle, std::int32_t& count);
int CommGetStatus();
// The serial link's steady clock, in milliseconds: the one its waits sleep on.
std::int64_t CommClockMs();
// Fills the slots with the ports that can be had, lowest first, up to capacity.
PortListing CommEnumPorts(PortSlot* slots, int capacity);
// What opening the port named (COMn) would meet now, judged as a listing judges
// it, without opening the device: None when it may be had.
PortOpenError CommJudgePort(const std::string& name);
// CommWaitRx, CommReadTimed and CommReadReply end at once, failed, when the
// line is gone (last status COMM_LINE_GONE), whatever is left of their limit.
int CommWaitRx(CommHandle handle, std::int32_t& count, int step, int limit);
int CommReadTimed(CommHandle handle, std::uint8_t* buffer, std::int32_t largest, std::int32_t& read,
                  int step, int limit);
// Waits until the line has carried every byte written: 0 once the output queue
// is empty, 1 when it is still not after `limit` ms of `step` ms sleeps
// (COMM_WRITE_FAILED) or the queue cannot be read (COMM_LINE_GONE when the
// device has gone). Once `stop` is set (from another thread) it gives up at its
// next poll, as when the limit has passed.
int CommWaitTxEmpty(CommHandle handle, int step, int limit,
                    const std::atomic<bool>* stop = nullptr);

// A reply may pause on the line: a USB adapter passes on what it holds each time
// its latency timer (16 ms by default) runs out, and a native port delivers byte
// by byte. Nothing new for this long ends a reply: three latency periods, yet
// short of the 100 ms or so at which a person notices a delay.
inline constexpr int kReplyQuietMs = 50;

// Whether the bytes read so far make a whole reply.
using ReplyComplete = std::function<bool(const std::uint8_t* bytes, std::int32_t size)>;

struct ReplyWait {
    int step = 10;  // ms between the polls for the first byte
    int limit = 0;  // ms slept in all, the rest of the reply included
    // Poll at once as CommWaitRx does: a first byte seen only when the limit is
    // reached comes too late, and a count that cannot be read fails. Otherwise
    // sleep first as CommReadTimed does.
    bool pollFirst = false;
    // Once set (from another thread), the wait ends at its next poll as if
    // nothing had come: how a driver gives up on a silent instrument.
    const std::atomic<bool>* stop = nullptr;
};

// Waits for a reply and reads all of it: from the first byte on, every 10 ms,
// until `complete` holds, the line has been quiet for kReplyQuietMs, `largest`
// bytes are in, or `wait.limit` ms have been slept. Returns 0 when bytes were
// read, 1 when a read (or, polling first, the count) failed or the line has
// gone, 2 when nothing came.
int CommReadReply(CommHandle handle, std::uint8_t* buffer, std::int32_t largest, std::int32_t& read,
                  const ReplyWait& wait, const ReplyComplete& complete);

// 1 while any port opened here is open.
int CommIsOpen();

}  // namespace halvane
