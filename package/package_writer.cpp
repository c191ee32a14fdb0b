/*
 * Builds a release package in memory and puts it on the disk as the last step, so that a problem
 * found earlier leaves the output file untouched. CreatePackage checks the recipe's fields, then
 * reads each image once and uses those same bytes for the check, the digest and the archive. The
 * manifest text can be made only when all images are known, and the signature only from that
 * finished text. ZipOf then packs the collected entries and WriteNewFile stores the result. Each
 * step reports failure as a text, and the first one ends the work.
 */
#include "package/package_writer.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "package/file_bytes.h"
#include "package/private_files.h"
#include "package/shown_text.h"
#include "package/signature.h"
#include "package/versions.h"
#include "package/zip_handles.h"
#include "platform/sha256.h"
#include "protocol/image_check.h"

namespace halvane {
namespace {

// Both kinds of slash separate on every platform: "fw\main.s19" and "fw/main.s19" both give
// "main.s19". A path that ends in a slash gives an empty name.
std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Entry {
    std::string name;
    std::string bytes;
};

// The zip archive of the entries, in memory; why not, else nothing.
std::optional<std::string> ZipOf(const std::vector<Entry>& entries, std::string& out) {
    // Used only until the archive is open; later errors are read from the archive itself.
    zip_error_t error;
    zip_error_init(&error);
    const std::unique_ptr<zip_source_t, SourceFree> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) return zip_error_strerror(&error);
    zip_source_keep(buffer.get());  // read back after the archive is closed
    // Opening takes over one reference to the buffer, which closing or discarding the archive
    // gives up. The extra reference taken above keeps the buffer alive for `buffer` itself.
    std::unique_ptr<zip_t, ArchiveDiscard> archive(
        zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_source_free(buffer.get());  // the reference kept for the archive
        return zip_error_strerror(&error);
    }
    zip_error_fini(&error);
    for (const Entry& entry : entries) {
        // The last argument 0 means that libzip neither copies nor frees the bytes. They are read
        // when the archive is closed, so `entries` must stay unchanged until then.
        zip_source_t* data =
            zip_source_buffer(archive.get(), entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index = data == nullptr ? -1
                                                  : zip_file_add(archive.get(), entry.name.c_str(),
                                                                 data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add takes the source over only when it succeeds; after a failure it still
            // belongs to this function.
            if (data != nullptr) zip_source_free(data);
            return zip_strerror(archive.get());
        }
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 0);
    }
    // Compression and writing happen here, so an error in an entry's data may show only now. A
    // failed close leaves the archive allocated, and its deleter then discards it.
    if (zip_close(archive.get()) != 0) return zip_strerror(archive.get());
    // A successful close has freed the archive, so the deleter must not run on it.
    archive.release();  // closed
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) != 0 || zip_source_open(buffer.get()) != 0) {
        return "the archive cannot be read back";
    }
    // The size comes from the finished buffer; a read that returns fewer bytes is refused below
    // rather than passed on as a truncated archive.
    out.resize(static_cast<std::size_t>(stat.size));
    const zip_int64_t n = zip_source_read(buffer.get(), out.data(), out.size());
    zip_source_close(buffer.get());
    if (n < 0 || static_cast<std::uint64_t>(n) != stat.size)
        return "the archive cannot be read back";
    return std::nullopt;
}

// Problems are worded with the command-line option, so that the user knows which one to change.
// The first problem found is the one returned.
std::optional<std::string> CheckFields(const PackageRecipe& recipe) {
    const std::pair<const char*, const std::string*> fields[] = {
        {"--manufacturer", &recipe.manufacturer},
        {"--model", &recipe.model},
        {"--name", &recipe.name},
        {"--version", &recipe.version}};
    // The table holds pointers into `recipe`, so no text is copied.
    for (const auto& [option, value] : fields) {
        if (value->empty()) return std::string(option) + " is empty: give it a value.";
    }
    // The minimum version may be left out, but one that is given must parse as numbers.
    if (recipe.minBootloaderVersion && !VersionNumbers(*recipe.minBootloaderVersion)) {
        return "--min-bootloader " + ShownPackageText(*recipe.minBootloaderVersion) +
               " is not a version: give it as dotted numbers, e.g. 2.00.";
    }
    return std::nullopt;
}

}  // namespace

