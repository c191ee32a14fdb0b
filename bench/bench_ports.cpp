// halvane-cli ports with 32 USB adapters, in process:
//   BM_PortsListing: the listing alone (CommEnumPorts and each port's device),
//     as the command did before it described the adapters;
//   BM_PortsWithIdentities: the same listing with each adapter described from
//     sysfs and /dev/serial (DescribePorts), as the command does now.
// The ports are pseudo-terminals in a private port folder, and the adapters live
// in a sysfs-shaped folder (HALVANE_SYSFS_ROOT); the goal is within 1.2 times
// the listing alone.
//   BM_PortsProgram: `halvane-cli ports` as a user runs it, the program started
//     each time; HALVANE_BENCH_CLI names another build of it to compare with.
#include <benchmark/benchmark.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "serial/comm.h"
#include "serial/port_identity.h"
#include "serial/port_names.h"

// Handed to posix_spawn, so the started program sees the folders that Bench32 puts in the
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPorts = 32;

// Writes one sysfs-style attribute: a small file named after it, holding the value and a newline.
// Missing parent folders are made on the way, so callers can start with the deepest one.
void Attribute(const fs::path& dir, const std::string& name, const std::string& value) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << value << '\n';
}

// Pseudo-terminals as COM33 to COM64, each behind an FTDI adapter of its own on
// one of four hubs, with its by-id and by-path links.
class Bench32 {
public:
    // Builds the port folder and the sysfs-shaped tree that describes its ports. The two meet in
    // the device number: each pseudo-terminal's real major:minor is written into the tree, so a
    // lookup that starts from the device ends at its invented adapter.
    Bench32() {
        const fs::path root = dir_ / "root";
        fs::create_directories(dir_ / "ports");
        ::setenv("HALVANE_PORT_DIR", (dir_ / "ports").c_str(), 1);
        ::setenv("HALVANE_SYSFS_ROOT", root.c_str(), 1);
        const fs::path controller = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";
        Attribute(controller, "idVendor", "1d6b");
        for (int i = 0; i < kPorts; ++i) {
            int master = -1;
            int slave = -1;
            if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
                throw std::runtime_error("openpty failed");
            }
            // Both ends stay open until the destructor; closing them would make the
            // pseudo-terminal's device vanish from under its links.
            fds_.push_back(master);
            fds_.push_back(slave);
            const std::string device = ::ttyname(slave);
            // Port numbers start at 33: i = 0 makes COM33 and i = 31 makes COM64.
            fs::create_symlink(device, dir_ / "ports" / ("COM" + std::to_string(33 + i)));

            // Eight adapters share a hub. For i = 13 the hub is 1-2 (13 / 8 = 1) and the location
            // 1-2.6 (13 % 8 = 5).
            const std::string hub = "1-" + std::to_string(1 + i / 8);
            const std::string location = hub + "." + std::to_string(1 + i % 8);
            // Runs again for each adapter on the hub and rewrites the same value, which does no
            // harm.
            Attribute(controller / hub, "idVendor", "05e3");
            const fs::path usb = controller / hub / location;
            // Each adapter gets its own serial number, FT100000 to FT100031, which also keeps the
            // by-id link names apart.
            const std::string serial = "FT" + std::to_string(100000 + i);
            Attribute(usb, "idVendor", "0403");
            Attribute(usb, "idProduct", "6001");
            Attribute(usb, "manufacturer", "FTDI");
            Attribute(usb, "product", "FT232R USB UART");
            Attribute(usb, "serial", serial);
            const fs::path interface = usb / (location + ":1.0");
            Attribute(interface, "bInterfaceNumber", "00");
            fs::create_directories(root / "sys/bus/usb/drivers/ftdi_sio");
            fs::create_symlink(root / "sys/bus/usb/drivers/ftdi_sio", interface / "driver");
            const std::string tty = "ttyUSB" + std::to_string(i);
            const fs::path ttyDir = interface / tty / "tty" / tty;
            struct stat st {};
            ::stat(device.c_str(), &st);
            // The number comes from the pseudo-terminal itself, in the major:minor form that sysfs
            // uses for its dev files and for the names under sys/dev/char.
            const std::string number =
                std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
            Attribute(ttyDir, "dev", number);
            fs::create_directories(root / "sys/dev/char");
            // The link is relative, as in the real sysfs: it starts with ../../devices, so it
            // resolves inside this root and not in the system's own /sys.
            fs::create_symlink(fs::relative(ttyDir, root / "sys/dev/char"),
                               root / "sys/dev/char" / number);
            fs::create_directories(root / "dev/serial/by-id");
            fs::create_directories(root / "dev/serial/by-path");
            fs::create_symlink(device, root / "dev/serial/by-id" /
                                           ("usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0"));
            // substr(2) drops the leading "1-", the bus number, so location 1-2.6 gives the
            // by-path name ending in usb-0:2.6:1.0-port0.
            fs::create_symlink(device,
                               root / "dev/serial/by-path" /
                                   ("pci-0000:00:14.0-usb-0:" + location.substr(2) + ":1.0-port0"));
        }
    }
    ~Bench32() {
        for (int fd : fds_) ::close(fd);
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would close the same descriptors and remove the same folder a second time.
    Bench32(const Bench32&) = delete;
    Bench32& operator=(const Bench32&) = delete;

private:
    fs::path dir_ =
        fs::temp_directory_path() / ("halvane-bench-ports-" + std::to_string(::getpid()));
    std::vector<int> fds_;
};

