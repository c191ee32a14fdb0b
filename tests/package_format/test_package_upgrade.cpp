// halvane-cli upgrade --package against the simulated instrument, from packages
// made by Python's zipfile and openssl.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "history/history.h"
#include "tests/package_format/package_bench.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"

namespace halvane {
namespace {

using test::Outcome;
using test::PackageEntry;

// The simulator is not started here, because the tests need it with different options. Upgrade()
// takes the port name from fixture.sim, so a test must call fixture.Start() before it.
class PackageUpgrade : public test::PackageBench {
protected:
    // The port and settings file come first and the test's own options are appended, so an empty
    // list runs an upgrade on the settings alone.
    Outcome Upgrade(std::vector<std::string> more) const {
        std::vector<std::string> args = {"upgrade", "--port", fixture.sim->ComName(), "--ini",
                                         Ini()};
        args.insert(args.end(), more.begin(), more.end());
        return Cli(args);
    }
    // The manifest and the archive are built from the same two entries, so names, sizes and hashes
    // agree.
    std::string GoodPackage() const {
        return Package(test::ManifestFor({{"main", main}, {"int-sensor", sensor}}), {main, sensor});
    }
    // Reads the history file anew at each call, so it must be called after the runs whose records
    // are wanted.
    std::vector<HistoryRecord> Records() const { return ReadHistory(History()).contents.records; }

    test::SimFixture fixture;
};

TEST_F(PackageUpgrade, AGoodPackageLandsByteForByteAndIsRecorded) {
    fixture.Start();
    const std::string package = GoodPackage();
    const Outcome r = Upgrade({"--package", package, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The download leaves out an image's final line end, so the flash is compared with the image
    // less that end.
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(1, "mot")), test::WithoutFinalLineEnd(main.bytes));
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(2, "mot")), test::WithoutFinalLineEnd(sensor.bytes));

    // The package is told once, first, before any port's course.
    std::istringstream lines(r.out);
    std::string first, line;
    // The output is one JSON object to a line. Taking the first line off the stream here also
    // keeps it out of the count below, which must therefore come to 0.
    std::getline(lines, first);
    const auto event = nlohmann::json::parse(first);
    EXPECT_EQ(event["event"], "package");
    EXPECT_EQ(event["name"], "QZ305 release");
    EXPECT_EQ(event["version"], "2.4.0");
    EXPECT_EQ(event["key"], Fingerprint(secrets / "release.pem"));
    int packages = 0;
    while (std::getline(lines, line)) packages += nlohmann::json::parse(line)["event"] == "package";
    EXPECT_EQ(packages, 0);

    const std::vector<HistoryRecord> records = Records();
    // Fatal, because the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].package.has_value());
    // The hash recorded with the package is that of the package file as a whole; each target below
    // has the hash of its own image.
    EXPECT_EQ(*records[0].package,
              (HistoryPackage{.name = "QZ305 release",
                              .version = "2.4.0",
                              .sha256 = Sha256Hex(test::ReadIfPresent(package).value_or("")),
                              .key = Fingerprint(secrets / "release.pem")}));
    ASSERT_EQ(records[0].targets.size(), 2u);
    EXPECT_EQ(records[0].targets[0].file, "MainFirmware.mot");
    EXPECT_EQ(records[0].targets[0].sha256, Sha256Hex(main.bytes));
    EXPECT_EQ(records[0].result, 0);

    const Outcome history = Cli({"history"});
    EXPECT_NE(history.out.find("package QZ305 release 2.4.0: MainFirm"), std::string::npos)
        << history.out;
}

// The bytes checked are the bytes sent: the package replaced during the
// download changes nothing.
TEST_F(PackageUpgrade, APackageReplacedDuringTheDownloadChangesNothing) {
    sim::Options o = test::SimFixture::Fast();
    // A longer erase leaves time to replace the package before the data of the main firmware goes
    // out.
    o.eraseMs = 400;
    fixture.Start(o);
    const std::string package = GoodPackage();
    // Started in the background, since Upgrade() returns only when the program has ended and the
    // package has to change while it runs.
    test::RunningProgram running({HALVANE_CLI_PATH, "upgrade", "--port", fixture.sim->ComName(),
                                  "--ini", Ini(), "--package", package},
                                 work.Path(), {{"HALVANE_HISTORY", History()}});
    // Command 3 is the erase of the main firmware. Waiting for it makes sure that the package has
    // been read and the download has begun.
    ASSERT_TRUE(fixture.AwaitEvent(
        [](const sim::LogEvent& e) { return e.kind == "command" && e.command == "3"; }, 10000));
    const PackageEntry other{"MainFirmware.mot", test::SrecText(40, 9)};
    const PackageEntry otherSensor{"InternalSensor.mot", test::SrecText(10, 8)};
    // Builds another valid package with different image bytes under the same file names, so a
    // second reading of it would show in the flash rather than as an error.
    Package(test::ManifestFor({{"main", other}, {"int-sensor", otherSensor}}),
            {other, otherSensor});
    const Outcome r = running.Wait(30000);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(1, "mot")), test::WithoutFinalLineEnd(main.bytes));
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(2, "mot")), test::WithoutFinalLineEnd(sensor.bytes));
}

