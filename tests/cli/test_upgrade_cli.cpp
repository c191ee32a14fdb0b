// halvane-cli identify, upgrade and check against the simulated instrument.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/code_page.h"
#include "platform/sha256.h"
#include "res/string_table.h"
#include "serial/comm.h"
#include "sim/instruments.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using test::Outcome;
using test::Piece;
using test::RunProgram;
using test::SimFixture;
using test::SrecImage;
using test::WaitUntil;

// The cells of the summary's row for `port` (its columns are parted by two or
// more blanks); empty when there is none.
std::vector<std::string> SummaryRow(const std::string& out, const std::string& port) {
    std::istringstream lines(out);
    std::vector<std::string> cells;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(port + "  ")) continue;
        cells.clear();
        std::size_t at = 0;
        while (at < line.size()) {
            const std::size_t gap = line.find("  ", at);
            cells.push_back(line.substr(at, gap == std::string::npos ? gap : gap - at));
            if (gap == std::string::npos) break;
            at = line.find_first_not_of(' ', gap);
        }
    }
    return cells;
}

// A settings file with a short response limit, so that failures come quickly,
// that offers every target (the external sensor is not offered by default).
std::string WriteIni(const test::TempFolder& dir, const std::string& extra = {}) {
    const std::string path = dir / "test.ini";
    std::ofstream(path) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
                           "[Timeout]\ntime1=1500\n[TargetEnabled]\ntarget4=1\n"
                        << extra;
    return path;
}

class UpgradeCli : public ::testing::Test {
protected:
    Outcome Cli(std::vector<std::string> args) {
        args.insert(args.begin(), HALVANE_CLI_PATH);
        return RunProgram(args, fixture.files.Path(),
                          {{"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    }

    std::vector<std::string> Upgrade(std::vector<std::string> targets) {
        std::vector<std::string> args = {"upgrade", "--port", fixture.sim->ComName(), "--ini",
                                         WriteIni(fixture.files)};
        args.insert(args.end(), targets.begin(), targets.end());
        return args;
    }

    // Commands the simulator received, in order.
    std::string Commands() const { return fixture.Commands(); }

    // Instruments from COM3 on, each writing its flash into flash/COMn.
    sim::Options ManyInstruments() const {
        sim::Options o = SimFixture::Fast();
        o.portDir = fixture.ports.Path();
        o.flashDir = fixture.files / "flash";
        o.com = 3;
        return o;
    }

    SimFixture fixture;
};

TEST_F(UpgradeCli, IdentifyPrintsTheFourLines) {
    fixture.Start();
    const Outcome r =
        Cli({"identify", "--port", fixture.sim->ComName(), "--ini", WriteIni(fixture.files)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Manufacturer: MERIDOXA\nModel: QZ305\nSerial No.: 23051234\n"
              "bootloader version : V2.10\n");
}

// An instrument answering with escape sequences cannot act on the terminal.
TEST_F(UpgradeCli, IdentifyShowsNoControlCharactersOfTheInstrument) {
    sim::Options o = SimFixture::Fast();
    o.identity =
        "ACME\x1B]0;pwned\x07,QZ\x1B[2J305,\xC2\x9B"
        "42,V\x7F"
        "1";
    fixture.Start(o);
    const Outcome r =
        Cli({"identify", "--port", fixture.sim->ComName(), "--ini", WriteIni(fixture.files)});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string u = "\xEF\xBF\xBD";
    EXPECT_EQ(r.out, "Manufacturer: ACME" + u + "]0;pwned" + u + "\nModel: QZ" + u +
                         "[2J305\nSerial No.: " + u + "42\nbootloader version : V" + u + "1\n");
}

TEST_F(UpgradeCli, OneTargetLandsByteForByte) {
    fixture.Start();
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 5000}}, 7);
    const Outcome r = Cli(Upgrade({"--main", fw.path}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Normal termination.\nUpgrade has completed successfully."),
              std::string::npos);
    EXPECT_NE(r.out.find("[MainFirm]: mot data writing... "), std::string::npos);
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(1, "mot")), test::WithoutFinalLineEnd(fw.mot));
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(1, "bin")), fw.bin);
    EXPECT_EQ(Commands(), "1934");
}

