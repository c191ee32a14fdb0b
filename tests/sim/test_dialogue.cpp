// The simulated bootloader through the serial module, as the host meets it: the
// commands and replies, images written to flash byte for byte, bad records, the
// cancel record, and the port coming and going.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "sim/srecord.h"
#include "tests/sim/sim_support.h"
#include "tests/support/wait.h"

namespace halvane::test {
namespace {

using namespace std::chrono_literals;
using sim::LogEvent;

// The file as the host sends it: in chunks of 512 bytes, without its final line end.
void SendImage(HostLine& host, const std::string& mot) {
    const std::string bytes = WithoutFinalLineEnd(mot);
    // substr clips the last chunk: 1100 bytes go out as 512, 512 and 76.
    for (std::size_t pos = 0; pos < bytes.size(); pos += 512) host.Send(bytes.substr(pos, 512));
}

// GoogleTest builds a new object for each test, so each has its own port folder, files and log.
class DialogueTest : public ::testing::Test, public SimFixture {};

TEST_F(DialogueTest, AnswersEachCommandAndIgnoresEverythingElse) {
    sim::Options o = Fast();
    o.identity = "ACME,QZ305,4711,1.02";
    Start(o);
    HostLine host(sim->ComName());
    ASSERT_TRUE(host.IsOpen());

    host.Send("1");
    const std::string banner = host.Await("Write\r\n");
    EXPECT_TRUE(Contains(banner, "QZ305 Bootloader Menu")) << banner;
    EXPECT_LE(banner.size(), 64u) << "all of the banner is waiting at the host's first poll";

    host.Send("9");
    // Comparing the whole reply, not just looking for a part, also shows that nothing of the
    // banner was left on the line.
    EXPECT_EQ(host.Await("\r\n"), "ACME,QZ305,4711,1.02\r\n");

    struct Erase {
        const char* command;
        const char* phrase;
    };
    for (const Erase& e : {Erase{"7", "Erase boot area"}, Erase{"3", "Erase target area"}}) {
        SCOPED_TRACE(e.command);
        host.Send(e.command);
        const std::string first = host.Await(e.phrase);
        EXPECT_TRUE(Contains(first, e.phrase)) << first;
        // Fast() sets the erase to 50 ms, which leaves time for a poll between the first phrase
        // and the end. The next Await starts from an empty string, so its "complete" has to arrive
        // after this check.
        EXPECT_FALSE(Contains(first, "complete")) << "the erase takes its time";
        EXPECT_TRUE(Contains(host.Await("complete"), "complete"));
    }

    // The identity after them answers for them: nothing came before it.
    host.Send("x5Z \r\nA9");
    EXPECT_EQ(host.Await("\r\n"), "ACME,QZ305,4711,1.02\r\n")
        << "a menu ignores what it does not know";

    // The reply is logged once it has gone out, maybe after the host has it.
    ASSERT_TRUE(AwaitEvent([](const LogEvent& e) { return e.stage == "identity"; }));
    const std::vector<sim::LogEvent> log = Events();
    // Gives the index of the first match, or -1 when there is none.
    const auto find = [&](const std::function<bool(const sim::LogEvent&)>& match) {
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (match(log[i])) return static_cast<long>(i);
        }
        return -1L;
    };
    const long command =
        find([](const sim::LogEvent& e) { return e.kind == "command" && e.command == "9"; });
    const long reply = find([](const sim::LogEvent& e) {
        return e.kind == "reply" && e.stage == "identity" && e.text == "ACME,QZ305,4711,1.02\r\n";
    });
    // Must come before the order check: a missing command would be -1, and any reply would then
    // seem to follow it. A missing reply is also -1 and fails the next line.
    ASSERT_GE(command, 0);
    EXPECT_GT(reply, command);
    EXPECT_GE(find([](const sim::LogEvent& e) { return e.kind == "ignored" && e.byte == "Z"; }), 0);
    // Starting at -1 lets a first event at 0 ms pass, and equal times are allowed.
    long long last = -1;
    for (const sim::LogEvent& e : log) {
        EXPECT_GE(e.ms, last) << e.kind;
        last = e.ms;
    }
}

TEST_F(DialogueTest, FlashFilesMatchTheImagesThatSrecCatMade) {
    struct Case {
        const char* name;
        char command;
        int target;
        std::vector<Piece> pieces;
        const char* args;
    };
    // Address lengths of 2, 3 and 4 bytes yield S1, S2 and S3 data records. With -obs=250 a record
    // has 250 data, 4 address and 1 checksum bytes, 255 in all, the most its two-digit count can
    // state. The last case expects 257 flash bytes: 64 of data, 192 of 0xFF and the single byte at
    // offset 0x100.
    const Case cases[] = {
        {"boot-s1-lf", '8', 0, {{0x0000, 1000}}, "-address-length=2"},
        {"main-s2-crlf-gap",
         '4',
         1,
         {{0x10000, 300}, {0x10400, 200}},
         "-address-length=3 -line-termination=crlf"},
        {"int-s3-long-records", '6', 2, {{0x08000000, 2500}}, "-address-length=4 -obs=250"},
        {"ext-s3-gap-one-byte", 'a', 3, {{0x20000000, 64}, {0x20000100, 1}}, "-address-length=4"},
    };
    // One simulator and one open port serve all cases, so each transfer also has to leave the menu
    // ready for the next command.
    Start();
    HostLine host(sim->ComName());
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SrecImage image = MakeSrec(files, c.name, c.pieces, seed++, c.args);
        host.Send(std::string(1, c.command));
        ASSERT_TRUE(Contains(host.Await("Please send a mot file"), "Please send a mot file"));
        SendImage(host, image.mot);
        EXPECT_TRUE(Contains(host.Await("complete"), "complete"));
        // The stored text is compared without its final line end because SendImage never sends it.
        EXPECT_EQ(ReadFile(FlashFile(c.target, "mot")), WithoutFinalLineEnd(image.mot));
        EXPECT_EQ(ReadFile(FlashFile(c.target, "bin")), image.bin);
    }
}

