// Erasing a target and writing an image into it.
#include "protocol/download_target.h"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <new>
#include <optional>
#include <vector>

#include "protocol/image_file.h"
#include "protocol/line_count.h"
#include "protocol/messages.h"
#include "protocol/progress.h"
#include "protocol/targets.h"
#include "serial/port_system.h"

namespace halvane {

namespace {

constexpr std::int32_t kReplySize = 512;
// How often the line's count is told while the data goes out (and the port's
// queue asked), and how often an early reply is looked for after it.
constexpr std::int64_t kReportMs = 200;
constexpr int kPollMs = 10;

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

namespace {

// A buffer of `size` bytes; false when the memory cannot be had.
bool Allocate(std::vector<std::uint8_t>& buffer, std::size_t size) {
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// One target's download in its steps: the erase, the wait for the bootloader's
// request for the file, the image, and the wait for the write result.
class TargetDownload {
public:
    TargetDownload(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked, DownloadBar& bar,
                   const DownloadStop* stop)
        : port_(port),
          path_(ImagePath(fileName)),
          target_(target),
          facts_(Target(target)),
          bootloader_(target == TARGET_BOOT),
          host_(host),
          limits_(limits),
          checked_(checked),
          bar_(bar),
          stop_(stop),
          dialogue_(port, target, host, limits, stop) {}

    int Run() {
        if (dialogue_.InterruptRequested())
            return dialogue_.Fail(kInterruptedBeforeFormat, PROTO_INTERRUPTED);
        // A changed image is refused before its target is erased.
        if (checked_ != nullptr) {
            if (const auto change = checked_->Changed()) {
                return dialogue_.Fail(kImageChangedFormat, PROTO_FILE_OPEN_FAILED,
                                      checked_->Path() + ": " + *change);
            }
        }
        host_.TargetStageBegan(target_, TargetStage::Erase);
        if (facts_.Erases()) {
            if (const int erased = Erase(); erased != PROTO_OK) return erased;
        }
        bar_.Advance(300);
        host_.TargetStageBegan(target_, TargetStage::Write);
        if (const int asked = AwaitDataRequest(); asked != PROTO_OK) return asked;
        if (const int sent = SendImage(); sent != PROTO_OK) return sent;
        if (const int written = AwaitWriteResult(); written != PROTO_OK) return written;
        bar_.Advance(100);
        return PROTO_OK;
    }

private:
    int Erase() {
        if (!dialogue_.SendCommand(facts_.eraseCommand)) return PROTO_SEND_FAILED;
        const auto noErase = [this] {
            return dialogue_.InterruptedNow()
                       ? dialogue_.Fail(kInterruptedErasingFormat, PROTO_INTERRUPTED)
                       : PROTO_NO_REPLY;
        };
        if (!dialogue_.Receive(10, "Being Erased", {"Erase target area", "Erase boot area"}))
            return noErase();
        if (!dialogue_.ReplyHas("Erase target area") && !dialogue_.ReplyHas("Erase boot area")) {
            return dialogue_.FailWithReply(kEraseMismatchFormat, PROTO_ERASE_NOT_STARTED);
        }
        if (!dialogue_.Receive(100, "Erase result", {"complete"})) return noErase();
        if (!dialogue_.ReplyHas("complete")) {
            return dialogue_.FailWithReply(kEraseFailedFormat, PROTO_ERASE_FAILED);
        }
        if (dialogue_.InterruptedHere(bootloader_))
            return dialogue_.Fail(kInterruptedAfterEraseFormat, PROTO_INTERRUPTED);
        return PROTO_OK;
    }

    int AwaitDataRequest() {
        if (!dialogue_.SendCommand(facts_.writeCommand)) return PROTO_SEND_FAILED;
        if (!dialogue_.Receive(10, "Send data message", {"Please send a mot file"})) {
            if (!dialogue_.InterruptedNow()) return PROTO_NO_REPLY;
            // It may be waiting for records already.
            dialogue_.SendCancelRecord();
            return dialogue_.Fail(kInterruptedWritingFormat, PROTO_INTERRUPTED, "no data was sent");
        }
        if (!dialogue_.ReplyHas("Please send a mot file")) {
            return dialogue_.FailWithReply(kSendMotMismatchFormat, PROTO_NOT_READY_FOR_DATA);
        }
        return PROTO_OK;
    }

    int SendImage() {
        std::optional<ImageFile> opened;
        if (checked_ == nullptr) opened.emplace(path_);
        ImageFile& file = checked_ != nullptr ? *checked_ : *opened;
        if (!file.IsOpen() || !file.Rewind()) {
            dialogue_.SendCancelRecord();
            return dialogue_.Fail(kOpenFailedFormat, PROTO_FILE_OPEN_FAILED, path_);
        }
        // What goes out must be what was checked (or, unchecked, what was
        // measured): looked at again before every chunk.
        const auto refuseChanged = [&]() -> std::optional<int> {
            const auto change = file.Changed();
            if (!change) return std::nullopt;
            dialogue_.SendCancelRecord();
            return dialogue_.Fail(kImageChangedFormat, PROTO_FILE_OPEN_FAILED,
                                  file.Path() + ": " + *change);
        };
        if (const auto refused = refuseChanged()) return *refused;
        const long long length = file.Length();
        const std::int32_t chunkSize = limits_.chunkSize;
        std::vector<std::uint8_t> chunk;
        // A chunk size below 1 cannot carry the file: no buffer, as when none
        // can be had.
        if (chunkSize < 1 || !Allocate(chunk, static_cast<std::size_t>(chunkSize) + 1)) {
            if (opened) opened->Close();
            dialogue_.SendCancelRecord();
            return dialogue_.Fail(kNoMemoryFormat, PROTO_NO_MEMORY);
        }

        const long long chunks = (length + chunkSize - 1) / chunkSize;
        const double share = static_cast<double>(chunks) / 50.0;
        long long mark = 1;
        long long index = 0;
        long long remaining = length;
        host_.ImageBytesSent(0, length);
        LineCount line(length, CommClockMs());
        // The chunks written whose bar shares wait for the line to carry them:
        // where each ends in the image, and its index.
        std::deque<std::pair<long long, long long>> unshared;
        long long told = 0;
        std::int64_t toldAt = CommClockMs();
        // Tells the host and the bar what the line has carried by now.
        const auto tell = [&](long long counted) {
            while (!unshared.empty() && unshared.front().first <= counted) {
                if (chunks < 50) {
                    bar_.Advance(500 / chunks);
                } else if (static_cast<double>(mark) * share <=
                           static_cast<double>(unshared.front().second)) {
                    bar_.Advance(10);
                    ++mark;
                }
                unshared.pop_front();
            }
            toldAt = CommClockMs();
            if (counted == told) return;
            told = counted;
            host_.ImageBytesSent(counted, length);
        };
        // Asks the port what it still holds, only when a report is due: false
        // when the line has gone.
        const auto countNow = [&](std::int32_t& queued) {
            queued = 0;
            if (CommGetTxCount(port_, queued) != 0) {
                if (CommGetStatus() == COMM_LINE_GONE) return false;
                queued = 0;
            }
            line.Written(length - remaining);
            tell(line.At(CommClockMs(), queued));
            return true;
        };
        // What the line has carried by now, the port's queue not asked: after a
        // failure, or while a write waits.
        const auto countByTime = [&] {
            line.Written(length - remaining);
            tell(line.At(CommClockMs(), 0));
        };
        const auto sentSoFar = [&] {
            std::int32_t queued = 0;
            if (!countNow(queued)) countByTime();
            return SentOf(line.Counted(), length);
        };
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
                if (CommWrite(port_, chunk.data(), n) != 0) return false;
                remaining -= n;
            }
            return true;
        };
        const auto dataNotSent = [&] {
            countByTime();
            return dialogue_.DataNotSent();
        };
        while (remaining > 0) {
            if (dialogue_.InterruptedHere(bootloader_)) {
                if (!finishRecord()) return dataNotSent();
                // The line is held: a cancel record would wait as long again.
                std::int32_t held = 0;
                if (dialogue_.InterruptedNow() && CommGetTxCount(port_, held) == 0 && held > 0) {
                    line.Written(length - remaining);
                    tell(line.At(CommClockMs(), held));
                    return dialogue_.Fail(kInterruptedHeldFormat, PROTO_INTERRUPTED,
                                          SentOf(line.Counted(), length));
                }
                // Between records the instrument takes the cancel record and
                // returns to its menu, ready for the next upgrade.
                const std::string sent = sentSoFar();
                dialogue_.SendCancelRecord();
                return dialogue_.Fail(kInterruptedWritingFormat, PROTO_INTERRUPTED, sent);
            }
            if (const auto refused = refuseChanged()) return *refused;
            std::fill(chunk.begin(), chunk.end(), 0);
            const auto read = static_cast<std::int32_t>(
                file.Read(chunk.data(), static_cast<std::size_t>(chunkSize)));
            if (read <= 0) {
                // The file shrank since it was measured: what is left can never be sent.
                return dialogue_.Fail(kDataSendFailedFormat, PROTO_DATA_SEND_FAILED);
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
            // A write the driver holds up tells what the line carries meanwhile.
            if (CommWrite(port_, chunk.data(), n, countByTime) != 0) return dataNotSent();
            recordOpen = chunk[static_cast<std::size_t>(n) - 1] != '\n';
            remaining -= n;
            // Line ends dropped from the end count as done once the rest is.
            unshared.emplace_back(remaining > 0 ? length - remaining : length, index);
            std::int32_t queued = 0;
            if (CommClockMs() - toldAt >= kReportMs && !countNow(queued)) return dataNotSent();
            ++index;
        }
        if (chunks == 0) bar_.Advance(500);
        return AwaitLine(line, tell, countNow, dataNotSent);
    }

    // After the last write: tells the line's count at a steady pace until the
    // line can have carried the image and the port's queue is empty, so that
    // the time limit of the write result runs from then. A reply that comes
    // earlier ends the wait at once.
    template <typename Tell, typename CountNow, typename NotSent>
    int AwaitLine(LineCount& line, Tell& tell, CountNow& countNow, NotSent& notSent) {
        const std::int64_t drainBy = CommClockMs() + limits_.timeoutMs;
        std::int64_t checkedAt = CommClockMs() - kReportMs;
        bool drained = false;
        for (;;) {
            const std::int64_t now = CommClockMs();
            if (now - checkedAt >= kReportMs) {
                checkedAt = now;
                std::int32_t queued = 0;
                if (!countNow(queued)) return Gone(drained, notSent);
                drained = queued == 0;
            }
            if (drained && now >= line.LineDoneMs()) break;
            if (dialogue_.InterruptedNow())
                return dialogue_.Fail(kInterruptedWriteResultFormat, PROTO_INTERRUPTED);
            // A line held this long never carries the rest.
            if (!drained && now >= drainBy) return notSent();
            std::int32_t waiting = 0;
            if (CommGetRxCount(port_, waiting) != 0) {
                if (CommGetStatus() == COMM_LINE_GONE) return Gone(drained, notSent);
                waiting = 0;
            }
            if (waiting > 0) break;
            CurrentPortSystem().Sleep(kPollMs);
        }
        tell(line.All());
        return PROTO_OK;
    }

    // The line has gone while the data was under way: with the port's queue
    // empty, the wait for the write result says so.
    template <typename NotSent>
    static int Gone(bool drained, NotSent& notSent) {
        if (!drained) return notSent();
        return PROTO_OK;
    }

    int AwaitWriteResult() {
        dialogue_.CancelOnSilence();
        if (!dialogue_.Receive(10, "Write result", {"complete"})) {
            return dialogue_.InterruptedNow()
                       ? dialogue_.Fail(kInterruptedWriteResultFormat, PROTO_INTERRUPTED)
                       : PROTO_NO_REPLY;
        }
        if (!dialogue_.ReplyHas("complete")) {
            return dialogue_.FailWithReply(kWriteFailedFormat, PROTO_WRITE_FAILED);
        }
        return PROTO_OK;
    }

    CommHandle port_;
    std::string path_;
    int target_;
    const TargetFacts& facts_;
    bool bootloader_;
    ProtocolHost& host_;
    const TransferLimits& limits_;
    ImageFile* checked_;
    DownloadBar& bar_;
    const DownloadStop* stop_;
    TargetDialogue dialogue_;
};

}  // namespace

int DownloadTarget(CommHandle port, const std::string& fileName, int target, ProtocolHost& host,
                   const TransferLimits& limits, ImageFile* checked, DownloadBar& bar,
                   const DownloadStop* stop) {
    TargetDownload download(port, fileName, target, host, limits, checked, bar, stop);
    return download.Run();
}

}  // namespace halvane
