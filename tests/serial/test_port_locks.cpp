// Ports that other programs hold, and a port list that never opens a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "serial/comm.h"
#include "tests/serial/com1_on_pty.h"
#include "tests/support/listed_ports.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ListedPorts;
using test::Pty;
using test::ReadIfPresent;
using test::ScopedEnv;
using test::TempFolder;
using test::TempPortDir;

// Counts the opens of device nodes, by anyone, from the moment it is made.
class OpenWatch {
public:
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    void Add(const std::string& path) {
        ASSERT_GE(::inotify_add_watch(fd_, path.c_str(), IN_OPEN), 0) << path;
    }
    int Opens() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_OPEN) != 0) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return opens_;
    }

private:
    int fd_;
    int opens_ = 0;
};

// This program's name, as the system keeps it for the processes it forks.
std::string ProgramName() {
    std::string name;
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, name);
    return name;
}

// A process that lives until the object goes.
class OtherProcess {
public:
    // `program`: the name the process goes by (as /proc/PID/comm shows it).
    explicit OtherProcess(const char* program = nullptr) {
        int fds[2];
        int ready[2];
        if (::pipe(fds) != 0 || ::pipe(ready) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            ::close(ready[0]);
            if (program != nullptr) ::prctl(PR_SET_NAME, program);
            ::close(ready[1]);
            char c;
            while (::read(fds[0], &c, 1) < 0) {
            }
            ::_exit(0);
        }
        ::close(fds[0]);
        ::close(ready[1]);
        // Named before anyone asks: the child closes its end once it is.
        char c;
        while (::read(ready[0], &c, 1) < 0) {
        }
        ::close(ready[0]);
        pipe_ = fds[1];
    }
    ~OtherProcess() {
        ::close(pipe_);
        ::waitpid(pid_, nullptr, 0);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int pipe_ = -1;
};

// The number of a process that has ended.
pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

std::string AsciiLock(pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string BinaryLock(pid_t pid) {
    const int value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

class PortLocks : public test::Com1OnPty {
protected:
    // The lock file that minicom, picocom or cu would use for the pseudo-terminal.
    std::string LockFile() const {
        char real[PATH_MAX];
        if (::realpath(pty.DevicePath().c_str(), real) == nullptr) return {};
        return locks / ("LCK.." + std::filesystem::path(real).filename().string());
    }

    TempFolder locks;
    ScopedEnv lockDir{"HALVANE_LOCK_DIR", locks.Path()};
};

TEST_F(PortLocks, ListingNeverOpensADevice) {
    Pty free2;
    Pty held;
    ports.Link("COM2", free2.DevicePath());
    ports.Link("COM3", held.DevicePath());
    // Another program holds COM3 with flock alone: nothing shows that without an open.
    const int other = ::open(held.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    OpenWatch watch;
    for (const Pty* p : {&pty, &free2, &held}) watch.Add(p->DevicePath());
    EXPECT_EQ(ListedPorts(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
    EXPECT_EQ(watch.Opens(), 0);

    // The open comes with the connection, and finds COM3 taken.
    const PortOpenResult taken = CommOpen("COM3");
    handle = taken.handle;
    EXPECT_FALSE(taken.Opened());
    EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
    EXPECT_EQ(taken.error, PortOpenError::InUse);
    EXPECT_GT(watch.Opens(), 0);
    ::close(other);
}

TEST_F(PortLocks, ALiveLockOfAnotherProgramMeansInUse) {
    OtherProcess other;
    struct Case {
        const char* form;
        std::string content;
    };
    const Case cases[] = {
        {"ascii", AsciiLock(other.Pid())},
        {"unpadded", std::to_string(other.Pid()) + "\n"},
        {"binary", BinaryLock(other.Pid())},
        {"being written", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        locks.Write(std::filesystem::path(LockFile()).filename(), c.content);
        OpenWatch watch;
        watch.Add(pty.DevicePath());
        EXPECT_TRUE(ListedPorts().empty());
        const PortOpenResult refused = OpenCom1();
        EXPECT_FALSE(refused.Opened());
        EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
        EXPECT_EQ(refused.error, PortOpenError::InUse);
        EXPECT_EQ(handle, INVALID_COMM_HANDLE);
        // Refused without touching the line, and the other program's lock stays.
        EXPECT_EQ(watch.Opens(), 0);
        EXPECT_EQ(ReadIfPresent(LockFile()), c.content);
        // Who holds it, and where that is written.
        EXPECT_EQ(refused.reason,
                  (c.content.empty() ? std::string("locked")
                                     : "locked by process " + std::to_string(other.Pid()) + " (" +
                                           ProgramName() + ")") +
                      " (" + LockFile() + ")");
    }
}

// The list follows a port's links by name, as udev's ../../ttyUSB0 are meant;
// where a linked folder would make the name lie, the links are resolved whole.
// Either way another program's lock on the device keeps every name off the list.
TEST_F(PortLocks, ALockIsFoundThroughEveryLinkToThePort) {
    namespace fs = std::filesystem;
    const fs::path dir = ports.Path();
    fs::create_directories(dir / "by-id");
    fs::create_symlink(pty.DevicePath(), dir / "alias");
    fs::create_symlink("../alias", dir / "by-id/usb-adapter");
    ports.Link("COM2", "by-id/usb-adapter");
    // linked/.. is `elsewhere`, where the port's "device" is; by name it is the
    // port folder, where "device" is another terminal.
    TempFolder elsewhere;
    fs::create_directories(elsewhere / "inner");
    fs::create_symlink(pty.DevicePath(), elsewhere / "device");
    fs::create_symlink(elsewhere / "inner", dir / "linked");
    Pty decoy;
    fs::create_symlink(decoy.DevicePath(), dir / "device");
    ports.Link("COM3", "linked/../device");
    EXPECT_EQ(ListedPorts(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));

    OtherProcess other;
    locks.Write(fs::path(LockFile()).filename(), AsciiLock(other.Pid()));
    EXPECT_TRUE(ListedPorts().empty());
}

TEST_F(PortLocks, ALockOfAnotherHalvaneSaysSo) {
    for (const char* program : {"halvane", "halvane-cli"}) {
        SCOPED_TRACE(program);
        OtherProcess other(program);
        locks.Write(std::filesystem::path(LockFile()).filename(), AsciiLock(other.Pid()));
        const PortOpenResult refused = OpenCom1();
        EXPECT_EQ(refused.error, PortOpenError::InUse);
        EXPECT_EQ(refused.reason, "in use by another Halvane (process " +
                                      std::to_string(other.Pid()) + ") (" + LockFile() + ")");
    }
}

TEST_F(PortLocks, AStaleLockIsTakenAndOursGoesAtClose) {
    for (const std::string& stale : {AsciiLock(GonePid()), BinaryLock(GonePid())}) {
        locks.Write(std::filesystem::path(LockFile()).filename(), stale);
        EXPECT_EQ(ListedPorts(), std::vector<std::string>{"COM1"});
        const PortOpenResult opened = OpenCom1();
        ASSERT_TRUE(opened.Opened()) << opened.reason;
        EXPECT_EQ(ReadIfPresent(LockFile()), AsciiLock(::getpid()));

        // Another process sees our lock: the port is neither listed nor opened there.
        const pid_t child = ::fork();
        if (child == 0) {
            const bool ok = ListedPorts().empty() && !CommOpen("COM1").Opened() &&
                            CommGetStatus() == COMM_IN_USE;
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        ASSERT_EQ(CommClose(handle), 0);
        EXPECT_FALSE(ReadIfPresent(LockFile()));
    }
}

TEST_F(PortLocks, PrivatePortsKeepTheirLocksInTheirFolder) {
    ScopedEnv unset("HALVANE_LOCK_DIR", std::nullopt);
    const std::string name = std::filesystem::path(LockFile()).filename();
    const PortOpenResult opened = OpenCom1();
    ASSERT_TRUE(opened.Opened()) << opened.reason;
    EXPECT_EQ(ReadIfPresent(ports.Path() + "/" + name), AsciiLock(::getpid()));
    EXPECT_FALSE(ReadIfPresent("/run/lock/" + name));
    EXPECT_EQ(CommClose(handle), 0);
    EXPECT_FALSE(ReadIfPresent(ports.Path() + "/" + name));
}

TEST_F(PortLocks, WithoutAUsableLockFolderThePortStillOpens) {
    ScopedEnv missing("HALVANE_LOCK_DIR", locks / "missing");
    EXPECT_EQ(ListedPorts(), std::vector<std::string>{"COM1"});
    const PortOpenResult opened = OpenCom1();
    ASSERT_TRUE(opened.Opened()) << opened.reason;
    // This process knows its own port without a lock file.
    EXPECT_TRUE(ListedPorts().empty());
    EXPECT_EQ(CommClose(handle), 0);
    EXPECT_TRUE(locks.Entries().empty());
}

TEST_F(PortLocks, AnExclusiveMarkOfAnotherProgramIsKept) {
    const int other = ::open(pty.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    // Root is let through the mark by the system; we still keep out.
    EXPECT_FALSE(OpenCom1().Opened());
    EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
    if (CommIsOpen() != 0) CommClose(handle);
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    EXPECT_TRUE(locks.Entries().empty());
    ::close(other);
}

}  // namespace
}  // namespace halvane
