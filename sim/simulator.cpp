// The bootloader's dialogue: the menu, the identity, erasing and taking in
// images, over the line that line.cpp paces.
#include "sim/simulator.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "sim/event_log.h"
#include "sim/faults.h"
#include "sim/line.h"
#include "sim/output_files.h"
#include "sim/srecord.h"

namespace halvane::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Kept within one 64-byte packet, so that at 9600 baud all of it is waiting at
// the host's poll 100 ms after "1" and nothing of it is left over for "9".
constexpr std::string_view kBanner =
    "\r\nQZ305 Bootloader Menu\r\n1:Menu 9:Info 7/3:Erase 8/4/6/a:Write\r\n";
// Writes "Boot Loader" as two words, so a host that looks for "QZ305 Bootloader Menu" does not
// find it.
constexpr std::string_view kBannerWrong =
    "\r\nQZ305 Boot Loader Menu\r\n1:Menu 9:Info 7/3:Erase 8/4/6/a:Write\r\n";
// The banner as heard at the wrong line speed: control characters (an escape
// sequence among them) and bytes from 0x80 up, and no phrase of the dialogue.
constexpr std::string_view kBannerNoise =
    "\xF0\x8E\x1B[2J\xE6\x06\x9E\x66\xF8\x07\x98\x80\x9B\x31\x6D\xFE\xE0\x0C\x78\xC3"
    "\x9F\x86\x7E\x1E\x98\xF8\x0D\x0A\xE6\x66\x86\xFF\x1D\x98\x80\x0D\x0A";
constexpr std::string_view kEraseBoot = "Erase boot area\r\n";
constexpr std::string_view kEraseTarget = "Erase target area\r\n";
constexpr std::string_view kEraseBootWrong = "Erasing boot area\r\n";
constexpr std::string_view kEraseTargetWrong = "Erasing target area\r\n";
constexpr std::string_view kEraseDone = "Erase complete\r\n";
constexpr std::string_view kEraseFailed = "Erase failed\r\n";
constexpr std::string_view kReady = "Please send a mot file\r\n";
constexpr std::string_view kReadyWrong = "Please send an S-record file\r\n";
constexpr std::string_view kWriteDone = "Write complete\r\n";
constexpr std::string_view kWriteFailed = "Write failed\r\n";

// After a bad record the rest of the file is let go by until the line is quiet.
constexpr Nanos kQuietAfterError = 100ms;
// How often the host's exclusive open is looked at.
constexpr Nanos kHostCheck = 20ms;

int WriteTarget(char c) {
    switch (c) {
        case '8':
            return 0;
        case '4':
            return 1;
        case '6':
            return 2;
        case 'a':
            return 3;
        default:
            return -1;
    }
}

}  // namespace

// The dialogue is a state machine on its own thread: Run feeds it bytes and the passing of time,
// and replies leave through `line`. The mode, the image, the target and the time points belong to
// that thread and have no lock; what other threads read of the dialogue's progress is atomic.
// Member order matters: log is built from `start`, and Line keeps references to opt, faults and
// log, so these are declared before it and destroyed after it.
struct Simulator::Impl {
    // Menu takes commands, Erasing waits for eraseDone, Receiving feeds `image`, Draining drops
    // the rest of a rejected file, and Ended is final: the thread leaves its loop.
    enum class Mode { Menu, Erasing, Receiving, Draining, Ended };

    Options opt;
    Faults faults;
    Clock::time_point start = Clock::now();
    EventLog log;
    std::optional<Line> line;

    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    mutable std::mutex finishMutex;
    mutable std::condition_variable finishCv;

    Mode mode = Mode::Menu;
    Clock::time_point eraseDone{};
    int target = -1;
    std::optional<ImageReceiver> image;
    Clock::time_point quietUntil{};
    long long drained = 0;
    // Counts the bytes of all images together and is not set back between them, so
    // faults.hangupAfter limits the total: with 1000, a first image of 600 bytes leaves 400 for
    // the next.
    std::atomic<long long> dataBytes{0};
    std::atomic<int> released{0};  // host closes after a dialogue
    std::optional<Clock::time_point> hangupAt;

    bool hostOpen = false;
    bool commandSinceOpen = false;

    // Runs in the initialiser of opt, before the log, the flash folder or the terminal is made, so
    // options out of range leave nothing behind. It also covers callers that fill Options without
    // the command line.
    static Options Checked(Options o) {
        if (o.baud < 0) throw std::invalid_argument("--baud must be 0 or more");
        if (o.com < 0 || o.com > 256) throw std::invalid_argument("--com must be 1 to 256");
        if (o.packet < 1 || o.packet > 4096) {
            throw std::invalid_argument("--packet must be 1 to 4096");
        }
        if (o.eraseMs < 0) throw std::invalid_argument("--erase-ms must be 0 or more");
        return o;
    }

