// Bringing the bootloader to its menu, and reading the instrument's identity.
#include "protocol/entry.h"

#include <algorithm>
#include <array>
#include <vector>

#include "protocol/messages.h"
#include "protocol/text.h"
#include "res/string_table.h"

namespace halvane {
namespace {

// Limits both the write of the menu command and the wait for its answer; the caller's own time
// limit takes over once the menu has been read.
constexpr std::int32_t kMenuTimeLimitMs = 300;
constexpr std::int32_t kReplyPiece = 512;

// The handle is marked invalid only when the close reports success (0); otherwise it keeps its
// value, so the caller can still see which port it was.
void ClosePort(CommHandle& handle) {
    if (CommClose(handle) == 0) handle = INVALID_COMM_HANDLE;
}

}  // namespace

// PROTO_OK means only that the exchange worked, not that the menu was found: the caller must also
// look at `reply.banner`. On a failure `reply` stays as reset here and the port keeps the short
// time limit.
int EnterBootloaderMenu(CommHandle port, ProtocolHost& host, std::int32_t timeoutMs,
                        MenuReply& reply, const std::string& portLabel) {
    reply = {};
    CommSetTimeout(port, kMenuTimeLimitMs);
    const std::uint8_t command = '1';
    if (CommWrite(port, &command, 1) != 0) {
        host.ShowMessage(
            WithLineGone(FormatMessage(kSendFailureFormat, "Initial", "1"), portLabel));
        return PROTO_SEND_FAILED;
    }
    // The menu goes on after the banner line, so its end is only known by the
    // line falling quiet; stopping at the banner would leave the rest of the menu
    // to be taken for the identity.
    std::array<std::uint8_t, kReplyPiece> piece{};
    std::int32_t got = 0;
    const ReplyWait wait{.step = 100, .limit = kMenuTimeLimitMs, .pollFirst = true};
    if (CommReadReply(port, piece.data(), kReplyPiece, got, wait,
                      [](const std::uint8_t*, std::int32_t) { return false; }) != 0) {
        host.ShowMessage(
            WithLineGone(FormatMessage(kReceiveFailureFormat, "Initial", "Menu"), portLabel));
        return PROTO_NO_REPLY;
    }
    const auto size = static_cast<std::size_t>(got);
    // Decided before the loop below, which reads into the same buffer and overwrites the first
    // piece. Either phrase is enough.
    const bool banner = ReplyContains(piece.data(), size, "Press any key") ||
                        ReplyContains(piece.data(), size, "QZ305 Bootloader Menu");
    // Whatever answered instead is kept for the failure's message: its start and size.
    MenuAnswer heard{.size = got,
                     .start = std::string(reinterpret_cast<const char*>(piece.data()),
                                          std::min(size, kMenuAnswerKept))};
    // Only the first piece counts; what else is waiting is read and thrown away.
    std::int32_t remaining = 0;
    CommGetRxCount(port, remaining);
    while (remaining > 0) {
        // The count is taken once and lowered by what was asked for, not by what came, so the loop
        // ends even when a read brings less. With 1200 bytes waiting it asks for 512, 512 and 176.
        const std::int32_t ask = std::min(remaining, kReplyPiece);
        if (CommRead(port, piece.data(), ask, got) == 1) {
            host.ShowMessage(
                WithLineGone(FormatMessage(kReceiveFailureFormat, "Initial", "Menu"), portLabel));
            return PROTO_NO_REPLY;
        }
        heard.size += got;
        remaining -= ask;
    }
    CommSetTimeout(port, timeoutMs);
    reply.banner = banner;
    // The answer is handed over only when it was not the menu; with the banner found it stays
    // empty.
    if (!banner) reply.answer = std::move(heard);
    return PROTO_OK;
}

// Opens the port, drops earlier input and asks for the menu. Every failure returns
// PROTO_NOT_CONNECTED with the reason in `messageId`, and a port that was opened is closed again.
// `handle` is not reset here after such a close, so the caller must do it, as IdentifyInstrument
// does.
int ConnectInstrument(CommHandle& handle, std::string portName, int& messageId,
                      std::int32_t timeoutMs, ProtocolHost& host, ConnectReport* report) {
    ConnectReport own;
    // With no report wanted, a local one is filled instead, so the code below needs no null
    // checks.
    ConnectReport& learnt = report != nullptr ? *report : own;
    learnt = {};
    PortOpenResult& open = learnt.open;
    // Built before the open, which moves `portName` away.
    const std::string label = PortLabel(portName);
    open = CommOpen(std::move(portName));
    handle = open.handle;
    if (!open.Opened()) {
        messageId = open.error == PortOpenError::InUse ? IDS_ALREADY_OPEN : IDS_CANNOT_CONNECT;
        return PROTO_NOT_CONNECTED;
    }
    {
        // Whatever the instrument said before we asked is of no interest.
        std::vector<std::uint8_t> earlier(kReplyPiece + 1);
        std::int32_t got = 0;
        // Only a result of 1 ends the attempt; with any other the menu is asked for.
        if (CommReadTimed(handle, earlier.data(), kReplyPiece, got, 10, 200) == 1) {
            // A line that has gone is said, as no other failure here is.
            if (CommGetStatus() == COMM_LINE_GONE) {
                host.ShowMessage(FormatMessage(kReceiveFailureFormat, "Initial", "Menu") +
                                 LineGoneText(label));
            }
            CommClose(handle);
            messageId = IDS_CANNOT_CONNECT;
            return PROTO_NOT_CONNECTED;
        }
    }
    MenuReply menu;
    const int entered = EnterBootloaderMenu(handle, host, timeoutMs, menu, label);
    // Passed on before the result is judged, so that the report shows what answered when it was
    // not the bootloader.
    learnt.answer = std::move(menu.answer);
    if (entered == PROTO_OK && menu.banner) {
        CommSetTimeout(handle, timeoutMs);
        messageId = 0;
        return PROTO_OK;
    }
    CommClose(handle);
    messageId = IDS_CANNOT_CONNECT;
    return PROTO_NOT_CONNECTED;
}

InstrumentInfo ParseIdentityReply(const std::string& text) {
    std::string work = text;
    std::erase_if(work, [](char c) { return c == '\r' || c == '\n'; });
    // Each of the first three fields counts only when a comma follows it.
    bool lastFound = false;
    // Takes the next field off the front of `work`, so the calls below must stay in field order.
    // Without a comma `work` is left untouched, and so each later call fails too.
    auto nextField = [&work, &lastFound]() -> std::string {
        const auto comma = work.find(',');
        lastFound = comma != std::string::npos;
        if (!lastFound) return "???";
        std::string field = work.substr(0, comma);
        work.erase(0, comma + 1);
        return field;
    };
    const std::string maker = nextField();
    const std::string model = nextField();
    const std::string serial = nextField();
    // `lastFound` now speaks of the serial number: the rest is the version only when a comma ended
    // that field.
    const std::string version = lastFound ? work : "???";
    InstrumentInfo info;
    info.manufacturer = InstrumentText(maker);
    info.model = InstrumentText(model);
    info.serialNumber = InstrumentText(serial);
    info.bootloaderVersion = InstrumentText(version);
    info.manufacturerText =
        FormatText(LoadStringResource(IDS_MANUFACTURER_FORMAT), info.manufacturer);
    info.modelText = FormatText(LoadStringResource(IDS_MODEL_FORMAT), info.model);
    info.serialNumberText = FormatText(LoadStringResource(IDS_SERIAL_FORMAT), info.serialNumber);
    info.bootloaderVersionText =
        FormatText(LoadStringResource(IDS_VERSION_FORMAT), info.bootloaderVersion);
    return info;
}

// On success the port is left open for the caller, `info` is filled and `messageId` is 0. On a
// failure `info` is untouched. `stop` reaches only the wait for the identity, not the connecting
// before it.
int IdentifyInstrument(CommHandle& handle, const std::string& portName, std::int32_t timeoutMs,
                       ProtocolHost& host, int& messageId, InstrumentInfo& info,
                       const std::atomic<bool>* stop, ConnectReport* report) {
    if (const int connected =
            ConnectInstrument(handle, portName, messageId, timeoutMs, host, report);
        connected != PROTO_OK) {
        // ConnectInstrument has closed the port already or never opened it, so the handle is only
        // dropped; ClosePort would close it a second time.
        handle = INVALID_COMM_HANDLE;
        return connected;
    }
    // The identity is asked at every connection: after Back another instrument
    // may be on the port.
    const std::string label = PortLabel(portName);
    const std::uint8_t command = '9';
    if (CommWrite(handle, &command, 1) != 0) {
        host.ShowMessage(WithLineGone(FormatMessage(kSendFailureFormat, "Initial", "9"), label));
        ClosePort(handle);
        messageId = IDS_CANNOT_SEND;
        return PROTO_SEND_FAILED;
    }
    std::array<std::uint8_t, kReplyPiece + 1> reply{};
    std::int32_t got = 0;
    const ReplyWait wait{.step = 10, .limit = timeoutMs, .pollFirst = true, .stop = stop};
    // Unlike the menu, the identity is a single line, so the wait can end as soon as a line is
    // there instead of when the port falls quiet.
    if (CommReadReply(handle, reply.data(), kReplyPiece, got, wait,
                      [](const std::uint8_t* bytes, std::int32_t size) {
                          return ReplyHasLine(bytes, static_cast<std::size_t>(size));
                      }) != 0) {
        host.ShowMessage(WithLineGone(
            FormatMessage(kReceiveFailureFormat, "Initial", "Instrument information"), label));
        ClosePort(handle);
        messageId = IDS_CANNOT_RECEIVE;
        return PROTO_NO_REPLY;
    }
    const auto* bytes = reply.data();
    // The text ends at the first zero byte or at the last byte received: of 40 bytes with a zero
    // at index 31, the first 31 are parsed.
    std::size_t size = 0;
    while (size < static_cast<std::size_t>(got) && bytes[size] != 0) ++size;
    info = ParseIdentityReply(DecodeInstrumentText(bytes, size));
    messageId = 0;
    return PROTO_OK;
}

}  // namespace halvane
