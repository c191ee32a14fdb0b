/*
 * Plays the instrument's end of a serial line on a pseudo-terminal: a host opens the linked port
 * name, sends one-character commands and firmware images, and gets replies with the delays and
 * faults asked for. One thread runs the loop in Run, which reads bytes, steps a mode machine, and
 * queues timed packets that are written when due. Bytes and replies carry the time the line would
 * have given them, so a late look does not shift the dialogue. The constructor completes the port
 * before it starts the thread; Stop joins the thread before the port is released.
 */
#include "tools/sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "serial/port_names.h"
#include "tools/sim/event_log.h"
#include "tools/sim/faults.h"
#include "tools/sim/output_files.h"
#include "tools/sim/srecord.h"

namespace halvane::sim {
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Kept within one 64-byte packet, so that at 9600 baud all of it is waiting at
// the host's poll 100 ms after "1" and nothing of it is left over for "9".
constexpr std::string_view kBanner =
    "\r\nQZ305 Bootloader Menu\r\n1:Menu 9:Info 7/3:Erase 8/4/6/a:Write\r\n";
constexpr std::string_view kBannerWrong =
    "\r\nQZ305 Boot Loader Menu\r\n1:Menu 9:Info 7/3:Erase 8/4/6/a:Write\r\n";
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

// The phrases the host looks for; a split reply is cut in the middle of one.
constexpr std::string_view kPhrases[] = {"QZ305 Bootloader Menu",  "Press any key",
                                         "Erase target area",      "Erase boot area",
                                         "Please send a mot file", "complete"};

// After a bad record the rest of the file is let go by until the line is quiet.
constexpr Nanos kQuietAfterError = 100ms;
// How often the host's exclusive open is looked at.
constexpr Nanos kHostCheck = 20ms;
// A full line is tried again after this long.
constexpr Nanos kBlockedRetry = 5ms;

// The bytes taken as commands in menu mode. Those that Command does not handle itself go to
// WriteTarget, so a new one needs a case in either place.
constexpr std::string_view kCommands = "1937846a";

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

// Cuts inside the first listed phrase found, so that neither half contains it whole: in "Write
// complete" the phrase starts at 6 and has 8 letters, so the cut is at 10, after "Write comp". A
// text without a phrase is cut in half.
std::size_t SplitPoint(std::string_view text) {
    for (std::string_view phrase : kPhrases) {
        if (const std::size_t at = text.find(phrase); at != std::string_view::npos) {
            return at + phrase.size() / 2;
        }
    }
    return text.size() / 2;
}

// Owns one descriptor, with -1 for none. Declaring the moves rules out copies, so no descriptor is
// closed twice.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// To be called straight after the failure, while errno still holds its reason.
[[noreturn]] void ThrowSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// lstat looks at the link itself and stat at what it leads to. Only a missing target counts; a
// link that cannot be followed for another reason, such as permissions, is left alone.
bool IsDanglingLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Makes the link; false when the name is taken by something alive. A link left
// dangling by a simulator that was killed is taken over.
bool MakeLink(const std::string& path, const std::string& target) {
    // Creating the link is itself the test whether the name is free, so two simulators cannot both
    // get it.
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    if (errno != EEXIST) ThrowSystem("cannot create the link " + path);
    if (!IsDanglingLink(path)) return false;
    ::unlink(path.c_str());
    // Another simulator may take the name between the unlink and this call; it then counts as
    // taken.
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    ThrowSystem("cannot create the link " + path);
}

// Adds whole lines until there is enough, then cuts to the exact size: a line has 39 bytes, so a
// size of 50 makes two lines, 78 bytes, cut to 50.
std::string BacklogText(int size) {
    std::string text;
    for (int line = 1; static_cast<int>(text.size()) < size; ++line) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "boot log %04d: power on, self test ok\r\n", line);
        text += buf;
    }
    text.resize(static_cast<std::size_t>(size));
    return text;
}

}  // namespace

struct Simulator::Impl {
    // Menu takes commands, Erasing ignores input until eraseDone, Receiving feeds the image, and
    // Draining swallows the rest of a rejected file. Ended is final: the port is gone and the loop
    // stops.
    enum class Mode { Menu, Erasing, Receiving, Draining, Ended };

    struct Packet {
        Clock::time_point due;  // when the line has carried all of its bytes
        std::string bytes;
        std::optional<Json> event;  // logged when the packet goes out
    };

