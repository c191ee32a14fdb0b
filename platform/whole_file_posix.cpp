/*
 * Reads a file to its end through one descriptor and reports missing files apart from other
 * failures. Text is handed back only with status Ok.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_posix.h"
#include "platform/whole_file.h"

namespace halvane {

FileContents ReadWholeFile(const std::string& path) {
    FileContents out;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        out.error = errno;
        out.status = (errno == ENOENT || errno == ENOTDIR) ? FileReadStatus::Missing
                                                           : FileReadStatus::Failed;
        return out;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the identity belongs to the file being read even
    // if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) == 0) out.identity = IdentityOf(st);
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; it is simply tried again.
            if (errno == EINTR) continue;
            out.error = errno;
            out.status = FileReadStatus::Failed;
            // Drops the part already read, so that it cannot pass for the whole file.
            out.text.clear();
            return out;
        }
        out.text.append(buffer, static_cast<std::size_t>(n));
    }
    out.status = FileReadStatus::Ok;
    return out;
}

}  // namespace halvane
