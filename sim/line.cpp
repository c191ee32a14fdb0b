/*
 * Plays a serial line through a pseudo-terminal whose device is published as a COMn link. Outgoing
 * text is cut into packets with due times in tx_, and Flush writes those that are due; Read hands
 * the host's bytes to a sink no faster than the baud rate allows. txFree_ and rxLine_ mark how far
 * each direction has been used up in time, and rxBusy_ tells that bytes are still coming in.
 * NextDue works out from these when something has to happen next, and Wait sleeps until then,
 * until the host sends or until Wake.
 */
#include "sim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "serial/port_names.h"
#include "sim/output_files.h"

namespace halvane::sim {
namespace {

using namespace std::chrono_literals;

// The phrases the host looks for; a split reply is cut in the middle of one.
constexpr std::string_view kPhrases[] = {"QZ305 Bootloader Menu",  "Press any key",
                                         "Erase target area",      "Erase boot area",
                                         "Please send a mot file", "complete"};

// A full line is tried again after this long.
constexpr Line::Nanos kBlockedRetry = 5ms;

// Phrases are tried in the order of the table, not of the text. "Press any key" has 13 characters,
// so one found at 10 is cut at 16, between "Press " and "any key". Text of two or more characters
// leaves something on both sides.
std::size_t SplitPoint(std::string_view text) {
    for (std::string_view phrase : kPhrases) {
        if (const std::size_t at = text.find(phrase); at != std::string_view::npos) {
            return at + phrase.size() / 2;
        }
    }
    return text.size() / 2;
}

// Reads errno itself, so it must be called before anything else can change it.
[[noreturn]] void ThrowSystem(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool IsDanglingLink(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // Only ENOENT proves that the target is gone; a target that cannot be reached for another
    // reason leaves the link alone.
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Makes the link; false when the name is taken by something alive. A link left
// dangling by a simulator that was killed is taken over.
bool MakeLink(const std::string& path, const std::string& target) {
    // symlink fails when the name exists, so making the link is also the claim to the name, with
    // no gap between a check and the creation.
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    if (errno != EEXIST) ThrowSystem("cannot create the link " + path);
    if (!IsDanglingLink(path)) return false;
    ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) == 0) return true;
    // Someone else took the name between the unlink and this attempt: it is simply taken, not an
    // error.
    if (errno == EEXIST) return false;
    ThrowSystem("cannot create the link " + path);
}

std::string BacklogText(int size) {
    std::string text;
    for (int line = 1; static_cast<int>(text.size()) < size; ++line) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "boot log %04d: power on, self test ok\r\n", line);
        text += buf;
    }
    // The loop adds whole lines of 39 characters until there is enough: for 100 it makes three,
    // 117 characters, and cuts them to 100.
    text.resize(static_cast<std::size_t>(size));
    return text;
}

}  // namespace

Line::Line(const Options& options, const Faults& faults, EventLog& log)
    : opt_(options), faults_(faults), log_(log) {
    // Ten bits a byte, counting start and stop bit: at 9600 baud that is 1,041,666 ns. A byteTime_
    // of zero means an unpaced line to Schedule and Read.
    if (opt_.baud > 0) byteTime_ = Nanos(10'000'000'000LL / opt_.baud);
    try {
        Open();
        Link();
        if (faults_.backlog > 0) PutBacklog();
        wake_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.Valid()) ThrowSystem("eventfd");
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the link would
        // stay behind without this.
        Close();
        throw;
    }
}

Line::~Line() {
    Close();
}

// Creates the pair: master_ is the simulator's end and device_ names the end the host opens. The
// master is made non-blocking last, which lets Read drain it until nothing is left and Flush
// notice a full line.
void Line::Open() {
    master_ = FileDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.Valid()) ThrowSystem("cannot create a pseudo-terminal");
    // The terminal side cannot be opened until it has been unlocked.
    if (::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0) {
        ThrowSystem("cannot unlock the pseudo-terminal");
    }
    char name[128];
    if (::ptsname_r(master_.Get(), name, sizeof name) != 0) ThrowSystem("ptsname");
    device_ = name;
    // Held open for the life of the line, so that the master sees no hang-up while no host is
    // connected. It also serves for looking at the waiting bytes and the exclusive mark. O_NOCTTY
    // keeps it from becoming our controlling terminal.
    keep_ = FileDescriptor(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (!keep_.Valid()) ThrowSystem("cannot open " + device_);
    // Raw from the start: no echo of what we send, no CR translation.
    termios tio{};
    if (::tcgetattr(keep_.Get(), &tio) != 0) ThrowSystem("tcgetattr " + device_);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(keep_.Get(), TCSANOW, &tio) != 0) ThrowSystem("tcsetattr " + device_);
    ::fcntl(master_.Get(), F_SETFL, ::fcntl(master_.Get(), F_GETFL) | O_NONBLOCK);
}

