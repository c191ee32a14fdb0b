/*
 * Makes S-record images with srec_cat, plays the host's end of the serial line, and runs a
 * simulator whose log can be read back. MakeSrec yields both the text a test sends and the flash
 * bytes to expect from it. HostLine writes to the port and polls it, gathering replies until a
 * phrase turns up. SimFixture fills in folders and paths in Start; its log readers then parse
 * log.jsonl in `files` from the top on each call, so they see whatever has been written so far and
 * depend on Start having chosen that path.
 */
#include "tests/sim/sim_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/wait.h"

namespace halvane::test {

// A file that cannot be opened reads as an empty string, the same as an empty file, so the log
// readers find no events before the log exists.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

namespace {

void Run(const std::string& command) {
    if (std::system((command + " 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::string Hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

SrecImage MakeSrec(const TempFolder& dir, const std::string& name, const std::vector<Piece>& pieces,
                   unsigned seed, const std::string& args) {
    // A fixed seed gives the same bytes on every run, and one generator runs through all pieces,
    // so they do not repeat each other.
    std::mt19937 random(seed);
    std::string inputs;
    unsigned lowest = ~0u;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string bin = dir / (name + "-" + std::to_string(i) + ".bin");
        std::string bytes(pieces[i].size, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before srec_cat reads them.
        std::ofstream(bin, std::ios::binary) << bytes;
        inputs += " " + bin + " -binary -offset " + Hex(pieces[i].address);
        lowest = std::min(lowest, pieces[i].address);
    }
    SrecImage image;
    image.path = dir / (name + ".mot");
    Run("srec_cat" + inputs + " -o " + image.path + " -execution-start-address=0 " + args);
    // The expected flash, by srec_cat too: moved down to address 0, gaps filled.
    const std::string low = dir / (name + "-low.mot");
    const std::string ref = dir / (name + "-ref.bin");
    // A binary file starts at address 0, so without this move an image at 0x10000 would begin with
    // 65536 bytes of padding. Pieces of 300 bytes at 0x10000 and 200 at 0x10400 become 1224 bytes:
    // 300, then 724 of 0xFF, then 200.
    Run("srec_cat " + image.path + " -offset -" + Hex(lowest) + " -o " + low);
    Run("srec_cat " + low + " -fill 0xFF -over " + low + " -o " + ref + " -binary");
    image.mot = ReadFile(image.path);
    image.bin = ReadFile(ref);
    return image;
}

std::string WithoutFinalLineEnd(std::string mot) {
    while (!mot.empty() && (mot.back() == '\r' || mot.back() == '\n')) mot.pop_back();
    return mot;
}

HostLine::HostLine(const std::string& com) {
    const PortOpenResult opened = CommOpen(com);
    handle_ = opened.handle;
    open_ = opened.Opened();
    // A failed open is recorded but does not end the test, which has to check IsOpen itself.
    EXPECT_TRUE(open_) << "CommOpen " << com << " status " << CommGetStatus() << ": "
                       << opened.reason;
    if (open_) CommSetTimeout(handle_, 1000);
}

HostLine::~HostLine() {
    Close();
}

// Clearing open_ makes a second call do nothing, so a test may close early and still let the
// destructor run.
void HostLine::Close() {
    if (open_) CommClose(handle_);
    open_ = false;
}

void HostLine::Send(std::string_view bytes) {
    ASSERT_EQ(CommWrite(handle_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::int32_t>(bytes.size())),
              0);
}

bool HostLine::TrySend(std::string_view bytes) {
    return CommWrite(handle_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<std::int32_t>(bytes.size())) == 0;
}

std::string HostLine::Waiting() {
    std::int32_t n = 0;
    if (CommGetRxCount(handle_, n) != 0 || n == 0) return {};
    std::string got(static_cast<std::size_t>(n), '\0');
    std::int32_t read = 0;
    CommRead(handle_, reinterpret_cast<std::uint8_t*>(got.data()), n, read);
    got.resize(static_cast<std::size_t>(read));
    return got;
}

// The search covers everything gathered, so a phrase split over two polls is found. The result may
// run past the phrase, and after a timeout it holds whatever came, so callers must check it.
std::string HostLine::Await(std::string_view phrase, int limitMs) {
    std::string got;
    WaitUntil(
        [&] {
            got += Waiting();
            return got.find(phrase) != std::string::npos;
        },
        std::chrono::milliseconds(limitMs));
    return got;
}

SimFixture::SimFixture() = default;

sim::Options SimFixture::Fast() {
    sim::Options o;
    o.baud = 0;
    o.eraseMs = 50;
    return o;
}

sim::Simulator& SimFixture::Start(sim::Options o) {
    // A test that asks for a link of its own gets no port folder.
    if (o.portDir.empty() && o.link.empty()) o.portDir = ports.Path();
    if (o.flashDir.empty()) o.flashDir = files / "flash";
    if (o.logPath.empty()) o.logPath = files / "log.jsonl";
    sim = std::make_unique<sim::Simulator>(std::move(o));
    return *sim;
}

std::vector<std::string> SimFixture::LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(files / "log.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Text after the last newline is dropped, whereas LogLines returns it as a line.
std::vector<sim::LogEvent> SimFixture::Events() const {
    std::vector<sim::LogEvent> events;
    std::istringstream in(ReadFile(files / "log.jsonl"));
    // A line still being written is read next time.
    for (std::string line; std::getline(in, line) && !in.eof();) {
        if (std::optional<sim::LogEvent> event = sim::ParseLogEvent(line)) {
            events.push_back(std::move(*event));
        } else {
            ADD_FAILURE() << "not an event of the log: " << line;
        }
    }
    return events;
}

// Events logged before the call count too, and the first match in log order wins. A test that
// needs a new event has to compare Count before and after.
std::optional<sim::LogEvent> SimFixture::AwaitEvent(
    const std::function<bool(const sim::LogEvent&)>& match, int limitMs) const {
    std::optional<sim::LogEvent> found;
    WaitUntil(
        [&] {
            for (const sim::LogEvent& e : Events()) {
                if (match(e)) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(limitMs));
    return found;
}

std::size_t SimFixture::Count(std::string_view kind) const {
    std::size_t n = 0;
    for (const sim::LogEvent& e : Events()) n += e.kind == kind ? 1 : 0;
    return n;
}

std::string SimFixture::Commands() const {
    std::string commands;
    for (const sim::LogEvent& e : Events()) {
        if (e.kind == "command") commands += e.command;
    }
    return commands;
}

std::string SimFixture::FlashFile(int target, const char* ext) const {
    return files / ("flash/target-" + std::to_string(target) + "." + ext);
}

}  // namespace halvane::test
