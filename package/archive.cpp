/*
 * Wraps libzip so that callers can list the entry names of a zip archive held in memory and read
 * single entries into strings. Open builds a source over the caller's bytes and an archive over
 * that source; Names and Read then work on the handle kept in State. Read reports its outcome as a
 * status, and an entry's bytes are filled only for Ok.
 */
#include "package/archive.h"

#include <zip.h>

#include "package/zip_handles.h"

namespace halvane {
namespace {

// Copies the text before zip_error_fini, because the string belongs to the error object. The error
// is finished here, so a caller must not use it afterwards.
std::string ErrorText(zip_error_t& error) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

struct PackageArchive::State {
    std::unique_ptr<zip_t, ArchiveDiscard> archive;
};

PackageArchive::PackageArchive(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the unique_ptr needs State to be complete, which it is not in
// the header.
PackageArchive::~PackageArchive() = default;

std::unique_ptr<PackageArchive> PackageArchive::Open(std::string_view bytes, std::string& problem) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from it in place and does not free it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        problem = ErrorText(error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        // After a failed open the source is still ours to free; after a successful one the archive
        // owns it.
        zip_source_free(source);
        problem = ErrorText(error);
        return nullptr;
    }
    zip_error_fini(&error);
    auto state = std::make_unique<State>();
    state->archive.reset(archive);
    return std::unique_ptr<PackageArchive>(new PackageArchive(std::move(state)));
}

std::vector<std::string> PackageArchive::Names() const {
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(state_->archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // A name libzip cannot give becomes an empty one, which FlatNameProblem refuses.
        const char* name =
            zip_get_name(state_->archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

PackageArchive::Entry PackageArchive::Read(std::string_view name, std::uint64_t limit) const {
    Entry entry;
    zip_t* archive = state_->archive.get();
    // The copy supplies the terminating zero that a string_view need not have.
    const zip_int64_t index = zip_name_locate(archive, std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return entry;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        (stat.valid & ZIP_STAT_SIZE) == 0) {
        entry.status = Status::Damaged;
        entry.problem = zip_strerror(archive);
        return entry;
    }
    entry.declaredSize = stat.size;
    if (stat.size > limit) {
        entry.status = Status::TooLarge;
        return entry;
    }
    const std::unique_ptr<zip_file_t, EntryClose> file(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) {
        entry.status = Status::Damaged;
        entry.problem = zip_strerror(archive);
        return entry;
    }
    // One byte more than declared is asked for, to notice an entry that holds more.
    entry.bytes.resize(static_cast<std::size_t>(stat.size) + 1);
    std::size_t done = 0;
    while (done < entry.bytes.size()) {
        const zip_int64_t n =
            zip_fread(file.get(), entry.bytes.data() + done, entry.bytes.size() - done);
        if (n < 0) {
            entry.status = Status::Damaged;
            entry.problem = zip_file_strerror(file.get());
            entry.bytes.clear();
            return entry;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // With 10 bytes declared the buffer has 11: done at 11 means the entry holds more, at 8 less,
    // and only 10 passes.
    if (done != stat.size) {
        entry.status = Status::Damaged;
        entry.problem = done > stat.size ? "it holds more than its declared size"
                                         : "it holds less than its declared size";
        entry.bytes.clear();
        return entry;
    }
    entry.bytes.resize(done);
    entry.status = Status::Ok;
    return entry;
}

}  // namespace halvane
