#include "protocol/image_check.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

#include "protocol/address_map.h"
#include "protocol/image_file.h"

namespace halvane {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Address bytes per record type; 0 for a type an image may not hold.
int AddressBytes(char type) {
    switch (type) {
        case '0':
        case '1':
        case '5':
        case '9':
            return 2;
        case '2':
        case '6':
        case '8':
            return 3;
        case '3':
        case '7':
            return 4;
        default:
            return 0;
    }
}

// A record line: S, type, count, address, data, checksum (at most 4 + 2 * 255).
constexpr std::size_t kLongestRecord = 4 + 2 * 255;

// Checks one record line and gives its bytes, from the count to the checksum.
std::optional<std::string> CheckRecord(const std::string& line, std::vector<std::uint8_t>& bytes) {
    if (line[0] != 'S') return "a record must begin with 'S'";
    if (line.size() < 2) return "the record is cut short";
    const char type = line[1];
    if (type == '4') return "S4 records are not allowed in an image";
    const int addressBytes = AddressBytes(type);
    if (addressBytes == 0) return std::string("unknown record type S") + type;
    if (line.size() < 4) return "the record is cut short";
    for (std::size_t i = 2; i < line.size(); ++i) {
        if (HexValue(line[i]) < 0) {
            return "'" + std::string(1, line[i]) + "' at column " + std::to_string(i + 1) +
                   " is not a hex digit";
        }
    }
    const int count = HexValue(line[2]) * 16 + HexValue(line[3]);
    if (count < addressBytes + 1)
        return "the byte count is too small for an S" + std::string(1, type);
    const std::size_t expected = 4 + 2 * static_cast<std::size_t>(count);
    if (line.size() != expected) {
        return "the byte count says " + std::to_string(expected) + " characters, the line has " +
               std::to_string(line.size());
    }
    bytes.clear();
    for (std::size_t i = 2; i < line.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(HexValue(line[i]) * 16 + HexValue(line[i + 1])));
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    const unsigned want = (~sum) & 0xFFu;
    const unsigned have = bytes.back();
    if (want != have) {
        char text[64];
        std::snprintf(text, sizeof text, "checksum is %02X, should be %02X", have, want);
        return std::string(text);
    }
    return std::nullopt;
}

// What the records say about each other: an S5/S6 count must match the data
// records before it (a lost line shows there), and no address may be given two
// different values. A record repeated as it was, and any address order, are fine.
// Without a map only rising addresses are followed: while each data record
// starts at or above the end of all before it none can clash, and memory stays
// small; the first that goes back asks for a pass with the map.
class RecordConsistency {
public:
    explicit RecordConsistency(AddressMap* written) : written_(written) {}

    bool WentBack() const { return wentBack_; }

