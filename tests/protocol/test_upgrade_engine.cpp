// One instrument's whole upgrade through the engine, on the fake device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/sha256.h"
#include "protocol/messages.h"
#include "protocol/upgrade_engine.h"
#include "res/string_table.h"
#include "tests/protocol/instrument.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::FakePortSystem;
using test::RecordingHost;
using test::ScriptedInstrument;

// A record of data and the termination record: 26 bytes sent, 28 in the file.
const std::string kImage = "S1050000AABB95\r\nS9030000FC\r\n";

// Records the protocol's calls and the engine's own.
class EngineHost final : public RecordingHost {
public:
    void DownloadEnded(int result) override {
        RecordingHost::DownloadEnded(result);
        endHandled = std::chrono::system_clock::now();
    }
    void StageChanged(UpgradeStage stage) override { stages.push_back(stage); }
    void StepEnded(UpgradeStep step, bool succeeded) override {
        ended = {step, succeeded};
        endedOn = std::this_thread::get_id();
    }

    std::vector<UpgradeStage> stages;
    std::optional<std::pair<UpgradeStep, bool>> ended;
    std::thread::id endedOn;
    std::chrono::system_clock::time_point endHandled{};
};

class EngineTest : public ::testing::Test {
public:
    void SetUp() override {
        fake.AddPort("COM3");
        instrument.Attach(fake);
        instrument.expectData = kImage.size() - 2;
    }
    void TearDown() override {
        if (CommIsOpen() != 0) CommClose(FakePortSystem::kHandle);
    }