// After identification, before any erase: the instrument stays at its menu.
TEST_F(PackageUpgrade, AnInstrumentThePackageIsNotForIsRefusedWithNothingErased) {
    struct Case {
        const char* identity;
        std::string says;
    };
    // Each row departs from the package in one field of the identity: the model, the manufacturer
    // or the bootloader version, where 1.90 is below the 2.00 required.
    const Case cases[] = {
        {"MERIDOXA,QZ999,23051234,V2.10", "This package is for QZ305; the instrument is a QZ999."},
        {"ACME,QZ305,23051234,V2.10",
         "This package is for MERIDOXA QZ305; the instrument is a ACME QZ305."},
        {"MERIDOXA,QZ305,23051234,V1.90",
         "This package needs bootloader 2.00 or later; the instrument has V1.90."},
    };
    const std::string package = GoodPackage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        // A fresh simulator for each row, as the identity is set at its start. The variable does
        // not get in the way of sim::Options, because a name before :: is looked up among
        // namespaces and types.
        test::SimFixture sim;
        sim::Options o = test::SimFixture::Fast();
        o.identity = c.identity;
        sim.Start(o);
        // Called through Cli, since Upgrade() would take its port from the fixture's own
        // simulator, which this test does not start.
        const Outcome r =
            Cli({"upgrade", "--port", sim.sim->ComName(), "--ini", Ini(), "--package", package});
        EXPECT_EQ(r.status, 22) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Abnormal termination.\nUpgrade has failed. (-11)"), std::string::npos)
            << r.err;
        // The instrument saw the menu command 1 and the identity command 9 and nothing after them,
        // so no erase was asked for.
        EXPECT_EQ(sim.Commands(), "19");
        EXPECT_EQ(sim.Count("image"), 0u);
    }
    const std::vector<HistoryRecord> records = Records();
    // A refused upgrade is recorded too, once for each row, with the result -11 where the program
    // itself exits with 22.
    ASSERT_EQ(records.size(), std::size(cases));
    for (const HistoryRecord& record : records) {
        EXPECT_EQ(record.result, -11);
        EXPECT_TRUE(record.package.has_value());
    }
}

TEST_F(PackageUpgrade, APackageIsNotCombinedWithTargetOptions) {
    fixture.Start();
    // The file exists, so the refusal can come from the combination of options and not from a
    // missing image.
    work.Write("fw.mot", main.bytes);
    const Outcome r = Upgrade({"--package", GoodPackage(), "--main", "fw.mot"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--package cannot be combined with --boot, --main"), std::string::npos)
        << r.err;
    EXPECT_EQ(fixture.Count("host-open"), 0u);
}

// A locked-down bench takes signed packages only: loose files and an unsigned
// package are refused before the port is opened.
TEST_F(PackageUpgrade, WhereSigningIsRequiredOnlySignedPackagesAreTaken) {
    fixture.Start();
    RequireSigned();
    work.Write("fw.mot", main.bytes);
    const Outcome loose = Upgrade({"--main", "fw.mot"});
    EXPECT_EQ(loose.status, 6);
    EXPECT_NE(loose.err.find("Image files that come in no release package are refused: " + Ini() +
                             " takes signed packages only ([Package] RequireSigned=1)"),
              std::string::npos)
        << loose.err;
    // The second way in for a loose file: named in the settings and ticked there, with no option
    // on the command line. It has to be refused as well.
    ASSERT_TRUE(WriteProfileString(Ini(), "SourceName", "FileName2", work / "fw.mot"));
    ASSERT_TRUE(WriteProfileString(Ini(), "CheckData", "check2", "1"));
    EXPECT_EQ(Upgrade({}).status, 6);

    const Outcome unsigned_ =
        Upgrade({"--package", Package(test::ManifestFor({{"main", main}}), {main}, "")});
    EXPECT_EQ(unsigned_.status, 6);
    EXPECT_NE(unsigned_.err.find("is not signed"), std::string::npos) << unsigned_.err;
    // Checked before the last run, which does open the port; up to here all three attempts were
    // refused without it.
    EXPECT_EQ(fixture.Count("host-open"), 0u);

    // Under the same settings a signed package goes through, so the refusals above were due to the
    // signature rule and not to the bench.
    EXPECT_EQ(Upgrade({"--package", GoodPackage()}).status, 0);
}

}  // namespace
}  // namespace halvane
