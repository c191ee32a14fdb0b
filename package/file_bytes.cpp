/*
 * Reads a file through ImageFile into one string and gives either the bytes or a problem text
 * worded to follow the file's name. The limit is checked against the length before memory is
 * taken, and against the count read afterwards.
 */
#include "package/file_bytes.h"

#include <cstdint>

#include "protocol/image_file.h"

namespace halvane {
namespace {

// Shifts round down to whole units: 65536 is below 1 MiB and gives "64 KiB".
std::string SizeText(std::uint64_t limit) {
    return limit >= (1u << 20) ? std::to_string(limit >> 20) + " MiB"
                               : std::to_string(limit >> 10) + " KiB";
}

}  // namespace

FileBytes ReadFileBytes(const std::string& path, std::uint64_t limit) {
    FileBytes out;
    ImageFile file(path);
    if (!file.IsOpen()) {
        out.problem = file.Error();
        return out;
    }
    if (static_cast<std::uint64_t>(file.Length()) > limit) {
        out.problem = "is larger than the " + SizeText(limit) + " allowed";
        return out;
    }
    std::string bytes(static_cast<std::size_t>(file.Length()) + 1, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long n =
            file.Read(reinterpret_cast<std::uint8_t*>(bytes.data() + done), bytes.size() - done);
        if (n < 0) {
            out.problem = "cannot be read";
            return out;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file of exactly the limit that has grown since its length was taken fills the spare byte,
    // so done is limit + 1.
    if (done > limit) {
        out.problem = "grew beyond the " + SizeText(limit) + " allowed";
        return out;
    }
    bytes.resize(done);
    out.bytes = std::move(bytes);
    return out;
}

}  // namespace halvane
