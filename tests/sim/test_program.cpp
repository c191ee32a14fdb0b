// qz305-sim run as a script runs it: one line naming the port, the dialogue on
// that port, and the link gone again when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads what arrives on `fd` within `ms`, stopping early at `until`.
std::string ReadFor(int fd, int ms, const std::string& until = {}) {
    // The deadline is fixed once, so input that trickles in cannot stretch the wait beyond `ms`.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    // With an empty `until` there is no early stop on content, which is how callers check that
    // nothing more arrives.
    while (until.empty() || got.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left decides
        // whether to carry on.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error ends the wait early and returns what has come so far. An
        // ended program therefore does not cost the full time.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// The program running with its standard output on a pipe.
class SimProcess {
public:
    // If the pipe cannot be made, both the process id and the descriptor stay -1, and the
    // destructor then does nothing.
    SimProcess(const std::vector<std::string>& args, const std::string& portDirEnv,
               const std::string& errFile) {
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // execv wants pointers to writable strings, so the arguments are copied. `copies` must
            // not change once the pointers are taken.
            std::vector<std::string> copies = args;
            std::vector<char*> argv{const_cast<char*>(QZ305_SIM_PATH)};
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // _exit leaves the child without running the parent's exit handlers or flushing its
            // copied buffers, which would print test output twice. 127 is the shell's status for a
            // command that could not be run.
            if (e < 0 || ::dup2(out[1], 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
            ::close(out[0]);
            // Without a folder the variable is removed, so a value from the developer's own
            // environment cannot steer the test.
            if (portDirEnv.empty()) {
                ::unsetenv("HALVANE_PORT_DIR");
            } else {
                ::setenv("HALVANE_PORT_DIR", portDirEnv.c_str(), 1);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end. Were that still open, a read here would
        // never see the end of the output after the program exits.
        out_ = out[0];
    }
    ~SimProcess() {
        // Kills only a child that has not been reaped. After a successful Wait the system may give
        // the id to another process, and an id of -1 would signal every process the user may
        // signal.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    int Out() const { return out_; }
    void Signal(int sig) const { ::kill(pid_, sig); }
    // The exit status, or -1 when it is still running after `limit`.
    int Wait(std::chrono::milliseconds limit) {
        // Polls without blocking so that the limit holds. The child can be reaped only once, so
        // its status is stored and later calls return it. A death by signal becomes 128 plus the
        // number: an unhandled SIGTERM gives 143.
        test::WaitUntil(
            [&] {
                int raw = 0;
                if (status_ < 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_)
                    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return status_ >= 0;
            },
            limit, 10ms);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

// A file that cannot be opened reads as empty, so this can be used freely in failure messages.
std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// Opens the port the way the host does: exclusively, locked, raw.
int OpenLikeTheHost(const std::string& path) {
    // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // reads from hanging when no byte is there.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::ioctl(fd, TIOCEXCL);
    // Raw mode turns off echo, line buffering and the translation of line ends, so the bytes
    // arrive just as the other side wrote them.
    termios tio{};
    ::tcgetattr(fd, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Exclusive use is given up while the descriptor is still open, so that the port can be opened
// again afterwards.
void CloseLikeTheHost(int fd) {
    ::tcflush(fd, TCIOFLUSH);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

TEST(SimProgram, AnnouncesItsPortAnswersAndRemovesTheLinkOnSignal) {
    struct Case {
        const char* name;
        int signal;
        bool portDirFlag;  // else $HALVANE_PORT_DIR and the lowest free number
        const char* com;
    };
    // The folder comes from the flag or from the environment, never both in one case. Without a
    // number the lowest free one is taken, which is COM1 in an empty folder.
    for (const Case& c : {Case{"term", SIGTERM, true, "COM3"}, Case{"int", SIGINT, false, "COM1"},
                          Case{"hup", SIGHUP, true, "COM3"}}) {
        SCOPED_TRACE(c.name);
        test::TempFolder dir;
        std::vector<std::string> args{"--baud", "0"};
        if (c.portDirFlag) args.insert(args.end(), {"--port-dir", dir.Path(), "--com", "3"});
        SimProcess sim(args, c.portDirFlag ? std::string() : dir.Path(), dir / "err");

        // The announcement also marks readiness: by the time the line is out, the link must exist.
        const std::string line = ReadFor(sim.Out(), 5000, "\n");
        const std::string link = dir / c.com;
        ASSERT_TRUE(fs::is_symlink(link)) << line << ReadAll(dir / "err");
        EXPECT_EQ(line, std::string(c.com) + " " + fs::read_symlink(link).string() + "\n");

        const int fd = OpenLikeTheHost(link);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "1", 1), 1);
        EXPECT_NE(ReadFor(fd, 2000, "Write\r\n").find("QZ305 Bootloader Menu"), std::string::npos);
        CloseLikeTheHost(fd);

        sim.Signal(c.signal);
        // Status 0 shows that the program caught the signal and ended by itself. Killed by SIGTERM
        // it would give 143 here, and its link would be left behind.
        EXPECT_EQ(sim.Wait(5s), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ(ReadFor(sim.Out(), 100), "") << "exactly one line";
    }
}

TEST(SimProgram, OnceEndsWhenTheHostClosesAfterItsSession) {
    test::TempFolder dir;
    SimProcess sim({"--baud", "0", "--port-dir", dir.Path(), "--once"}, {}, dir / "err");
    ASSERT_FALSE(ReadFor(sim.Out(), 5000, "\n").empty()) << ReadAll(dir / "err");
    const int fd = OpenLikeTheHost(dir / "COM1");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "9", 1), 1);
    EXPECT_NE(ReadFor(fd, 2000, "\r\n").find("MERIDOXA,QZ305,"), std::string::npos);
    // -1 means still running, which is the expected answer here. The same Wait gives the real
    // status once the port is closed.
    EXPECT_EQ(sim.Wait(200ms), -1) << "still serving while the port is held";
    CloseLikeTheHost(fd);
    EXPECT_EQ(sim.Wait(5s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM1")));
}

// --count: one line and one instrument per port, each with its own serial
// number, all gone on the signal; a taken number in the run moves past it.
TEST(SimProgram, CountOffersSeveralInstruments) {
    test::TempFolder dir;
    // Two neighbouring numbers are needed. COM1 is free but COM2 is not, so the run moves on to
    // COM3 and COM4 and leaves COM1 unused.
    fs::create_symlink("/dev/null", dir / "COM2");  // taken
    SimProcess sim({"--baud", "0", "--port-dir", dir.Path(), "--count", "2"}, {}, dir / "err");
    // May stop before the device path of the second line has arrived. The read in the check below
    // collects the rest up to the line end.
    const std::string lines = ReadFor(sim.Out(), 5000, "COM4 ");
    const std::string expected = "COM3 " + fs::read_symlink(dir / "COM3").string() + "\nCOM4 " +
                                 fs::read_symlink(dir / "COM4").string() + "\n";
    EXPECT_EQ(lines + ReadFor(sim.Out(), 1000, "\n"), expected) << ReadAll(dir / "err");
    for (const char* com : {"COM3", "COM4"}) {
        SCOPED_TRACE(com);
        const int fd = OpenLikeTheHost(dir / com);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "9", 1), 1);
        // Comparing with a std::string compares the characters, where two plain pointers would
        // compare addresses.
        const std::string serial = com == std::string("COM3") ? ",23051234," : ",23051235,";
        EXPECT_NE(ReadFor(fd, 2000, "\r\n").find(serial), std::string::npos);
        CloseLikeTheHost(fd);
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(5s), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM3")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "COM4")));
}

TEST(SimProgram, RefusesBadFlagsSayingWhy) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    test::TempFolder dir;
    // Status 2 stands for flags the program does not accept, and 1 for good flags with a port
    // folder that cannot be used.
    const Case cases[] = {
        {{"--fault", "melt"}, 2, "unknown fault \"melt\""},
        {{"--fault", "backlog=0"}, 2, "from 1 to 4096"},
        {{"--com", "0"}, 2, "--com"},
        {{"--link", dir / "x", "--com", "3"}, 2, "excludes"},
        {{"--port-dir", "/proc/no-such-folder"}, 1, "/proc/no-such-folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        // The temporary folder is passed as the default port folder, so a flag accepted by mistake
        // would put its link there and not in the user's real folder. Each start truncates the
        // error file, so every case reads only its own message.
        SimProcess sim(c.args, dir.Path(), dir / "err");
        EXPECT_EQ(sim.Wait(5s), c.status);
        EXPECT_NE(ReadAll(dir / "err").find(c.says), std::string::npos) << ReadAll(dir / "err");
        EXPECT_EQ(ReadFor(sim.Out(), 50), "") << "no port line when there is no port";
    }
}

TEST(SimProgram, HelpListsEveryFault) {
    test::TempFolder dir;
    SimProcess sim({"--help"}, {}, dir / "err");
    // The output is read before waiting for the exit: a program blocked on a full pipe would never
    // end. The text awaited is the end of the help.
    const std::string help = ReadFor(sim.Out(), 5000, "record-error\n");
    EXPECT_EQ(sim.Wait(5s), 0);
    for (const char* name :
         {"silent=CMD", "delay=[STAGE:]MS", "split=[STAGE:]MS", "wrong-phrase=STAGE",
          "erase-no-complete", "write-no-complete", "no-write-result", "hangup-after=BYTES",
          "backlog=BYTES", "trickle[=MS]"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace halvane