// A backslash is part of a file name here: the file checked is the file sent.
TEST_F(UpgradeCli, ABackslashInAFileNameIsPartOfTheName) {
    fixture.Start();
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 700}}, 7);
    const std::string name = "a\\b.mot";
    std::filesystem::rename(fw.path, fixture.files / name);
    // What a slash would lead to is another file, never to be sent.
    std::filesystem::create_directory(fixture.files / "a");
    std::ofstream(fixture.files / "a/b.mot") << "S00600004844521B\n";
    const Outcome check = Cli({"check", name});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, name + ": ok\n");
    const Outcome r = Cli(Upgrade({"--main", name}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(1, "bin")), fw.bin);
}

TEST_F(UpgradeCli, EveryTargetInOrder) {
    fixture.Start();
    std::vector<SrecImage> images;
    for (int t = 0; t < 4; ++t) {
        images.push_back(test::MakeSrec(fixture.files, "t" + std::to_string(t),
                                        {{0x100, 700u + 300u * t}, {0x4000, 64}}, 20u + t,
                                        t == 1 ? "-address-length=3" : ""));
    }
    const Outcome r =
        Cli(Upgrade({"--boot", images[0].path, "--main", images[1].path, "--int-sensor",
                     images[2].path, "--ext-sensor", images[3].path}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(test::ReadFile(fixture.FlashFile(t, "bin")), images[t].bin);
    }
    EXPECT_EQ(Commands(), "1978346a");
}

TEST_F(UpgradeCli, RepliesThatComeOneByteAtATimeAreReadWhole) {
    sim::Options o = SimFixture::Fast();
    o.faults = {"trickle"};
    fixture.Start(o);
    const Outcome id =
        Cli({"identify", "--port", fixture.sim->ComName(), "--ini", WriteIni(fixture.files)});
    EXPECT_EQ(id.status, 0) << id.err;
    EXPECT_EQ(id.out,
              "Manufacturer: MERIDOXA\nModel: QZ305\nSerial No.: 23051234\n"
              "bootloader version : V2.10\n");

    std::vector<SrecImage> images;
    for (int t = 0; t < 4; ++t) {
        images.push_back(test::MakeSrec(fixture.files, "t" + std::to_string(t),
                                        {{0x200, 900u + 200u * t}}, 40u + t));
    }
    const Outcome r =
        Cli(Upgrade({"--boot", images[0].path, "--main", images[1].path, "--int-sensor",
                     images[2].path, "--ext-sensor", images[3].path}));
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(test::ReadFile(fixture.FlashFile(t, "mot")),
                  test::WithoutFinalLineEnd(images[t].mot));
        EXPECT_EQ(test::ReadFile(fixture.FlashFile(t, "bin")), images[t].bin);
    }
}

TEST_F(UpgradeCli, WithoutTargetOptionsTheSettingsChoose) {
    fixture.Start();
    const SrecImage sensor = test::MakeSrec(fixture.files, "Sensor", {{0, 900}}, 3);
    const std::string ini = WriteIni(
        fixture.files,
        "[CheckData]\ncheck1=0\ncheck2=0\ncheck3=1\n[SourceName]\nFileName3=" + sensor.path + "\n");
    const Outcome r = Cli({"upgrade", "--port", fixture.sim->ComName(), "--ini", ini});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Commands(), "196");
    EXPECT_EQ(test::ReadFile(fixture.FlashFile(2, "bin")), sensor.bin);
}

