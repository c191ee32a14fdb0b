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

    // The bench's package file (see WritePackage).
    std::string Package(const std::string& manifest, std::vector<PackageEntry> entries,
                        const std::string& key = "release", const std::string& signedManifest = {},
                        const std::vector<std::string>& extra = {}) const {
        const std::string out = work / "release.hvpkg";
        test::WritePackage(secrets, out, manifest, std::move(entries), key, signedManifest, extra);
        return out;
    }

    // The fingerprint of a public key (see KeyFingerprint).
    std::string Fingerprint(const std::string& pem) const {
        return test::KeyFingerprint(secrets, pem);
    }

    test::TempFolder work;     // the bench: settings file, keys folder, packages
    test::TempFolder secrets;  // the release engineer's
    test::TempFolder home;
    const PackageEntry main{"MainFirmware.mot", test::SrecText(40, 1)};
    const PackageEntry sensor{"InternalSensor.mot", test::SrecText(10, 2)};
};

}  // namespace halvane::test