    explicit Impl(Options o)
        : opt(Checked(std::move(o))), faults(ParseFaults(opt.faults)), log(opt.logPath, start) {
        // The folder is checked before the terminal is opened, and the thread is started last
        // because Run uses line and log at once. An exception from an earlier step therefore
        // leaves no thread to join.
        if (!opt.flashDir.empty()) UseOwnFolder(opt.flashDir, "flash folder");
        line.emplace(opt, faults, log);
        log.Write(Clock::now(), Json()
                                    .Str("event", "start")
                                    .Str("port", line->ComName())
                                    .Str("device", line->DevicePath())
                                    .Num("baud", opt.baud));
        thread = std::thread([this] { Run(); });
    }

    ~Impl() {
        Stop();
        line->Close();
    }

    void Stop() {
        // The flag is set before Wake, so the loop sees it when its Wait ends. The joinable test
        // allows a second call, as when Simulator::Stop is followed by the destructor. The
        // dialogue's own thread must not call this, as it would join itself.
        stopping = true;
        line->Wake();
        if (thread.joinable()) thread.join();
    }

    void End() {
        // Drops replies still queued and closes the line before `finished` is set, so whoever sees
        // the flag finds the line closed. Setting it under the mutex keeps WaitFinished from
        // missing the notice between its test and its sleep.
        mode = Mode::Ended;
        line->Discard();
        line->Close();
        {
            std::lock_guard lock(finishMutex);
            finished = true;
        }
        finishCv.notify_all();
    }

    void Reply(Stage stage, std::string_view text, Clock::time_point at) {
        line->Reply(stage, text, at);
    }

    // Runs what falls due up to `at`, so that bytes read late are still handled
    // in the order of the line.
    void AdvanceTo(Clock::time_point at) {
        // An erase the line goes down in never ends.
        if (mode == Mode::Erasing && at >= eraseDone && !faults.hangupDuringErase) {
            // The result is queued from eraseDone, not from `at`: an erase due at 1500 ms but
            // noticed at 1520 ms still has its reply timed from 1500.
            mode = Mode::Menu;
            Reply(Stage::EraseResult, faults.eraseNoComplete ? kEraseFailed : kEraseDone,
                  eraseDone);
        }
        if (mode == Mode::Draining && at >= quietUntil) {
            mode = Mode::Menu;
            log.Write(quietUntil, Json().Str("event", "drained").Num("bytes", drained));
        }
    }

    void Command(char c, Clock::time_point at) {
        Json event = Json().Str("event", "command").Str("command", std::string(1, c));
        // A quick host may open, ask and close between two looks at the port.
        if (!hostOpen && line->HostHoldsPort()) {
            // Setting this here also keeps the next CheckHost from seeing a new opening, which
            // would clear commandSinceOpen and leave this dialogue uncounted.
            hostOpen = true;
            log.Write(at, Json().Str("event", "host-open"));
        }
        commandSinceOpen = true;
        if (faults.silent.count(c) != 0) {
            // A silenced command has already set commandSinceOpen, so it counts as a dialogue, but
            // it changes no mode: a silenced 7 starts no erase.
            log.Write(at, event.Str("fault", "silent"));
            return;
        }
        log.Write(at, event);
        const bool wrongMenu = faults.wrongPhrase.count(Stage::Menu) != 0;
        const bool wrongErase = faults.wrongPhrase.count(Stage::Erase) != 0;
        // 1 and 9 answer and stay in the menu, 7 and 3 leave the switch to share the erase set-up
        // below it, and what remains starts an image.
        switch (c) {
            case '1':
                if (faults.noise) {
                    Reply(Stage::Menu, kBannerNoise, at);
                    return;
                }
                Reply(Stage::Menu, wrongMenu ? kBannerWrong : kBanner, at);
                return;
            case '9':
                Reply(Stage::Identity, opt.identity + "\r\n", at);
                return;
            case '7':
                Reply(Stage::Erase, wrongErase ? kEraseBootWrong : kEraseBoot, at);
                break;
            case '3':
                Reply(Stage::Erase, wrongErase ? kEraseTargetWrong : kEraseTarget, at);
                break;
            default:
                StartImage(WriteTarget(c), at);
                return;
        }
        mode = Mode::Erasing;
        // Free is read after the reply was queued, so the erase time runs from the moment the line
        // has carried it. If that is at 20 ms and --erase-ms is 500, the result is due at 520 ms
        // and a hangup during the erase at 270 ms.
        eraseDone = line->Free() + std::chrono::milliseconds(opt.eraseMs);
        // Half-way, so that the host has read the erase reply by then.
        if (faults.hangupDuringErase) {
            hangupAt = line->Free() + std::chrono::milliseconds(opt.eraseMs) / 2;
        }
    }

