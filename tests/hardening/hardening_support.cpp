/*
 * Builds repeatable S-record images for the tests and reads from /proc what the process holds.
 * Each record goes through one formatter that adds length and checksum, and the same size and seed
 * give the same image. The counts are snapshots, so a test compares one taken before its work with
 * one after.
 */
#include "tests/hardening/hardening_support.h"

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>

namespace halvane::test {

namespace {

std::string Record(char type, unsigned address, const std::vector<unsigned>& data) {
    // The count covers two address bytes, the data and the checksum byte, hence the 3.
    std::vector<unsigned> bytes{static_cast<unsigned>(data.size() + 3), (address >> 8) & 0xFFu,
                                address & 0xFFu};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = std::string("S") + type;
    char hex[3];
    for (unsigned b : bytes) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    // Ones' complement of the sum's low byte: an empty S9 sums 03, 00, 00 to 3, giving FC and the
    // line S9030000FC.
    std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFFu);
    return line + hex + "\r\n";
}

}  // namespace

std::string MakeImage(std::size_t dataBytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string image = Record('0', 0, {'h', 'a', 'l', 'v'});
    for (std::size_t at = 0; at < dataBytes; at += 32) {
        // The last record takes the remainder: 6000 bytes end in a record of 16.
        std::vector<unsigned> data(std::min<std::size_t>(32, dataBytes - at));
        for (unsigned& b : data) b = random() & 0xFFu;
        image += Record('1', static_cast<unsigned>(at), data);
    }
    return image + Record('9', 0, {});
}

std::size_t SentBytes(const std::string& image) {
    std::size_t n = image.size();
    while (n > 0 && (image[n - 1] == '\r' || image[n - 1] == '\n')) --n;
    return n;
}

void WriteTextFile(const std::string& path, const std::string& text) {
    // The temporary stream closes the file as the statement ends.
    std::ofstream(path, std::ios::binary) << text;
}

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

int CountEntries(const char* folder) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder));
    if (!dir) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] != '.') ++n;
    }
    return n;
}

}  // namespace

int OpenDescriptors() {
    return CountEntries("/proc/self/fd") - 1;  // the listing's own descriptor
}

int Threads() {
    return CountEntries("/proc/self/task");
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stol skips the blanks before the number and stops at the unit.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace halvane::test