// A link given by path is used alone, and its file name then serves as the COM name. Otherwise a
// link COMn is made in the port folder.
void Line::Link() {
    namespace fs = std::filesystem;
    if (!opt_.link.empty()) {
        if (!MakeLink(opt_.link, device_)) {
            throw std::runtime_error(opt_.link + " already exists; remove it or choose another");
        }
        linkPath_ = opt_.link;
        comName_ = fs::path(opt_.link).filename().string();
        linkMade_ = true;
        return;
    }
    std::string dir = opt_.portDir;
    if (dir.empty()) {
        const char* env = std::getenv("HALVANE_PORT_DIR");
        dir = env != nullptr && *env != '\0' ? env : UserPortFolder();
    }
    UseOwnFolder(dir, "port folder");
    // A fixed number makes a range of one. Without it the first number whose link can be made is
    // taken, so two simulators starting together cannot end up with the same one.
    const int first = opt_.com > 0 ? opt_.com : 1;
    const int last = opt_.com > 0 ? opt_.com : 256;
    for (int n = first; n <= last; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const std::string path = (fs::path(dir) / name).string();
        if (MakeLink(path, device_)) {
            linkPath_ = path;
            comName_ = name;
            linkMade_ = true;
            return;
        }
    }
    if (opt_.com > 0) {
        throw std::runtime_error((fs::path(dir) / ("COM" + std::to_string(opt_.com))).string() +
                                 " is taken; choose another --com");
    }
    throw std::runtime_error("no free COM number left in " + dir);
}