TEST_F(UpgradeCli, SaveWritesTheChoicesBack) {
    fixture.Start();
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 1000}}, 7);
    const std::string ini = WriteIni(fixture.files);
    const Outcome r = Cli(
        {"upgrade", "--port", fixture.sim->ComName(), "--ini", ini, "--boot", fw.path, "--save"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = test::ReadFile(ini);
    EXPECT_NE(saved.find("check1=1\ncheck2=0\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("FileName1=" + fw.path + "\n"), std::string::npos) << saved;
}

// Someone replaces the settings file while the download runs: the result
// stands, and --save says which file it could not write and why, with a status
// of its own.
TEST_F(UpgradeCli, ASaveThatCannotBeMadeEndsWithStatus8) {
    sim::Options options = SimFixture::Fast();
    options.faults = {"delay=write-result:1000"};
    fixture.Start(options);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 1000}}, 7);
    const std::string ini = WriteIni(fixture.files);
    const std::string swapped = "[Title]\nLabel=someone else's\n";
    std::thread swapper([&] {
        // Once the image is asked for, the settings have long been read.
        WaitUntil([&] { return Commands().find('4') != std::string::npos; },
                  std::chrono::seconds(20));
        std::ofstream(ini + ".new") << swapped;
        std::filesystem::rename(ini + ".new", ini);
    });
    const Outcome r = Cli(
        {"upgrade", "--port", fixture.sim->ComName(), "--ini", ini, "--main", fw.path, "--save"});
    swapper.join();
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.out.find("Normal termination.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("\"" + ini + "\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no longer the file that was read"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(ini), swapped);
}

TEST_F(UpgradeCli, ABadImageStopsBeforeAnythingIsSent) {
    fixture.Start();
    const SrecImage fw = test::MakeSrec(fixture.files, "cut", {{0, 2000}}, 9);
    const std::string cut = fixture.files / "cut-short.mot";
    std::ofstream(cut, std::ios::binary) << fw.mot.substr(0, fw.mot.size() / 2);
    const Outcome r = Cli(Upgrade({"--boot", cut}));
    EXPECT_EQ(r.status, 6);
    EXPECT_NE(r.err.find("[Boot]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(cut + ", line "), std::string::npos) << r.err;
    EXPECT_EQ(Commands(), "");

    const Outcome check = Cli({"check", fw.path, cut});
    EXPECT_EQ(check.status, 6);
    EXPECT_EQ(check.out, fw.path + ": ok\n");
}

// The image checked is the image sent: a file replaced after the check (here
// while the instrument is identified) is refused, named, and nothing is erased.
TEST_F(UpgradeCli, AnImageReplacedAfterTheCheckIsNotSent) {
    sim::Options o = SimFixture::Fast();
    o.faults = {"delay=identity:800"};
    fixture.Start(o);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 2000}}, 5);
    const SrecImage next = test::MakeSrec(fixture.files, "next", {{0, 2000}}, 6);
    std::thread build([&] {
        WaitUntil([&] { return Commands().find('9') != std::string::npos; },
                  std::chrono::seconds(10));
        std::filesystem::rename(next.path, fw.path);
    });
    const Outcome r = Cli(Upgrade({"--main", fw.path}));
    build.join();
    EXPECT_EQ(r.status, 16) << r.err;
    EXPECT_NE(r.err.find("[Firm]\n  The mot file has changed !!\n (" + fw.path +
                         ": has been replaced since it was opened)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Commands(), "19") << "nothing erased";
    EXPECT_FALSE(test::FileExists(fixture.FlashFile(1, "bin")));
}

// Several ports at once: every instrument gets the image, one that fails and
// one that is not there are named in the summary, and the others go on.
TEST_F(UpgradeCli, ManyPortsAtOnceNameTheFailuresAndEndWith7) {
    const sim::Options o = ManyInstruments();
    const auto good = sim::StartInstruments(o, 2);
    sim::Options faulty = o;
    faulty.com = 5;
    faulty.identity = "MERIDOXA,QZ305,77,V2.10";
    faulty.faults = {"silent=3"};
    fixture.Start(faulty);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 4000}}, 8);

    const Outcome r = Cli({"upgrade", "--ini", WriteIni(fixture.files), "--port", "COM3", "--port",
                           "COM4", "--port", "COM5", "--port", "COM9", "--main", fw.path});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    // Port, device, adapter (none on a pseudo-terminal), serial number, result, message.
    const std::vector<std::vector<std::string>> rows = {
        {"COM3", good[0]->DevicePath(), "-", "23051234", "0", "Normal termination."},
        {"COM4", good[1]->DevicePath(), "-", "23051235", "0", "Normal termination."},
        {"COM5", fixture.sim->DevicePath(), "-", "77", "-2",
         "[Firm] Could not receive messages !! (Being Erased)"},
        {"COM9", fixture.ports.Path() + "/COM9", "-", "-", "105",
         "Please it is not possible to connect, and confirm whether to connect the cable. (No "
         "such file or directory (" +
             fixture.ports.Path() + "/COM9))"}};
    for (const auto& row : rows) EXPECT_EQ(SummaryRow(r.out, row[0]), row) << r.out;
    EXPECT_NE(r.out.find("COM4: [MainFirm]: mot data writing..."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("COM5: [Firm]\nCOM5:   Could not receive messages !!\n"),
              std::string::npos)
        << r.err;
    for (const char* port : {"COM3", "COM4"}) {
        SCOPED_TRACE(port);
        const std::string flash = fixture.files / ("flash/" + std::string(port));
        EXPECT_EQ(test::ReadFile(flash + "/target-1.mot"), test::WithoutFinalLineEnd(fw.mot));
        EXPECT_EQ(test::ReadFile(flash + "/target-1.bin"), fw.bin);
    }
    // One record per port, failures too, each with its serial number and the
    // hash of the image (none for the port that never got as far as a check).
    std::ifstream history(fixture.files / "history.jsonl");
    std::vector<std::string> records;
    for (std::string line; std::getline(history, line);) records.push_back(line);
    ASSERT_EQ(records.size(), 4u);
    const std::string hash = Sha256Hex(test::ReadFile(fw.path));
    for (const auto& [port, serial, code] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"COM3", "23051234", "0"},
                                                                        {"COM4", "23051235", "0"},
                                                                        {"COM5", "77", "-2"},
                                                                        {"COM9", "", "105"}}) {
        SCOPED_TRACE(port);
        const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) {
            return r.find("\"port\":\"" + port + "\"") != std::string::npos;
        });
        ASSERT_NE(record, records.end());
        EXPECT_NE(record->find("\"serialNumber\":\"" + serial + "\""), std::string::npos)
            << *record;
        EXPECT_NE(record->find("\"result\":" + code + ","), std::string::npos) << *record;
        EXPECT_NE(record->find(hash), std::string::npos) << *record;
    }
}