    // Members are initialised in this order, which the constructor relies on: the faults are
    // parsed from opt, and the log needs both opt and start.
    Options opt;
    Faults faults;
    Clock::time_point start = Clock::now();
    EventLog log;
    Nanos byteTime{0};

    UniqueFd master;
    UniqueFd keep;  // a terminal-side descriptor, never read: the host may close and reopen
    UniqueFd wake;
    std::string comName;
    std::string device;
    std::string linkPath;
    // Tells Release that there is a link to remove; cleared there, so that a second call leaves
    // the name alone.
    bool linkMade = false;

    std::thread thread;
    std::atomic<bool> stopping{false};
    // Set under finishMutex for those who wait, and atomic so that Finished can read it without
    // the lock.
    std::atomic<bool> finished{false};
    mutable std::mutex finishMutex;
    mutable std::condition_variable finishCv;

    // The line towards the host.
    std::deque<Packet> tx;
    // When the last queued byte has left the line; nothing queued later starts before it.
    Clock::time_point txFree{};
    // The line from the host: bytes waiting in the terminal, arriving one by one.
    bool rxBusy = false;
    // The time up to which incoming bytes are accounted for. It moves on by one byte time for each
    // byte read.
    Clock::time_point rxLine{};

    Mode mode = Mode::Menu;
    Clock::time_point eraseDone{};
    int target = -1;
    std::optional<ImageReceiver> image;
    Clock::time_point quietUntil{};
    long long drained = 0;
    // Counts image bytes over all images and is never reset, so the hang-up limit applies to the
    // whole session.
    long long dataBytes = 0;
    std::optional<Clock::time_point> hangupAt;

    bool hostOpen = false;
    // Lets --once pass over a host that opened the port and closed it without a command.
    bool commandSinceOpen = false;

