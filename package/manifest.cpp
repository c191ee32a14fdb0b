/*
 * Turns manifest JSON into a checked Manifest and writes a Manifest back as JSON. ParseManifest
 * checks the format number first, then the text fields, the optional bootloader version and the
 * images, and stops at the first problem, so a result holds either a manifest or a reason.
 * ReadImage checks one image entry, using TargetWord in reverse to find its target and
 * FlatNameProblem for its file name. Package loading applies the same name rule to the archive's
 * own entries.
 */
#include "package/manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include "package/versions.h"
#include "protocol/targets.h"
#include "serial/system_text.h"

namespace halvane {
namespace {

using Json = nlohmann::ordered_json;

// Searches by comparing with TargetWord, so reading and writing share one set of words and cannot
// drift apart.
std::optional<int> TargetOfWord(std::string_view word) {
    for (int t = 0; t < kTargetCount; ++t) {
        if (TargetWord(t) == word) return t;
    }
    return std::nullopt;
}

// A required text field; `problem` says why not.
std::optional<std::string> Text(const Json& object, const char* key, std::string& problem) {
    // An empty text is refused with the same message as a missing one, so a value returned from
    // here has at least one character.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        problem = std::string("\"") + key + "\" is missing or not a text";
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<std::string> Sha256Field(const Json& image) {
    const auto it = image.find("sha256");
    if (it == image.end() || !it->is_string()) return std::nullopt;
    std::string hex = it->get<std::string>();
    if (hex.size() != 64) return std::nullopt;
    // Digits are folded to lower case because the hash is later compared as plain text with a
    // computed one; "AB" and "ab" must count as equal.
    for (char& c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

// Returns the problem, or nothing on success. `image` is filled field by field, so after a refusal
// it may be half set and must be dropped. `n` counts from 0 but is shown from 1: the first entry
// is "image 1".
std::optional<std::string> ReadImage(const Json& entry, std::size_t n, ManifestImage& image) {
    const std::string at = "image " + std::to_string(n + 1) + ": ";
    if (!entry.is_object()) return at + "not an object";
    const auto target = entry.find("target");
    const auto t = target != entry.end() && target->is_string()
                       ? TargetOfWord(target->get<std::string>())
                       : std::nullopt;
    if (!t) return at + "\"target\" is not one of boot, main, int-sensor, ext-sensor";
    image.target = *t;
    std::string problem;
    const auto file = Text(entry, "file", problem);
    if (!file) return at + problem;
    // The name is shown through ShownSystemText because at this point it may hold control
    // characters.
    if (const auto bad = FlatNameProblem(*file)) {
        return at + "the file name \"" + ShownSystemText(*file) + "\" " + *bad;
    }
    image.file = *file;
    const auto size = entry.find("size");
    // The unsigned test refuses negative numbers, fractions and numbers given as text, so the
    // conversion below cannot wrap.
    if (size == entry.end() || !size->is_number_unsigned()) {
        return at + "\"size\" is missing or not a whole number";
    }
    image.size = size->get<std::uint64_t>();
    // The limit itself is allowed: 64 << 20 is 67108864 bytes, and 67108865 is the first size
    // refused.
    if (image.size > kMaxPackageImage) {
        return at + "\"size\" " + std::to_string(image.size) + " is above the " +
               std::to_string(kMaxPackageImage >> 20) + " MiB an image may have";
    }
    const auto hash = Sha256Field(entry);
    if (!hash) return at + "\"sha256\" is missing or not 64 hex digits";
    image.sha256 = *hash;
    return std::nullopt;
}

}  // namespace

std::string_view TargetWord(int target) {
    // Drops the two leading dashes, so the view points into the option text of the target table
    // and nothing is allocated.
    return std::string_view(Target(target).option).substr(2);
}

std::optional<std::string> FlatNameProblem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name == "." || name == "..") return "names a folder";
    // Refuses two dots anywhere, so "a..b" is refused as well as "../a". The test comes before the
    // separator test, which makes "../a" report the dots and "a/b" the folder.
    if (name.find("..") != std::string_view::npos) return "holds \"..\"";
    // Both separators are refused on every platform, so a package is judged the same wherever it
    // is opened.
    if (name.find_first_of("/\\") != std::string_view::npos) return "names a folder";
    if (name.size() >= 2 && name[1] == ':') return "names a drive";
    for (const char c : name) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and be taken
        // for control characters; UTF-8 names must pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return "holds a control character";
    }
    return std::nullopt;
}

ManifestParse ParseManifest(std::string_view text) {
    ManifestParse out;
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::exception& e) {
        out.problem = "it is not valid JSON (" + ShownSystemText(e.what(), 200) + ")";
        return out;
    }
    if (!json.is_object()) {
        out.problem = "it is not a JSON object";
        return out;
    }
    Manifest m;
    // The format is judged before the other fields, so a manifest of a later format is told as
    // such and not as one with missing fields.
    const auto format = json.find("format");
    if (format == json.end() || !format->is_number_integer() || format->get<long long>() < 1) {
        out.problem = "\"format\" is missing or not a whole number from 1";
        return out;
    }
    if (format->get<long long>() > kManifestFormat) {
        // LoadPackage's checks search the problem for "newer Halvane" to choose their advice; keep
        // those words here or change both places.
        out.problem = "it has format " + std::to_string(format->get<long long>()) +
                      ", which a newer Halvane is needed to read (this one reads format " +
                      std::to_string(kManifestFormat) + ")";
        return out;
    }
    // The two arrays run in parallel: the field at each position receives the value of the key at
    // the same position.
    std::string* fields[] = {&m.name, &m.version, &m.manufacturer, &m.model};
    const char* keys[] = {"name", "version", "manufacturer", "model"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const auto value = Text(json, keys[i], out.problem);
        if (!value) return out;
        *fields[i] = *value;
    }
    // The key may be absent, which means no minimum; when present it must be readable as a
    // version, because PackageMismatch compares with it.
    if (const auto min = json.find("minBootloaderVersion"); min != json.end()) {
        if (!min->is_string() || !VersionNumbers(min->get<std::string>())) {
            out.problem = "\"minBootloaderVersion\" is not a version such as \"2.00\"";
            return out;
        }
        m.minBootloaderVersion = min->get<std::string>();
    }
    const auto images = json.find("images");
    if (images == json.end() || !images->is_array() || images->empty()) {
        out.problem = "\"images\" is missing or empty";
        return out;
    }
    // One flag per target. Since a repeat is refused, at most kTargetCount images get through,
    // however long the array is.
    std::array<bool, kTargetCount> seen{};
    for (std::size_t n = 0; n < images->size(); ++n) {
        ManifestImage image;
        if (auto problem = ReadImage((*images)[n], n, image)) {
            out.problem = std::move(*problem);
            return out;
        }
        if (seen[static_cast<std::size_t>(image.target)]) {
            out.problem =
                "the target " + std::string(TargetWord(image.target)) + " is given more than once";
            return out;
        }
        seen[static_cast<std::size_t>(image.target)] = true;
        m.images.push_back(std::move(image));
    }
    // Puts the images in target order whatever order the file used; CheckImages relies on this to
    // report the first refusal in that order.
    std::sort(m.images.begin(), m.images.end(),
              [](const ManifestImage& a, const ManifestImage& b) { return a.target < b.target; });
    out.manifest = std::move(m);
    return out;
}

std::string ManifestText(const Manifest& manifest) {
    // The ordered JSON type keeps keys as inserted, so the order of these assignments is the order
    // in the text.
    Json json;
    json["format"] = manifest.format;
    json["name"] = manifest.name;
    json["version"] = manifest.version;
    json["manufacturer"] = manifest.manufacturer;
    json["model"] = manifest.model;
    if (manifest.minBootloaderVersion)
        json["minBootloaderVersion"] = *manifest.minBootloaderVersion;
    Json images = Json::array();
    for (const ManifestImage& image : manifest.images) {
        images.push_back({{"target", std::string(TargetWord(image.target))},
                          {"file", image.file},
                          {"size", image.size},
                          {"sha256", image.sha256}});
    }
    json["images"] = std::move(images);
    // dump throws if a string is not valid UTF-8, so the manifest's texts must be UTF-8 before
    // this call.
    return json.dump(2) + "\n";
}

}  // namespace halvane
