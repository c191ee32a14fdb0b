// One instrument's upgrade, from the images to the result: what the window and
// the command line both drive. Every engine keeps its own port, limits, identity
// and result, so engines on several threads never share a variable.
//
// Use:
//   UpgradeRequest request;
//   request.port = "COM3";
//   request.targetMask = 1u << TARGET_MAIN;
//   request.fileNames[TARGET_MAIN] = "fw.mot";
//   request.limits = {settings.timeoutMs, settings.fileReadSize};
//   UpgradeEngine engine(request, host);   // host: an UpgradeHost
//
//   engine.Run();                          // all of it on this thread, or:
//   engine.Start(UpgradeStep::Connect);    // on the engine's own thread; the
//   ...                                    // host hears StepEnded(Connect, ok) there
//   engine.Join();                         // then Identity(), Outcome()
//   engine.SetTargets(files, mask);        // a driver that learns them only now
//   if (engine.CheckImages())              // later: the images (quick, any thread),
//       engine.Start(UpgradeStep::Download);   // then the download the same way
//
// The host is called on the engine's thread exactly as the protocol calls it:
// ShowMessage for a failure (modal: the engine waits until it returns), and the
// download's course from TargetBegan to DownloadEnded, with ImageBytesSent
// after every chunk (see ProtocolHost). A window marshals these to its own thread
// (and waits where the call must be synchronous). RequestStop() ends the engine at
// the next step, gives up the wait for the identity at once, and silences its
// messages; a download once begun runs to its end, as the instrument needs.
// Interrupt() (a signal, a session that ends) also ends a download, at its next
// safe point (see DownloadStop), and the outcome says where it stopped. The
// destructor waits for the thread and closes the port.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/entry.h"
// A driver checks the images once for several engines with CheckUpgradeImages.
#include "protocol/image_check.h"
#include "protocol/upgrade_request.h"

namespace halvane {

enum class UpgradeStage { Waiting, CheckingImages, Connecting, Downloading, Finished };

enum class UpgradeStep { All, Connect, Download };

// Where an upgrade stopped.
enum class UpgradeFailure {
    None,
    Images,       // an image could not be opened or is not fit to send
    Connect,      // the port or the bootloader menu (105, 106)
    Identify,     // the identity exchange (107, 108)
    Download,     // a target's dialogue (-1 to -9), or an instrument the images are not for (-11)
    NotStarted,   // no thread could be started
    Aborted,      // an exception ended the thread in mid-run
    Stopped,      // RequestStop before the end
    Interrupted,  // Interrupt before the end: the message says where
    NotRun,       // no download has ended yet
};

// One target of the request, for the record.
struct UpgradeTargetRecord {
    int target = 0;
    std::string fileName;
    long long size = -1;   // bytes, as measured when opened; -1 when it did not open
    bool written = false;  // the bootloader reported the write complete
    // Of the bytes read through the descriptor that is sent; empty if unread.
    std::string sha256 = {};
};

// Everything known at the end of an upgrade, enough for one line of a history.
struct UpgradeOutcome {
    std::string port;
    std::string device;  // the device behind the port name
    // The USB adapter's serial number and place on the hubs; empty when unknown.
    std::string adapterSerial;
    std::string adapterLocation;
    std::optional<InstrumentInfo> identity;
    std::vector<UpgradeTargetRecord> targets;  // the selected ones, in the order sent
    // None only once a download has succeeded.
    UpgradeFailure failure = UpgradeFailure::NotRun;
    // 0 on success; the download's result (-1 to -11, -10 when interrupted, -11
    // when the instrument is not one the images are for); the
    // message number of a failed connection (105 to 108) or of a worker that did
    // not start or was ended by an exception (150).
    int resultCode = 0;
    std::string message;                // the reason in one text: the last message shown, or
                                        // the closing text
    std::vector<std::string> messages;  // every message shown, in order
    std::string openError;              // the system's words when the port did not open, and why
    PortOpenError openFailure = PortOpenError::None;
    MenuAnswer menuAnswer;  // what answered "1" when it was not the bootloader's menu
    std::chrono::system_clock::time_point started{};
    std::chrono::system_clock::time_point ended{};