PackageMade CreatePackage(const PackageRecipe& recipe) {
    PackageMade made;
    // The assignment is also the test: a problem is stored in the result and ends the work before
    // any file is read.
    if ((made.problem = CheckFields(recipe))) return made;
    Manifest& manifest = made.manifest;
    manifest.name = recipe.name;
    manifest.version = recipe.version;
    manifest.manufacturer = recipe.manufacturer;
    manifest.model = recipe.model;
    manifest.minBootloaderVersion = recipe.minBootloaderVersion;
    // The first slot is filled after the loop, once the manifest lists all images; reserving it
    // now keeps the manifest at the front of the archive.
    std::vector<Entry> entries(1);  // the manifest first
    // Going by target index makes the order of images in the manifest and the archive independent
    // of the order in which they were given.
    for (int t = 0; t < kTargetCount; ++t) {
        const auto& path = recipe.images[static_cast<std::size_t>(t)];
        if (!path) continue;
        const std::string option = Target(t).option;
        const std::string shown = option + " " + ShownPackageText(*path);
        const FileBytes file = ReadFileBytes(*path, kMaxPackageImage);
        if (!file.bytes) {
            made.problem = shown + ": the image " + file.problem + ". Nothing was written.";
            return made;
        }
        if (const auto problem = CheckImageData(*file.bytes)) {
            made.problem =
                shown + ": the image is not a valid S-record image (" +
                (problem->line > 0 ? "line " + std::to_string(problem->line) + ": " : "") +
                problem->reason + "). Nothing was written.";
            return made;
        }
        const std::string name = BaseName(*path);
        // Only the base name goes into the package, so it must be acceptable there whatever folder
        // the image came from.
        if (const auto bad = FlatNameProblem(name)) {
            made.problem = shown + ": the file name " + *bad + "; rename the image.";
            return made;
        }
        // Dropping the folders can make names collide: "a/main.s19" and "b/main.s19" would both
        // become "main.s19".
        for (const Entry& entry : entries) {
            if (entry.name == name) {
                made.problem = shown + ": another image has the same file name " +
                               ShownPackageText(name) + "; rename one of them.";
                return made;
            }
        }
        // Size and digest are taken from the bytes stored as the entry, not from a second reading,
        // so a file changed meanwhile cannot make them disagree.
        manifest.images.push_back({t, name, file.bytes->size(), Sha256Hex(*file.bytes)});
        entries.push_back({name, *file.bytes});
    }
    if (manifest.images.empty()) {
        made.problem =
            "No image is given: name at least one with --boot, --main, --int-sensor or "
            "--ext-sensor.";
        return made;
    }
    // From here the manifest text must not change: the signature below covers exactly these bytes.
    entries[0] = {kManifestName, ManifestText(manifest)};
    if (recipe.privateKey) {
        const std::string shown = "The key " + ShownPackageText(*recipe.privateKey);
        const FileBytes key = ReadFileBytes(*recipe.privateKey, kMaxKeyFileBytes);
        if (!key.bytes) {
            made.problem = shown + " " + key.problem + ". Nothing was written.";
            return made;
        }
        // Only the manifest is signed. The images are covered through the digests it contains.
        const Signed signature = SignData(*key.bytes, entries[0].bytes);
        if (signature.problem) {
            made.problem = shown + " " + *signature.problem + ". Nothing was written.";
            return made;
        }
        made.signedBy = KeyFingerprint(signature.publicKeyDer);
        entries.push_back({kSignatureName, signature.signature});
    }
    std::string archive;
    if (const auto failed = ZipOf(entries, archive)) {
        made.problem = ShownPackageText(recipe.output) +
                       " cannot be made: " + ShownPackageText(*failed) + ". Nothing was written.";
        return made;
    }
    // The only step that touches the output path.
    if (const auto failed = WriteNewFile(recipe.output, archive)) {
        made.problem = ShownPackageText(recipe.output) + " cannot be written: " + *failed + ".";
        return made;
    }
    return made;
}

}  // namespace halvane
