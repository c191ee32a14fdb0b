/*
 * Puts output in place by renaming a fresh file over the final name instead of opening what
 * already stands there. The fresh file is made in the same folder, since rename cannot cross file
 * systems. Whole files are filled before the rename, so a reader finds either the old content or
 * the new; a log is renamed while still empty and written afterwards. Errors leave through Throw,
 * which turns an errno value into text, so that value is saved before any cleanup call can change
 * it.
 */
#include "sim/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace halvane::sim {
namespace {

[[noreturn]] void Throw(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}

// A new private file beside `path`; its name goes to `name`.
int CreateTemporary(const std::string& path, std::string& name) {
    name = path + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Throw("cannot create a file beside " + path, errno);
    return fd;
}

}  // namespace

void UseOwnFolder(const std::string& dir, const std::string& what) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        // Only a missing folder is made; other errors are reported as they are.
        if (errno != ENOENT) Throw("cannot use the " + what + " " + dir, errno);
        std::error_code ec;
        const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ec);
        // A failure to make the parents shows up here, as mkdir then fails too. EEXIST is let
        // through because another process may have made the folder since the first stat; the
        // second stat puts it through the same checks.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            Throw("cannot create the " + what + " " + dir, errno);
        }
        if (::stat(dir.c_str(), &st) != 0) Throw("cannot use the " + what + " " + dir, errno);
    }
    const std::string refusing = "refusing the " + what + " " + dir + ": ";
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(refusing + "it is not a folder");
    if (st.st_uid != ::geteuid()) {
        throw std::runtime_error(refusing + "it belongs to another user");
    }
    // One write bit for group or others is enough to refuse: 0775 is turned down, 0755 passes.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        throw std::runtime_error(refusing + "others may write to it (mode " + mode +
                                 "); use a folder of your own, such as one from mktemp -d");
    }
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    std::string name;
    const int fd = CreateTemporary(path, name);
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 is treated as EIO, so that the loop cannot spin without progress.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back, so it is checked before the rename; an
    // earlier error is kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(name.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(name.c_str());
        Throw("cannot write " + path, error);
    }
}

FilePtr CreateReplacing(const std::string& path) {
    // A link or a device there is nobody's log file: neither written through
    // nor replaced (think of /dev/stderr for root).
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw std::runtime_error("refusing " + path + ": " +
                                 (S_ISLNK(st.st_mode) ? "it is a link" : "it is not a file") +
                                 "; name a new file or a file of your own");
    }
    std::string name;
    const int fd = CreateTemporary(path, name);
    if (::rename(name.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        Throw("cannot create " + path, error);
    }
    // On success the stream owns fd, and FilePtr's fclose closes it.
    FilePtr file(::fdopen(fd, "w"));
    if (!file) {
        const int error = errno;
        ::close(fd);
        Throw("cannot write " + path, error);
    }
    return file;
}

}  // namespace halvane::sim
