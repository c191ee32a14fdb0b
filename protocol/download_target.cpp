// Erasing a target and writing an image into it.
#include <algorithm>
#include <array>
#include <initializer_list>
#include <new>
#include <optional>
#include <vector>

#include "protocol/image_file.h"
#include "protocol/messages.h"
#include "protocol/progress.h"
#include "protocol/protocol.h"

namespace halvane {

namespace {

constexpr std::int32_t kReplySize = 512;

class TargetDialogue {
public:
    TargetDialogue(CommHandle port, int target, ProtocolHost& host, const TransferLimits& limits,
                   const DownloadStop* stop)
        : port_(port), name_(TargetName(target)), host_(host), limits_(limits), stop_(stop) {}

    bool SendCommand(char command) {
        const auto byte = static_cast<std::uint8_t>(command);
        if (CommWrite(port_, &byte, 1) == 0) return true;
        host_.ShowMessage(WithLineGone(
            FormatMessage(kSendFailureFormat, name_, std::string(1, command)), limits_.portLabel));
        return false;
    }

    // One reply, at most 512 bytes: whole once the line with one of `phrases` has
    // ended, or once the line has fallen quiet or the time limit has run out.
    bool Receive(int step, const char* replyName, std::initializer_list<const char*> phrases) {
        reply_.fill(0);
        got_ = 0;
        const auto whole = [phrases](const std::uint8_t* bytes, std::int32_t size) {
            return std::any_of(phrases.begin(), phrases.end(), [&](const char* phrase) {
                return ReplyLineHas(bytes, static_cast<std::size_t>(size), phrase);
            });
        };
        const ReplyWait wait{.step = step,
                             .limit = limits_.timeoutMs,
                             .stop = stop_ != nullptr ? &stop_->now : nullptr};
        const int received = CommReadReply(port_, reply_.data(), kReplySize, got_, wait, whole);
        // A wait cut short says nothing of the instrument: the caller tells how far it came.
        if (InterruptedNow()) return false;
        if (received == 0) return true;
        // A line that has gone takes no cancel record.
        const bool gone = CommGetStatus() == COMM_LINE_GONE;
        const std::string message =
            WithLineGone(FormatMessage(kReceiveFailureFormat, name_, replyName), limits_.portLabel);
        if (cancelOnSilence_ && !gone) SendCancelRecord();
        host_.ShowMessage(message);
        return false;
    }

    bool ReplyHas(const char* phrase) const {
        return ReplyContains(reply_.data(), static_cast<std::size_t>(got_), phrase);
    }

    int Fail(const char* format, int result, const std::string& detail = {}) {
        host_.ShowMessage(FormatMessage(format, name_, detail));
        return result;
    }

    // A failed write of the image's data: says so when the line has gone.
    int DataNotSent() {
        host_.ShowMessage(
            WithLineGone(FormatMessage(kDataSendFailedFormat, name_), limits_.portLabel));
        return PROTO_DATA_SEND_FAILED;
    }

    int FailWithReply(const char* format, int result) {
        return Fail(format, result, ReplyText(reply_.data(), static_cast<std::size_t>(got_)));
    }

    void SendCancelRecord() {
        CommWrite(port_, reinterpret_cast<const std::uint8_t*>(MOT_CANCEL_RECORD),
                  sizeof MOT_CANCEL_RECORD - 1);
    }

    void CancelOnSilence() { cancelOnSilence_ = true; }