    std::string File(const std::string& name, const std::string& content) const {
        const std::string path = dir.File(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    UpgradeRequest Request(std::uint32_t mask) const {
        UpgradeRequest request;
        request.port = "COM3";
        request.targetMask = mask;
        for (int t = 0; t < kTargetCount; ++t) {
            if ((mask & (1u << t)) != 0) {
                request.fileNames[static_cast<std::size_t>(t)] =
                    File("t" + std::to_string(t) + ".mot", kImage);
            }
        }
        return request;
    }

    test::TempFolder dir;
    FakePortSystem fake;
    ScopedPortSystem scope{fake};
    ScriptedInstrument instrument;
    EngineHost host;
};

TEST_F(EngineTest, AWholeUpgradeOnItsOwnThreadTellsItsCourseAsTheDownloadDoes) {
    const UpgradeRequest request = Request(0b0110);
    UpgradeEngine engine(request, host);
    ASSERT_TRUE(engine.Start(UpgradeStep::All));
    engine.Join();

    EXPECT_EQ(host.Notes(), test::OneChunkCourse({1, 2}));
    EXPECT_TRUE(host.Messages().empty());
    const std::string data = kImage.substr(0, kImage.size() - 2);
    EXPECT_EQ(fake.AllSent(), "1934" + data + "6" + data);
    EXPECT_EQ(host.stages,
              (std::vector<UpgradeStage>{UpgradeStage::CheckingImages, UpgradeStage::Connecting,
                                         UpgradeStage::Downloading, UpgradeStage::Finished}));
    ASSERT_TRUE(host.ended);
    EXPECT_EQ(*host.ended, std::make_pair(UpgradeStep::All, true));
    EXPECT_NE(host.endedOn, std::this_thread::get_id());

    const UpgradeOutcome& o = engine.Outcome();
    EXPECT_TRUE(o.Succeeded());
    EXPECT_EQ(o.port, "COM3");
    ASSERT_TRUE(o.identity);
    EXPECT_EQ(o.identity->manufacturer, "MERIDOXA");
    EXPECT_EQ(o.identity->model, "QZ305");
    EXPECT_EQ(o.identity->serialNumber, "SN0001");
    EXPECT_EQ(o.identity->bootloaderVersion, "1.00");
    EXPECT_EQ(o.identity->serialNumberText, "Serial No.: SN0001");
    ASSERT_EQ(o.targets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(o.targets[i].target, static_cast<int>(i) + 1);
        EXPECT_EQ(o.targets[i].fileName, request.fileNames[i + 1]);
        EXPECT_EQ(o.targets[i].size, static_cast<long long>(kImage.size()));
        EXPECT_TRUE(o.targets[i].written);
    }
    EXPECT_EQ(o.resultCode, 0);
    EXPECT_EQ(o.message, "Normal termination.");
    EXPECT_LE(o.started, o.ended);
    // The end is the instrument's, not the driver's: a result box the user
    // leaves open does not lengthen the upgrade.
    EXPECT_LE(o.ended, host.endHandled);
    EXPECT_EQ(CommIsOpen(), 0) << "the port is closed at the end";
}

// An exception in mid-run ends that engine alone, as one that started: the
// port closed, the failure said as such, with the code and text of a worker
// that could not run.
TEST_F(EngineTest, AnExceptionInMidRunIsNotANotStartedWorker) {
    class ThrowingHost final : public RecordingHost {
    public:
        void TargetBegan(int, int) override { throw std::runtime_error("host failed"); }
        void StepEnded(UpgradeStep step, bool succeeded) override { ended = {step, succeeded}; }
        std::optional<std::pair<UpgradeStep, bool>> ended;
    } throwing;
    UpgradeEngine engine(Request(0b0010), throwing);
    ASSERT_TRUE(engine.Start(UpgradeStep::All));
    engine.Join();
    const UpgradeOutcome& o = engine.Outcome();
    EXPECT_EQ(o.failure, UpgradeFailure::Aborted);
    EXPECT_EQ(o.resultCode, IDS_WORKER_NOT_STARTED);
    EXPECT_EQ(o.message, LoadStringResource(IDS_WORKER_NOT_STARTED));
    ASSERT_TRUE(o.identity) << "it had connected";
    EXPECT_EQ(throwing.ended, std::make_pair(UpgradeStep::All, false));
    EXPECT_FALSE(engine.PortOpen());
    EXPECT_EQ(CommIsOpen(), 0);
}

TEST_F(EngineTest, FailuresEndWhereTheyHappenAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(UpgradeRequest&, EngineTest&)> arrange;
        UpgradeFailure failure;
        int code;
        const char* message;  // the start of the outcome's message
        const char* sent;
        std::vector<bool> written;
    };
    const Case cases[] = {
        {"no such port",
         [](UpgradeRequest& r, EngineTest&) { r.port = "COM4"; },
         UpgradeFailure::Connect,
         105,
         "Please it is not possible to connect",
         "",
         {false}},
        {"a damaged image",
         [](UpgradeRequest& r, EngineTest& t) {
             r.fileNames[1] = t.File("bad.mot", "S1050000AABB00\r\nS9030000FC\r\n");
         },
         UpgradeFailure::Images,
         PROTO_FILE_OPEN_FAILED,
         "[Firm]\n  The mot file cannot be used",
         "",
         {false}},
        {"the bootloader will not take the file",
         [](UpgradeRequest&, EngineTest& t) { t.instrument.sendReply = "Busy\r\n"; },
         UpgradeFailure::Download,
         PROTO_NOT_READY_FOR_DATA,
         "[Firm]\n  Mismatch of \"Please send a mot file\" message !!",
         "1934",
         {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortSystem f;
        f.AddPort("COM3");
        ScopedPortSystem s(f);
        instrument = ScriptedInstrument();
        instrument.expectData = kImage.size() - 2;
        instrument.Attach(f);
        UpgradeRequest request = Request(0b0010);
        c.arrange(request, *this);
        EngineHost h;
        UpgradeEngine engine(request, h);
        const UpgradeOutcome& o = engine.Run();
        EXPECT_EQ(o.failure, c.failure);
        EXPECT_EQ(o.resultCode, c.code);
        EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
        EXPECT_EQ(h.Messages(), o.messages);
        EXPECT_EQ(f.AllSent(), c.sent);
        std::vector<bool> written;
        for (const UpgradeTargetRecord& t : o.targets) written.push_back(t.written);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(CommIsOpen(), 0);
        // Kept from the engine's thread for a driver on another.
        EXPECT_EQ(o.openFailure, c.failure == UpgradeFailure::Connect ? PortOpenError::NotFound
                                                                      : PortOpenError::None);
    }
}

// Under a failed connection's text: who holds the port, or what answered "1"
// instead of the menu, in safe text and hex, its start only.
TEST_F(EngineTest, AFailedConnectionSaysWhatAnsweredOrWhoHoldsThePort) {
    const std::string noise =
        "\xF0\x8E\x1B[2J\xE6\x06\x9E\x66\xF8\x07\x98\x80\x9B\x31\x6D\xFE\xE0\x0C\x78\xC3";
    const std::string tail =
        "Check the port, that the instrument is in its bootloader, and the "
        "line speed (9600 baud).";
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    const auto replaced = [&replacement](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += replacement;
        return text;
    };
    struct Case {
        const char* name;
        std::string reply;   // to "1"; empty: the port is held
        std::string detail;  // after the port's name
    };
    const Case cases[] = {
        {"a few bytes, all shown", "Hello\r\n",
         " answered with 7 bytes that are not the bootloader's menu: \"Hello" + replacement +
             replacement + "\" (48 65 6c 6c 6f 0d 0a). " + tail},
        {"noise, its first 16 bytes shown", noise,
         " answered with 22 bytes that are not the bootloader's menu: \"" + replaced(3) + "[2J" +
             replaced(3) + "f" + replaced(5) +
             "1...\" (f0 8e 1b 5b 32 4a e6 06 9e 66 f8 07 98 80 9b 31 ...). " + tail},
        {"one byte", "x",
         " answered with 1 byte that is not the bootloader's menu: \"x\" (78). " + tail},
        {"beyond the first piece, every byte counted", std::string(700, '.'),
         " answered with 700 bytes that are not the bootloader's menu: \"" + std::string(16, '.') +
             "...\" (" + "2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e 2e ...). " + tail},
        {"held", "", ": locked by process 42 (minicom) (/var/lock/LCK..ttyS2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortSystem f;
        f.AddPort("COM3");
        ScopedPortSystem s(f);
        if (c.reply.empty()) {
            f.SetOpenError("COM3", PortOpenError::InUse,
                           "locked by process 42 (minicom) (/var/lock/LCK..ttyS2)");
        }
        f.onWrite = [&c](FakePortSystem& port, std::string_view bytes) {
            if (bytes == "1") port.ArriveAfter(50, c.reply);
        };
        EngineHost h;
        UpgradeEngine engine(Request(0b0010), h);
        const UpgradeOutcome& o = engine.Run();
        EXPECT_EQ(o.failure, UpgradeFailure::Connect);
        EXPECT_EQ(o.resultCode, c.reply.empty() ? IDS_ALREADY_OPEN : IDS_CANNOT_CONNECT);
        EXPECT_TRUE(h.Messages().empty());
        const std::string port = o.device.empty() ? o.port : o.port + " (" + o.device + ")";
        const std::string detail = ConnectionFailureDetail(o);
        EXPECT_EQ(detail, port + c.detail);
        // One line, and nothing the instrument sent can act on a screen.
        for (std::size_t i = 0; i < detail.size(); ++i) {
            const auto b = static_cast<unsigned char>(detail[i]);
            EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << i;
            if (b == 0xC2 && i + 1 < detail.size()) {
                EXPECT_GT(static_cast<unsigned char>(detail[i + 1]), 0x9F) << "C1 at " << i;
            }
        }
    }
    // A banner is no failure, and a failure of another kind says nothing more.
    UpgradeOutcome other;
    other.failure = UpgradeFailure::Identify;
    other.resultCode = IDS_CANNOT_RECEIVE;
    other.menuAnswer = {.size = 3, .start = "abc"};
    EXPECT_EQ(ConnectionFailureDetail(other), "");
}

// The record's hash is of the bytes read through the descriptor that was sent,
// not of whatever the name holds once another instrument is still running.
TEST_F(EngineTest, TheHashIsOfTheBytesSentNotOfTheFileReplacedAfterwards) {
    const UpgradeRequest request = Request(0b0010);
    UpgradeEngine engine(request, host);
    const UpgradeOutcome& o = engine.Run();
    ASSERT_TRUE(o.Succeeded());
    const std::string data = kImage.substr(0, kImage.size() - 2);
    EXPECT_EQ(fake.AllSent(), "1934" + data);
    File("t1.mot", "S1050000CCDD55\r\nS9030000FC\r\n");
    ASSERT_EQ(o.targets.size(), 1u);
    EXPECT_EQ(o.targets[0].sha256, Sha256Hex(kImage));
    EXPECT_EQ(o.targets[0].size, static_cast<long long>(kImage.size()));
}

// A host that starts the next step from StepEnded is refused, not ended by
// std::terminate; the engine still counts as running inside StepEnded.
TEST_F(EngineTest, StartOnTheEnginesOwnThreadIsRefused) {
    struct ChainingHost final : UpgradeHost {
        void ShowMessage(const std::string&) override {}
        void StepEnded(UpgradeStep, bool) override {
            runningInside = engine->Running();
            startedAgain = engine->Start(UpgradeStep::Download);
        }
        UpgradeEngine* engine = nullptr;
        bool runningInside = false;
        std::optional<bool> startedAgain;
    } chaining;
    UpgradeEngine engine(Request(0b0010), chaining);
    chaining.engine = &engine;
    ASSERT_TRUE(engine.Start(UpgradeStep::Connect));
    engine.Join();
    EXPECT_TRUE(chaining.runningInside);
    // Connected but nothing sent: not a success.
    EXPECT_EQ(engine.Outcome().failure, UpgradeFailure::NotRun);
    EXPECT_FALSE(engine.Outcome().Succeeded());
    EXPECT_EQ(chaining.startedAgain, std::optional<bool>(false));
    EXPECT_FALSE(engine.Running());
    // From the driver's thread the next step still starts.
    EXPECT_TRUE(engine.Start(UpgradeStep::Download));
    engine.Join();
}

// The window's way: connect first, learn the files afterwards, and try again on
// the same open port after an image was refused.
TEST_F(EngineTest, TargetsSetAfterConnectingAreSentOnTheOpenPort) {
    UpgradeEngine engine(Request(0), host);
    ASSERT_TRUE(engine.Start(UpgradeStep::Connect));
    engine.Join();
    ASSERT_TRUE(engine.Identity());
    ASSERT_TRUE(engine.PortOpen());

    std::array<std::string, kTargetCount> files{};
    files[TARGET_MAIN] = dir.File("missing.mot");
    engine.SetTargets(files, 1u << TARGET_MAIN);
    EXPECT_FALSE(engine.CheckImages());
    EXPECT_EQ(engine.Outcome().failure, UpgradeFailure::Images);
    ASSERT_EQ(host.Messages().size(), 1u);

    files[TARGET_MAIN] = File("fw.mot", kImage);
    engine.SetTargets(files, 1u << TARGET_MAIN);
    ASSERT_TRUE(engine.CheckImages());
    ASSERT_TRUE(engine.Start(UpgradeStep::Download));
    engine.Join();

    const UpgradeOutcome& o = engine.Outcome();
    EXPECT_TRUE(o.Succeeded());
    EXPECT_TRUE(o.messages.empty()) << "the refused image belongs to the earlier attempt";
    ASSERT_TRUE(o.identity);
    EXPECT_EQ(o.identity->serialNumber, "SN0001");
    ASSERT_EQ(o.targets.size(), 1u);
    EXPECT_EQ(o.targets[0].fileName, files[TARGET_MAIN]);
    EXPECT_EQ(o.targets[0].sha256, Sha256Hex(kImage));
    EXPECT_TRUE(o.targets[0].written);
    EXPECT_LE(o.started, o.ended);
    EXPECT_EQ(fake.AllSent(), "1934" + kImage.substr(0, kImage.size() - 2));
}

// A driver that checks the images itself and stops there (the command line)
// still has the upgrade's times for its record.
TEST_F(EngineTest, AnUpgradeEndedAtTheImageCheckHasItsTimes) {
    const auto before = std::chrono::system_clock::now();
    UpgradeRequest request = Request(0b0010);
    request.fileNames[1] = dir.File("missing.mot");
    UpgradeEngine engine(request, host);
    EXPECT_FALSE(engine.CheckImages());
    engine.Finish();
    EXPECT_LE(before, engine.Outcome().started);
    EXPECT_LE(engine.Outcome().started, engine.Outcome().ended);
}

// A window closed while a silent instrument is asked who it is: the wait ends
// at once, nothing is shown, and the port is closed.
TEST_F(EngineTest, AStopEndsTheWaitForTheIdentity) {
    instrument.silent.insert('9');
    UpgradeRequest request = Request(0b0010);
    request.limits.timeoutMs = 30000;
    UpgradeEngine engine(request, host);
    fake.onWrite = [&](FakePortSystem& f, std::string_view bytes) {
        instrument.OnWrite(f, bytes);
        if (bytes == "9") engine.RequestStop();
    };
    ASSERT_TRUE(engine.Start(UpgradeStep::Connect));
    engine.Join();
    EXPECT_EQ(engine.Outcome().failure, UpgradeFailure::Stopped);
    EXPECT_LT(fake.Now(), 1000);
    EXPECT_TRUE(host.Messages().empty());
    EXPECT_EQ(*host.ended, std::make_pair(UpgradeStep::Connect, false));
    EXPECT_EQ(CommIsOpen(), 0);
}

// An interrupt ends the upgrade truthfully: where it stopped, what was written,
// nothing misleading shown, and the port given back.
TEST_F(EngineTest, AnInterruptIsRecordedWhereItStopped) {
    struct Case {
        const char* what;
        std::string trigger;  // the write after which the interrupt comes
        std::uint32_t mask;
        std::string message;
        std::vector<bool> written;
        std::size_t shown;  // messages the host was shown
    };
    const Case cases[] = {
        {"waiting for the identity",
         "9",
         0b0011,
         "Interrupted while connecting; the instrument was not changed.",
         {false, false},
         0},
        {"after the bootloader's erase: it is finished",
         "7",
         0b0011,
         "[Firm] Interrupted before this target was begun: it was not changed.",
         {true, false},
         1},
        {"in the main firmware's data",
         kImage.substr(0, 13),
         0b0110,
         "[Firm] Interrupted while writing: 16 of 28 bytes were sent, then the cancel record; "
         "write it again.",
         {false, false},
         1},
    };
    // A line slower than 9600 baud: what it has carried is what left the port.
    fake.msPerByte = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        instrument.silent = c.trigger == "9" ? std::set<char>{'9'} : std::set<char>{};
        UpgradeRequest request = Request(c.mask);
        request.limits.chunkSize = 13;
        UpgradeEngine engine(request, host);
        fake.onWrite = [&](FakePortSystem& f, std::string_view bytes) {
            instrument.OnWrite(f, bytes);
            if (bytes == c.trigger) engine.Interrupt(false);
        };
        const UpgradeOutcome& outcome = engine.Run();
        EXPECT_EQ(outcome.failure, UpgradeFailure::Interrupted);
        EXPECT_EQ(outcome.resultCode, PROTO_INTERRUPTED);
        EXPECT_EQ(outcome.message, c.message);
        std::vector<bool> written;
        for (const UpgradeTargetRecord& t : outcome.targets) written.push_back(t.written);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(host.Messages().size(), c.shown);
        EXPECT_EQ(CommIsOpen(), 0);
        fake.Sleep(5000);
        fake.onWrite = nullptr;
    }
}

// Images checked once for many instruments: an engine refuses one that has been
// rewritten since.
TEST_F(EngineTest, ImagesCheckedOnceAreSentOnlyWhileUnchanged) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets nobody replace an image that is open for sending";
#endif
    UpgradeRequest request = Request(0b0010);
    CheckedImages checked;
    ASSERT_EQ(CheckUpgradeImages(request, checked), std::nullopt);
    request.checked = checked;
    {
        UpgradeEngine engine(request, host);
        EXPECT_TRUE(engine.Run().Succeeded());
    }
    std::ofstream(request.fileNames[1], std::ios::binary) << kImage << kImage;
    EngineHost other;
    UpgradeEngine engine(request, other);
    const UpgradeOutcome& o = engine.Run();
    EXPECT_EQ(o.failure, UpgradeFailure::Images);
    EXPECT_NE(o.message.find("has been changed"), std::string::npos) << o.message;
}

// The engine names its port in the line that follows a lost adapter's message,
// so every front end shows it from the outcome alone.
TEST_F(EngineTest, ALostAdapterIsNamedInTheOutcome) {
    fake.onWrite = [this](FakePortSystem& f, std::string_view bytes) {
        instrument.OnWrite(f, bytes);
        if (bytes == "3") f.goneAt = f.Now() + 300;
    };
    UpgradeEngine engine(Request(0b0010), host);
    const UpgradeOutcome& o = engine.Run();
    EXPECT_EQ(o.failure, UpgradeFailure::Download);
    EXPECT_EQ(o.resultCode, PROTO_NO_REPLY);
    EXPECT_EQ(o.message, "[Firm]\n  Could not receive messages !!\n  (Erase result)" +
                             LineGoneText(PortLabel("COM3")));
    EXPECT_EQ(CommIsOpen(), 0);
}

}  // namespace
}  // namespace halvane