    void StartImage(int t, Clock::time_point at) {
        // The mode stays at Menu here, so a host that sends its file regardless has the bytes
        // taken as menu input, and a 1 among them brings the banner.
        if (faults.wrongPhrase.count(Stage::Ready) != 0) {
            Reply(Stage::Ready, kReadyWrong, at);
            return;
        }
        Reply(Stage::Ready, kReady, at);
        mode = Mode::Receiving;
        target = t;
        image.emplace();
        // ImageByte hangs up as soon as the limit is reached, so this catches a limit of 0: the
        // ready phrase is still sent, then the line goes down.
        if (faults.hangupAfter && dataBytes >= *faults.hangupAfter) hangupAt = line->Free();
    }

    void LogImage(Clock::time_point at, const char* result) {
        // Reads `image`, so callers must log before they reset it.
        Json event = Json()
                         .Str("event", "image")
                         .Num("target", target)
                         .Str("result", result)
                         .Num("bytes", static_cast<long long>(image->Received().size()))
                         .Num("records", static_cast<long long>(image->Records()));
        if (!image->Image().Empty()) event.Num("address", image->Image().Lowest());
        if (image->Error() != RecordError::None) event.Str("error", image->ErrorText());
        log.Write(at, event);
    }

    bool SaveFlash() {
        // Without a flash folder there is nothing to save, and the image counts as written.
        if (opt.flashDir.empty()) return true;
        const std::filesystem::path base =
            std::filesystem::path(opt.flashDir) / ("target-" + std::to_string(target));
        try {
            WriteFileAtomically(base.string() + ".mot", image->Received());
            const std::vector<std::uint8_t> bin = image->Image().Bytes();
            WriteFileAtomically(
                base.string() + ".bin",
                std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
            return true;
        } catch (const std::exception& e) {
            // Caught here because an exception leaving the dialogue's thread would end the whole
            // program. The false result makes ImageByte answer "Write failed".
            std::fprintf(stderr, "qz305-sim: %s\n", e.what());
            log.Write(Clock::now(), Json().Str("event", "flash-error").Str("text", e.what()));
            return false;
        }
    }

    void ImageByte(std::uint8_t byte, Clock::time_point at) {
        ++dataBytes;
        switch (image->Push(byte)) {
            case ImageReceiver::Event::None:
                break;
            case ImageReceiver::Event::Finished:
                if (faults.noWriteResult) {
                    // As if the end went unnoticed: still receiving, the cancel record
                    // brings it back to the menu.
                    LogImage(at, "unanswered");
                    image.emplace();
                    break;
                }
                if (faults.writeNoComplete) {
                    LogImage(at, "write-failed");
                    Reply(Stage::WriteResult, kWriteFailed, at);
                } else {
                    // The files are in place before the host can see "complete".
                    const bool saved = SaveFlash();
                    LogImage(at, saved ? "written" : "write-failed");
                    Reply(Stage::WriteResult, saved ? kWriteDone : kWriteFailed, at);
                }
                mode = Mode::Menu;
                image.reset();
                break;
            case ImageReceiver::Event::Cancelled:
                LogImage(at, "cancelled");
                mode = Mode::Menu;
                image.reset();
                break;
            case ImageReceiver::Event::Failed:
                // Both the log and the reply take the error from `image`, so it is reset last.
                // Draining keeps the rest of the file from being read as commands, where a 7 among
                // its digits would start an erase.
                LogImage(at, "rejected");
                Reply(Stage::RecordError, image->ErrorText() + "\r\n", at);
                mode = Mode::Draining;
                drained = 0;
                quietUntil = at + QuietTime();
                image.reset();
                break;
        }
        // Tested after the byte has had its effect. If the byte that reaches the limit also
        // completes the image, the files are saved and the result is logged, but End discards the
        // queued reply.
        if (faults.hangupAfter && dataBytes >= *faults.hangupAfter) HangUp(at);
    }

    // Three byte times take over on very slow lines: at 110 baud, 8N1, a byte is ten bits or about
    // 91 ms, so the quiet time is about 273 ms and the normal spacing of bytes does not end the
    // draining.
    Nanos QuietTime() const { return std::max(kQuietAfterError, line->ByteTime() * 3); }

    void Byte(std::uint8_t byte, Clock::time_point at) {
        // Brings the state up to the byte's arrival before judging it. With an erase due at 1500
        // ms, a byte that arrived at 1400 is logged as ignored and one from 1600 is menu input,
        // even when both are read at 1700.
        AdvanceTo(at);
        switch (mode) {
            case Mode::Menu:
                if (kMenuCommands.find(static_cast<char>(byte)) != std::string_view::npos) {
                    Command(static_cast<char>(byte), at);
                } else {
                    log.Write(at, Json()
                                      .Str("event", "ignored")
                                      .Str("byte", std::string(1, static_cast<char>(byte))));
                }
                return;
            case Mode::Erasing:
                log.Write(at, Json()
                                  .Str("event", "ignored")
                                  .Str("byte", std::string(1, static_cast<char>(byte)))
                                  .Str("while", "erasing"));
                return;
            case Mode::Receiving:
                ImageByte(byte, at);
                return;
            case Mode::Draining:
                ++drained;
                // Each byte moves the end on, so the menu returns after a silence and not after a
                // fixed time.
                quietUntil = at + QuietTime();
                return;
            case Mode::Ended:
                return;
        }
    }

    void HangUp(Clock::time_point at) {
        // The event is built before End, which overwrites the mode it depends on.
        Json event = Json().Str("event", "hangup").Num("bytes", dataBytes.load());
        if (mode == Mode::Erasing) event.Str("while", "erasing");
        log.Write(at, event);
        End();
    }

    // The host's exclusive open shows whether it holds the port; --once ends when
    // a host that talked to us lets go of it.
    void CheckHost(Clock::time_point at) {
        if (!line->IsOpen()) return;
        const bool exclusive = line->HostHoldsPort();
        // Acts on changes only. An opening clears commandSinceOpen, so a host that opens and
        // closes the port without a command is neither counted in `released` nor ends a --once
        // run.
        if (exclusive && !hostOpen) {
            hostOpen = true;
            commandSinceOpen = false;
            log.Write(at, Json().Str("event", "host-open"));
        } else if (!exclusive && hostOpen) {
            hostOpen = false;
            log.Write(at, Json().Str("event", "host-close"));
            if (commandSinceOpen) ++released;
            if (opt.once && commandSinceOpen && mode != Mode::Ended) End();
        }
    }

    // ---- the loop -------------------------------------------------------------

    Clock::time_point NextWake(Clock::time_point now) const {
        Clock::time_point next = line->NextDue(now, now + kHostCheck);
        if (mode == Mode::Erasing) next = std::min(next, eraseDone);
        if (mode == Mode::Draining) next = std::min(next, quietUntil);
        // A hangup already due is left out: Run is then holding it back until the queued replies
        // have gone, and counting it would make the wait zero and the loop spin.
        if (hangupAt && *hangupAt > now) next = std::min(next, *hangupAt);
        return std::max(next, now);
    }

    void Run() {
        const Line::ByteSink byte = [this](std::uint8_t b, Clock::time_point at) {
            Byte(b, at);
            return mode != Mode::Ended;
        };
        while (!stopping && mode != Mode::Ended) {
            Clock::time_point now = Clock::now();
            // Bytes come before AdvanceTo(now) because they carry earlier times; the other way
            // round, an erase would be over before the bytes that arrived during it were judged.
            // Read and CheckHost can each end the dialogue, hence the test after both.
            line->Read(now, byte);
            if (mode == Mode::Ended) break;
            AdvanceTo(now);
            CheckHost(now);
            if (mode == Mode::Ended) break;
            line->Flush(Clock::now());
            // A planned hangup waits until nothing is queued, so the host still gets the last
            // reply, and it is logged at its planned time.
            if (hangupAt && *hangupAt <= Clock::now() && !line->Sending()) {
                HangUp(*hangupAt);
                break;
            }
            now = Clock::now();
            line->Wait(NextWake(now) - now);
        }
    }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() = default;

const std::string& Simulator::ComName() const {
    return impl_->line->ComName();
}
const std::string& Simulator::DevicePath() const {
    return impl_->line->DevicePath();
}
const std::string& Simulator::LinkPath() const {
    return impl_->line->LinkPath();
}

long long Simulator::ImageBytesRead() const {
    return impl_->dataBytes.load();
}

int Simulator::DialoguesEnded() const {
    return impl_->released.load();
}

bool Simulator::Finished() const {
    return impl_->finished;
}

// True once the dialogue has ended by itself, through a hangup or --once; false when `limit`
// passes first. Stop does not set `finished`, so it does not end this wait.
bool Simulator::WaitFinished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->finishMutex);
    return impl_->finishCv.wait_for(lock, limit, [this] { return impl_->finished.load(); });
}

void Simulator::Stop() {
    // Joins the thread first, so that the dialogue no longer uses the line when it is closed.
    impl_->Stop();
    impl_->line->Close();
}

}  // namespace halvane::sim