// Creates the ports on the first call and keeps them for the benchmarks that follow. Each
// benchmark calls this before its timed loop, so neither the setup nor the change of environment
// is measured.
Bench32& Ports() {
    static Bench32 ports;
    return ports;
}

std::vector<std::string> Listed() {
    // Room for 256 ports, well above the 32 made here. Each slot holds only what follows "COM", so
    // the prefix is put back below.
    std::vector<halvane::PortSlot> slots(256);
    const halvane::PortListing listing =
        halvane::CommEnumPorts(slots.data(), static_cast<int>(slots.size()));
    std::vector<std::string> names;
    for (int i = 0; i < listing.found; ++i) names.push_back(std::string("COM") + slots[i].data());
    return names;
}

void BM_PortsListing(benchmark::State& state) {
    Ports();
    for (auto _ : state) {
        std::string out;
        for (const std::string& name : Listed()) {
            out += name + '\t' + halvane::PortDevicePath(name) + '\n';
        }
        if (out.empty()) state.SkipWithError("no ports listed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PortsListing)->Unit(benchmark::kMicrosecond);

void BM_PortsWithIdentities(benchmark::State& state) {
    Ports();
    for (auto _ : state) {
        std::string out;
        // Listed() runs inside the timed loop here too, so the difference from BM_PortsListing is
        // the cost of describing the adapters.
        for (const halvane::PortIdentity& port : halvane::DescribePorts(Listed())) {
            out += port.port + '\t' + port.device + "  " + port.product.value_or("") + "  " +
                   port.serial.value_or("") + "  " + port.location.value_or("") + '\n';
            // Every adapter in the tree has a serial number, so a port without one means that its
            // description was not found.
            if (!port.serial) state.SkipWithError("an adapter was not described");
        }
        if (out.empty()) state.SkipWithError("no ports listed");
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PortsWithIdentities)->Unit(benchmark::kMicrosecond);

void BM_PortsProgram(benchmark::State& state) {
    Ports();
    const char* other = std::getenv("HALVANE_BENCH_CLI");
    const std::string program = other != nullptr ? other : HALVANE_CLI_PATH;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // argv points into program's own buffer, so program has to stay alive and unchanged while the
    // loop runs.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("ports"),
                               nullptr};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = -1;
        // The order matters: after a failed spawn pid may still be -1, and waitpid would then wait
        // for any child. A status other than 0 covers both an error exit and death by a signal.
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || status != 0) {
            state.SkipWithError("halvane-cli ports failed");
            // Leaves the loop rather than the function, so the file actions are still destroyed.
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_PortsProgram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
