// Bringing the bootloader to its menu, and reading the instrument's identity.
// Results as protocol/result.h says.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "protocol/host.h"
#include "protocol/result.h"
#include "serial/comm.h"

namespace halvane {

// What answered "1" without the bootloader's banner: how many bytes were read,
// and the first of them as they came.
struct MenuAnswer {
    std::int32_t size = 0;  // 0: nothing of the kind
    std::string start;      // at most kMenuAnswerKept bytes
};
inline constexpr std::size_t kMenuAnswerKept = 16;

// The reply to "1".
struct MenuReply {
    bool banner = false;  // the bootloader's banner was in it
    MenuAnswer answer;    // without the banner: what answered instead
};

// Sends "1" and reads the reply into `reply`: 0 once it was read (whether the
// banner was in it `reply` says), or PROTO_SEND_FAILED / PROTO_NO_REPLY after
// a message, which names `portLabel` when the line has gone. Leaves `timeoutMs`
// as the port's time limit.
int EnterBootloaderMenu(CommHandle port, ProtocolHost& host, std::int32_t timeoutMs,
                        MenuReply& reply, const std::string& portLabel = {});

// What a connection learnt on its way: what the open said (why the port could
// not be had, in the system's words), and what answered instead of the menu.
struct ConnectReport {
    PortOpenResult open;
    MenuAnswer answer;
};

// Opens the port and brings the bootloader to its menu. 0 when connected
// (`messageId` 0, port open with `timeoutMs` as its time limit), else
// PROTO_NOT_CONNECTED with `messageId` 105 or 106 and the port closed.
// `report`, when given, receives what was learnt.
int ConnectInstrument(CommHandle& handle, std::string portName, int& messageId,
                      std::int32_t timeoutMs, ProtocolHost& host, ConnectReport* report = nullptr);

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

// Connects and reads the identity into `info`; `stop`, once set, ends the wait
// for the identity as if none came. 0 on success (the port stays open);
// otherwise PROTO_NOT_CONNECTED, PROTO_SEND_FAILED or PROTO_NO_REPLY with
// `messageId` 105 to 108, `info` untouched and the port closed (`handle` is
// INVALID_COMM_HANDLE once closed). `report` is as for ConnectInstrument.
int IdentifyInstrument(CommHandle& handle, const std::string& portName, std::int32_t timeoutMs,
                       ProtocolHost& host, int& messageId, InstrumentInfo& info,
                       const std::atomic<bool>* stop = nullptr, ConnectReport* report = nullptr);

}  // namespace halvane
