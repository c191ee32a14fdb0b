// Erasing one target and writing an image into it. Results as
// protocol/result.h says.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/host.h"
#include "protocol/result.h"
#include "serial/comm.h"

namespace halvane {

class DownloadBar;
class ImageFile;

// A driver's request to end a download before its end (set from any thread).
// At a safe point: before a target begins, after its erase, or between two
// chunks of its data, where the cancel record is sent so that the instrument
// returns to its menu; a reply already due is awaited. The bootloader's erase
// and data are never cut short that way: an instrument with half a bootloader
// cannot be upgraded again. Now: at once, the bootloader included, without
// waiting for a reply still due.
struct DownloadStop {
    std::atomic<bool> atSafePoint{false};
    std::atomic<bool> now{false};
};

// The limits of one instrument's transfer, from the settings (time1, FileReadSize),
// and the port as failure messages name it.
struct TransferLimits {
    std::int32_t timeoutMs = 30000;  // every reply and every write
    std::int32_t chunkSize = 512;    // bytes of the image per write
    std::string portLabel = {};      // e.g. "COM3 (/dev/ttyUSB0)", see PortLabel
};

// Sent when a transfer is given up after the bootloader asked for the file.
inline constexpr char MOT_CANCEL_RECORD[] = "S40E00004E6F6E4F535F43646D6F74CE";

// Ctrl-Z: the end-of-file mark that DOS tools wrote after the last record. It is
// no part of the image: marks at the end are not sent, like the final line end,
// so the instrument gets what the same image without them would give it.
inline constexpr char kEndOfFileMark = '\x1A';

// The path an image file name is opened by: backslashes become slashes, so
// names written on Windows still work.
std::string ImagePath(const std::string& fileName);

// Writes one image file into one target, telling `host` its stages and moving
// `bar` by its shares: 0 or a negative result. With `checked`, the image opened
// and checked before is sent instead of the file being opened by name, and
// refused when it has changed since. `stop`, when given, ends it early as
// DownloadStop says, with PROTO_INTERRUPTED.
int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked, DownloadBar& bar,
                   const DownloadStop* stop = nullptr);

}  // namespace halvane