// A port held by another process: the summary says which, and who holds it,
// in the words the single port uses.
TEST_F(UpgradeCli, ManyPortsNameTheHolderOfAPortInUse) {
    const auto instruments = sim::StartInstruments(ManyInstruments(), 2);
    const PortOpenResult held = CommOpen("COM4");
    ASSERT_TRUE(held.Opened()) << held.reason;
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 400}}, 3);
    const Outcome r = Cli({"upgrade", "--ini", WriteIni(fixture.files), "--port", "COM3", "--port",
                           "COM4", "--main", fw.path});
    CommClose(held.handle);
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    const std::vector<std::string> com4 = SummaryRow(r.out, "COM4");
    ASSERT_EQ(com4.size(), 6u) << r.out;
    EXPECT_EQ(com4[4], "106");
    EXPECT_TRUE(com4[5].starts_with("It has already opened. COM4 (" + instruments[1]->DevicePath() +
                                    "): locked by process " + std::to_string(::getpid()) + " ("))
        << r.out;
    EXPECT_EQ(SummaryRow(r.out, "COM3"),
              (std::vector<std::string>{"COM3", instruments[0]->DevicePath(), "-", "23051234", "0",
                                        "Normal termination."}))
        << r.out;
    // The record names the holder too.
    const std::string history = test::ReadFile(fixture.files / "history.jsonl");
    EXPECT_NE(history.find("It has already opened. COM4 (" + instruments[1]->DevicePath() +
                           "): locked by process "),
              std::string::npos)
        << history;
}

// An unfit image ends the run before any port is opened.
TEST_F(UpgradeCli, ManyPortsWithAnUnfitImageSendNothing) {
    const sim::Options o = ManyInstruments();
    const auto sims = sim::StartInstruments(o, 2);
    const std::string bad = fixture.files / "bad.mot";
    std::ofstream(bad, std::ios::binary) << "S1050000AABB00\r\nS9030000FC\r\n";
    const Outcome r = Cli({"upgrade", "--ini", WriteIni(fixture.files), "--port", "COM3", "--port",
                           "COM4", "--main", bad});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(fixture.files / "flash/COM3/target-1.mot"));
    EXPECT_FALSE(std::filesystem::exists(fixture.files / "flash/COM4/target-1.mot"));
}

