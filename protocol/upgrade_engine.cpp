/*
 * Upgrades one instrument on one port: checks and hashes the images, connects and reads the
 * identity, then sends the selected targets. Run takes these steps in order on the calling thread,
 * while Start runs them all, or just the connection or the download, on a thread of the engine's
 * own. The steps hand each other images_ and the open handle_, and leave their results in
 * outcome_. Requests to stop come in as atomic flags, which the steps look at as they begin and
 * the download watches while it runs.
 */
#include "protocol/upgrade_engine.h"

#include <cassert>
#include <cstdint>
#include <exception>
#include <system_error>

#include "platform/sha256.h"
#include "protocol/download_run.h"
#include "protocol/image_check.h"
#include "protocol/image_file.h"
#include "protocol/messages.h"
#include "protocol/text.h"
#include "protocol/upgrade_relay.h"
#include "res/string_table.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"

namespace halvane {

namespace {

// Hashed through the descriptor that is sent, so the record names the bytes
// sent even when the file is replaced while another instrument still runs.
std::string HashImage(ImageFile& image) {
    Sha256 hash;
    std::uint8_t buffer[65536];
    long got = 0;
    while ((got = image.Read(buffer, sizeof buffer)) > 0) {
        if (!hash.Update(buffer, static_cast<std::size_t>(got))) return {};
    }
    // Reading moved the position in the file, and this same image is handed to the download later,
    // so it must go back to the start. A read error or a failed rewind gives an empty digest.
    if (got < 0 || !image.Rewind()) return {};
    return hash.HexDigest();
}

// The start of a reply as safe text and as hex, "..." where more came.
std::string AnswerQuoted(const MenuAnswer& answer) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The size counts the bytes read, while only the first 16 are kept: a reply of 40 bytes has
    // more to it, one of 16 has not.
    const bool more = answer.size > static_cast<std::int32_t>(answer.start.size());
    std::string hex;
    for (const char c : answer.start) {
        // Where char is signed, a byte above 0x7F would be negative and index outside kHex; the
        // cast prevents that.
        const auto b = static_cast<unsigned char>(c);
        if (!hex.empty()) hex += ' ';
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    const std::string ellipsis = more ? "..." : "";
    // The hex shows what the text cannot: the bytes "OK" and a carriage return end in U+FFFD as
    // text, but read 4f 4b 0d in hex.
    return "\"" + InstrumentText(answer.start) + ellipsis + "\" (" + hex + (more ? " ..." : "") +
           ")";
}

}  // namespace

// Only two failures have more to tell: a port that could not be opened, with the system's reason,
// and a reply that was not the menu. Plain silence gives an empty text.
std::string ConnectionFailureDetail(const UpgradeOutcome& outcome) {
    if (outcome.failure != UpgradeFailure::Connect) return {};
    if (outcome.resultCode == IDS_ALREADY_OPEN && !outcome.openError.empty())
        return PortLabel(outcome.port, outcome.device) + ": " + outcome.openError + ".";
    const MenuAnswer& answer = outcome.menuAnswer;
    if (outcome.resultCode == IDS_CANNOT_CONNECT && answer.size > 0) {
        const std::string bytes =
            std::to_string(answer.size) + (answer.size == 1 ? " byte that is" : " bytes that are");
        return PortLabel(outcome.port, outcome.device) + " answered with " + bytes +
               " not the bootloader's menu: " + AnswerQuoted(answer) +
               ". Check the port, that the instrument is in its bootloader, and the line speed "
               "(9600 baud).";
    }
    return {};
}

std::string ResultMessage(const UpgradeOutcome& outcome) {
    std::string message = OneLine(outcome.message);
    // The same words as under the message of a single port.
    if (const std::string detail = ConnectionFailureDetail(outcome); !detail.empty()) {
        // The detail of a port that could not be opened already holds openError, so the bare
        // reason is added only where there is no detail.
        message += " " + detail;
    } else if (!outcome.openError.empty()) {
        message += " (" + outcome.openError + ")";
    }
    return message;
}

// The relay's callback captures this object, so the engine must stay at its address while the
// relay lives. The port and the target records are set at once, so the outcome names them even
// when no step runs.
UpgradeEngine::UpgradeEngine(UpgradeRequest request, UpgradeHost& host)
    : request_(std::move(request)),
      host_(host),
      relay_(std::make_unique<Relay>(
          host, [this] { return Quiet(); }, currentTarget_)) {
    outcome_.port = request_.port;
    SelectTargets();
}

// Makes one record for each selected target in ascending order; sizes, digests and written marks
// of earlier records go with them.
void UpgradeEngine::SelectTargets() {
    outcome_.targets.clear();
    for (int t = 0; t < kTargetCount; ++t) {
        if (request_.Selects(t)) {
            outcome_.targets.push_back(
                {.target = t, .fileName = request_.fileNames[static_cast<std::size_t>(t)]});
        }
    }
}

// Gives the engine new images but keeps the port and the identity, so a driver can connect first
// and choose files afterwards. CheckImages must run again before Download, since images_ is
// emptied here.
void UpgradeEngine::SetTargets(const std::array<std::string, kTargetCount>& fileNames,
                               std::uint32_t targetMask, FitCheck mustFit) {
    assert(!Running());
    request_.fileNames = fileNames;
    request_.targetMask = targetMask;
    request_.mustFit = std::move(mustFit);
    // These images were checked for the previous file names; without them CheckImages opens and
    // checks the new files itself.
    request_.checked.reset();
    images_ = {};
    SelectTargets();
    relay_->ClearMessages();
    outcome_.failure = UpgradeFailure::NotRun;
    outcome_.resultCode = 0;
    outcome_.message.clear();
    outcome_.messages.clear();
    outcome_.started = std::chrono::system_clock::now();
    outcome_.ended = {};
}

UpgradeEngine::~UpgradeEngine() {
    // Destroyed from its own thread it would end under its own feet.
    assert(!OnOwnThread());
    // The thread may still be using the port, so its end is awaited before the port is closed.
    Join();
    ClosePort();
}

// Writes the outcome itself when it returns true, so a step only has to return false. An interrupt
// is looked at first and wins over a plain stop.
bool UpgradeEngine::Stopped() {
    if (interrupt_.atSafePoint.load()) {
        // Before the download nothing of the instrument has changed.
        outcome_.failure = UpgradeFailure::Interrupted;
        outcome_.resultCode = PROTO_INTERRUPTED;
        // Set here and not through Fail, which would prefer the last relayed message to this text.
        outcome_.messages = relay_->Messages();
        outcome_.message = outcome_.identity ? "Interrupted before the download began; the "
                                               "instrument was not changed."
                                             : "Interrupted while connecting; the instrument "
                                               "was not changed.";
        return true;
    }
    if (!stop_.load()) return false;
    Fail(UpgradeFailure::Stopped, 0, "Stopped.");
    return true;
}

// An interrupt silences the messages only outside the download; during it, the message that says
// how far the target came must still get through. A plain stop silences them throughout.
bool UpgradeEngine::Quiet() const {
    // Nobody is left to read a message once the driver has asked to stop; one
    // that an interrupted connection causes would only mislead.
    return stop_.load() || (interrupt_.atSafePoint.load() && !downloading_.load());
}

// The request for an immediate end is stored first, so whoever sees atSafePoint set by this call
// also sees now. A call with false can be followed by one with true to end sooner. The flag
// giveUp_ ends a wait for the identity.
void UpgradeEngine::Interrupt(bool now) {
    if (now) interrupt_.now.store(true);
    interrupt_.atSafePoint.store(true);
    giveUp_.store(true);
}

// The last message relayed becomes the outcome's text, as it is the more exact one; the fallback
// serves when none was relayed.
void UpgradeEngine::Fail(UpgradeFailure failure, int code, std::string fallback) {
    outcome_.failure = failure;
    outcome_.resultCode = code;
    outcome_.messages = relay_->Messages();
    outcome_.message = outcome_.messages.empty() ? std::move(fallback) : outcome_.messages.back();
}

void UpgradeEngine::Finish() {
    outcome_.messages = relay_->Messages();
    // A download has already set its own end, which is kept; a run that ended before it takes the
    // present time.
    if (outcome_.ended == std::chrono::system_clock::time_point{})
        outcome_.ended = std::chrono::system_clock::now();
    host_.StageChanged(UpgradeStage::Finished);
}

void UpgradeEngine::MarkStarted() {
    // A driver may begin with either step; the first one starts the upgrade.
    if (outcome_.started == std::chrono::system_clock::time_point{})
        outcome_.started = std::chrono::system_clock::now();
}

bool UpgradeEngine::CheckImages() {
    MarkStarted();
    if (Stopped()) return false;
    host_.StageChanged(UpgradeStage::CheckingImages);
    images_ = {};
    if (!request_.checked) {
        if (const auto problem = CheckUpgradeImages(request_, images_)) {
            relay_->ShowMessage(*problem);
            Fail(UpgradeFailure::Images, PROTO_FILE_OPEN_FAILED, *problem);
            return false;
        }
    } else {
        // Checked once for every instrument; each sends from its own descriptor,
        // and only while the file is still the one that was checked.
        for (UpgradeTargetRecord& record : outcome_.targets) {
            const auto t = static_cast<std::size_t>(record.target);
            const std::shared_ptr<ImageFile>& checked = (*request_.checked)[t];
            // Engines that shared one opened image would move each other's read position, so each
            // opens the file for itself.
            auto own = std::make_shared<ImageFile>(ImagePath(record.fileName));
            std::optional<std::string> change;
            // The null test comes first because the branches below use the checked image. A file
            // that cannot be opened reports its own error, even when it was not checked either.
            if (checked == nullptr || !own->IsOpen()) {
                change = own->IsOpen() ? "has not been checked" : own->Error();
            } else if (const auto changed = checked->Changed()) {
                change = changed;
            } else if (own->Length() != checked->Length()) {
                change = "has been changed since it was checked";
            }
            if (change) {
                // Images already taken for lower targets are dropped too, so a refusal leaves no
                // partial set behind.
                images_ = {};
                const std::string text = FormatMessage(
                    kImageChangedFormat, TargetName(record.target), own->Path() + ": " + *change);
                relay_->ShowMessage(text);
                Fail(UpgradeFailure::Images, PROTO_FILE_OPEN_FAILED, text);
                return false;
            }
            images_[t] = std::move(own);
        }
    }
    // Hashing waits until the whole set has passed, so no file is read through for a set that is
    // refused.
    for (UpgradeTargetRecord& record : outcome_.targets) {
        if (const auto& image = images_[static_cast<std::size_t>(record.target)]) {
            record.size = image->Length();
            record.sha256 = HashImage(*image);
        }
    }
    return true;
}

// On success the port stays open in handle_ for Download; on failure it is closed and the outcome
// says why.
bool UpgradeEngine::Connect() {
    MarkStarted();
    if (Stopped()) return false;
    // Connecting again: the instrument may be another one now.
    ClosePort();
    outcome_.identity.reset();
    host_.StageChanged(UpgradeStage::Connecting);
    // Described before the port is opened, so the outcome names the device even when the opening
    // fails.
    const PortIdentity adapter = DescribePort(request_.port);
    outcome_.device = adapter.device;
    outcome_.adapterSerial = adapter.serial.value_or("");
    outcome_.adapterLocation = adapter.location.value_or("");
    InstrumentInfo info;
    int messageId = 0;
    ConnectReport report;
    if (IdentifyInstrument(handle_, request_.port, request_.limits.timeoutMs, *relay_, messageId,
                           info, &giveUp_, &report) != PROTO_OK) {
        // IdentifyInstrument has closed the port by now; clearing the handle keeps ClosePort from
        // closing it a second time.
        handle_ = INVALID_COMM_HANDLE;
        // An interrupted wait ends as if no identity came, so this look tells a requested end from
        // a real failure before any failure is recorded.
        if (Stopped()) return false;
        connectMessageId_ = messageId;
        outcome_.openError = report.open.reason;
        outcome_.openFailure = report.open.error;
        outcome_.menuAnswer = std::move(report.answer);
        // These two ids come from the opening and the menu entry; any other means that the menu
        // answered but the identity could not be read.
        const bool connect = messageId == IDS_CANNOT_CONNECT || messageId == IDS_ALREADY_OPEN;
        Fail(connect ? UpgradeFailure::Connect : UpgradeFailure::Identify, messageId,
             LoadStringResource(messageId));
        return false;
    }
    connectMessageId_ = 0;
    outcome_.identity = info;
    host_.Identified(info);
    return true;
}

// Sends images_ through handle_, so CheckImages and Connect must both have succeeded, in either
// order. The port is left open for the caller.
bool UpgradeEngine::Download() {
    // Marked before the last look at an interrupt: one that comes later is
    // taken at the download's first safe point.
    downloading_.store(true);
    if (Stopped()) {
        downloading_.store(false);
        return false;
    }
    host_.StageChanged(UpgradeStage::Downloading);
    // The default label goes into a copy, so request_ stays as the driver gave it.
    UpgradeRequest request = request_;
    if (request.limits.portLabel.empty()) request.limits.portLabel = PortLabel(request_.port);
    relay_->StartDownload();
    // Judged here and not on connecting, because SetTargets can bring another condition while the
    // port stays open.
    if (const auto refusal = Misfit()) {
        // Nothing is sent: the instrument stays at its menu.
        downloading_.store(false);
        relay_->ShowMessage(*refusal);
        // DownloadSelected does not run on this way out, so the relay is told of the end here,
        // before its end time is read.
        relay_->DownloadEnded(PROTO_PACKAGE_MISMATCH);
        outcome_.ended = relay_->EndedAt();
        Fail(UpgradeFailure::Download, PROTO_PACKAGE_MISMATCH, *refusal);
        return false;
    }
    const int result = DownloadSelected(handle_, request, images_, *relay_, &interrupt_);
    downloading_.store(false);
    outcome_.ended = relay_->EndedAt();
    // Every target begun was written, but the last one when the download failed.
    const std::vector<int>& begun = relay_->Begun();
    // With targets 0, 1 and 3 begun, a failure marks 0 and 1 as written and leaves out 3; a result
    // of 0 marks all three.
    for (std::size_t i = 0; i < begun.size(); ++i) {
        if (result != 0 && i + 1 == begun.size()) break;
        for (UpgradeTargetRecord& record : outcome_.targets) {
            if (record.target == begun[i]) record.written = true;
        }
    }
    if (result == PROTO_INTERRUPTED) {
        Fail(UpgradeFailure::Interrupted, result, "Interrupted.");
        // The interrupt texts have line breaks: "[Firm]", a break and "Interrupted while writing"
        // come out as "[Firm] Interrupted while writing".
        outcome_.message = OneLine(outcome_.message);
        return false;
    }
    if (result != 0) {
        Fail(UpgradeFailure::Download, result, LoadStringResource(IDS_ABNORMAL_TERMINATION));
        return false;
    }
    outcome_.failure = UpgradeFailure::None;
    outcome_.resultCode = 0;
    outcome_.message = LoadStringResource(IDS_NORMAL_TERMINATION);
    return true;
}

// An empty result lets the download go on. Without a condition every instrument fits; with one, an
// instrument that has not been identified is refused.
std::optional<std::string> UpgradeEngine::Misfit() const {
    if (!request_.mustFit) return std::nullopt;
    if (!outcome_.identity) return "The instrument has not been identified; nothing was sent.";
    return request_.mustFit(*outcome_.identity);
}

void UpgradeEngine::ClosePort() {
    // Given up even when the close failed, so it is never closed twice.
    if (handle_ != INVALID_COMM_HANDLE) CommClose(handle_);
    handle_ = INVALID_COMM_HANDLE;
}

const UpgradeOutcome& UpgradeEngine::Run() {
    outcome_.started = std::chrono::system_clock::now();
    // The first step that fails skips the rest and has already recorded its reason; the port is
    // closed and the end told either way.
    if (CheckImages() && Connect()) Download();
    ClosePort();
    Finish();
    return outcome_;
}

// The result says only whether the thread was started; how the step went comes through StepEnded.
// A step still running is waited for first, so the call can block.
bool UpgradeEngine::Start(UpgradeStep step) {
    // Its own thread cannot be joined from itself, and assigning to a running
    // std::thread ends the program.
    if (OnOwnThread()) return false;
    Join();
    // Set before the thread exists, so a step that ends at once cannot have its false overwritten
    // by a late true.
    running_.store(true);
    try {
        thread_ = std::thread([this, step] {
            ownThread_.store(std::this_thread::get_id());
            bool ok = false;
            try {
                switch (step) {
                    case UpgradeStep::All:
                        ok = Run().Succeeded();
                        break;
                    case UpgradeStep::Connect:
                        // No Finish here: the port stays open and a download may follow. Run calls
                        // Finish itself, the download step below needs its own call.
                        ok = Connect();
                        break;
                    case UpgradeStep::Download:
                        ok = Download();
                        Finish();
                        break;
                }
            } catch (const std::exception&) {
                // One instrument's fault never ends the others' upgrades.
                ClosePort();
                Fail(UpgradeFailure::Aborted, IDS_WORKER_NOT_STARTED,
                     LoadStringResource(IDS_WORKER_NOT_STARTED));
                outcome_.ended = std::chrono::system_clock::now();
                ok = false;
            }
            // The host is told while the thread still counts as running, so a Start made from
            // within StepEnded returns false.
            host_.StepEnded(step, ok);
            ownThread_.store(std::thread::id{});
            running_.store(false);
        });
    } catch (const std::system_error&) {
        running_.store(false);
        Fail(UpgradeFailure::NotStarted, IDS_WORKER_NOT_STARTED,
             LoadStringResource(IDS_WORKER_NOT_STARTED));
        return false;
    }
    return true;
}

void UpgradeEngine::Join() {
    // A thread that joined itself would wait for its own end, so a call from the engine's thread
    // returns at once.
    if (thread_.joinable() && !OnOwnThread()) thread_.join();
}

}  // namespace halvane
