// The S-record image check: any bytes give an answer without harm, the check of a
// file gives the same answer as the check of the same bytes in memory, and a
// file accepted is one the instrument can take.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/image_check.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// One file in memory for the whole run, refilled for each input.
int MemoryFile() {
    static const int fd = ::memfd_create("image.mot", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<halvane::ImageProblem> inMemory = halvane::CheckImageData(bytes);

    long lines = 0;
    for (char c : bytes) lines += c == '\n' ? 1 : 0;
    if (!bytes.empty() && bytes.back() != '\n') ++lines;
    if (inMemory && (inMemory->line < 0 || inMemory->line > lines)) Fail("line out of range");
    if (inMemory && inMemory->reason.empty()) Fail("a problem without a reason");
    if (!inMemory && bytes.find("S4") != std::string_view::npos) {
        // Only a record may hold S4 at its start: check none does.
        std::size_t at = 0;
        while ((at = bytes.find("S4", at)) != std::string_view::npos) {
            if (at == 0 || bytes[at - 1] == '\n') Fail("an S4 record was accepted");
            ++at;
        }
    }

    const int fd = MemoryFile();
    if (fd < 0) Fail("no memory file");
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        Fail("cannot fill the memory file");
    const auto fromFile = halvane::CheckImageFile("/proc/self/fd/" + std::to_string(fd));
    if (fromFile.has_value() != inMemory.has_value() ||
        (fromFile && (fromFile->line != inMemory->line || fromFile->reason != inMemory->reason))) {
        Fail("the file and the bytes in memory are judged differently");
    }
    return 0;
}
