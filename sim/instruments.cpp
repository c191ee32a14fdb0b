/*
 * Starts one simulator or a row of them on consecutive COM numbers. StartInstruments checks the
 * request, lets FreeComRun choose the first number, and builds each simulator from a copy of the
 * options that InstrumentOptions has made distinct. The search only looks and reserves nothing; a
 * number is really claimed when its link is made.
 */
#include "sim/instruments.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "serial/port_names.h"
#include "sim/output_files.h"

namespace halvane::sim {
namespace {

namespace fs = std::filesystem;

// The same order of choice as in Line::Link, so that the search looks in the folder where the
// links will be made. An empty variable counts as unset.
std::string PortFolder(const Options& o) {
    if (!o.portDir.empty()) return o.portDir;
    const char* env = std::getenv("HALVANE_PORT_DIR");
    return env != nullptr && *env != '\0' ? env : UserPortFolder();
}

// Free as the simulator sees it: nothing there, or a link to a device gone.
bool IsFree(const std::string& dir, int com) {
    const std::string path = (fs::path(dir) / ("COM" + std::to_string(com))).string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return true;
    // lstat looks at the link itself and stat follows it, so a link that only lstat can find leads
    // nowhere.
    return S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0;
}

}  // namespace

// "999" with index 1 grows to "1000", and "AB7" becomes "AB7-2".
std::string CountedSerial(const std::string& serial, int index) {
    if (index == 0) return serial;
    // More than 18 digits might overflow std::stoll, so such a serial number gets the suffix
    // instead.
    const bool digits = !serial.empty() && serial.size() <= 18 &&
                        std::all_of(serial.begin(), serial.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits) return serial + "-" + std::to_string(index + 1);
    std::string counted = std::to_string(std::stoll(serial) + index);
    // Leading zeros stay: 000123 becomes 000124.
    if (counted.size() < serial.size()) counted.insert(0, serial.size() - counted.size(), '0');
    return counted;
}

Options InstrumentOptions(const Options& o, int index, int com) {
    Options own = o;
    own.com = com;
    const std::string port = "COM" + std::to_string(com);
    // manufacturer,model,serial,version: only the serial number changes.
    const auto first = own.identity.find(',');
    // npos is passed along because npos + 1 wraps to 0 and would start the search over from the
    // beginning.
    const auto second = first == std::string::npos ? first : own.identity.find(',', first + 1);
    const auto third = second == std::string::npos ? second : own.identity.find(',', second + 1);
    // An identity with fewer than three commas is left as it is. With index 2, "A,B,0041,1.0"
    // becomes "A,B,0043,1.0".
    if (third != std::string::npos) {
        const std::string serial = own.identity.substr(second + 1, third - second - 1);
        own.identity.replace(second + 1, third - second - 1, CountedSerial(serial, index));
    }
    if (!own.flashDir.empty()) own.flashDir = (fs::path(o.flashDir) / port).string();
    if (!own.logPath.empty()) {
        const fs::path log(o.logPath);
        // "out/run.log" becomes "out/run-COM7.log"; with one shared path each instrument would
        // replace the log of the one before.
        own.logPath =
            (log.parent_path() / (log.stem().string() + "-" + port + log.extension().string()))
                .string();
    }
    return own;
}

int FreeComRun(const Options& o, int count) {
    const std::string dir = PortFolder(o);
    UseOwnFolder(dir, "port folder");
    int base = o.com;
    if (base == 0) {
        // For a count of 3 the last start tried is 254, which covers 254 to 256.
        for (int n = 1; n + count - 1 <= 256 && base == 0; ++n) {
            bool free = true;
            for (int i = 0; i < count && free; ++i) free = IsFree(dir, n + i);
            if (free) base = n;
        }
        if (base == 0) {
            throw std::runtime_error("no " + std::to_string(count) +
                                     " free COM numbers in a row in " + dir);
        }
    } else if (base + count - 1 > 256) {
        throw std::invalid_argument("--com and --count reach beyond COM256");
    }
    return base;
}

std::vector<std::unique_ptr<Simulator>> StartInstruments(const Options& o, int count) {
    if (count < 1 || count > 256) throw std::invalid_argument("--count must be 1 to 256");
    std::vector<std::unique_ptr<Simulator>> instruments;
    // A single instrument gets the options untouched: no suffix on its log, no subfolder for its
    // flash files, and a link is allowed.
    if (count == 1) {
        instruments.push_back(std::make_unique<Simulator>(o));
        return instruments;
    }
    if (!o.link.empty()) throw std::invalid_argument("--link offers one instrument only");
    const int base = FreeComRun(o, count);
    if (!o.flashDir.empty()) UseOwnFolder(o.flashDir, "flash folder");
    for (int i = 0; i < count; ++i) {
        // If one constructor throws, the vector destroys the simulators already started on the way
        // out.
        instruments.push_back(std::make_unique<Simulator>(InstrumentOptions(o, i, base + i)));
    }
    return instruments;
}

}  // namespace halvane::sim