    // Runs before the other members are set up, so a bad option throws before a log file or a
    // terminal exists. A baud of 0 turns line timing off, and a com of 0 means the first free
    // number.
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
        // The destructor does not run for an object whose constructor throws, so a link already
        // made has to be removed here.
        try {
            SetUp();
        } catch (...) {
            Release();
            throw;
        }
    }

    void SetUp() {
        // Ten bits per byte, with start and stop bit: 9600 baud gives 1,041,666 ns, about 1.04 ms.
        if (opt.baud > 0) byteTime = Nanos(10'000'000'000LL / opt.baud);
        if (!opt.flashDir.empty()) UseOwnFolder(opt.flashDir, "flash folder");
        // The line comes before the link, so the port name never leads to a terminal that is not
        // yet raw.
        OpenLine();
        Link();
        if (faults.backlog > 0) {
            const std::string junk = BacklogText(faults.backlog);
            if (::write(master.Get(), junk.data(), junk.size()) < 0) {
                ThrowSystem("cannot write the backlog");
            }
            // The terminal passes bytes on a moment later; the backlog must be
            // waiting by the time anyone can know the port.
            for (int i = 0; i < 1000; ++i) {
                int waiting = 0;
                // Counts what waits on the terminal side. After 1000 rounds of 1 ms the start goes
                // on regardless.
                if (::ioctl(keep.Get(), FIONREAD, &waiting) != 0 || waiting >= faults.backlog) {
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            log.Write(Clock::now(), Json().Str("event", "backlog").Num("bytes", faults.backlog));
        }
        // Lets Stop interrupt the wait in Run; it must exist before the thread does.
        wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake) ThrowSystem("eventfd");
        log.Write(Clock::now(), Json()
                                    .Str("event", "start")
                                    .Str("port", comName)
                                    .Str("device", device)
                                    .Num("baud", opt.baud));
        // Last, because the thread uses everything set up above without a lock.
        thread = std::thread([this] { Run(); });
    }

    ~Impl() {
        Stop();
        Release();
    }

    void OpenLine() {
        // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal, and
        // O_CLOEXEC keeps it out of programs started from here.
        master = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!master) ThrowSystem("cannot create a pseudo-terminal");
        if (::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
            ThrowSystem("cannot unlock the pseudo-terminal");
        }
        char name[128];
        if (::ptsname_r(master.Get(), name, sizeof name) != 0) ThrowSystem("ptsname");
        device = name;
        keep = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
        if (!keep) ThrowSystem("cannot open " + device);
        // Raw from the start: no echo of what we send, no CR translation.
        termios tio{};
        if (::tcgetattr(keep.Get(), &tio) != 0) ThrowSystem("tcgetattr " + device);
        ::cfmakeraw(&tio);
        // CLOCAL ignores the modem control lines, which a pseudo-terminal does not have; CREAD
        // enables receiving.
        tio.c_cflag |= CLOCAL | CREAD;
        if (::tcsetattr(keep.Get(), TCSANOW, &tio) != 0) ThrowSystem("tcsetattr " + device);
        ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
    }

    void Link() {
        namespace fs = std::filesystem;
        // A link path given outright wins, and its file name serves as the port name. Otherwise
        // the folder comes from the option, then the environment, then the user's default.
        if (!opt.link.empty()) {
            if (!MakeLink(opt.link, device)) {
                throw std::runtime_error(opt.link + " already exists; remove it or choose another");
            }
            linkPath = opt.link;
            comName = fs::path(opt.link).filename().string();
            linkMade = true;
            return;
        }
        std::string dir = opt.portDir;
        if (dir.empty()) {
            const char* env = std::getenv("HALVANE_PORT_DIR");
            // A variable that is set but empty counts as not set.
            dir = env != nullptr && *env != '\0' ? env : UserPortFolder();
        }
        UseOwnFolder(dir, "port folder");
        // With a com of 5 only COM5 is tried; with 0 the names run from COM1 to COM256 until one
        // is free.
        const int first = opt.com > 0 ? opt.com : 1;
        const int last = opt.com > 0 ? opt.com : 256;
        for (int n = first; n <= last; ++n) {
            const std::string name = "COM" + std::to_string(n);
            const std::string path = (fs::path(dir) / name).string();
            if (MakeLink(path, device)) {
                linkPath = path;
                comName = name;
                linkMade = true;
                return;
            }
        }
        if (opt.com > 0) {
            throw std::runtime_error((fs::path(dir) / ("COM" + std::to_string(opt.com))).string() +
                                     " is taken; choose another --com");
        }
        throw std::runtime_error("no free COM number left in " + dir);
    }

    // Closes the line and removes the link, as when the instrument goes away.
    void Release() {
        master.Reset();
        keep.Reset();
        if (linkMade) {
            char target[512];
            const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
            // Once the master is closed the link dangles, and another simulator may already have
            // taken the name over. So it is removed only while it still leads to our device.
            // readlink adds no terminator, hence the explicit length.
            if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == device) {
                ::unlink(linkPath.c_str());
            }
            linkMade = false;
        }
    }

    void Stop() {
        // The flag is set before the wake-up, so the thread finds it when it leaves its wait.
        stopping = true;
        if (wake) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wake.Get(), &one, sizeof one);
        }
        // A thread that has ended by itself still needs its join; after that, further calls skip
        // it.
        if (thread.joinable()) thread.join();
    }

    void End() {
        mode = Mode::Ended;
        tx.clear();
        // The port is gone before finished is announced, so a waiter that wakes finds the link
        // already removed.
        Release();
        {
            // Taking the mutex keeps the change from falling between a waiter's test and its
            // sleep, where the notification would be lost.
            std::lock_guard lock(finishMutex);
            finished = true;
        }
        finishCv.notify_all();
    }

    // ---- output -------------------------------------------------------------

    int DelayOf(Stage s) const { return faults.delayMs[static_cast<int>(s)]; }
    // Negative means that the reply is not split; 0 still cuts it in two, without a pause between
    // the parts.
    int SplitOf(Stage s) const { return faults.splitMs[static_cast<int>(s)]; }

    // Puts bytes on the line from `from`: in packets that reach the host when the
    // line has had time for each of their bytes. A trickle sends one byte a packet,
    // no faster than its pace.
    void Schedule(Clock::time_point from, std::string_view bytes, Json event) {
        Clock::time_point line = std::max(from, txFree);
        const bool trickle = faults.trickleMs > 0;
        const Nanos pace =
            trickle ? std::max(byteTime, Nanos(std::chrono::milliseconds(faults.trickleMs)))
                    : byteTime;
        const std::size_t packet = trickle ? 1 : static_cast<std::size_t>(opt.packet);
        // With neither line timing nor a trickle the whole text is one packet, whatever the packet
        // size.
        if (pace == Nanos::zero()) {
            tx.push_back({line, std::string(bytes), std::move(event)});
            txFree = line;
            return;
        }
        bool first = true;
        // With packets of 64 at 9600 baud, 100 bytes go out as 64 and 36, due about 66.7 ms and
        // 104.2 ms after the line was free.
        for (std::size_t pos = 0; pos < bytes.size(); pos += packet) {
            const std::string_view piece = bytes.substr(pos, packet);
            line += pace * static_cast<long long>(piece.size());
            // Only the first packet carries the event, so a reply is logged once, when its first
            // bytes go out.
            tx.push_back({line, std::string(piece),
                          first ? std::optional<Json>(std::move(event)) : std::nullopt});
            first = false;
        }
        txFree = line;
    }

    // Queues a reply for its stage, counting the delay from `at`, the time on the line of what
    // caused it, and not from the moment of the call.
    void Reply(Stage stage, std::string_view text, Clock::time_point at) {
        const int delay = DelayOf(stage);
        const Clock::time_point from = at + std::chrono::milliseconds(std::max(delay, 0));
        const int split = SplitOf(stage);
        const auto event = [&](std::string_view part) {
            return Json().Str("event", "reply").Str("stage", StageName(stage)).Str("text", part);
        };
        if (split < 0 || text.size() < 2) {
            Schedule(from, text, event(text));
            return;
        }
        const std::size_t cut = SplitPoint(text);
        Schedule(from, text.substr(0, cut), event(text.substr(0, cut)).Num("part", 1));
        // The first call has already moved txFree to the end of the first part, so the pause
        // starts when that part has left the line.
        Schedule(txFree + std::chrono::milliseconds(split), text.substr(cut),
                 event(text.substr(cut)).Num("part", 2));
    }

    void Flush(Clock::time_point now) {
        // Packets go out strictly in order; the first one not yet due stops the loop.
        while (!tx.empty() && tx.front().due <= now) {
            Packet& p = tx.front();
            const ssize_t n = ::write(master.Get(), p.bytes.data(), p.bytes.size());
            // The terminal is full or the call was interrupted: the packet stays in front for the
            // next round.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (p.event) {
                log.Write(now, *p.event);
                // Cleared after logging, so that the rest of a partly written packet is not logged
                // again.
                p.event.reset();
            }
            if (n > 0 && static_cast<std::size_t>(n) < p.bytes.size()) {
                p.bytes.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            // Also drops a packet whose write failed for another reason, which would otherwise
            // block the queue for good.
            tx.pop_front();
        }
    }

    // ---- dialogue -------------------------------------------------------------

    // Runs what falls due up to `at`, so that bytes read late are still handled
    // in the order of the line.
    void AdvanceTo(Clock::time_point at) {
        if (mode == Mode::Erasing && at >= eraseDone) {
            mode = Mode::Menu;
            // Timed from eraseDone and not from `at`, so that a late look does not lengthen the
            // erase.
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
        if (!hostOpen && HostHoldsPort()) {
            // Also keeps CheckHost from taking this open for a new one, which would clear
            // commandSinceOpen and lose the command for --once.
            hostOpen = true;
            log.Write(at, Json().Str("event", "host-open"));
        }
        commandSinceOpen = true;
        // A silenced command is logged but changes no mode: a silent erase starts no erase, and a
        // silent write receives no image.
        if (faults.silent.count(c) != 0) {
            log.Write(at, event.Str("fault", "silent"));
            return;
        }
        log.Write(at, event);
        const bool wrongMenu = faults.wrongPhrase.count(Stage::Menu) != 0;
        const bool wrongErase = faults.wrongPhrase.count(Stage::Erase) != 0;
        switch (c) {
            case '1':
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
        // txFree now marks the end of the reply just queued, so the erase time starts once the
        // host can have all of it.
        eraseDone = txFree + std::chrono::milliseconds(opt.eraseMs);
    }

    void StartImage(int t, Clock::time_point at) {
        // The mode stays Menu here, so whatever the host sends next is read as menu input and not
        // as an image.
        if (faults.wrongPhrase.count(Stage::Ready) != 0) {
            Reply(Stage::Ready, kReadyWrong, at);
            return;
        }
        Reply(Stage::Ready, kReady, at);
        mode = Mode::Receiving;
        target = t;
        image.emplace();
        // A limit of 0 is reached before any image byte arrives. The hang-up then waits until the
        // ready message has left the line.
        if (faults.hangupAfter && dataBytes >= *faults.hangupAfter) hangupAt = txFree;
    }

    // Needs the receiver still in place, so callers log before they reset it.
    void LogImage(Clock::time_point at, const char* result) {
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
        // Without a flash folder there is nothing to store, which counts as success.
        if (opt.flashDir.empty()) return true;
        const std::filesystem::path base =
            std::filesystem::path(opt.flashDir) / ("target-" + std::to_string(target));
        // A failed write must not escape, since an exception leaving the thread would end the
        // program. The host is told that the write failed instead.
        try {
            WriteFileAtomically(base.string() + ".mot", image->Received());
            const std::vector<std::uint8_t> bin = image->Image().Bytes();
            WriteFileAtomically(
                base.string() + ".bin",
                std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size()));
            return true;
        } catch (const std::exception& e) {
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
                LogImage(at, "rejected");
                // The text is taken from the receiver, so the reply has to be queued before the
                // reset below.
                Reply(Stage::RecordError, image->ErrorText() + "\r\n", at);
                mode = Mode::Draining;
                drained = 0;
                quietUntil = at + QuietTime();
                image.reset();
                break;
        }
        // Checked after the byte has been handled. A reply this byte has just queued is then lost,
        // because End empties the queue, while files already stored remain.
        if (faults.hangupAfter && dataBytes >= *faults.hangupAfter) HangUp(at);
    }

    // At 9600 baud three byte times are about 3 ms, so the 100 ms decide; at 110 baud they are
    // about 273 ms, and a pause between two bytes does not pass for the end.
    Nanos QuietTime() const { return std::max(kQuietAfterError, byteTime * 3); }

    void Byte(std::uint8_t byte, Clock::time_point at) {
        // Deadlines before this byte are settled first: a byte that arrived after the erase ended
        // is a command, even if it was read together with earlier ones.
        AdvanceTo(at);
        switch (mode) {
            case Mode::Menu:
                if (kCommands.find(static_cast<char>(byte)) != std::string_view::npos) {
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
                // Each further byte puts off the return to the menu.
                quietUntil = at + QuietTime();
                return;
            case Mode::Ended:
                return;
        }
    }

    void HangUp(Clock::time_point at) {
        log.Write(at, Json().Str("event", "hangup").Num("bytes", dataBytes));
        End();
    }

    // The host opens the port exclusively and locks it. Our terminal side keeps
    // the exclusive mark alive after a host that died without clearing it, which
    // would bar every later open: its lock, gone with it, tells.
    bool HostHoldsPort() {
        int exclusive = 0;
        if (::ioctl(keep.Get(), TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return false;
        // keep has an open file description of its own, so a host's lock makes this attempt fail.
        // A lock obtained here is given back at once, or it would bar the next host.
        if (::flock(keep.Get(), LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(keep.Get(), LOCK_UN);
        ::ioctl(keep.Get(), TIOCNXCL);
        log.Write(Clock::now(), Json().Str("event", "stale-exclusive-cleared"));
        return false;
    }

    // The host's exclusive open shows whether it holds the port; --once ends when
    // a host that talked to us lets go of it.
    void CheckHost(Clock::time_point at) {
        // Release may already have closed the terminal side.
        if (!keep) return;
        const bool exclusive = HostHoldsPort();
        if (exclusive && !hostOpen) {
            hostOpen = true;
            commandSinceOpen = false;
            log.Write(at, Json().Str("event", "host-open"));
        } else if (!exclusive && hostOpen) {
            hostOpen = false;
            log.Write(at, Json().Str("event", "host-close"));
            if (opt.once && commandSinceOpen && mode != Mode::Ended) End();
        }
    }

    // ---- the loop -------------------------------------------------------------

    void Read(Clock::time_point now) {
        std::uint8_t buf[4096];
        // Without line timing everything waiting is taken at once and stamped with the present
        // time; the non-blocking read ends the loop when nothing is left.
        if (byteTime == Nanos::zero()) {
            while (mode != Mode::Ended) {
                const ssize_t n = ::read(master.Get(), buf, sizeof buf);
                if (n <= 0) return;
                for (ssize_t i = 0; i < n && mode != Mode::Ended; ++i) Byte(buf[i], now);
            }
            return;
        }
        if (!rxBusy) {
            int waiting = 0;
            if (::ioctl(master.Get(), FIONREAD, &waiting) != 0 || waiting == 0) return;
            rxBusy = true;
            // After a pause the count starts now, since otherwise the idle time would pass for
            // time spent receiving.
            rxLine = std::max(rxLine, now);
        }
        // Whole bytes only: 10 ms at 9600 baud is 9.6 byte times, so 9 bytes have arrived.
        const long long arrived = (now - rxLine) / byteTime;
        if (arrived <= 0) return;
        const ssize_t n = ::read(
            master.Get(), buf, static_cast<std::size_t>(std::min<long long>(arrived, sizeof buf)));
        if (n <= 0) {
            rxBusy = false;
            return;
        }
        const Clock::time_point first = rxLine;
        // Moves on by the bytes read and not to now, so the remaining 0.6 of a byte time counts in
        // the next round.
        rxLine += byteTime * static_cast<long long>(n);
        for (ssize_t i = 0; i < n && mode != Mode::Ended; ++i) {
            // Byte i is complete i + 1 byte times after the start, which gives each its own time
            // within a batch.
            Byte(buf[i], first + byteTime * static_cast<long long>(i + 1));
        }
        if (mode == Mode::Ended) return;
        int waiting = 0;
        // Nothing left to receive: the line is idle, and Run goes back to polling the master.
        if (::ioctl(master.Get(), FIONREAD, &waiting) != 0 || waiting == 0) rxBusy = false;
    }

    // The earliest of all deadlines, but at most kHostCheck away, because a host's open or close
    // wakes nobody.
    Clock::time_point NextWake(Clock::time_point now) const {
        Clock::time_point next = now + kHostCheck;
        // Anything already due is still here only because the line was full.
        if (!tx.empty())
            next = std::min(next, tx.front().due > now ? tx.front().due : now + kBlockedRetry);
        if (mode == Mode::Erasing) next = std::min(next, eraseDone);
        if (mode == Mode::Draining) next = std::min(next, quietUntil);
        if (hangupAt && *hangupAt > now) next = std::min(next, *hangupAt);
        if (rxBusy) next = std::min(next, rxLine + byteTime);
        // A deadline already past means no wait; a negative time would make ppoll fail.
        return std::max(next, now);
    }

    void Run() {
        while (!stopping && mode != Mode::Ended) {
            Clock::time_point now = Clock::now();
            // Reading comes before AdvanceTo(now): bytes that arrived ahead of a deadline must
            // still meet the mode of their own time.
            Read(now);
            // End has closed the descriptors, so nothing below may run.
            if (mode == Mode::Ended) break;
            AdvanceTo(now);
            CheckHost(now);
            if (mode == Mode::Ended) break;
            Flush(Clock::now());
            // Waits for an empty queue, so that the ready message still reaches the host before
            // the line goes.
            if (hangupAt && *hangupAt <= Clock::now() && tx.empty()) {
                HangUp(*hangupAt);
                break;
            }

            now = Clock::now();
            const Nanos wait = NextWake(now) - now;
            pollfd fds[2] = {{wake.Get(), POLLIN, 0}, {master.Get(), POLLIN, 0}};
            // While bytes trickle in at line speed the master stays readable and would end each
            // wait at once, so only the wake descriptor is polled and the timeout sets the pace.
            const nfds_t count = rxBusy ? 1 : 2;
            // Split into seconds and the rest: 20 ms becomes 0 s and 20,000,000 ns.
            timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                        static_cast<long>(wait.count() % 1'000'000'000)};
            if (::ppoll(fds, count, &ts, nullptr) < 0 && errno != EINTR) {
                std::this_thread::sleep_for(kBlockedRetry);
            }
            // Without any terminal side open the master reports a hang-up at once;
            // ours stays open, but never spin on it.
            if (count == 2 && (fds[1].revents & POLLHUP) != 0) {
                std::this_thread::sleep_for(kBlockedRetry);
            }
        }
    }
};

// When this returns the port can be opened; if the set-up fails it throws and leaves no link
// behind.
Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
Simulator::~Simulator() = default;

const std::string& Simulator::ComName() const {
    return impl_->comName;
}
const std::string& Simulator::DevicePath() const {
    return impl_->device;
}
const std::string& Simulator::LinkPath() const {
    return impl_->linkPath;
}

bool Simulator::Finished() const {
    return impl_->finished;
}

bool Simulator::WaitFinished(std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->finishMutex);
    // Returns at once if the end has already come, and false when the limit passes. Stop alone
    // does not set finished, so a wait does not end through it.
    return impl_->finishCv.wait_for(lock, limit, [this] { return impl_->finished.load(); });
}

void Simulator::Stop() {
    // The thread is joined first, because it uses the descriptors that Release closes.
    impl_->Stop();
    impl_->Release();
}

}  // namespace halvane::sim