    std::optional<std::string> Add(char type, const std::vector<std::uint8_t>& bytes) {
        const int width = AddressBytes(type);
        std::uint64_t address = 0;
        for (int k = 0; k < width; ++k) address = (address << 8) | bytes[1 + k];
        if (type == '5' || type == '6') {
            if (address == dataRecords_) return std::nullopt;
            return "the record count says " + std::to_string(address) +
                   " data records, the file has " + std::to_string(dataRecords_) +
                   " before it; a record may be missing";
        }
        if (type < '1' || type > '3') return std::nullopt;
        ++dataRecords_;
        const std::span<const std::uint8_t> data(
            bytes.data() + 1 + width, bytes.size() - 2 - static_cast<std::size_t>(width));
        if (written_ == nullptr) {
            wentBack_ = wentBack_ || (address < end_ && !data.empty());
            end_ = std::max(end_, address + data.size());
            return std::nullopt;
        }
        const auto clash = written_->Write(address, data);
        if (!clash) return std::nullopt;
        char text[160];
        std::snprintf(text, sizeof text,
                      "address 0x%llX is given %02X here but %02X by an earlier record; two images "
                      "may have been joined",
                      static_cast<unsigned long long>(clash->address), clash->now, clash->before);
        return std::string(text);
    }

private:
    AddressMap* written_;
    std::uint64_t dataRecords_ = 0;
    std::uint64_t end_ = 0;
    bool wentBack_ = false;
};

// The lines of an image, from any source of bytes: next() gives the next byte or
// EOF. A file is streamed through this, never held whole.
template <typename Next>
std::optional<ImageProblem> CheckImageStream(Next next, RecordConsistency& records) {
    long lineNumber = 0;
    long lastRecordLine = 0;
    char lastType = 0;
    std::string line;
    std::vector<std::uint8_t> bytes;
    bool more = true;
    while (more) {
        line.clear();
        int c = 0;
        bool tooLong = false;
        while ((c = next()) != EOF && c != '\n') {
            if (line.size() > kLongestRecord + 1) {
                tooLong = true;
                continue;
            }
            line.push_back(static_cast<char>(c));
        }
        more = c != EOF;
        // Ctrl-Z marks at the very end are a DOS end-of-file, not part of the image.
        if (!more) {
            while (!line.empty() && line.back() == kEndOfFileMark) line.pop_back();
            if (line.empty()) break;
        }
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (tooLong) return ImageProblem{lineNumber, "the line is longer than any record"};
        if (line.empty()) continue;
        if (lastType >= '7') {
            return ImageProblem{lineNumber, "a record follows the termination record (line " +
                                                std::to_string(lastRecordLine) + ")"};
        }
        if (auto problem = CheckRecord(line, bytes)) return ImageProblem{lineNumber, *problem};
        if (auto problem = records.Add(line[1], bytes)) return ImageProblem{lineNumber, *problem};
        lastType = line[1];
        lastRecordLine = lineNumber;
    }
    if (lastRecordLine == 0) return ImageProblem{0, "the file holds no records"};
    if (lastType < '7') {
        return ImageProblem{lastRecordLine,
                            "the file ends without a termination record (S7, S8 or S9); it may "
                            "be cut short"};
    }
    return std::nullopt;
}

// One pass, and a second with the map when addresses went back; `fromStart`
// gives a byte source from the start of the image.
template <typename FromStart>
std::optional<ImageProblem> CheckImageTwice(FromStart fromStart) {
    RecordConsistency rising(nullptr);
    std::optional<ImageProblem> problem = CheckImageStream(fromStart(), rising);
    if (!rising.WentBack()) return problem;
    AddressMap written;
    RecordConsistency any(&written);
    return CheckImageStream(fromStart(), any);
}

}  // namespace

std::optional<ImageProblem> CheckImageFile(const std::string& path) {
    ImageFile file(path);
    return CheckImage(file);
}

std::optional<ImageProblem> CheckImage(ImageFile& file) {
    if (!file.IsOpen()) return ImageProblem{0, file.Error()};
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t at = 0;
    std::size_t filled = 0;
    bool failed = false;
    const auto fromStart = [&] {
        failed = failed || !file.Rewind();
        at = filled = 0;
        return [&]() -> int {
            if (at == filled) {
                const long n = failed ? -1 : file.Read(buffer.data(), buffer.size());
                failed = failed || n < 0;
                if (n <= 0) return EOF;
                filled = static_cast<std::size_t>(n);
                at = 0;
            }
            return buffer[at++];
        };
    };
    const std::optional<ImageProblem> problem = CheckImageTwice(fromStart);
    // A read error ends the stream early; it must not pass for a short file. The
    // download sends from the start.
    if (failed || !file.Rewind()) return ImageProblem{0, "the file could not be read"};
    return problem;
}

std::optional<ImageProblem> CheckImageData(std::string_view data) {
    std::size_t at = 0;
    return CheckImageTwice([data, &at] {
        at = 0;
        return [data, &at]() -> int {
            return at < data.size() ? static_cast<unsigned char>(data[at++]) : EOF;
        };
    });
}

std::optional<std::string> CheckUpgradeImages(const UpgradeRequest& request,
                                              CheckedImages& images) {
    images = {};
    for (int t = 0; t < kTargetCount; ++t) {
        if (!request.Selects(t)) continue;
        const std::string path = ImagePath(request.fileNames[static_cast<std::size_t>(t)]);
        auto image = std::make_shared<ImageFile>(path);
        const std::optional<ImageProblem> problem = CheckImage(*image);
        if (!problem) {
            images[static_cast<std::size_t>(t)] = std::move(image);
            continue;
        }
        images = {};
        std::string where = path;
        if (problem->line > 0) where += ", line " + std::to_string(problem->line);
        return "[" + std::string(TargetName(t)) + "]\n  The mot file cannot be used !!\n  (" +
               where + ": " + problem->reason + ")\n\nNothing has been sent to the instrument.";
    }
    return std::nullopt;
}

}  // namespace halvane
