/*
 * Sets up what the demo needs through POSIX calls and undoes it again. The constructor makes the
 * temporary folder, writes images and settings into it, points HALVANE_PORT_DIR and
 * HALVANE_HISTORY there and only then creates the simulator or the plugger. CleanUp serves both
 * the destructor and a constructor that fails midway. The two variables belong to the whole
 * process, so they redirect whatever reads them while the session lives.
 */
#include "wizard/demo_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "settings/upgrade_settings.h"
#include "sim/simulator.h"
#include "sim/unit_plugger.h"

namespace halvane {
namespace {

constexpr std::size_t kRecordBytes = 32;

// One record: type, byte count, address, data and the checksum over all but
// the type.
std::string Record(char type, unsigned address, int addressBytes,
                   const std::vector<unsigned char>& data) {
    std::vector<unsigned char> body;
    // Reserved up front: GCC 12 at -O2 otherwise takes the first push_back into an
    // empty vector for a write past its end (GCC bug 106199).
    body.reserve(data.size() + static_cast<std::size_t>(addressBytes) + 2);
    // The count takes in the address, the data and the checksum but not itself: a full S2 record
    // has 3 + 32 + 1 = 36, written 24. It has to fit one byte, which records of kRecordBytes do.
    body.push_back(static_cast<unsigned char>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<unsigned char>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (unsigned char b : body) sum += b;
    // The ones' complement of the sum's low byte. The S9 record for address 0 has the bytes 03 00
    // 00, sum 3, checksum FC, and reads S9030000FC.
    body.push_back(static_cast<unsigned char>(~sum & 0xFF));

    std::string line = {'S', type};
    char hex[3];
    for (unsigned char b : body) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closed before the test, because buffered text may reach the disk only now and a full disk
    // would show only here.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempBase() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over: the paths built on it go into the settings and would
    // change meaning with the working directory.
    return tmp && *tmp == '/' ? tmp : "/tmp";
}

}  // namespace

std::string MakeSampleImage(unsigned address, std::size_t size, unsigned seed) {
    // Decided once, by the end of the image, so that data and termination records agree: 0x10000 +
    // 8192 needs three address bytes, 0 + 3072 does with two.
    const bool wide = address + size > 0x10000;
    const int addressBytes = wide ? 3 : 2;
    const std::string header = "halvane demo";
    std::string text = Record('0', 0, 2, {header.begin(), header.end()});

    std::mt19937 random(seed);
    for (std::size_t at = 0; at < size; at += kRecordBytes) {
        // The last record is shorter when size is no multiple of 32; a size of 0 leaves just the
        // header and termination records.
        std::vector<unsigned char> data(std::min(kRecordBytes, size - at));
        for (unsigned char& b : data) b = static_cast<unsigned char>(random() & 0xFF);
        text += Record(wide ? '2' : '1', address + static_cast<unsigned>(at), addressBytes, data);
    }
    return text + Record(wide ? '8' : '9', address, addressBytes, {});
}

DemoSession::DemoSession(Kind kind) {
    std::string pattern = TempBase() + "/halvane-demo-XXXXXX";
    // mkdtemp overwrites the X's in place, so pattern holds the folder's real name only after the
    // call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder in " + TempBase());
    folder_ = pattern;
    try {
        const std::filesystem::path folder(folder_);
        std::filesystem::create_directory(folder / "ports");
        std::filesystem::permissions(folder / "ports", std::filesystem::perms::owner_all);
        const std::string firm = (folder / "MainFirmware.mot").string();
        const std::string sensor = (folder / "InternalSensor.mot").string();
        // Smaller for the station, whose units go through one after another.
        const bool units = kind == Kind::UnitsInTurn;
        WriteFile(firm, MakeSampleImage(0x10000, units ? 2048 : 8192, 1));
        WriteFile(sensor, MakeSampleImage(0x0000, units ? 1024 : 3072, 2));

        settings_ = (folder / "halvane-demo.ini").string();
        WriteDefaultSettings(settings_);
        const bool written = WriteSetting(settings_, "Title", "Label", "Halvane demo") &&
                             WriteSetting(settings_, "SourceName", "FileName2", firm) &&
                             WriteSetting(settings_, "SourceName", "FileName3", sensor) &&
                             WriteSetting(settings_, "CheckData", "check3", "1");
        if (!written) throw std::runtime_error("cannot write " + settings_);

        // The window lists this folder's ports only.
        if (const char* old = std::getenv("HALVANE_PORT_DIR")) oldPortDir_ = old;
        const std::string ports = (folder / "ports").string();
        ::setenv("HALVANE_PORT_DIR", ports.c_str(), 1);
        // Set only after the change, so that CleanUp puts back nothing that was never replaced.
        portDirSet_ = true;
        // Its downloads go into a history of its own, shown by Help as usual.
        if (const char* old = std::getenv("HALVANE_HISTORY")) oldHistory_ = old;
        ::setenv("HALVANE_HISTORY", (folder / "history.jsonl").c_str(), 1);
        historySet_ = true;

        sim::Options options;
        options.portDir = ports;
        options.com = 3;
        options.baud = 9600;
        if (kind == Kind::UnitsInTurn) {
            sim::PlugOptions plug;
            plug.units = 3;
            // Long enough to read each unit's PASS before it is unplugged.
            plug.unplugMs = 1500;
            units_ =
                std::make_unique<sim::UnitPlugger>(options, plug, 1, [](const std::string&) {});
        } else {
            instrument_ = std::make_unique<sim::Simulator>(options);
        }
    } catch (const std::exception&) {
        // A constructor that throws gets no destructor call, so the folder and the variables are
        // undone here.
        CleanUp();
        throw;
    }
}

DemoSession::~DemoSession() {
    CleanUp();
}

void DemoSession::CleanUp() {
    // The simulation ends first, while the port folder it was given still exists.
    units_.reset();
    instrument_.reset();
    if (portDirSet_) {
        // A variable that was set, even to an empty text, gets its old value back; one that was
        // not set is removed again.
        if (oldPortDir_) {
            ::setenv("HALVANE_PORT_DIR", oldPortDir_->c_str(), 1);
        } else {
            ::unsetenv("HALVANE_PORT_DIR");
        }
        portDirSet_ = false;
    }
    if (historySet_) {
        if (oldHistory_) {
            ::setenv("HALVANE_HISTORY", oldHistory_->c_str(), 1);
        } else {
            ::unsetenv("HALVANE_HISTORY");
        }
        historySet_ = false;
    }
    if (!folder_.empty()) {
        std::error_code error;
        // The error_code form reports a failure without throwing, which matters in a destructor
        // and in the constructor's handler, where a new exception would replace the first.
        std::filesystem::remove_all(folder_, error);
        folder_.clear();
    }
}

std::string DemoSession::PortName() const {
    return instrument_ ? instrument_->ComName() : std::string();
}

void DemoSession::StopInstrument() {
    if (instrument_) instrument_->Stop();
    if (units_) units_->Stop();
}

}  // namespace halvane
