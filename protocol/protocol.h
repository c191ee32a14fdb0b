// The dialogue with the QZ305 bootloader: menu entry, identification, erase and
// write of one target, and the download of the selected targets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "protocol/host.h"
#include "protocol/targets.h"
#include "serial/comm.h"

namespace halvane {

class DownloadBar;
class ImageFile;

// Protocol result codes.
enum ProtocolResult : int {
    PROTO_SEND_FAILED = -1,
    PROTO_NO_REPLY = -2,
    PROTO_ERASE_NOT_STARTED = -3,
    PROTO_ERASE_FAILED = -4,
    PROTO_NOT_READY_FOR_DATA = -5,
    PROTO_FILE_OPEN_FAILED = -6,
    PROTO_NO_MEMORY = -7,
    PROTO_DATA_SEND_FAILED = -8,
    PROTO_WRITE_FAILED = -9,
    // Ended early at the driver's request (a signal, a closing session).
    PROTO_INTERRUPTED = -10,
    // The instrument is not one the release package is for (another model, or
    // a bootloader older than it needs); nothing was erased.
    PROTO_PACKAGE_MISMATCH = -11,
};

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

// What answered "1" without the bootloader's banner: how many bytes were read,
// and the first of them as they came.
struct MenuAnswer {
    std::int32_t size = 0;  // 0: nothing of the kind
    std::string start;      // at most kMenuAnswerKept bytes
};
inline constexpr std::size_t kMenuAnswerKept = 16;

// Sends "1" and looks for the banner: 1 recognised, 0 a reply without it, or
// PROTO_SEND_FAILED / PROTO_NO_REPLY (after a message, which names `portLabel`
// when the line has gone). Leaves `timeoutMs` as the port's time limit.
// `answer`, when given, receives the reply that returned 0.
int EnterBootloaderMenu(CommHandle port, ProtocolHost& host, std::int32_t timeoutMs,
                        MenuAnswer* answer = nullptr, const std::string& portLabel = {});

// What a connection learnt on its way: what the open said (why the port could
// not be had, in the system's words), and what answered instead of the menu.
struct ConnectReport {
    PortOpenResult open;
    MenuAnswer answer;
};

// Opens the port and brings the bootloader to its menu. Returns 0 when connected
// (code 0, port open with `timeoutMs` as its time limit), else 1 with code 105 or
// 106 and the port closed. `report`, when given, receives what was learnt.
int ConnectInstrument(CommHandle& handle, std::string portName, int& code, std::int32_t timeoutMs,
                      ProtocolHost& host, ConnectReport* report = nullptr);

// The instrument's identity: the four display lines, and the same four fields
// bare ("???" where the reply had none), as safe to show.
struct InstrumentInfo {
    std::string manufacturerText;
    std::string modelText;
    std::string serialNumberText;
    std::string bootloaderVersionText;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string bootloaderVersion;
};

// Splits an identity reply (already decoded to text) into the four display
// lines; control characters in the fields are shown as U+FFFD.
InstrumentInfo ParseIdentityReply(const std::string& text);

// Decodes bytes from the instrument as the locale's character set (UTF-8);
// invalid bytes become U+FFFD.
std::string DecodeInstrumentText(const std::uint8_t* bytes, std::size_t size);

// Instrument text made safe to show: decoded as above, and every control
// character (C0, DEL, C1) replaced with U+FFFD, so that nothing the instrument
// sends can act on a terminal or hide text. Comparisons use the raw bytes.
std::string InstrumentText(std::string_view text);

// Connects and reads the identity into `info`; `stop`, once set, ends the wait
// for the identity as if none came. Returns 1 on success (the port
// stays open); 0 on failure with `messageId` 105 to 108, `info` untouched and the
// port closed (`handle` is INVALID_COMM_HANDLE once closed). `report` is as for
// ConnectInstrument.
int IdentifyInstrument(CommHandle& handle, const std::string& portName, std::int32_t timeoutMs,
                       ProtocolHost& host, int& messageId, InstrumentInfo& info,
                       const std::atomic<bool>* stop = nullptr, ConnectReport* report = nullptr);

// The path an image file name is opened by: backslashes become slashes, so
// names written on Windows still work.
std::string ImagePath(const std::string& fileName);

// Writes one image file into one target, telling `host` its stages and moving
// `bar` by its shares. Returns 0 or a negative result code. With `checked`, the
// image opened and checked before is sent instead of the file being opened by
// name, and refused when it has changed since. `stop`, when given, ends it
// early as DownloadStop says, with PROTO_INTERRUPTED.
int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked, DownloadBar& bar,
                   const DownloadStop* stop = nullptr);
// The same for a target downloaded alone: the bar is its own.
int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked = nullptr);

// What to download, and to whom to tell it.
struct DownloadJob {
    std::array<const std::string*, kTargetCount> targetFile{};  // null: not checked
    CommHandle port = INVALID_COMM_HANDLE;
    ProtocolHost* host = nullptr;  // shows the messages and the download's course
    std::uint32_t targetMask = 0;
    std::int32_t targetCount = kTargetCount;
    TransferLimits limits;
    // The images opened and checked by CheckDownloadImages, sent from instead of
    // opening the file names again.
    std::array<std::shared_ptr<ImageFile>, kTargetCount> image{};
    // Ends the download early when set; see DownloadStop.
    const DownloadStop* stop = nullptr;
};

// Downloads the selected targets in ascending order on the calling thread,
// telling the job's host as it goes (see ProtocolHost), and stops at the first
// that fails or is interrupted (that target is begun, and its message says how
// far it came). Returns the result the host is told at the end: 0, or that
// target's negative result.
int DownloadTargets(const DownloadJob& job);

}  // namespace halvane