// A port named twice, in another case or through another link to its device,
// would only fail at its second open: it is a usage error before anything is
// opened, naming both spellings.
TEST_F(UpgradeCli, APortNamedTwiceInAnySpellingIsAUsageError) {
    sim::Options o = SimFixture::Fast();
    o.com = 3;
    fixture.Start(o);
    fixture.ports.Link("COM7", fixture.sim->DevicePath());
    struct Case {
        const char* first;
        const char* second;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"COM3", "COM3", 2, "COM3 is named more than once.\n"},
        {"COM3", "com3", 2, "COM3 is named more than once (also as com3).\n"},
        {"COM3", "COM7", 2, "COM3 is named more than once (also as COM7).\n"},
        // Two ports: on to the image check, which the missing file fails.
        {"COM3", "COM4", 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        const Outcome r = Cli({"upgrade", "--ini", WriteIni(fixture.files), "--port", c.first,
                               "--port", c.second, "--main", fixture.files / "missing.mot"});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    EXPECT_EQ(Commands(), "");
}

// On a terminal each port's line is cut to its width between characters, and the
// table's columns line up, whatever the port names are written in.
TEST_F(UpgradeCli, LiveLinesAreCutBetweenCharacters) {
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 100}}, 1);
    std::string e, mu;
    for (int i = 0; i < 30; ++i) e += "é";
    for (int i = 0; i < 28; ++i) mu += "µ";
    test::Outcome r = test::RunOnTerminal(
        {HALVANE_CLI_PATH, "upgrade", "--ini", WriteIni(fixture.files), "--port", e, "--port", mu,
         "--main", fw.path},
        20, fixture.files.Path(), {{"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    std::erase(r.out, '\r');
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_TRUE(IsValidUtf8(r.out)) << r.out;
    // 19 columns: the last one is left free, so that a line never wraps.
    for (const std::string& name : {e, mu})
        EXPECT_NE(r.out.find("\x1B[K" + name.substr(0, 2 * 19) + "\n"), std::string::npos) << r.out;
    const std::vector<std::string> row = SummaryRow(r.out, mu);
    ASSERT_EQ(row.size(), 6u) << r.out;
    EXPECT_EQ(row[3], "-");
    EXPECT_EQ(row[4], "105");
}

TEST_F(UpgradeCli, EveryFaultEndsWithItsCodeAndMessage) {
    struct Case {
        const char* fault;
        const char* target;
        int status;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"silent=1",
         "--main",
         4,
         {"[Initial]\n  Could not receive messages !!\n  (Menu)",
          "Please it is not possible to connect"}},
        {"delay=menu:450", "--main", 4, {"(Menu)"}},
        {"wrong-phrase=menu", "--main", 4, {"Please it is not possible to connect"}},
        {"noise", "--main", 4, {"Please it is not possible to connect", "answered with 39 bytes"}},
        {"silent=9", "--main", 5, {"(Instrument information)", "Data cannot receive, and confirm"}},
        {"silent=3", "--main", 12, {"[Firm]\n  Could not receive messages !!\n  (Being Erased)"}},
        {"wrong-phrase=erase", "--boot", 13, {"[Boot]\n  Mismatch of \"erase target(boot) area\""}},
        {"erase-no-complete", "--main", 14, {"Erase of the target area was failed !!"}},
        {"wrong-phrase=ready", "--int-sensor", 15, {"Mismatch of \"Please send a mot file\""}},
        {"split=ready:20", "--int-sensor", 0, {}},
        {"split=ready:200", "--int-sensor", 15, {"(Please send)"}},
        {"no-write-result", "--ext-sensor", 12, {"[Sub cpu2]", "(Write result)"}},
        {"write-no-complete",
         "--main",
         19,
         {"Write of mot data has failed !!", "Abnormal termination.\nUpgrade has failed. (-9)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SimFixture f;
        sim::Options o = SimFixture::Fast();
        o.faults = {c.fault};
        f.Start(o);
        const SrecImage fw = test::MakeSrec(f.files, "fw", {{0, 1200}}, 5);
        std::vector<std::string> args = {HALVANE_CLI_PATH, "upgrade", "--port",
                                         f.sim->ComName(), "--ini",   WriteIni(f.files),
                                         c.target,         fw.path};
        const Outcome r = RunProgram(args, f.files.Path());
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.says) {
            EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        }
        // The bar is full only when it all went in.
        EXPECT_EQ(r.out.find("progress 100%") != std::string::npos, c.status == 0) << r.out;
        // The port is always given back: it can be opened again at once.
        const PortOpenResult again = CommOpen(f.sim->ComName());
        EXPECT_TRUE(again.Opened()) << again.reason;
        CommClose(again.handle);
    }
}

TEST_F(UpgradeCli, NoWriteResultSendsTheCancelRecord) {
    sim::Options o = SimFixture::Fast();
    o.faults = {"no-write-result"};
    fixture.Start(o);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 300}}, 1);
    const Outcome r = Cli(Upgrade({"--int-sensor", fw.path}));
    EXPECT_EQ(r.status, 12);
    // The simulator logs the record once it has read it, which may be just after
    // the command line has ended.
    EXPECT_TRUE(fixture.AwaitEvent(
        [](const sim::LogEvent& e) { return e.kind == "image" && e.result == "cancelled"; },
        10000));
}

