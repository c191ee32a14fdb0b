// Packages made as a release engineer without Halvane would make them: images,
// a manifest written here, openssl for keys and signatures, Python's zipfile
// for the archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/sha256.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace halvane::test {

// A small S-record image, every checksum right; `seed` varies its bytes.
inline std::string SrecText(int records, int seed) {
    std::string text = "S00600004844521B\r\n";
    char line[80];
    for (int r = 0; r < records; ++r) {
        const unsigned address = 0x1000u + 16u * static_cast<unsigned>(r);
        unsigned sum = 19 + (address >> 8) + (address & 0xFF);
        int n = std::snprintf(line, sizeof line, "S113%04X", address);
        for (int i = 0; i < 16; ++i) {
            const unsigned b = static_cast<unsigned>(r * 16 + i + seed * 7) & 0xFF;
            sum += b;
            n += std::snprintf(line + n, sizeof line - n, "%02X", b);
        }
        std::snprintf(line + n, sizeof line - n, "%02X\r\n", ~sum & 0xFF);
        text += line;
    }
    return text + "S9030000FC\r\n";
}

inline Outcome Run(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    return RunProgram(argv, cwd);
}

// A P-256 key pair: `name`.key (private) and `name`.pem (public) in the folder.
inline void MakeKeyPair(const TempFolder& folder, const std::string& name) {
    const Outcome made = Run({OPENSSL_PROGRAM, "ecparam", "-name", "prime256v1", "-genkey",
                              "-noout", "-out", folder / (name + ".key")});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome pub = Run({OPENSSL_PROGRAM, "ec", "-in", folder / (name + ".key"), "-pubout",
                             "-out", folder / (name + ".pem")});
    ASSERT_EQ(pub.status, 0) << pub.err;
}

struct PackageEntry {
    std::string name;
    std::string bytes;
};

// The archive of the entries, written by Python's zipfile; `extra` are more
// arguments of make_package.py (--zeros, --declare).
inline void ZipEntries(const TempFolder& folder, const std::string& out,
                       const std::vector<PackageEntry>& entries,
                       const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {PYTHON3_PROGRAM, MAKE_PACKAGE_PY, out};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string file = folder / ("entry-" + std::to_string(i));
        folder.Write("entry-" + std::to_string(i), entries[i].bytes);
        argv.push_back(entries[i].name + "=" + file);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    const Outcome zipped = Run(argv);
    ASSERT_EQ(zipped.status, 0) << zipped.err;
}

// DER signature of `data` by the private key file, as openssl dgst writes it.
inline std::string OpensslSign(const TempFolder& folder, const std::string& key,
                               const std::string& data) {
    folder.Write("to-sign", data);
    const Outcome signed_ = Run({OPENSSL_PROGRAM, "dgst", "-sha256", "-sign", key, "-out",
                                 folder / "signature", folder / "to-sign"});
    EXPECT_EQ(signed_.status, 0) << signed_.err;
    return ReadIfPresent(folder / "signature").value_or("");
}

// Writes the package `out` of the manifest and entries, signed by
// `secrets`/`key`.key unless `key` is empty; `signedManifest` is what was
// signed, when not the manifest.
inline void WritePackage(const TempFolder& secrets, const std::string& out,
                         const std::string& manifest, std::vector<PackageEntry> entries,
                         const std::string& key = "release", const std::string& signedManifest = {},
                         const std::vector<std::string>& extra = {}) {
    entries.insert(entries.begin(), {"manifest.json", manifest});
    if (!key.empty()) {
        entries.push_back(
            {"manifest.sig", OpensslSign(secrets, secrets / (key + ".key"),
                                         signedManifest.empty() ? manifest : signedManifest)});
    }
    ZipEntries(secrets, out, entries, extra);
}

// A public key's fingerprint as openssl gives its DER: the first 16 hex digits
// of its SHA-256.
inline std::string KeyFingerprint(const TempFolder& secrets, const std::string& pem) {
    const Outcome der = Run({OPENSSL_PROGRAM, "ec", "-pubin", "-in", pem, "-outform", "DER", "-out",
                             secrets / "key.der"});
    EXPECT_EQ(der.status, 0) << der.err;
    return Sha256Hex(ReadIfPresent(secrets / "key.der").value_or("")).substr(0, 16);
}

// The manifest of images (target word, file name, bytes) for MERIDOXA QZ305.
inline std::string ManifestFor(const std::vector<std::pair<std::string, PackageEntry>>& images,
                               const std::string& extra = "\"minBootloaderVersion\": \"2.00\", ") {
    std::string list;
    for (const auto& [target, image] : images) {
        list += std::string(list.empty() ? "" : ", ") + "{\"target\": \"" + target +
                "\", \"file\": \"" + image.name +
                "\", \"size\": " + std::to_string(image.bytes.size()) + ", \"sha256\": \"" +
                Sha256Hex(image.bytes) + "\", \"note\": \"ignored\"}";
    }
    return "{\"format\": 1, \"name\": \"QZ305 release\", \"version\": \"2.4.0\", "
           "\"manufacturer\": \"MERIDOXA\", \"model\": \"QZ305\", " +
           extra + "\"images\": [" + list + "], \"releaseNotes\": \"unknown keys are ignored\"}\n";
}

}  // namespace halvane::test
