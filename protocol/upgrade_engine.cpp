#include "protocol/upgrade_engine.h"

#include <cassert>
#include <cstdint>
#include <exception>
#include <system_error>

#include "platform/sha256.h"
#include "protocol/image_check.h"
#include "protocol/image_file.h"
#include "protocol/messages.h"
#include "protocol/upgrade_relay.h"
#include "res/string_table.h"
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
    if (got < 0 || !image.Rewind()) return {};
    return hash.HexDigest();
}

bool Selected(const UpgradeRequest& request, int target) {
    return target < request.targetCount && (request.targetMask & (1u << target)) != 0;
}

}  // namespace

std::optional<std::string> CheckUpgradeImages(const UpgradeRequest& request,
                                              CheckedImages& images) {
    DownloadJob job;
    for (int t = 0; t < kTargetCount; ++t) {
        if (Selected(request, t)) {
            job.targetFile[static_cast<std::size_t>(t)] =
                &request.fileNames[static_cast<std::size_t>(t)];
        }
    }
    job.targetMask = request.targetMask;
    job.targetCount = request.targetCount;
    auto problem = CheckDownloadImages(job);
    images = job.image;
    return problem;
}

UpgradeEngine::UpgradeEngine(UpgradeRequest request, UpgradeHost& host)
    : request_(std::move(request)), host_(host), relay_(std::make_unique<Relay>(host, stop_)) {
    outcome_.port = request_.port;
    SelectTargets();
}

void UpgradeEngine::SelectTargets() {
    outcome_.targets.clear();
    for (int t = 0; t < kTargetCount; ++t) {
        if (Selected(request_, t)) {
            outcome_.targets.push_back(
                {.target = t, .fileName = request_.fileNames[static_cast<std::size_t>(t)]});
        }
    }
}

void UpgradeEngine::SetTargets(const std::array<std::string, kTargetCount>& fileNames,
                               std::uint32_t targetMask, std::int32_t targetCount) {
    assert(!Running());
    request_.fileNames = fileNames;
    request_.targetMask = targetMask;
    request_.targetCount = targetCount;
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
    Join();
    ClosePort();
}

bool UpgradeEngine::Stopped() {
    if (!stop_.load()) return false;
    Fail(UpgradeFailure::Stopped, 0, "Stopped.");
    return true;
}

void UpgradeEngine::Fail(UpgradeFailure failure, int code, std::string fallback) {
    outcome_.failure = failure;
    outcome_.resultCode = code;
    outcome_.messages = relay_->Messages();
    outcome_.message = outcome_.messages.empty() ? std::move(fallback) : outcome_.messages.back();
}

void UpgradeEngine::Finish() {
    outcome_.messages = relay_->Messages();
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
            auto own = std::make_shared<ImageFile>(ImagePath(record.fileName));
            std::optional<std::string> change;
            if (checked == nullptr || !own->IsOpen()) {
                change = own->IsOpen() ? "has not been checked" : own->Error();
            } else if (const auto changed = checked->Changed()) {
                change = changed;
            } else if (own->Length() != checked->Length()) {
                change = "has been changed since it was checked";
            }
            if (change) {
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
    for (UpgradeTargetRecord& record : outcome_.targets) {
        if (const auto& image = images_[static_cast<std::size_t>(record.target)]) {
            record.size = image->Length();
            record.sha256 = HashImage(*image);
        }
    }
    return true;
}

bool UpgradeEngine::Connect() {
    MarkStarted();
    if (Stopped()) return false;
    // Connecting again: the instrument may be another one now.
    ClosePort();
    outcome_.identity.reset();
    host_.StageChanged(UpgradeStage::Connecting);
    outcome_.device = PortDevicePath(request_.port);
    InstrumentInfo info;
    int messageId = 0;
    PortOpenResult opened;
    if (IdentifyInstrument(handle_, request_.port, request_.limits.timeoutMs, *relay_, messageId,
                           info, &stop_, &opened) != 1) {
        handle_ = INVALID_COMM_HANDLE;
        if (Stopped()) return false;
        connectMessageId_ = messageId;
        outcome_.openError = opened.reason;
        outcome_.openFailure = opened.error;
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

bool UpgradeEngine::Download() {
    if (Stopped()) return false;
    host_.StageChanged(UpgradeStage::Downloading);
    DownloadJob job;
    for (const UpgradeTargetRecord& record : outcome_.targets) {
        job.targetFile[static_cast<std::size_t>(record.target)] =
            &request_.fileNames[static_cast<std::size_t>(record.target)];
    }
    job.port = handle_;
    job.host = relay_.get();
    job.targetMask = request_.targetMask;
    job.targetCount = request_.targetCount;
    job.limits = request_.limits;
    if (job.limits.portLabel.empty()) job.limits.portLabel = PortLabel(request_.port);
    job.image = images_;
    relay_->StartDownload();
    const int result = DownloadTargets(job);
    outcome_.ended = relay_->EndedAt();
    // Every target begun was written, but the last one when the download failed.
    const std::vector<int>& begun = relay_->Begun();
    for (std::size_t i = 0; i < begun.size(); ++i) {
        if (result != 0 && i + 1 == begun.size()) break;
        for (UpgradeTargetRecord& record : outcome_.targets) {
            if (record.target == begun[i]) record.written = true;
        }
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

void UpgradeEngine::ClosePort() {
    // Given up even when the close failed, so it is never closed twice.
    if (handle_ != INVALID_COMM_HANDLE) CommClose(handle_);
    handle_ = INVALID_COMM_HANDLE;
}

const UpgradeOutcome& UpgradeEngine::Run() {
    outcome_.started = std::chrono::system_clock::now();
    if (CheckImages() && Connect()) Download();
    ClosePort();
    Finish();
    return outcome_;
}

bool UpgradeEngine::Start(UpgradeStep step) {
    // Its own thread cannot be joined from itself, and assigning to a running
    // std::thread ends the program.
    if (OnOwnThread()) return false;
    Join();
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
                Fail(UpgradeFailure::NotStarted, IDS_WORKER_NOT_STARTED,
                     LoadStringResource(IDS_WORKER_NOT_STARTED));
                outcome_.ended = std::chrono::system_clock::now();
                ok = false;
            }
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
    if (thread_.joinable() && !OnOwnThread()) thread_.join();
}

}  // namespace halvane
