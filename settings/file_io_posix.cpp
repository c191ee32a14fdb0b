// Reading and replacing whole files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "settings/profile_file.h"

namespace halvane {
namespace {

// Owns one descriptor and closes it on each way out of a function. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now, so that a late write error is not lost.
    bool Close() {
        // The member is cleared before the close, so the destructor leaves the number alone even
        // when this close fails; by then it may already stand for another open file.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write may take fewer bytes than offered. With 10 bytes and 4 taken, done becomes 4 and
        // the next call offers the remaining 6.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file that a write really replaces: the target of a link, so the link stays.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // With a null second argument realpath allocates its result with malloc, so free has to
        // release it. If the link cannot be resolved, the path itself is returned.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
        if (real) return real.get();
    }
    return path;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a.ini" the cut would give an empty folder name, so the root is returned as it is.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FileContents ReadWholeFile(const std::string& path) {
    FileContents out;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        out.error = errno;
        // ENOTDIR means that a part of the path is no folder, so no such file can exist; that
        // counts as missing and not as a failed read.
        out.status = (errno == ENOENT || errno == ENOTDIR) ? FileReadStatus::Missing
                                                           : FileReadStatus::Failed;
        return out;
    }
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            out.error = errno;
            out.status = FileReadStatus::Failed;
            // Drops the part already read, so that a failure does not hand out a cut-off text.
            out.text.clear();
            return out;
        }
        out.text.append(buffer, static_cast<std::size_t>(n));
    }
    out.status = FileReadStatus::Ok;
    return out;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string target = ResolveTarget(path);
    const std::string folder = FolderOf(target);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;

    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = folder + "/." + NameOf(target) + "." + std::to_string(::getpid()) + "-" +
               std::to_string(stamp) + "-" + std::to_string(attempt) + ".tmp";
        // O_EXCL refuses a name that already exists. Only that clash is tried again, with a new
        // stamp and attempt number.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (raw < 0 && errno != EEXIST) return false;
    }
    if (raw < 0) return false;
    FileDescriptor fd(raw);

    bool ok = WriteAll(fd.Get(), text);
    // The umask may have cut the mode given at creation, so the old file's bits are set
    // explicitly, before the rename makes the file visible under its real name.
    if (ok && existed) ok = ::fchmod(fd.Get(), old.st_mode & 07777) == 0;
    // The contents must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file.
    ok = ok && ::fsync(fd.Get()) == 0;
    // Close stands first so that it runs even after an earlier step has failed.
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // Makes the rename itself survive a crash.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
    return true;
}

}  // namespace halvane
