// halvane-cli package verify and create, run as a user runs them, against
// packages made by Python's zipfile and openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "settings/profile_file.h"
#include "settings/upgrade_settings.h"
#include "tests/package_format/package_bench.h"

namespace halvane {
namespace {

using test::Outcome;
using test::PackageEntry;
using test::TempFolder;

using PackageCommand = test::PackageBench;

TEST_F(PackageCommand, AGoodSignedPackageIsAcceptedAndDescribed) {
    // The archive holds the sensor first while the manifest lists the main image first. The JSON
    // check further down expects main at index 0, so images must be reported in manifest order,
    // not archive order.
    const std::string package =
        Package(test::ManifestFor({{"main", main}, {"int-sensor", sensor}}), {sensor, main});
    // Computed by openssl from the public key's DER form, so the program's own fingerprint is
    // compared with an independent one.
    const std::string fingerprint = Fingerprint(secrets / "release.pem");

    // RequireSigned is still off here, yet stderr must be empty: a package with a trusted
    // signature gives no notice.
    const Outcome human = Verify(package);
    EXPECT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(human.err, "");
    // Target words are padded to the width of "int-sensor", hence seven spaces after "main". The
    // main image is 1790 bytes: an 18-byte header line, 40 records of 44 bytes and a 12-byte end
    // line.
    for (const std::string& shown :
         {std::string("Name: QZ305 release\nVersion: 2.4.0\nModel: MERIDOXA QZ305\n"
                      "Bootloader: 2.00 or later\n"),
          "main       MainFirmware.mot  " + std::to_string(main.bytes.size()) + " bytes  sha256 " +
              Sha256Hex(main.bytes),
          std::string("int-sensor InternalSensor.mot"),
          "Signed by: " + fingerprint + " (release.pem)\n"}) {
        EXPECT_NE(human.out.find(shown), std::string::npos) << shown << "\n" << human.out;
    }

    const Outcome json = Verify(package, true);
    EXPECT_EQ(json.status, 0) << json.err;
    std::istringstream lines(json.out);
    // The output is one JSON object per line: the package event comes first and the exit status
    // last. With a single line, last would stay empty and parsing it would throw.
    std::string first, last, line;
    std::getline(lines, first);
    while (std::getline(lines, line)) last = line;
    const auto event = nlohmann::json::parse(first);
    EXPECT_EQ(event["event"], "package");
    EXPECT_EQ(event["key"], fingerprint);
    EXPECT_EQ(event["version"], "2.4.0");
    // Must stop the test on failure, because indexing a const JSON array past its end is
    // undefined.
    ASSERT_EQ(event["images"].size(), 2u);
    EXPECT_EQ(event["images"][0]["target"], "main");
    EXPECT_EQ(event["images"][0]["sha256"], Sha256Hex(main.bytes));
    // This is the hash of the whole package file, unlike the per-image hash above.
    EXPECT_EQ(event["sha256"], Sha256Hex(test::ReadIfPresent(package).value_or("")));
    EXPECT_EQ(nlohmann::json::parse(last)["exitStatus"], 0);

    // The bench's settings show the key by the same fingerprint.
    const Outcome settings = Cli({"settings", "--ini", Ini()});
    // The setting is the relative "keys", but the key is listed under its full path. The
    // stranger's key was never copied there.
    EXPECT_NE(settings.out.find("[Package]\nTrustedKeys=keys\nRequireSigned=0\n; trusted key " +
                                fingerprint + " " + work.Path() + "/keys/release.pem\n"),
              std::string::npos)
        << settings.out;
}

TEST_F(PackageCommand, AnUnsignedPackageIsAcceptedWithANoticeWhereSigningIsNotRequired) {
    // An empty key name makes WritePackage leave out manifest.sig altogether, rather than write a
    // bad one.
    const Outcome r = Verify(Package(test::ManifestFor({{"main", main}}), {main}, ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Signed by: unsigned\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("is not signed: it is accepted because"), std::string::npos) << r.err;
}

TEST_F(PackageCommand, EveryFaultIsRefusedNamingWhatAndWhatToDo) {
    const std::string good = test::ManifestFor({{"main", main}});
    PackageEntry flipped = main;
    // Offset 30 is the first hex digit of the first data record's third byte, so 09 becomes A9.
    // The length stays the same and the record's checksum breaks too, but the refusal expected
    // below is the SHA-256 mismatch.
    flipped.bytes[30] = flipped.bytes[30] == 'A' ? 'B' : 'A';
    const PackageEntry escaping{"../MainFirmware.mot", main.bytes};
    // These 12 bytes only give the manifest its size and hash; the archive's bomb.mot comes from
    // the --zeros argument instead.
    const PackageEntry bomb{"bomb.mot", "S9030000FC\r\n"};
    const PackageEntry external{"ExternalSensor.mot", sensor.bytes};
    // The manifest is built from these same bytes, so size and hash agree and the S-record check
    // has to catch it.
    const PackageEntry notSrec{"MainFirmware.mot", "hello\r\n"};
    std::string newer = good;
    newer.replace(newer.find("\"format\": 1"), 11, "\"format\": 2");
    std::string edited = good;
    // The first "2.4.0" in the manifest is its version. The row below signs the unedited text, so
    // the signature is genuine but belongs to another manifest.
    edited.replace(edited.find("2.4.0"), 5, "2.4.1");
    // An empty key means no signature, and an empty signedManifest means the signature covers the
    // manifest as packed. The text in says must appear in the error output.
    struct Case {
        const char* what;
        std::string manifest;
        std::vector<PackageEntry> entries;
        std::string key;
        std::string signedManifest;
        std::vector<std::string> extra;
        bool requireSigned;
        std::string says;
    };
    // Each row is meant to fail for one reason. The first bomb declares 80 MiB (83886080 bytes),
    // over the 64 MiB limit. The second holds 8 MiB, under that limit, and declares 12 bytes just
    // as its manifest does, so the lie shows up only when the entry is read.
    const Case cases[] = {
        {"a flipped image byte",
         good,
         {flipped},
         "release",
         {},
         {},
         false,
         "the SHA-256 of \"MainFirmware.mot\" (the main image) is " + Sha256Hex(flipped.bytes)},
        {"an edited manifest",
         edited,
         {main},
         "release",
         good,
         {},
         false,
         "its manifest.sig is not a signature of its manifest.json by any trusted key in " +
             work.Path() + "/keys"},
        {"an untrusted key",
         good,
         {main},
         "stranger",
         {},
         {},
         false,
         "signed with a key this bench does not trust. Put the release's public key in"},
        {"unsigned where signing is required",
         good,
         {main},
         "",
         {},
         {},
         true,
         "is not signed, and " + Ini() + " requires signed packages ([Package] RequireSigned=1)"},
        {"a name that leaves the package",
         test::ManifestFor({{"main", escaping}}),
         {escaping},
         "release",
         {},
         {},
         false,
         "holds the file \"../MainFirmware.mot\", whose name holds \"..\""},
        {"a zip bomb declaring its size",
         test::ManifestFor({{"main", bomb}}),
         {},
         "release",
         {},
         {"--zeros", "bomb.mot=" + std::to_string(80 << 20)},
         false,
         "\"bomb.mot\" (the main image) declares 83886080 bytes, more than the 64 MiB"},
        {"a zip bomb hiding its size",
         test::ManifestFor({{"main", bomb}}),
         {},
         "release",
         {},
         {"--zeros", "bomb.mot=" + std::to_string(8 << 20), "--declare", "bomb.mot=12"},
         false,
         "\"bomb.mot\" (the main image) cannot be read from the archive"},
        {"a newer format",
         newer,
         {main},
         "release",
         {},
         {},
         false,
         "it has format 2, which a newer Halvane is needed to read"},
        {"a target the settings do not offer",
         test::ManifestFor({{"ext-sensor", external}}),
         {external},
         "release",
         {},
         {},
         false,
         "does not offer ([TargetEnabled] target4=0): set target4=1 there"},
        {"an image that is no S-record file",
         test::ManifestFor({{"main", notSrec}}),
         {notSrec},
         "release",
         {},
         {},
         false,
         "is not a valid S-record image (line 1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings file outlives a round, so the value is written each time; otherwise the 1
        // from the unsigned row would carry over to the rows after it.
        ASSERT_TRUE(
            WriteProfileString(Ini(), "Package", "RequireSigned", c.requireSigned ? "1" : "0"));
        const std::string package =
            Package(c.manifest, c.entries, c.key, c.signedManifest, c.extra);
        const Outcome r = Verify(package);
        EXPECT_EQ(r.status, 6);
        // A refused package must not be described, even in part, on stdout.
        EXPECT_EQ(r.out, "");
        // Searching backwards from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(r.err.rfind("The package " + package, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_F(PackageCommand, CreateWritesAPackageThatOpensslAndVerifyAccept) {
    // The main image lies in a subfolder to show that the archive stores the bare file name, as
    // the unpacked listing confirms.
    work.Write("fw/MainFirmware.mot", main.bytes);
    work.Write("InternalSensor.mot", sensor.bytes);
    // The relative paths work because Cli runs the program in the work folder.
    const Outcome made =
        Cli({"package", "create", "out.hvpkg", "--manufacturer", "MERIDOXA", "--model", "QZ305",
             "--name", "QZ305 release", "--version", "2.4.0", "--min-bootloader", "V2.00", "--main",
             "fw/MainFirmware.mot", "--int-sensor", "InternalSensor.mot", "--key",
             secrets / "release.key"});
    const std::string fingerprint = Fingerprint(secrets / "release.pem");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out,
              "Written out.hvpkg: QZ305 release 2.4.0 for MERIDOXA QZ305, 2 images, "
              "signed by " +
                  fingerprint + ".\n");
    struct stat st {};
    ASSERT_EQ(::stat((work / "out.hvpkg").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An exact listing, so a temporary file left beside the package would fail the test.
    EXPECT_EQ(work.Entries(), (std::set<std::string>{"fw", "InternalSensor.mot", "halvane.ini",
                                                     "keys", "out.hvpkg"}));

    // Unpacked by Python, its signature checked by openssl.
    const Outcome unpacked = test::Run({PYTHON3_PROGRAM, "-c",
                                        "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                        "print(' '.join(z.namelist())); z.extractall(sys.argv[2])",
                                        work / "out.hvpkg", secrets / "unpacked"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    // The order is part of the check: manifest, images as given, then the signature.
    EXPECT_EQ(unpacked.out, "manifest.json MainFirmware.mot InternalSensor.mot manifest.sig\n");
    // A missing file reads as an empty optional, which is unequal to the bytes and so fails.
    EXPECT_EQ(test::ReadIfPresent(secrets / "unpacked/MainFirmware.mot"), main.bytes);
    const Outcome checked = test::Run(
        {OPENSSL_PROGRAM, "dgst", "-sha256", "-verify", secrets / "release.pem", "-signature",
         secrets / "unpacked/manifest.sig", secrets / "unpacked/manifest.json"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "Verified OK\n");

    // Turned on before verifying, since an unsigned package would otherwise also exit with 0.
    RequireSigned();
    const Outcome verified = Verify(work / "out.hvpkg");
    EXPECT_EQ(verified.status, 0) << verified.err;
    // The version appears as typed, with its V.
    EXPECT_NE(verified.out.find("Bootloader: V2.00 or later\n"), std::string::npos);
    EXPECT_NE(verified.out.find("Signed by: " + fingerprint), std::string::npos);
}

TEST_F(PackageCommand, CreateWritesNothingForAnImageThatFailsTheCheck) {
    work.Write("bad.mot", "S1050000AABB94\r\nS9030000FC\r\n");
    const Outcome made =
        Cli({"package", "create", "out.hvpkg", "--manufacturer", "MERIDOXA", "--model", "QZ305",
             "--name", "n", "--version", "1", "--main", "bad.mot"});
    EXPECT_EQ(made.status, 6);
    // The message starts with the option and the path as typed, which tells the user which image
    // to mend.
    EXPECT_NE(made.err.find("--main bad.mot: the image is not a valid S-record image (line 1: "),
              std::string::npos)
        << made.err;
    // Neither the package nor a partly written file may remain.
    EXPECT_EQ(work.Entries(), (std::set<std::string>{"bad.mot", "halvane.ini", "keys"}));
}

}  // namespace
}  // namespace halvane