    bool Succeeded() const { return failure == UpgradeFailure::None; }
};

// The line that goes under a failed connection's text (105, 106) in every
// front end: the port and who holds it, as far as the system tells, or what
// answered instead of the bootloader's menu. Empty when there is no more to say.
std::string ConnectionFailureDetail(const UpgradeOutcome& outcome);

// The message of the port's result on one line: the last message, and who holds
// the port or what answered instead of the bootloader.
std::string ResultMessage(const UpgradeOutcome& outcome);

// What the engine tells its driver besides what the protocol tells it.
class UpgradeHost : public ProtocolHost {
public:
    virtual void StageChanged(UpgradeStage /*stage*/) {}
    virtual void Identified(const InstrumentInfo& /*info*/) {}
    // After a step started with Start has ended, on the engine's thread.
    virtual void StepEnded(UpgradeStep /*step*/, bool /*succeeded*/) {}
};

class UpgradeEngine {
public:
    UpgradeEngine(UpgradeRequest request, UpgradeHost& host);
    ~UpgradeEngine();
    UpgradeEngine(const UpgradeEngine&) = delete;
    UpgradeEngine& operator=(const UpgradeEngine&) = delete;

    // What to send, for a driver that learns it only once connected (the
    // window): the port stays open and the identity known; the rest of the
    // outcome starts afresh, as a new upgrade of the same instrument. Not while
    // a step runs.
    // `mustFit`: as UpgradeRequest::mustFit.
    void SetTargets(const std::array<std::string, kTargetCount>& fileNames,
                    std::uint32_t targetMask, FitCheck mustFit = {});

    // The steps, on the calling thread. Each returns whether it succeeded.
    bool CheckImages();
    bool Connect();  // opens the port, enters the menu, reads the identity
    bool Download();
    void ClosePort();
    // Stamps the end of the upgrade in the outcome (Run and Start do it).
    void Finish();
    // Checks, connects, downloads and closes; the end of the outcome is set.
    const UpgradeOutcome& Run();

    // Runs a step on the engine's own thread; false when none could be started
    // (StepEnded is not called then), and when called on that thread, e.g. from
    // StepEnded: start the next step from the driver's thread. The engine is
    // never destroyed on its own thread either.
    bool Start(UpgradeStep step);
    void Join();
    bool Running() const { return running_.load(); }
    void RequestStop() {
        stop_.store(true);
        giveUp_.store(true);
    }
    // Ends the upgrade at its next safe point, or with `now` at once (the
    // bootloader's erase and data included). Any thread; called again with `now`
    // it hastens an earlier call.
    void Interrupt(bool now);
    bool InterruptRequested() const { return interrupt_.atSafePoint.load(); }
    // The target being downloaded (TargetIndex), -1 outside a download.
    int CurrentTarget() const { return currentTarget_.load(); }

    // Read after Join, or in StepEnded.
    const UpgradeOutcome& Outcome() const { return outcome_; }
    const std::optional<InstrumentInfo>& Identity() const { return outcome_.identity; }
    // The number of the connection failure text (105 to 108), 0 after a success.
    int ConnectMessageId() const { return connectMessageId_; }
    bool PortOpen() const { return handle_ != INVALID_COMM_HANDLE; }

private:
    class Relay;

    bool Stopped();
    bool Quiet() const;
    void MarkStarted();
    void SelectTargets();
    void Fail(UpgradeFailure failure, int code, std::string fallback);
    // Why the identified instrument is not one the request's images are for.
    std::optional<std::string> Misfit() const;

    UpgradeRequest request_;
    UpgradeHost& host_;
    std::unique_ptr<Relay> relay_;
    CommHandle handle_ = INVALID_COMM_HANDLE;
    CheckedImages images_{};
    UpgradeOutcome outcome_;
    int connectMessageId_ = 0;
    std::atomic<bool> stop_{false};
    // Ends the wait for the identity: set by RequestStop and Interrupt.
    std::atomic<bool> giveUp_{false};
    DownloadStop interrupt_;
    std::atomic<bool> downloading_{false};
    std::atomic<int> currentTarget_{-1};
    std::atomic<bool> running_{false};
    std::thread thread_;
    // Set by the engine's thread itself: reading thread_ there would race with
    // the assignment that starts it.
    std::atomic<std::thread::id> ownThread_{};
    bool OnOwnThread() const { return ownThread_.load() == std::this_thread::get_id(); }
};

}  // namespace halvane
