// A private folder of real files for one test, and environment variables set for
// the test's lifetime.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace halvane::test {

namespace detail {
#ifdef _WIN32
// A new folder of our own; create_directory fails when the name is taken.
inline std::string MakeTempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path =
            std::filesystem::temp_directory_path() / ("halvane-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) return path.string();
    }
    ADD_FAILURE() << "no temporary folder";
    return {};
}
inline void SetEnv(const char* name, const char* value) {
    ::_putenv_s(name, value);
}
// On Windows an empty value removes the variable, so there SetEnv with an empty text unsets it as
// well.
inline void UnsetEnv(const char* name) {
    ::_putenv_s(name, "");
}
#else
inline std::string MakeTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over for /tmp. mkdtemp then writes the real name over
    // the X's in pattern, which is why the pattern itself is returned.
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/halvane-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}
inline void SetEnv(const char* name, const char* value) {
    ::setenv(name, value, 1);
}
inline void UnsetEnv(const char* name) {
    ::unsetenv(name);
}
#endif
}  // namespace detail

// Owns its folder from construction to destruction; a copy would have the same folder removed
// twice, so copying is ruled out.
class TempFolder {
public:
    TempFolder() : path_(detail::MakeTempFolder()) {}
    ~TempFolder() {
        std::error_code ignored;
        // A test may have taken rights from the folder; without write and search rights its
        // entries could not be removed. The error code keeps the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }

    void Write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
        // The unnamed stream is closed at the end of the statement, so the text can be read back
        // as soon as Write returns.
        std::ofstream(File(name), std::ios::binary) << text;
    }

    // Names of every entry, hidden ones included.
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

private:
    std::string path_;
};

// The whole file, or nothing when it cannot be opened.
inline std::optional<std::string> ReadIfPresent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets a variable, or removes it when the value is nullopt, and puts the former state back.
// Objects for the same name must end in reverse order of their making, as scopes do, since each
// restores what it found.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied before the change, which may invalidate getenv's pointer.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            detail::SetEnv(name, value->c_str());
        } else {
            detail::UnsetEnv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            detail::SetEnv(name_, old_->c_str());
        } else {
            detail::UnsetEnv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Kept as a pointer: the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace halvane::test
