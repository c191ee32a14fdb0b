// A bench that takes release packages (a settings file and a folder of trusted
// keys) and a release engineer who makes them with openssl and Python's zipfile.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/profile_file.h"
#include "settings/upgrade_settings.h"
#include "tests/package_format/package_maker.h"

namespace halvane::test {

class PackageBench : public ::testing::Test {
protected:
    void SetUp() override {
        WriteDefaultSettings(Ini());
        std::filesystem::create_directory(work / "keys");
        test::MakeKeyPair(secrets, "release");
        test::MakeKeyPair(secrets, "stranger");
        std::filesystem::copy_file(secrets / "release.pem", work / "keys/release.pem");
    }

    std::string Ini() const { return work / "halvane.ini"; }
    // The bench's upgrade history.
    std::string History() const { return home / "history.jsonl"; }
    void RequireSigned() const {
        ASSERT_TRUE(WriteProfileString(Ini(), "Package", "RequireSigned", "1"));
    }

    Outcome Cli(std::vector<std::string> args) const {
        args.insert(args.begin(), HALVANE_CLI_PATH);
        return test::RunProgram(args, work.Path(),
                                {{"HOME", home.Path()},
                                 {"XDG_CONFIG_HOME", home / "config"},
                                 {"HALVANE_HISTORY", History()}});
    }
    Outcome Verify(const std::string& package, bool json = false) const {
        std::vector<std::string> args = {"package", "verify", package, "--ini", Ini()};
        if (json) args.push_back("--json");
        return Cli(args);
    }

    // A package of the manifest and entries, signed by secrets/`key`.key unless
    // `key` is empty; `signedManifest` is what was signed, when not the manifest.
    std::string Package(const std::string& manifest, std::vector<PackageEntry> entries,
                        const std::string& key = "release", const std::string& signedManifest = {},
                        const std::vector<std::string>& extra = {}) const {
        entries.insert(entries.begin(), {"manifest.json", manifest});
        if (!key.empty()) {
            entries.push_back(
                {"manifest.sig",
                 test::OpensslSign(secrets, secrets / (key + ".key"),
                                   signedManifest.empty() ? manifest : signedManifest)});
        }
        const std::string out = work / "release.hvpkg";
        test::ZipEntries(secrets, out, entries, extra);
        return out;
    }

    // The fingerprint as openssl gives the key's DER: the first 16 hex digits of its SHA-256.
    std::string Fingerprint(const std::string& pem) const {
        const Outcome der = test::Run({OPENSSL_PROGRAM, "ec", "-pubin", "-in", pem, "-outform",
                                       "DER", "-out", secrets / "key.der"});
        EXPECT_EQ(der.status, 0) << der.err;
        return Sha256Hex(test::ReadIfPresent(secrets / "key.der").value_or("")).substr(0, 16);
    }

    test::TempFolder work;     // the bench: settings file, keys folder, packages
    test::TempFolder secrets;  // the release engineer's
    test::TempFolder home;
    const PackageEntry main{"MainFirmware.mot", test::SrecText(40, 1)};
    const PackageEntry sensor{"InternalSensor.mot", test::SrecText(10, 2)};
};

}  // namespace halvane::test