TEST_F(UpgradeCli, AHangUpInMidTransferEndsCleanly) {
    sim::Options o = SimFixture::Fast();
    o.faults = {"hangup-after=2000"};
    fixture.Start(o);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 8000}}, 2);
    const Outcome r = Cli(Upgrade({"--main", fw.path}));
    EXPECT_TRUE(r.status == 12 || r.status == 18) << r.status << r.err;
    EXPECT_NE(r.err.find("Abnormal termination."), std::string::npos);
}

// A signal in the midst of an upgrade: the program stops at the next safe
// point, tells the instrument, records the truth, releases the port, and the
// instrument is ready for the next upgrade without a power cycle.
class InterruptedCli : public UpgradeCli {
protected:
    // A paced line, and images larger than a pseudo-terminal holds (about
    // 20 KB): the data phase lasts seconds, and a record sent after the data
    // crosses what is still queued in well under two seconds.
    static constexpr int kBaud = 115200;
    static constexpr int kImageBytes = 26000;

    // Starts an upgrade on a paced simulator and waits until the instrument
    // has been asked for the data of the target `writeCommand`.
    // `launcher`: a program that starts halvane-cli (nohup), if any.
    std::unique_ptr<test::RunningProgram> StartUpgrade(std::vector<std::string> targets,
                                                       char writeCommand,
                                                       const std::string& launcher = {}) {
        sim::Options o = SimFixture::Fast();
        o.baud = kBaud;
        fixture.Start(o);
        // Long enough for the write result of an image still crossing the line
        // at 9600 baud.
        const std::string ini = fixture.files / "slow.ini";
        std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
                              "[Timeout]\ntime1=15000\n";
        std::vector<std::string> args = {HALVANE_CLI_PATH,       "upgrade", "--port",
                                         fixture.sim->ComName(), "--ini",   ini};
        args.insert(args.end(), targets.begin(), targets.end());
        if (!launcher.empty()) args.insert(args.begin(), launcher);
        auto cli = std::make_unique<test::RunningProgram>(
            args, fixture.files.Path(),
            std::vector<std::pair<std::string, std::string>>{
                {"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
        const std::string command(1, writeCommand);
        EXPECT_TRUE(fixture.AwaitEvent(
            [&](const sim::LogEvent& e) { return e.kind == "command" && e.command == command; },
            10000));
        return cli;
    }

    std::string History() const { return test::ReadFile(fixture.files / "history.jsonl"); }

    void ExpectNoLockLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(fixture.ports.Path())) {
            EXPECT_EQ(entry.path().filename().string().rfind("LCK..", 0), std::string::npos)
                << entry.path();
        }
    }

    void ExpectIdentifyWorks() {
        const Outcome id = Cli({"identify", "--port", fixture.sim->ComName()});
        EXPECT_EQ(id.status, 0) << id.err;
    }
};

TEST_F(InterruptedCli, ASignalInTheDataStopsWithTheCancelRecord) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(fixture.files / "history.jsonl");
        const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, kImageBytes}}, 3);
        auto cli = StartUpgrade({"--main", fw.path}, '4');
        // The data has begun and chunks still go out (the line's count reaches
        // the later tenths only once they all have); a chunk ends within a record.
        EXPECT_TRUE(
            WaitUntil([&] { return cli->OutSoFar().find("progress 40%") != std::string::npos; },
                      std::chrono::seconds(30)));
        cli->Signal(signal);
        const Outcome r = cli->Wait(10000);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("Interrupted: stopping at the next safe point."), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Abnormal termination.\n" + fixture.sim->ComName() + " (" +
                             fixture.sim->DevicePath() + "): [Firm] Interrupted while writing: "),
                  std::string::npos)
            << r.err;
        // Taken as a cancel, not as the broken rest of a record.
        EXPECT_TRUE(fixture.AwaitEvent(
            [](const sim::LogEvent& e) {
                return e.kind == "image" && (e.result == "cancelled" || e.result == "rejected");
            },
            5000));
        EXPECT_EQ(fixture.Count("image"), 1u);
        for (const sim::LogEvent& e : fixture.Events()) {
            if (e.kind == "image") {
                EXPECT_EQ(e.result, "cancelled") << e.error;
            }
        }
        const std::string history = History();
        EXPECT_NE(history.find("\"result\":-10,"), std::string::npos) << history;
        EXPECT_NE(history.find("[Firm] Interrupted while writing: "), std::string::npos) << history;
        ExpectNoLockLeft();
        ExpectIdentifyWorks();
        fixture.sim.reset();
    }
}

