#include "protocol/image_check.h"

#include <cstdio>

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

std::optional<std::string> CheckRecord(const std::string& line) {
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
    unsigned sum = 0;
    for (std::size_t i = 2; i + 2 < line.size(); i += 2) {
        sum += static_cast<unsigned>(HexValue(line[i]) * 16 + HexValue(line[i + 1]));
    }
    const unsigned want = (~sum) & 0xFFu;
    const unsigned have =
        static_cast<unsigned>(HexValue(line[line.size() - 2]) * 16 + HexValue(line.back()));
    if (want != have) {
        char text[64];
        std::snprintf(text, sizeof text, "checksum is %02X, should be %02X", have, want);
        return std::string(text);
    }
    return std::nullopt;
}

// The lines of an image, from any source of bytes: next() gives the next byte or
// EOF. A file is streamed through this, never held whole.
template <typename Next>
std::optional<ImageProblem> CheckImageStream(Next next) {
    long lineNumber = 0;
    long lastRecordLine = 0;
    char lastType = 0;
    std::string line;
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
        if (!more && line.empty()) break;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (tooLong) return ImageProblem{lineNumber, "the line is longer than any record"};
        if (line.empty()) continue;
        if (lastType >= '7') {
            return ImageProblem{lineNumber, "a record follows the termination record (line " +
                                                std::to_string(lastRecordLine) + ")"};
        }
        if (auto problem = CheckRecord(line)) return ImageProblem{lineNumber, *problem};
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

}  // namespace

std::optional<ImageProblem> CheckImageFile(const std::string& path) {
    ImageFile file(path);
    if (!file.IsOpen()) return ImageProblem{0, "cannot be opened: " + file.Reason()};
    static thread_local std::uint8_t buffer[1 << 16];
    std::int32_t have = 0;
    std::int32_t at = 0;
    std::optional<ImageProblem> problem = CheckImageStream([&]() -> int {
        if (at == have) {
            have = file.Read(buffer, static_cast<std::int32_t>(sizeof buffer));
            at = 0;
            if (have <= 0) return EOF;
        }
        return buffer[at++];
    });
    // A read error ends the stream early; it must not pass for a short file.
    if (file.Failed()) return ImageProblem{0, "the file could not be read"};
    return problem;
}

std::optional<ImageProblem> CheckImageData(std::string_view data) {
    std::size_t at = 0;
    return CheckImageStream([data, &at]() -> int {
        return at < data.size() ? static_cast<unsigned char>(data[at++]) : EOF;
    });
}

std::optional<std::string> CheckDownloadImages(const DownloadJob& job) {
    for (int t = 0; t < kTargetCount && t < job.targetCount; ++t) {
        if ((job.targetMask & (1u << t)) == 0) continue;
        const std::string* file = job.targetFile[static_cast<std::size_t>(t)];
        const std::string path = ImagePath(file != nullptr ? *file : std::string());
        const std::optional<ImageProblem> problem = CheckImageFile(path);
        if (!problem) continue;
        std::string where = path;
        if (problem->line > 0) where += ", line " + std::to_string(problem->line);
        return "[" + g_targetNames[static_cast<std::size_t>(t)] +
               "]\n  The mot file cannot be used !!\n  (" + where + ": " + problem->reason +
               ")\n\nNothing has been sent to the instrument.";
    }
    return std::nullopt;
}

}  // namespace halvane