TEST_F(DialogueTest, BadRecordIsAnsweredWithoutCompleteAndTheMenuComesBack) {
    const SrecImage image = MakeSrec(files, "good", {{0x100, 200}}, 7);
    // Skips the newline, so `second` is the index of the S. The S0 header is record 1, which is
    // why the rejection names record 2.
    const std::size_t second = image.mot.find("\nS1") + 1;  // the first data record
    struct Case {
        const char* name;
        std::size_t offset;  // from the start of the first data record
        const char* with;    // nullptr: the checksum's last digit changed
        const char* reason;
    };
    // In an S1 record the type digit is at offset 1, the count at 2, the address at 4 and the data
    // from 8, so offset 12 is the first digit of the third data byte. A count of 01 is too small
    // for the two address bytes and the checksum, which need at least 3.
    const Case cases[] = {
        {"type", 1, "Z", "unknown record type"},
        {"hex", 12, "G", "invalid hex digit"},
        {"count", 2, "01", "byte count does not fit the record type"},
        {"checksum", 0, nullptr, "checksum error"},
    };
    Start();
    HostLine host(sim->ComName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = image.mot;
        if (c.with != nullptr) {
            bad.replace(second + c.offset, std::strlen(c.with), c.with);
        } else {
            // The character before the newline is the checksum's last digit, as this image is made
            // with plain LF line ends.
            const std::size_t end = bad.find('\n', second) - 1;
            bad[end] = bad[end] == '0' ? '1' : '0';
        }
        host.Send("4");
        ASSERT_TRUE(Contains(host.Await("Please send a mot file"), "Please send a mot file"));
        // Earlier cases have left their own "drained" events in the log, so only a rise above this
        // count belongs to this transfer.
        const std::size_t drains = Count("drained");
        SendImage(host, bad);
        const std::string rejected = std::string("Record 2 rejected: ") + c.reason;
        std::string reply = host.Await(rejected);
        EXPECT_TRUE(Contains(reply, rejected)) << reply;
        // The rest of the file goes by unanswered until the line is quiet.
        ASSERT_TRUE(WaitUntil([&] { return Count("drained") > drains; }, 3s));
        EXPECT_FALSE(FileExists(FlashFile(1, "mot")));
        // Sent only after the drain, since until then the simulator lets incoming bytes go by
        // unanswered. The banner is appended to the earlier reply so that the check for "complete"
        // covers everything received since the rejection.
        host.Send("1");
        reply += host.Await("QZ305 Bootloader Menu");
        EXPECT_TRUE(Contains(reply, "QZ305 Bootloader Menu"));
        EXPECT_FALSE(Contains(reply, "complete")) << reply;
    }
}

TEST_F(DialogueTest, CancelRecordAbandonsTheTransfer) {
    const SrecImage image = MakeSrec(files, "img", {{0, 300}}, 3);
    Start();
    HostLine host(sim->ComName());
    host.Send("4");
    host.Await("Please send a mot file");
    // The inner search finds the newline before the first data record, the outer one the newline
    // before the second. The host thus sends the header and one whole data record with its line
    // end, then cancels between records.
    host.Send(image.mot.substr(0, image.mot.find("\nS1", image.mot.find("\nS1") + 1) + 1));
    host.Send(sim::kCancelRecord);
    // The banner answers for the cancel record: nothing came before it.
    host.Send("1");
    const std::string banner = host.Await("Write\r\n");
    EXPECT_EQ(banner.find("\r\nQZ305 Bootloader Menu"), 0u) << banner;
    EXPECT_FALSE(FileExists(FlashFile(1, "mot")));
    // The reply is logged once it has gone out, maybe after the host has it.
    ASSERT_TRUE(AwaitEvent([](const LogEvent& e) { return e.stage == "menu"; }));
    const std::vector<LogEvent> log = Events();
    const auto index = [&](const std::function<bool(const LogEvent&)>& match) {
        // Without a match this gives log.size(), not -1. A missing "cancelled" event therefore
        // cannot be less than the menu's index, which is known to exist, and the order check fails
        // as it should.
        return std::find_if(log.begin(), log.end(), match) - log.begin();
    };
    const auto cancelled = index([](const LogEvent& e) { return e.result == "cancelled"; });
    const auto menu = index([](const LogEvent& e) { return e.stage == "menu"; });
    EXPECT_LT(cancelled, menu) << "the banner came from the menu, after the cancel record";
}