// Started under nohup, the closing of its terminal is none of its business.
TEST_F(InterruptedCli, AHangUpIgnoredByItsStarterStaysIgnored) {
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, kImageBytes}}, 7);
    auto cli = StartUpgrade({"--main", fw.path}, '4', "/usr/bin/nohup");
    cli->Signal(SIGHUP);
    const Outcome r = cli->Wait(30000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Normal termination."), std::string::npos) << r.out;
}

TEST_F(InterruptedCli, TheBootloaderIsFinishedUnlessInterruptedTwice) {
    for (const int signals : {1, 2}) {
        SCOPED_TRACE(signals);
        std::filesystem::remove(fixture.files / "history.jsonl");
        // Larger, so that the second signal still finds it being written.
        const SrecImage boot = test::MakeSrec(fixture.files, "boot", {{0, 40000}}, 4);
        const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 3000}}, 5);
        auto cli = StartUpgrade({"--boot", boot.path, "--main", fw.path}, '8');
        cli->Signal(SIGINT);
        if (signals == 2) {
            // The second one once the first has been taken.
            EXPECT_TRUE(WaitUntil(
                [&] { return cli->ErrSoFar().find("Press Ctrl-C again") != std::string::npos; },
                std::chrono::seconds(5)));
            cli->Signal(SIGINT);
        }
        const Outcome r = cli->Wait(15000);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_NE(r.err.find("The bootloader is being written; stopping now could make the "
                             "instrument unusable. Press Ctrl-C again to stop anyway."),
                  std::string::npos)
            << r.err;
        const std::string end = signals == 1 ? "[Firm] Interrupted before this target was begun"
                                             : "[Boot] Interrupted while writing: ";
        EXPECT_NE(r.err.find(end), std::string::npos) << r.err;
        const std::string result = signals == 1 ? "written" : "cancelled";
        EXPECT_TRUE(fixture.AwaitEvent(
            [&](const sim::LogEvent& e) {
                return e.kind == "image" && e.target == 0 && e.result == result;
            },
            5000));
        EXPECT_EQ(Commands().find('4'), std::string::npos) << Commands();
        ExpectNoLockLeft();
        ExpectIdentifyWorks();
        fixture.sim.reset();
    }
}

