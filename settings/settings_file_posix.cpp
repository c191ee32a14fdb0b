/*
 * Saves a whole text over a settings file, by a temporary file renamed into place or, when that is
 * refused, by writing into the file itself. ReplaceSettingsFile has Resolve find the real target
 * behind any links, compares its identity with the one the caller expects, clears out old
 * temporary files and calls WriteAndRename. The Attempt that comes back decides whether
 * WriteInPlace is tried. Both writers work from the SaveTarget that Resolve filled, which carries
 * the old file's mode, owner and identity. A failure travels back as a phrase for the user.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/file_posix.h"
#include "settings/settings_file.h"

namespace halvane {
namespace {

// Removes a temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return path_; }
    // Call this once the rename has succeeded: the name no longer belongs to this object, and the
    // empty path tells the destructor to remove nothing.
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a save will replace. The stat data is filled in only when exists is true.
struct SaveTarget {
    std::string path;
    bool exists = false;
    struct stat st {};
};

// The file that a save replaces: the path itself or, through links that the
// user may trust, the file they lead to. Returns why it may not be written.
std::optional<std::string> Resolve(const std::string& path, SaveTarget& target) {
    std::string current = path;
    bool viaLink = false;
    // The limit ends a circle of links, such as a leading to b and b back to a.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        // lstat looks at the link itself and not at what it leads to, so the owner of each link on
        // the way can be checked.
        if (::lstat(current.c_str(), &st) != 0) {
            // A free name is a valid target, also at the end of a link: the save then creates the
            // file there.
            if (errno != ENOENT) return "it cannot be examined (" + ErrorText(errno) + ")";
            target.path = current;
            target.exists = false;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            if (!S_ISREG(st.st_mode)) return "it is not a regular file";
            // The owner of the file matters only when a link led to it; a file that the path names
            // directly is accepted whoever owns it.
            if (viaLink && !IsTrustedOwner(st.st_uid))
                return "it is a link to a file of another user, which is not followed";
            target.path = current;
            target.exists = true;
            target.st = st;
            return std::nullopt;
        }
        if (!IsTrustedOwner(st.st_uid))
            return "it is a link that belongs to another user, which is not followed";
        std::string next(4096, '\0');
        // readlink cuts a long target without notice and adds no terminator. A result that fills
        // all 4096 bytes may have been cut and is refused as too long.
        const ssize_t n = ::readlink(current.c_str(), next.data(), next.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= next.size())
            return "its link cannot be read (" + ErrorText(n < 0 ? errno : ENAMETOOLONG) + ")";
        next.resize(static_cast<std::size_t>(n));
        // A relative target counts from the folder of the link: "/etc/a/x" leading to "../b"
        // becomes "/etc/a/../b".
        current = next.front() == '/' ? next : FolderOf(current) + "/" + next;
        viaLink = true;
    }
    return "it leads through too many links";
}

// Temporary files are named .NAME.PID-STAMP-N.tmp. Those of a process that no
// longer runs were left by a save that was killed; only the user's own go.
void RemoveStaleTemporaryFiles(const std::string& folder, const std::string& name) {
    const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
    if (!dir) return;
    const std::string prefix = "." + name + ".";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view entryName = entry->d_name;
        if (!entryName.starts_with(prefix) || !entryName.ends_with(".tmp")) continue;
        // For the name "up.ini", the entry ".up.ini.123-99-0.tmp" leaves "123-99-0.tmp", with the
        // dash at 3 and the process number 123.
        const std::string_view rest = entryName.substr(prefix.size());
        const auto dash = rest.find('-');
        // The part before the dash must be one to nine digits, which keeps the conversion below
        // within range.
        if (dash == 0 || dash == std::string_view::npos ||
            rest.substr(0, dash).find_first_not_of("0123456789") != std::string_view::npos ||
            dash > 9) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(std::string(rest.substr(0, dash))));
        // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH says that it
        // does not; a refusal for lack of rights means that it runs under another user, so its
        // file stays.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        // Looks the entry up in the folder already open, and examines a link itself instead of its
        // target.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
    }
}

// How the rename method ended. When done is false, inPlaceMayHelp tells the caller whether to go
// on to WriteInPlace or to give up, and error holds the errno for the message.
struct Attempt {
    bool done = false;
    FileIdentity identity;
    bool inPlaceMayHelp = false;  // the folder refused, not the disk
    int error = 0;
};

Attempt WriteAndRename(const SaveTarget& target, const std::string& text) {
    const std::string folder = FolderOf(target.path);
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = folder + "/." + NameOf(target.path) + "." + std::to_string(::getpid()) + "-" +
               std::to_string(stamp) + "-" + std::to_string(attempt) + ".tmp";
        // Private until it is complete and has the old file's mode.
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Only a name clash is tried again. Other errors mean that no temporary file could be made
        // here, so writing in place is left open.
        if (raw < 0 && errno != EEXIST) return {false, {}, true, errno};
    }
    if (raw < 0) return {false, {}, true, EEXIST};
    FileDescriptor fd(raw);
    TemporaryFile file(temp);

    // The old file is still untouched at this point. The error number is copied into the result
    // before the destructors close and remove the temporary file.
    if (!WriteAll(fd.Get(), text)) return {false, {}, false, errno};
    if (target.exists) {
        // The owner first: a change of owner may clear mode bits.
        // Failing both keeps the file ours, in our group: allowed, not an error.
        if (::fchown(fd.Get(), target.st.st_uid, target.st.st_gid) != 0 &&
            ::fchown(fd.Get(), static_cast<uid_t>(-1), target.st.st_gid) != 0) {
        }
        // Only the permission bits are carried over: an old mode of 04755 becomes 0755.
        if (::fchmod(fd.Get(), target.st.st_mode & 0777) != 0) return {false, {}, false, errno};
    }
    // The identity comes from the open descriptor, so it describes the file written here and not
    // whatever the path may name later. It has to be taken before the close.
    struct stat written {};
    if (::fsync(fd.Get()) != 0 || ::fstat(fd.Get(), &written) != 0)
        return {false, {}, false, errno};
    if (!fd.Close()) return {false, {}, false, errno};
    if (::rename(temp.c_str(), target.path.c_str()) != 0) return {false, {}, true, errno};
    file.Keep();
    // Makes the rename itself survive a crash.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) ::fsync(dir.Get());
    return {true, IdentityOf(written), false, 0};
}

// As the platform the settings come from does it: the file keeps its place,
// owner and mode, but a crash may leave it part written.
std::optional<std::string> WriteInPlace(const SaveTarget& target, const std::string& text,
                                        int folderError) {
    // The file is opened without O_TRUNC, because its contents must survive until the identity
    // check below has passed. O_NOFOLLOW refuses a link put there in the meantime.
    FileDescriptor fd(::open(target.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid()) {
        return "its folder takes no new file (" + ErrorText(folderError) +
               ") and the file itself cannot be written (" + ErrorText(errno) + ")";
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || IdentityOf(st) != IdentityOf(target.st))
        return "it was replaced while it was being saved";
    // The cut comes after the write: when 60 bytes replace 100, the first 60 are overwritten and
    // ftruncate then drops the old tail.
    if (::lseek(fd.Get(), 0, SEEK_SET) != 0 || !WriteAll(fd.Get(), text) ||
        ::ftruncate(fd.Get(), static_cast<off_t>(text.size())) != 0 || ::fsync(fd.Get()) != 0) {
        return "writing it in place failed (" + ErrorText(errno) + "); it may be incomplete";
    }
    if (!fd.Close()) return "writing it in place failed (" + ErrorText(errno) + ")";
    return std::nullopt;
}

}  // namespace

ReplaceOutcome ReplaceSettingsFile(const std::string& path, const std::string& text,
                                   const std::optional<FileIdentity>& expected) {
    SaveTarget target;
    if (auto refused = Resolve(path, target)) return {std::move(refused), {}};
    if (expected) {
        // A default identity stands for no file, so a caller who found none at reading passes only
        // while there is still none.
        const FileIdentity now = target.exists ? IdentityOf(target.st) : FileIdentity{};
        if (now != *expected) {
            return {expected->exists ? "it is no longer the file that was read at the start (it "
                                       "has been replaced, moved or removed since)"
                                     : "a file has appeared there since the settings were read",
                    {}};
        }
    }
    // Runs after the checks, so a refused save removes nothing. The folder is that of the resolved
    // target, where WriteAndRename puts its temporary files.
    RemoveStaleTemporaryFiles(FolderOf(target.path), NameOf(target.path));
    const Attempt atomic = WriteAndRename(target, text);
    if (atomic.done) return {std::nullopt, atomic.identity};
    if (!atomic.inPlaceMayHelp) {
        return {"the new contents could not be written (" + ErrorText(atomic.error) +
                    "); the file is unchanged",
                {}};
    }
    // Writing in place needs an existing file, so a new one ends here with the folder's error.
    if (!target.exists)
        return {"no file can be created in its folder (" + ErrorText(atomic.error) + ")", {}};
    return {WriteInPlace(target, text, atomic.error), IdentityOf(target.st)};
}

}  // namespace halvane