void Line::PutBacklog() {
    const std::string junk = BacklogText(faults_.backlog);
    if (::write(master_.Get(), junk.data(), junk.size()) < 0) {
        ThrowSystem("cannot write the backlog");
    }
    // The terminal passes bytes on a moment later; the backlog must be
    // waiting by the time anyone can know the port.
    for (int i = 0; i < 1000; ++i) {
        int waiting = 0;
        if (::ioctl(keep_.Get(), FIONREAD, &waiting) != 0 || waiting >= faults_.backlog) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    log_.Write(Clock::now(), Json().Str("event", "backlog").Num("bytes", faults_.backlog));
}

// Runs from the destructor and from a failed constructor, so it must cope with a line that is only
// partly set up; linkMade_ tells whether there is a link to remove.
void Line::Close() {
    master_ = FileDescriptor();
    keep_ = FileDescriptor();
    if (linkMade_) {
        char target[512];
        const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
        // With the descriptors closed the link dangles, and another simulator may already have
        // taken the name over. Only a link that still leads to our device is removed. readlink
        // adds no terminator, hence the explicit length.
        if (n >= 0 && std::string_view(target, static_cast<std::size_t>(n)) == device_) {
            ::unlink(linkPath_.c_str());
        }
        linkMade_ = false;
    }
}

// Makes the descriptor readable, which ends the ppoll in Wait. Wait does not read the counter
// back, so it stays readable for later calls as well.
void Line::Wake() {
    if (!wake_.Valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

// Puts bytes on the line from `from`: in packets that reach the host when the
// line has had time for each of their bytes. A trickle sends one byte a packet,
// no faster than its pace.
void Line::Schedule(Clock::time_point from, std::string_view bytes, Json event) {
    // Starts no earlier than the end of what is already queued, so replies never overlap: with the
    // line busy until 50 ms, a reply wanted at 30 ms begins at 50.
    Clock::time_point line = std::max(from, txFree_);
    const bool trickle = faults_.trickleMs > 0;
    // The slower of the two wins: at 9600 baud a byte already takes 1.04 ms, so a trickle of 1 ms
    // changes only the packet size there, while at 115200 baud it sets the pace.
    const Nanos pace =
        trickle ? std::max(byteTime_, Nanos(std::chrono::milliseconds(faults_.trickleMs)))
                : byteTime_;
    // The size must be at least 1, or the loop below would not advance.
    const std::size_t packet = trickle ? 1 : static_cast<std::size_t>(opt_.packet);
    if (pace == Nanos::zero()) {
        tx_.push_back({line, std::string(bytes), std::move(event)});
        txFree_ = line;
        return;
    }
    bool first = true;
    for (std::size_t pos = 0; pos < bytes.size(); pos += packet) {
        const std::string_view piece = bytes.substr(pos, packet);
        // A packet is due when its last byte has crossed: 16 bytes at 9600 baud arrive together
        // about 16.7 ms after the start.
        line += pace * static_cast<long long>(piece.size());
        // The event travels with the first piece, so a reply is logged once, when its first bytes
        // go out.
        tx_.push_back({line, std::string(piece),
                       first ? std::optional<Json>(std::move(event)) : std::nullopt});
        first = false;
    }
    txFree_ = line;
}

void Line::Reply(Stage stage, std::string_view text, Clock::time_point at) {
    const int delay = faults_.delayMs[static_cast<int>(stage)];
    // The table holds -1 for no delay, which must not move the reply into the past.
    const Clock::time_point from = at + std::chrono::milliseconds(std::max(delay, 0));
    const int split = faults_.splitMs[static_cast<int>(stage)];
    const auto event = [&](std::string_view part) {
        return Json().Str("event", "reply").Str("stage", StageName(stage)).Str("text", part);
    };
    if (split < 0 || text.size() < 2) {
        Schedule(from, text, event(text));
        return;
    }
    const std::size_t cut = SplitPoint(text);
    Schedule(from, text.substr(0, cut), event(text.substr(0, cut)).Num("part", 1));
    // The first call has just moved txFree_ to the end of part one, so the pause counts from
    // there: part one ending at 15 ms with a split of 200 lets part two start at 215. The two
    // calls cannot change places.
    Schedule(txFree_ + std::chrono::milliseconds(split), text.substr(cut),
             event(text.substr(cut)).Num("part", 2));
}

void Line::Flush(Clock::time_point now) {
    while (!tx_.empty() && tx_.front().due <= now) {
        Packet& p = tx_.front();
        const ssize_t n = ::write(master_.Get(), p.bytes.data(), p.bytes.size());
        // A full line leaves the packet in front, its event still unlogged, for the next call.
        // Other errors drop the packet after its event is logged.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (p.event) {
            log_.Write(now, *p.event);
            // Cleared so that the rest of a partly written packet is not logged a second time.
            p.event.reset();
        }
        if (n > 0 && static_cast<std::size_t>(n) < p.bytes.size()) {
            p.bytes.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        tx_.pop_front();
    }
}

// Hands each byte to the sink with its arrival time. A false from the sink ends the call, and the
// bytes already read into buf after that one are not delivered.
void Line::Read(Clock::time_point now, const ByteSink& sink) {
    std::uint8_t buf[4096];
    if (byteTime_ == Nanos::zero()) {
        for (;;) {
            const ssize_t n = ::read(master_.Get(), buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (!sink(buf[i], now)) return;
            }
        }
    }
    if (!rxBusy_) {
        int waiting = 0;
        if (::ioctl(master_.Get(), FIONREAD, &waiting) != 0 || waiting == 0) return;
        rxBusy_ = true;
        // The clock starts when bytes are first noticed, but never before the end of the last byte
        // received.
        rxLine_ = std::max(rxLine_, now);
    }
    // 5 ms after rxLine_ at 9600 baud four bytes have arrived. The others stay in the terminal
    // until their time has come.
    const long long arrived = (now - rxLine_) / byteTime_;
    if (arrived <= 0) return;
    const ssize_t n = ::read(master_.Get(), buf,
                             static_cast<std::size_t>(std::min<long long>(arrived, sizeof buf)));
    if (n <= 0) {
        rxBusy_ = false;
        return;
    }
    const Clock::time_point first = rxLine_;
    // Advances by whole bytes and not to now, so the fraction left over counts towards the next
    // byte and the rate does not drift.
    rxLine_ += byteTime_ * static_cast<long long>(n);
    for (ssize_t i = 0; i < n; ++i) {
        if (!sink(buf[i], first + byteTime_ * static_cast<long long>(i + 1))) return;
    }
    int waiting = 0;
    // Going idle makes the next byte start a fresh clock; otherwise the quiet time would count as
    // time for bytes to arrive in.
    if (::ioctl(master_.Get(), FIONREAD, &waiting) != 0 || waiting == 0) rxBusy_ = false;
}

// Our terminal side keeps the exclusive mark alive after a host that died
// without clearing it, which would bar every later open: its lock, gone with
// it, tells.
bool Line::HostHoldsPort() {
    int exclusive = 0;
    if (::ioctl(keep_.Get(), TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return false;
    // A lock that cannot be had means a live host holds it. One that can be had shows the mark to
    // be a leftover, so the lock is given back at once and the mark cleared.
    if (::flock(keep_.Get(), LOCK_EX | LOCK_NB) != 0) return true;
    ::flock(keep_.Get(), LOCK_UN);
    ::ioctl(keep_.Get(), TIOCNXCL);
    log_.Write(Clock::now(), Json().Str("event", "stale-exclusive-cleared"));
    return false;
}

// The earliest of the caller's own time, the next packet and the end of the next incoming byte.
Line::Clock::time_point Line::NextDue(Clock::time_point now, Clock::time_point next) const {
    // Anything already due is still here only because the line was full.
    if (!tx_.empty())
        next = std::min(next, tx_.front().due > now ? tx_.front().due : now + kBlockedRetry);
    if (rxBusy_) next = std::min(next, rxLine_ + byteTime_);
    return next;
}

void Line::Wait(Nanos wait) {
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {master_.Get(), POLLIN, 0}};
    // While bytes are still coming in, unread ones in the master would end the poll at once, so it
    // is left out and the wait relies on the time from NextDue.
    const nfds_t count = rxBusy_ ? 1 : 2;
    // 1,500,000,000 ns become 1 s and 500,000,000 ns.
    timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                static_cast<long>(wait.count() % 1'000'000'000)};
    // A signal just ends the wait early. After another error the short sleep keeps the caller's
    // loop from spinning.
    if (::ppoll(fds, count, &ts, nullptr) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(kBlockedRetry);
    }
    // Without any terminal side open the master reports a hang-up at once;
    // ours stays open, but never spin on it.
    if (count == 2 && (fds[1].revents & POLLHUP) != 0) {
        std::this_thread::sleep_for(kBlockedRetry);
    }
}

}  // namespace halvane::sim