// A closed terminal in the midst of several ports: every port is stopped,
// recorded and released.
TEST_F(InterruptedCli, AClosedTerminalStopsEveryPort) {
    sim::Options o = ManyInstruments();
    o.baud = kBaud;
    const auto instruments = sim::StartInstruments(o, 2);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, kImageBytes}}, 6);
    const std::string ini = WriteIni(fixture.files);
    test::RunningProgram cli({HALVANE_CLI_PATH, "upgrade", "--ini", ini, "--port", "COM3", "--port",
                              "COM4", "--main", fw.path},
                             fixture.files.Path(),
                             {{"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string out = cli.OutSoFar();
            return out.find("COM3: [MainFirm]: mot data writing") != std::string::npos &&
                   out.find("COM4: [MainFirm]: mot data writing") != std::string::npos;
        },
        std::chrono::seconds(10)));
    cli.Signal(SIGHUP);
    const Outcome r = cli.Wait(10000);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    std::istringstream history(History());
    int interrupted = 0;
    for (std::string line; std::getline(history, line);) {
        if (line.find("\"result\":-10,") != std::string::npos &&
            line.find("[Firm] Interrupted while writing: ") != std::string::npos) {
            ++interrupted;
        }
    }
    EXPECT_EQ(interrupted, 2) << History();
    for (const char* port : {"COM3", "COM4"}) {
        const std::vector<std::string> row = SummaryRow(r.out, port);
        ASSERT_EQ(row.size(), 6u) << r.out;
        EXPECT_TRUE(row[3].starts_with("23051")) << r.out;
        EXPECT_EQ(row[4], "-10") << r.out;
    }
    ExpectNoLockLeft();
}

// Something answered, but not the bootloader: what came, shown safely and in
// hex, and what to check, under string 105.
TEST_F(UpgradeCli, NoiseInsteadOfTheMenuSaysWhatAnswered) {
    sim::Options o = SimFixture::Fast();
    o.faults = {"noise"};
    fixture.Start(o);
    const Outcome r =
        Cli({"identify", "--port", fixture.sim->ComName(), "--ini", WriteIni(fixture.files)});
    EXPECT_EQ(r.status, 4) << r.err;
    const std::string port = fixture.sim->ComName() + " (" + fixture.sim->DevicePath() + ")";
    EXPECT_EQ(r.err.rfind(LoadStringResource(IDS_CANNOT_CONNECT) + "\n" + port +
                              " answered with 39 bytes that are not the bootloader's menu: \"",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\" (f0 8e 1b 5b 32 4a e6 06 9e 66 f8 07 98 80 9b 31 ...). Check the "
                         "port, that the instrument is in its bootloader, and the line speed "
                         "(9600 baud).\n"),
              std::string::npos)
        << r.err;
    // Nothing the instrument sent acts on the terminal: no control character
    // but the line ends, no C1 control.
    const std::string all = r.out + r.err;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto b = static_cast<unsigned char>(all[i]);
        EXPECT_TRUE((b >= 0x20 && b != 0x7F) || b == '\n') << "byte " << i;
        if (b == 0xC2 && i + 1 < all.size()) {
            EXPECT_GT(static_cast<unsigned char>(all[i + 1]), 0x9F) << "C1 at " << i;
        }
    }
}

TEST_F(UpgradeCli, ConnectionFailuresSayWhy) {
    fixture.Start();
    const CommHandle held = CommOpen(fixture.sim->ComName()).handle;
    ASSERT_NE(held, INVALID_COMM_HANDLE);
    const Outcome inUse = Cli({"identify", "--port", fixture.sim->ComName()});
    EXPECT_EQ(inUse.status, 4);
    EXPECT_NE(inUse.err.find("It has already opened. "), std::string::npos);
    // The port, and who holds it: this test, by its lock file.
    EXPECT_NE(inUse.err.find(fixture.sim->ComName() + " ("), std::string::npos) << inUse.err;
    EXPECT_NE(inUse.err.find("locked by process " + std::to_string(::getpid()) + " ("),
              std::string::npos)
        << inUse.err;
    CommClose(held);

    const Outcome missing = Cli({"identify", "--port", "COM99", "--ini", WriteIni(fixture.files)});
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("Please it is not possible to connect"), std::string::npos);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    EXPECT_EQ(Cli({"upgrade", "--bogus"}).status, 2);
    EXPECT_EQ(Cli({"identify"}).status, 2);
}

}  // namespace
}  // namespace halvane
