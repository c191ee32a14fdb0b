// Several simulated instruments at once: each its own port, serial number and
// files; two engines upgrading two of them on two threads at the same time.
#include <gtest/gtest.h>

#include <thread>

#include "protocol/upgrade_engine.h"
#include "sim/instruments.h"
#include "tests/sim/sim_support.h"

namespace halvane {
namespace {

using test::SimFixture;
using test::SrecImage;

TEST(Instruments, EachHasItsOwnSerialNumberAndFiles) {
    struct Case {
        const char* identity;
        int index;
        const char* expected;
    };
    // The serial number is the third comma-separated field, and the index is added to it: 23051234
    // with index 3 gives 23051237. The width is kept, so 000199 becomes 000200. A serial that does
    // not end in digits gets a suffix one above the index, as in SN-A-2, and an identity without
    // that field stays as it is.
    const Case cases[] = {
        {"MERIDOXA,QZ305,23051234,V2.10", 0, "MERIDOXA,QZ305,23051234,V2.10"},
        {"MERIDOXA,QZ305,23051234,V2.10", 3, "MERIDOXA,QZ305,23051237,V2.10"},
        {"M,Q,000199,V1", 1, "M,Q,000200,V1"},
        {"M,Q,SN-A,V,1", 1, "M,Q,SN-A-2,V,1"},
        {"no commas", 2, "no commas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        sim::Options o;
        o.identity = c.identity;
        o.flashDir = "/f";
        o.logPath = "/l/sim.jsonl";
        // The last argument is the port number, which also names the flash subfolder and goes into
        // the log's name before the extension, so two instruments never write to the same file.
        const sim::Options own = sim::InstrumentOptions(o, c.index, 7);
        EXPECT_EQ(own.identity, c.expected);
        EXPECT_EQ(own.com, 7);
        EXPECT_EQ(own.flashDir, "/f/COM7");
        EXPECT_EQ(own.logPath, "/l/sim-COM7.jsonl");
    }
}

// Keeps only the messages shown.
class EndHost final : public UpgradeHost {
public:
    // No lock is needed: each engine has a host of its own, and the test reads the messages only
    // after joining the engine.
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

TEST(Instruments, TwoEnginesUpgradeTwoInstrumentsAtOnce) {
    SimFixture fixture;
    sim::Options o = SimFixture::Fast();
    o.portDir = fixture.ports.Path();
    o.flashDir = fixture.files / "flash";
    o.com = 3;
    const auto instruments = sim::StartInstruments(o, 2);
    ASSERT_EQ(instruments.size(), 2u);
    EXPECT_EQ(instruments[0]->ComName(), "COM3");
    EXPECT_EQ(instruments[1]->ComName(), "COM4");

    const SrecImage boot = test::MakeSrec(fixture.files, "boot", {{0x100, 3000}}, 11);
    const SrecImage sensor = test::MakeSrec(fixture.files, "sensor", {{0x2000, 5000}}, 12);
    UpgradeRequest request;
    // Bit n selects target n, and the file names are indexed by the same number.
    request.targetMask = (1u << TARGET_BOOT) | (1u << TARGET_INT_SENSOR);
    request.fileNames[TARGET_BOOT] = boot.path;
    request.fileNames[TARGET_INT_SENSOR] = sensor.path;
    request.limits = {.timeoutMs = 3000, .chunkSize = 256};

    // Declared before the engines and therefore destroyed after them, so an engine never outlives
    // its host.
    EndHost hosts[2];
    std::vector<std::unique_ptr<UpgradeEngine>> engines;
    for (int i = 0; i < 2; ++i) {
        request.port = instruments[static_cast<std::size_t>(i)]->ComName();
        engines.push_back(std::make_unique<UpgradeEngine>(request, hosts[i]));
    }
    // Every engine is started before the first is joined. Starting and joining in one loop would
    // run the upgrades one after the other and test nothing about their overlap.
    for (auto& engine : engines) ASSERT_TRUE(engine->Start(UpgradeStep::All));
    for (auto& engine : engines) engine->Join();

    // The first instrument keeps the default serial number and the second has it raised by one.
    const char* serials[] = {"23051234", "23051235"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const UpgradeOutcome& outcome = engines[static_cast<std::size_t>(i)]->Outcome();
        EXPECT_TRUE(outcome.Succeeded()) << outcome.message;
        EXPECT_TRUE(hosts[i].messages.empty());
        ASSERT_TRUE(outcome.identity);
        EXPECT_EQ(outcome.identity->serialNumber, serials[i]);
        EXPECT_EQ(outcome.device, instruments[static_cast<std::size_t>(i)]->DevicePath());
        // Ports count up from 3, so instrument 1 has its files in flash/COM4. The number in a file
        // name is the target: 0 for the boot image, 2 for the sensor.
        const std::string flash = fixture.files / ("flash/COM" + std::to_string(3 + i));
        EXPECT_EQ(test::ReadFile(flash + "/target-0.mot"), test::WithoutFinalLineEnd(boot.mot));
        EXPECT_EQ(test::ReadFile(flash + "/target-0.bin"), boot.bin);
        EXPECT_EQ(test::ReadFile(flash + "/target-2.bin"), sensor.bin);
    }
    EXPECT_EQ(CommIsOpen(), 0);
}

}  // namespace
}  // namespace halvane