    bool InterruptedNow() const { return stop_ != nullptr && stop_->now.load(); }
    // Whether to stop at this safe point: the bootloader, once begun, only when
    // told to stop now.
    bool InterruptedHere(bool bootloader) const {
        return InterruptedNow() || (!bootloader && stop_ != nullptr && stop_->atSafePoint.load());
    }
    bool InterruptRequested() const {
        return stop_ != nullptr && (stop_->atSafePoint.load() || stop_->now.load());
    }

private:
    CommHandle port_;
    std::string name_;
    ProtocolHost& host_;
    TransferLimits limits_;
    std::array<std::uint8_t, kReplySize> reply_{};
    std::int32_t got_ = 0;
    const DownloadStop* stop_;
    bool cancelOnSilence_ = false;
};

std::string SentOf(long long sent, long long total) {
    return std::to_string(sent) + " of " + std::to_string(total) + " bytes were sent";
}

}  // namespace

std::string ImagePath(const std::string& fileName) {
    // Windows takes either slash; elsewhere a backslash is part of the name.
    return fileName;
}

int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked, DownloadBar& bar,
                   const DownloadStop* stop) {
    const std::string path = ImagePath(fileName);
    const TargetFacts& facts = Target(target);
    const bool bootloader = target == TARGET_BOOT;
    TargetDialogue dialogue(port, target, host, limits, stop);

    if (dialogue.InterruptRequested())
        return dialogue.Fail(kInterruptedBeforeFormat, PROTO_INTERRUPTED);

    // A changed image is refused before its target is erased.
    if (checked != nullptr) {
        if (const auto change = checked->Changed()) {
            return dialogue.Fail(kImageChangedFormat, PROTO_FILE_OPEN_FAILED,
                                 checked->Path() + ": " + *change);
        }
    }

    host.TargetStageBegan(target, TargetStage::Erase);
    if (facts.Erases()) {
        if (!dialogue.SendCommand(facts.eraseCommand)) return PROTO_SEND_FAILED;
        const auto noErase = [&] {
            return dialogue.InterruptedNow()
                       ? dialogue.Fail(kInterruptedErasingFormat, PROTO_INTERRUPTED)
                       : PROTO_NO_REPLY;
        };
        if (!dialogue.Receive(10, "Being Erased", {"Erase target area", "Erase boot area"}))
            return noErase();
        if (!dialogue.ReplyHas("Erase target area") && !dialogue.ReplyHas("Erase boot area")) {
            return dialogue.FailWithReply(kEraseMismatchFormat, PROTO_ERASE_NOT_STARTED);
        }
        if (!dialogue.Receive(100, "Erase result", {"complete"})) return noErase();
        if (!dialogue.ReplyHas("complete")) {
            return dialogue.FailWithReply(kEraseFailedFormat, PROTO_ERASE_FAILED);
        }
        if (dialogue.InterruptedHere(bootloader))
            return dialogue.Fail(kInterruptedAfterEraseFormat, PROTO_INTERRUPTED);
    }
    bar.Advance(300);
    host.TargetStageBegan(target, TargetStage::Write);

    if (!dialogue.SendCommand(facts.writeCommand)) return PROTO_SEND_FAILED;
    if (!dialogue.Receive(10, "Send data message", {"Please send a mot file"})) {
        if (!dialogue.InterruptedNow()) return PROTO_NO_REPLY;
        // It may be waiting for records already.
        dialogue.SendCancelRecord();
        return dialogue.Fail(kInterruptedWritingFormat, PROTO_INTERRUPTED, "no data was sent");
    }
    if (!dialogue.ReplyHas("Please send a mot file")) {
        return dialogue.FailWithReply(kSendMotMismatchFormat, PROTO_NOT_READY_FOR_DATA);
    }

    {
        std::optional<ImageFile> opened;
        if (checked == nullptr) opened.emplace(path);
        ImageFile& file = checked != nullptr ? *checked : *opened;
        if (!file.IsOpen() || !file.Rewind()) {
            dialogue.SendCancelRecord();
            return dialogue.Fail(kOpenFailedFormat, PROTO_FILE_OPEN_FAILED, path);
        }
        // What goes out must be what was checked (or, unchecked, what was
        // measured): looked at again before every chunk.
        const auto refuseChanged = [&]() -> std::optional<int> {
            const auto change = file.Changed();
            if (!change) return std::nullopt;
            dialogue.SendCancelRecord();
            return dialogue.Fail(kImageChangedFormat, PROTO_FILE_OPEN_FAILED,
                                 file.Path() + ": " + *change);
        };
        if (const auto refused = refuseChanged()) return *refused;
        const long long length = file.Length();
        const std::int32_t chunkSize = limits.chunkSize;
        std::vector<std::uint8_t> chunk;
        try {
            // A chunk size below 1 cannot carry the file; treat it like no buffer.
            if (chunkSize < 1) throw std::bad_alloc();
            chunk.resize(static_cast<std::size_t>(chunkSize) + 1);
        } catch (const std::bad_alloc&) {
            if (opened) opened->Close();
            dialogue.SendCancelRecord();
            return dialogue.Fail(kNoMemoryFormat, PROTO_NO_MEMORY);
        }

        const long long chunks = (length + chunkSize - 1) / chunkSize;
        const double share = static_cast<double>(chunks) / 50.0;
        long long mark = 1;
        long long index = 0;
        long long remaining = length;
        host.ImageBytesSent(0, length);
        std::int32_t queued = 0;  // at the last report
        long long reported = 0;
        bool recordOpen = false;  // the last byte sent did not end a line
        // A cancel record within a record would be taken as that record's
        // broken rest: the record under way is finished first.
        const auto finishRecord = [&]() -> bool {
            while (recordOpen && remaining > 0) {
                const auto got = static_cast<std::int32_t>(
                    file.Read(chunk.data(),
                              static_cast<std::size_t>(std::min<long long>(chunkSize, remaining))));
                if (got <= 0) return false;
                std::int32_t n = 0;
                while (n < got && chunk[static_cast<std::size_t>(n)] != '\n') ++n;
                if (n < got) {
                    ++n;
                    recordOpen = false;
                }
                if (CommWrite(port, chunk.data(), n) != 0) return false;
                remaining -= n;
            }
            return true;
        };
        while (remaining > 0) {
            if (dialogue.InterruptedHere(bootloader)) {
                if (!finishRecord()) return dialogue.DataNotSent();
                // The line is held: a cancel record would wait as long again.
                std::int32_t held = 0;
                if (dialogue.InterruptedNow() && CommGetTxCount(port, held) == 0 && held > 0) {
                    return dialogue.Fail(kInterruptedHeldFormat, PROTO_INTERRUPTED,
                                         SentOf(length - remaining, length));
                }
                // Between records the instrument takes the cancel record and
                // returns to its menu, ready for the next upgrade.
                dialogue.SendCancelRecord();
                return dialogue.Fail(kInterruptedWritingFormat, PROTO_INTERRUPTED,
                                     SentOf(length - remaining, length));
            }
            if (const auto refused = refuseChanged()) return *refused;
            std::fill(chunk.begin(), chunk.end(), 0);
            const auto read = static_cast<std::int32_t>(
                file.Read(chunk.data(), static_cast<std::size_t>(chunkSize)));
            if (read <= 0) {
                // The file shrank since it was measured: what is left can never be sent.
                return dialogue.Fail(kDataSendFailedFormat, PROTO_DATA_SEND_FAILED);
            }
            std::int32_t n = read;
            if (remaining <= chunkSize) {
                // The file's final line end is not sent, nor Ctrl-Z marks after it.
                while (n > 0 && (chunk[n - 1] == '\r' || chunk[n - 1] == '\n' ||
                                 chunk[n - 1] == kEndOfFileMark)) {
                    --n;
                    --remaining;
                }
            }
            if (n <= 0) {
                ++index;
                continue;
            }
            if (CommWrite(port, chunk.data(), n) != 0) return dialogue.DataNotSent();
            recordOpen = chunk[static_cast<std::size_t>(n) - 1] != '\n';
            remaining -= n;
            // Line ends dropped from the end count as done; what the line has not
            // carried yet does not.
            if (CommGetTxCount(port, queued) != 0) queued = 0;
            reported = length - remaining - queued;
            host.ImageBytesSent(reported, length);
            if (chunks < 50) {
                bar.Advance(500 / chunks);
            } else if (static_cast<double>(mark) * share <= static_cast<double>(index)) {
                bar.Advance(10);
                ++mark;
            }
            ++index;
        }
        if (chunks == 0) bar.Advance(500);
        // The write result is awaited from when the line has carried the last byte.
        if (CommWaitTxEmpty(port, 10, limits.timeoutMs, stop != nullptr ? &stop->now : nullptr) !=
            0) {
            if (dialogue.InterruptedNow())
                return dialogue.Fail(kInterruptedWriteResultFormat, PROTO_INTERRUPTED);
            return dialogue.DataNotSent();
        }
        // Line ends dropped from the end, and what was still queued, are done now.
        if (reported != length) host.ImageBytesSent(length, length);
    }

    dialogue.CancelOnSilence();
    if (!dialogue.Receive(10, "Write result", {"complete"})) {
        return dialogue.InterruptedNow()
                   ? dialogue.Fail(kInterruptedWriteResultFormat, PROTO_INTERRUPTED)
                   : PROTO_NO_REPLY;
    }
    if (!dialogue.ReplyHas("complete")) {
        return dialogue.FailWithReply(kWriteFailedFormat, PROTO_WRITE_FAILED);
    }
    bar.Advance(100);
    return 0;
}

int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked) {
    DownloadBar bar(host, 1);
    return DownloadTarget(port, fileName, target, host, limits, checked, bar);
}

}  // namespace halvane
