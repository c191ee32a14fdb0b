#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "history/history_file.h"
#include "platform/file_posix.h"

namespace halvane {
namespace {

std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    const passwd* user = ::getpwuid(::geteuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// Makes the missing folders private to the user. A link in place of the
// file's folder is followed only when it is the user's own (or root's), as for
// the settings: another user's would decide where the records go.
std::optional<std::string> PrepareFolder(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/') ::mkdir(folder.substr(0, at).c_str(), 0700);
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return "its folder cannot be made (" + ErrorText(errno) + ")";
    if (S_ISLNK(st.st_mode)) {
        if (!IsTrustedOwner(st.st_uid))
            return "its folder is a link of another user, which is not followed";
        if (::stat(folder.c_str(), &st) != 0)
            return "its folder cannot be reached (" + ErrorText(errno) + ")";
    }
    if (!S_ISDIR(st.st_mode)) return "its folder is not a folder";
    if (!IsTrustedOwner(st.st_uid)) return "its folder belongs to another user";
    return std::nullopt;
}

}  // namespace

std::string DefaultHistoryPath() {
    if (const char* file = std::getenv("HALVANE_HISTORY"); file != nullptr && file[0] != '\0')
        return file;
    // A relative XDG_STATE_HOME is to be ignored, as the base-directory rules say.
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const std::string home = HomeFolder();
        // Without a home there is no state folder, and "/.local" is no answer.
        if (home.empty()) return {};
        base = home + "/.local/state";
    }
    return base + "/halvane/history.jsonl";
}

std::string HistoryPlaceMissing() {
    return "XDG_STATE_HOME is not set to an absolute path and the user has no home folder (HOME)";
}

std::string HistoryUserName() {
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name != nullptr)
        return user->pw_name;
    return std::to_string(::geteuid());
}

std::string HistoryHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

std::optional<std::string> AppendHistoryLine(const std::string& path, const std::string& line) {
    if (auto refused = PrepareFolder(FolderOf(path))) return refused;
    const FileDescriptor fd(
        ::open(path.c_str(),
               O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (fd.Get() < 0) {
        if (errno == ELOOP) return std::string("it is a link, which is not followed");
        return "it cannot be opened (" + ErrorText(errno) + ")";
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string("it is not a regular file");
    // Another user's file, or one linked in from elsewhere, is not ours to append to.
    if (st.st_uid != ::geteuid()) return std::string("it belongs to another user");
    if (st.st_nlink > 1) return std::string("it has other names (hard links)");
    while (::flock(fd.Get(), LOCK_EX) != 0) {
        if (errno != EINTR) return "it cannot be locked (" + ErrorText(errno) + ")";
    }
    if (::fstat(fd.Get(), &st) != 0) return "it cannot be read (" + ErrorText(errno) + ")";
    // A line cut short by a crash gets its end, so that this record starts a
    // line of its own.
    std::string text = line;
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd.Get(), &last, 1, st.st_size - 1) == 1 && last != '\n') text.insert(0, "\n");
    }
    if (!WriteAll(fd.Get(), text)) {
        // A full disk or a size limit: what did get written is cut off again,
        // still under the lock, so that no reader ever sees half a record.
        const int error = errno;
        if (::ftruncate(fd.Get(), st.st_size) != 0) {
            return "it cannot be written (" + ErrorText(error) +
                   "), and the part written could not be removed (" + ErrorText(errno) + ")";
        }
        return "it cannot be written (" + ErrorText(error) + ")";
    }
    // The lock ends with the descriptor.
    return std::nullopt;
}

}  // namespace halvane