TEST_F(DialogueTest, HostMayCloseAndReopenThePort) {
    Start();
    {
        HostLine host(sim->ComName());
        host.Send("1");
        host.Await("QZ305 Bootloader Menu");
    }
    for (int i = 0; i < 2; ++i) {
        HostLine again(sim->ComName());
        ASSERT_TRUE(again.IsOpen());
        again.Send("9");
        // The first host stopped reading at the banner's title, so the rest may have been unread
        // when it closed. The exact comparison shows that none of it reaches a later host.
        EXPECT_EQ(again.Await("\r\n"), std::string(sim::kDefaultIdentity) + "\r\n");
    }
}

// Returns 1 or 0 as the terminal reports it; -1 remains if it cannot be opened or asked, and
// matches neither expectation. O_NOCTTY keeps it from becoming the test's controlling terminal.
int ExclusiveMark(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int exclusive = -1;
    ::ioctl(fd, TIOCGEXCL, &exclusive);
    ::close(fd);
    return exclusive;
}

// The simulator keeps the terminal open, so the exclusive mark of a host killed
// before it could clear it would outlive the host and bar every later user.
TEST_F(DialogueTest, AHostThatDiedDoesNotLeaveThePortBusy) {
    Start();
    {
        HostLine live(sim->ComName());
        ASSERT_TRUE(AwaitEvent([](const sim::LogEvent& e) { return e.kind == "host-open"; }));
        EXPECT_EQ(ExclusiveMark(sim->DevicePath()), 1) << "a live host keeps its port";
    }
    // A bare descriptor plays the host that dies: it takes the lock and the exclusive mark, then
    // closes. The close releases the flock, but the mark belongs to the terminal and stays while
    // the simulator has it open.
    const int fd = ::open(sim->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::ioctl(fd, TIOCEXCL), 0);
    const std::size_t cleared = Count("stale-exclusive-cleared");
    ::close(fd);  // killed: no TIOCNXCL
    EXPECT_TRUE(WaitUntil([&] { return Count("stale-exclusive-cleared") > cleared; }, 3s));
    EXPECT_EQ(ExclusiveMark(sim->DevicePath()), 0);
}

TEST_F(DialogueTest, TakesTheLowestFreeNumberAndRemovesOnlyItsOwnLink) {
    namespace fs = std::filesystem;
    const fs::path dir = ports.Path();
    // COM1 leads to a device that exists and so counts as taken, while COM2 leads nowhere and may
    // be replaced.
    fs::create_symlink("/dev/null", dir / "COM1");
    fs::create_symlink("/dev/pts/does-not-exist", dir / "COM2");  // left by a killed simulator
    Start();
    EXPECT_EQ(sim->ComName(), "COM2");
    EXPECT_EQ(fs::read_symlink(dir / "COM2"), sim->DevicePath());

    sim::Options taken = Fast();
    taken.portDir = ports.Path();
    taken.com = 1;
    // A number asked for by name must fail when taken, not move on to the next free one.
    EXPECT_THROW(sim::Simulator{taken}, std::runtime_error);

    sim::Options linked = Fast();
    linked.link = files / "ttyQZ";
    {
        sim::Simulator other(linked);
        EXPECT_EQ(other.ComName(), "ttyQZ");
        EXPECT_EQ(fs::read_symlink(linked.link), other.DevicePath());
    }
    // symlink_status looks at the link itself. A plain exists() would follow it to the vanished
    // terminal and report false even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked.link)));

    sim.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM2")));
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "COM1")));
}

TEST_F(DialogueTest, OnceEndsWhenTheHostLetsGoAfterADialogue) {
    sim::Options o = Fast();
    o.once = true;
    Start(o);
    { HostLine quiet(sim->ComName()); }
    EXPECT_FALSE(sim->WaitFinished(100ms)) << "opening and closing alone is no session";

    HostLine host(sim->ComName());
    host.Send("1");
    host.Await("QZ305 Bootloader Menu");
    // A dialogue alone does not end the run; the host also has to let go of the port.
    EXPECT_FALSE(sim->WaitFinished(50ms));
    host.Close();
    EXPECT_TRUE(sim->WaitFinished(2s));
    // The link has to be gone as soon as the run finishes, while the simulator object still
    // exists.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim->LinkPath())));
}

}  // namespace
}  // namespace halvane::test
