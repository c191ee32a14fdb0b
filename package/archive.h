// A zip archive held in memory, read with libzip. Entries are read into memory
// only, each within a limit checked against its declared size before reading
// and held to while reading, so that a small archive cannot fill the memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

class PackageArchive {
public:
    // Opens the archive in `bytes`, which must outlive it; nothing, with the
    // reason in `problem`, when it is no zip archive.
    static std::unique_ptr<PackageArchive> Open(std::string_view bytes, std::string& problem);
    ~PackageArchive();
    PackageArchive(const PackageArchive&) = delete;
    PackageArchive& operator=(const PackageArchive&) = delete;

    // The names of every entry, as stored.
    std::vector<std::string> Names() const;

    enum class Status { Ok, Missing, TooLarge, Damaged };
    struct Entry {
        Status status = Status::Missing;
        std::uint64_t declaredSize = 0;
        std::string bytes;
        std::string problem;  // for Damaged: what libzip or the size said
    };
    // The entry of that name, at most `limit` bytes.
    Entry Read(std::string_view name, std::uint64_t limit) const;

private:
    struct State;
    explicit PackageArchive(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace halvane
