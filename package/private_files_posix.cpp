/*
 * Writes files so that an error never leaves a half-written one under the final name. WriteNewFile
 * fills a temporary file and renames it, while PrivateCopy makes a folder and a file that its
 * destructor removes. Both put their bytes on the disk through WriteAndClose, which reports
 * success only after the flush and the close have worked.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "package/private_files.h"
#include "platform/file_posix.h"

namespace halvane {
namespace {

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Writes, flushes and closes; why not, else nothing.
std::optional<std::string> WriteAndClose(FileDescriptor& fd, std::string_view bytes) {
    if (!WriteAll(fd.Get(), std::string(bytes)) || ::fsync(fd.Get()) != 0) {
        // Saved first, because closing may overwrite errno.
        const int error = errno;
        fd.Close();
        return "writing failed (" + ErrorText(error) + ")";
    }
    // A close can report a late write error, so its result counts too.
    if (!fd.Close()) return "writing failed (" + ErrorText(errno) + ")";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> WriteNewFile(const std::string& path, std::string_view bytes) {
    // The temporary file lies in the same folder as `path`, because rename works only within one
    // file system. mkostemp replaces the six X in place, so "out.zip" may become "out.zip.a1B2c3".
    std::string temporary = path + ".XXXXXX";
    // mkostemp creates the file exclusively, mode 0600.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.Valid()) return "no new file can be made beside it (" + ErrorText(errno) + ")";
    if (auto failed = WriteAndClose(fd, bytes)) {
        ::unlink(temporary.c_str());
        return failed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Saved before unlink can change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return "it cannot be put in place (" + ErrorText(error) + ")";
    }
    return std::nullopt;
}

std::unique_ptr<PrivateCopy> PrivateCopy::Create(std::string_view bytes, const std::string& name,
                                                 std::string& problem) {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is ignored in favour of /tmp, so the copy's path is absolute and
    // does not depend on the current folder.
    std::string folder =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/halvane-package-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {  // mode 0700
        problem =
            "no private folder can be made in the temporary folder (" + ErrorText(errno) + ")";
        return nullptr;
    }
    const std::string path = folder + "/" + name;
    // Owned from here, so that the folder goes whatever happens next.
    std::unique_ptr<PrivateCopy> copy(new PrivateCopy(folder, path));
    // Declared after `copy`, so on an early return the file is closed before the copy's destructor
    // removes it.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        problem = path + " cannot be made (" + ErrorText(errno) + ")";
        return nullptr;
    }
    if (auto failed = WriteAndClose(fd, bytes)) {
        problem = path + ": " + *failed;
        return nullptr;
    }
    return copy;
}

// The file goes first, since rmdir removes only an empty folder.
PrivateCopy::~PrivateCopy() {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace halvane
