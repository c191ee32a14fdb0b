// Erase and write of one target, and the order in which a download tells its course.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "protocol/download_run.h"
#include "protocol/download_target.h"
#include "protocol/image_check.h"
#include "tests/protocol/instrument.h"
#include "tests/support/download_alone.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::DownloadTarget;
using test::ExpectedBar;
using test::FakePortSystem;
using test::RecordingHost;
using test::ScriptedInstrument;
using Note = RecordingHost::Note;

// Records what was told as sent, and the fake time when.
struct PaceHost : RecordingHost {
    explicit PaceHost(FakePortSystem& f) : fake(f) {}
    // Keeps each count with its time, so that a test can compare it with what the line could have
    // carried by then. The total is not needed.
    void ImageBytesSent(long long sent, long long) override { told.emplace_back(sent, fake.Now()); }
    // Held by reference for its clock, so the port system must outlive this host.
    FakePortSystem& fake;
    std::vector<std::pair<long long, long long>> told;
};

class DownloadTest : public ::testing::Test {
protected:
    // The port has to exist before it is opened, and the instrument is attached before anything is
    // written. A test that sets fake.onWrite replaces this attachment and must call
    // instrument.OnWrite itself if the script is still to answer.
    void SetUp() override {
        fake.AddPort("COM3");
        instrument.Attach(fake);
        port = CommOpen("COM3").handle;
        ASSERT_NE(port, INVALID_COMM_HANDLE);
        CommSetTimeout(port, limits.timeoutMs);
    }
    void TearDown() override {
        // Runs even when SetUp failed, in which case there may be no open port to close.
        if (CommIsOpen() != 0) CommClose(port);
    }

    // Binary mode keeps line ends and 0x1A as given. The stream is a temporary, closed at the end
    // of its statement, so the content is on disk before the path is returned.
    std::string File(const std::string& name, const std::string& content) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // The bar's shares from the write stage on, less the write result's 100
    // (one target alone: the shares undivided).
    std::vector<std::int64_t> DataShares() const {
        // The notes carry the bar's position, so a share is the difference between two of them.
        // With positions 300, 800 and 900 and the write stage beginning at 300, the shares are 500
        // and 100, and the last is dropped.
        std::vector<std::int64_t> shares;
        bool writing = false;
        std::int64_t bar = 0;
        for (const Note& n : host.Notes()) {
            if (n.kind == Note::Kind::StageBegan &&
                static_cast<TargetStage>(n.detail) == TargetStage::Write) {
                writing = true;
            } else if (n.kind == Note::Kind::BarMoved) {
                if (writing) shares.push_back(n.value - bar);
                // Followed before the write stage as well, so that the first data share is
                // measured from where the erase left the bar.
                bar = n.value;
            }
        }
        // The last movement belongs to the write result. The guard matters, because pop_back on an
        // empty vector is undefined.
        if (!shares.empty()) shares.pop_back();
        return shares;
    }

    test::TempFolder folder;
    std::filesystem::path dir{folder.Path()};
    FakePortSystem fake;
    // Declared after the port system it refers to, so it is destroyed before it.
    ScopedPortSystem scope{fake};
    ScriptedInstrument instrument;
    RecordingHost host;
    CommHandle port = INVALID_COMM_HANDLE;
    TransferLimits limits{.timeoutMs = 30000, .chunkSize = 512};
};

TEST_F(DownloadTest, MainFirmwareIsErasedThenWritten) {
    const std::string image = "S00600004844521B\r\nS1050000AABB95\r\nS9030000FC\r\n";
    // The final CR LF is not sent. An instrument that expected the whole file would go on waiting
    // and give no write result.
    instrument.expectData = image.size() - 2;
    EXPECT_EQ(DownloadTarget(port, File("fw.mot", image), TARGET_MAIN, host, limits), 0);
    // Command 3 erases and command 4 starts the data, which follows without its last line end.
    EXPECT_EQ(fake.AllSent(), "34" + image.substr(0, image.size() - 2));
    ExpectedBar bar;
    // For one target alone the erase is worth 300, the data 500 and the write result 100. The
    // three small records fit one chunk, so the data share comes in one step.
    EXPECT_EQ(host.Notes(),
              (std::vector<Note>{Note::Stage(TARGET_MAIN, TargetStage::Erase), bar.Advance(300),
                                 Note::Stage(TARGET_MAIN, TargetStage::Write), bar.Advance(500),
                                 bar.Advance(100)}));
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(DownloadTest, SensorTargetsHaveNoEraseStage) {
    // No erase command is sent for the sensors, just the write command 6 or a. The erase stage is
    // still told with its 300, so the bar moves on as for the other targets.
    for (const auto& [target, command] :
         {std::pair{TARGET_INT_SENSOR, "6"}, std::pair{TARGET_EXT_SENSOR, "a"}}) {
        host.Clear();
        instrument.expectData = 4;
        // What was sent adds up over both passes, so each pass compares only what came after this
        // point.
        const std::string before = fake.AllSent();
        EXPECT_EQ(DownloadTarget(port, File("s.mot", "DATA\r\n"), target, host, limits), 0);
        EXPECT_EQ(fake.AllSent().substr(before.size()), std::string(command) + "DATA");
        const std::vector<Note> notes = host.Notes();
        EXPECT_EQ(std::vector<Note>(notes.begin(), notes.begin() + 3),
                  (std::vector<Note>{Note::Stage(target, TargetStage::Erase), Note::Bar(300),
                                     Note::Stage(target, TargetStage::Write)}));
    }
}

TEST_F(DownloadTest, ChunksAndShares) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<std::size_t> chunks;  // sizes of the data writes
        std::vector<std::int64_t> shares;
    };
    // The 500 of the data stage is divided by the number of chunks in the file, rounded down:
    // 1,100 bytes make three chunks of 166. Line ends and end-of-file marks are cut from the end
    // of the file alone. With 514 bytes the second chunk is left empty, so it is neither written
    // nor given a share, and one share of 250 remains. An empty file still gets the whole 500.
    const Case cases[] = {
        {"1,100 bytes ending in CR LF",
         std::string(1098, 'x') + "\r\n",
         {512, 512, 74},
         {166, 166, 166}},
        {"last chunk is line ends only", std::string(512, 'x') + "\r\n", {512}, {250}},
        {"line ends inside are sent", "ab\r\ncd\n\r\n", {6}, {500}},
        {"a DOS end-of-file mark and the line end before it are not sent",
         std::string(1000, 'x') + "\r\n\x1A",
         {512, 488},
         {250, 250}},
        {"a last chunk of end-of-file marks only",
         std::string(512, 'x') + std::string(4, '\x1A'),
         {512},
         {250}},
        {"empty file", "", {}, {500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        // The instrument answers after exactly the bytes that go out, which is the sum of the
        // chunks and not the size of the file.
        std::size_t sent = 0;
        for (std::size_t n : c.chunks) sent += n;
        instrument.expectData = sent;
        const auto writesBefore = fake.Writes().size();
        EXPECT_EQ(DownloadTarget(port, File("c.mot", c.content), TARGET_INT_SENSOR, host, limits),
                  0);
        const auto writes = fake.Writes();
        std::vector<std::size_t> sizes;
        // The first write of a case is the command 6, so the data writes begin one later.
        for (std::size_t i = writesBefore + 1; i < writes.size(); ++i) {
            sizes.push_back(writes[i].bytes.size());
        }
        EXPECT_EQ(sizes, c.chunks);
        EXPECT_EQ(DataShares(), c.shares);
    }
}

TEST_F(DownloadTest, HundredChunksGiveFortyNineMarks) {
    // 1,000 bytes in chunks of 10 are 100 chunks. The marks come to 49 times 10, or 490 of the
    // stage's 500, so the shares need not add up to the full amount.
    limits.chunkSize = 10;
    instrument.expectData = 1000;
    ASSERT_EQ(DownloadTarget(port, File("h.mot", std::string(1000, 'x')), TARGET_EXT_SENSOR, host,
                             limits),
              0);
    // Marks after the chunks with index 2, 4, ..., 98: 49 shares of 10.
    EXPECT_EQ(DataShares(), std::vector<std::int64_t>(49, 10));
}

TEST_F(DownloadTest, EraseBootAreaIsAcceptedToo) {
    instrument.eraseReply = "Erase boot area\r\n";
    // The image has no line end to leave out, so both of its bytes are sent.
    instrument.expectData = 2;
    EXPECT_EQ(DownloadTarget(port, File("b.mot", "S9"), TARGET_BOOT, host, limits), 0);
    EXPECT_EQ(fake.AllSent(), "78S9");
}

struct FailureCase {
    const char* what;
    int target;
    // Applied once the instrument is attached and the port is open, so it may change the script,
    // set a fault on the port or replace onWrite.
    std::function<void(ScriptedInstrument&, FakePortSystem&)> arrange;
    int result;
    std::string message;
    // Of the cases below, the record is expected only where all the data went out and no write
    // result came.
    bool cancelSent;
};

TEST_F(DownloadTest, EveryFailureHasItsCodeMessageAndCancelRule) {
    const std::string cancel = MOT_CANCEL_RECORD;
    // The number in the result tells the kind of failure and the name in brackets tells the
    // target. Where a reply did come, it is shown in the message with its line ends removed:
    // "Erase\r\nwhat?" becomes "Erasewhat?".
    const FailureCase cases[] = {
        {"erase command not sent", TARGET_MAIN,
         [](ScriptedInstrument&, FakePortSystem& f) { f.failWrite = true; }, -1,
         "[Firm]\n  Could not send command successfully !!\n  (Command = 3)", false},
        {"no erase reply", TARGET_BOOT,
         [](ScriptedInstrument& i, FakePortSystem&) { i.silent.insert('7'); }, -2,
         "[Boot]\n  Could not receive messages !!\n  (Being Erased)", false},
        {"wrong erase phrase", TARGET_MAIN,
         [](ScriptedInstrument& i, FakePortSystem&) { i.eraseReply = "Erase\r\nwhat?\r\n"; }, -3,
         "[Firm]\n  Mismatch of \"erase target(boot) area\" message !!\n\n(Erasewhat?)", false},
        {"erase result lacks complete", TARGET_MAIN,
         [](ScriptedInstrument& i, FakePortSystem&) { i.eraseResult = "Erase error\r\n"; }, -4,
         "[Firm]\n  Erase of the target area was failed !!\n\n(Erase error)", false},
        {"erase never finishes", TARGET_MAIN,
         [](ScriptedInstrument& i, FakePortSystem&) { i.eraseMs = 40000; }, -2,
         "[Firm]\n  Could not receive messages !!\n  (Erase result)", false},
        {"not ready for data", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i, FakePortSystem&) { i.sendReply = "Please send a"; }, -5,
         "[Sub cpu]\n  Mismatch of \"Please send a mot file\" message !!\n\n(Please send a)",
         false},
        {"no reply to the write command", TARGET_EXT_SENSOR,
         [](ScriptedInstrument& i, FakePortSystem&) { i.silent.insert('a'); }, -2,
         "[Sub cpu2]\n  Could not receive messages !!\n  (Send data message)", false},
        {"no write result", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i, FakePortSystem&) { i.noWriteResult = true; }, -2,
         "[Sub cpu]\n  Could not receive messages !!\n  (Write result)", true},
        {"write result lacks complete", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i, FakePortSystem&) { i.writeResult = "Checksum error\r\n"; }, -9,
         "[Sub cpu]\n  Write of mot data has failed !!\n\n(Checksum error)", false},
        {"write command not sent", TARGET_MAIN,
         [](ScriptedInstrument& i, FakePortSystem& f) {
             // Lets the erase command through with its answer and makes writing fail from then on,
             // so that command 4 is the first to be lost.
             f.onWrite = [&i](FakePortSystem& p, std::string_view b) {
                 i.OnWrite(p, b);
                 if (b == "3") p.failWrite = true;
             };
         },
         -1, "[Firm]\n  Could not send command successfully !!\n  (Command = 4)", false},
        {"chunk stays queued (CTS held)", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i, FakePortSystem& f) {
             // Command 6 is still answered. The line is held after it, so the first chunk is taken
             // but does not leave.
             f.onWrite = [&i](FakePortSystem& p, std::string_view b) {
                 i.OnWrite(p, b);
                 if (b == "6") p.lineHeld = true;
             };
         },
         -8, "[Sub cpu]\n  Could not send mot data successfully !!", false},
        {"data stalls on the line", TARGET_INT_SENSOR,
         [](ScriptedInstrument&, FakePortSystem& f) {
             // Takes the place of the scripted instrument: it gives the ready phrase itself, then
             // leaves room for just 100 bytes, less than the first chunk of 512.
             f.onWrite = [](FakePortSystem& p, std::string_view b) {
                 if (b == "6") {
                     p.ArriveAfter(20, "Please send a mot file\r\n");
                     p.writeCapacity = 100;
                 }
             };
         },
         -8, "[Sub cpu]\n  Could not send mot data successfully !!", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A port system for each case, as faults such as failWrite or a held line stay set and
        // would spoil the next one.
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        ScriptedInstrument inst;
        // 600 bytes go out as chunks of 512 and 88, so a failure in the data can fall before the
        // last chunk.
        inst.expectData = 600;
        inst.Attach(f);
        const CommHandle h = CommOpen("COM3").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        CommSetTimeout(h, limits.timeoutMs);
        c.arrange(inst, f);
        RecordingHost rh;
        EXPECT_EQ(DownloadTarget(h, File("f.mot", std::string(600, 'x')), c.target, rh, limits),
                  c.result);
        // Compares the whole list: a failure shows one message, not a second one on the way out.
        EXPECT_EQ(rh.Messages(), std::vector<std::string>{c.message});
        const std::string sent = f.AllSent();
        // An equality, so the cases marked false also prove that the record was not sent at the
        // end.
        EXPECT_EQ(sent.size() >= cancel.size() && sent.ends_with(cancel), c.cancelSent) << sent;
        CommClose(h);
    }
}

TEST_F(DownloadTest, RepliesThatComeAByteAMillisecondAreReadWhole) {
    const std::string image = "S1050000AABB95\r\nS9030000FC\r\n";
    // "Erase target area" with its line end is 19 bytes and so takes 18 ms from first to last. A
    // reader that took what was there at the first look would see a part of the phrase.
    instrument.trickleMs = 1;
    instrument.expectData = image.size() - 2;
    // These two targets have erase commands as well, so all four kinds of reply are read this way:
    // erase phrase, erase result, ready phrase and write result.
    for (const int target : {TARGET_BOOT, TARGET_MAIN}) {
        SCOPED_TRACE(target);
        const std::string before = fake.AllSent();
        EXPECT_EQ(DownloadTarget(port, File("t.mot", image), target, host, limits), 0);
        EXPECT_EQ(
            fake.AllSent().substr(before.size()),
            std::string(target == TARGET_BOOT ? "78" : "34") + image.substr(0, image.size() - 2));
    }
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(DownloadTest, AReplyInTwoPartsIsWholeWhenTheSecondComesWithinTheQuietGap) {
    struct Case {
        const char* what;
        int target;
        std::function<void(ScriptedInstrument&)> firstPart;
        std::string command;  // the write after which the second part comes
        // Equal to the delay at which the script sends the first part, so that the gap added to it
        // is the silence between the two parts. For the erase result that is 1500, the script's
        // erase time.
        long long after;      // ms after that write, less the gap
        std::string secondPart;
        int result;
        std::string message;
    };
    // The messages are those of a late second part: the reply is then judged by its first part
    // alone. The 88 bytes in the last row are the final chunk of 600, after which the write result
    // is due.
    const Case cases[] = {
        {"erase phrase", TARGET_MAIN, [](ScriptedInstrument& i) { i.eraseReply = "Erase tar"; },
         "3", 20, "get area\r\n", -3,
         "[Firm]\n  Mismatch of \"erase target(boot) area\" message !!\n\n(Erase tar)"},
        {"erase result", TARGET_MAIN, [](ScriptedInstrument& i) { i.eraseResult = "Erase comp"; },
         "3", 1500, "lete\r\n", -4,
         "[Firm]\n  Erase of the target area was failed !!\n\n(Erase comp)"},
        {"ready for data", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i) { i.sendReply = "Please send a m"; }, "6", 20, "ot file\r\n", -5,
         "[Sub cpu]\n  Mismatch of \"Please send a mot file\" message !!\n\n(Please send a m)"},
        {"write result", TARGET_INT_SENSOR,
         [](ScriptedInstrument& i) { i.writeResult = "Write comp"; }, std::string(88, 'x'), 20,
         "lete\r\n", -9, "[Sub cpu]\n  Write of mot data has failed !!\n\n(Write comp)"},
    };
    for (const Case& c : cases) {
        // One gap must lie below kReplyQuietMs and one at or above it, or only one of the branches
        // below is tested. Keep this in mind when that constant changes.
        for (const long long gap : {40, 120}) {
            SCOPED_TRACE(std::string(c.what) + ", second part " + std::to_string(gap) +
                         " ms later");
            FakePortSystem f;
            ScopedPortSystem s(f);
            f.AddPort("COM3");
            ScriptedInstrument inst;
            inst.expectData = 600;
            c.firstPart(inst);
            f.onWrite = [&](FakePortSystem& p, std::string_view b) {
                // The instrument goes first, so its first part is under way before the second is
                // arranged.
                inst.OnWrite(p, b);
                if (b == c.command) p.ArriveAfter(c.after + gap, c.secondPart);
            };
            const CommHandle h = CommOpen("COM3").handle;
            ASSERT_NE(h, INVALID_COMM_HANDLE);
            CommSetTimeout(h, limits.timeoutMs);
            RecordingHost rh;
            const int result =
                DownloadTarget(h, File("p.mot", std::string(600, 'x')), c.target, rh, limits);
            // In time, the two parts make one good reply and the download goes through to its end
            // without a message.
            if (gap < kReplyQuietMs) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(rh.Messages().empty());
            } else {
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(rh.Messages(), std::vector<std::string>{c.message});
            }
            CommClose(h);
        }
    }
}

TEST_F(DownloadTest, APhraseWithoutALineEndIsTakenOnceTheLineFallsQuiet) {
    instrument.sendReply = "Please send a mot file";
    instrument.writeResult = "Write complete";
    instrument.expectData = 2;
    EXPECT_EQ(DownloadTarget(port, File("q.mot", "S9"), TARGET_INT_SENSOR, host, limits), 0);
    const auto writes = fake.Writes();
    ASSERT_EQ(writes.size(), 2U);
    // The ready phrase comes 20 ms after the command. Without a line end it could still go on, so
    // the data waits until the line has been quiet for kReplyQuietMs.
    EXPECT_EQ(writes[1].at - writes[0].at, 20 + kReplyQuietMs);
}

TEST_F(DownloadTest, TheEraseResultIsPolledEvery100ms) {
    instrument.expectData = 2;
    ASSERT_EQ(DownloadTarget(port, File("e.mot", "S9"), TARGET_MAIN, host, limits), 0);
    const auto writes = fake.Writes();
    ASSERT_GE(writes.size(), 2U);
    const long long erase = writes[0].at;  // "3"
    // The erase phrase is seen at the 10 ms poll 20 ms after "3"; "complete",
    // 1500 ms after "3", at the first 100 ms poll after it.
    EXPECT_EQ(writes[1].at, erase + 1520);
    std::vector<long long> polls;
    for (const long long at : fake.RxPolls()) {
        // Leaves out the closer polls for the erase phrase, up to 20 ms, and those for the replies
        // after the write command.
        if (at > erase + 20 && at <= erase + 1520) polls.push_back(at - erase);
    }
    std::vector<long long> expected;
    for (long long at = 120; at <= 1520; at += 100) expected.push_back(at);
    EXPECT_EQ(polls, expected);
}

// The reply shown in a failure message carries no control character of the
// instrument's; the phrases are still looked for in the raw bytes.
TEST_F(DownloadTest, RepliesAreShownWithoutControlCharacters) {
    // The escape sequences stand around the phrases and not inside them, so both erase replies are
    // accepted and the download gets as far as the ready phrase.
    instrument.eraseReply = "Erase target area\x1B[0m\r\n";
    instrument.eraseResult = "\x1B[1mErase complete\x1B[0m\r\n";
    // The literal is split after \x9B because a hex escape takes in every hex digit that follows,
    // and the 2 would become part of it.
    instrument.sendReply =
        "Send \x1B]0;title\x07now\x9B"
        "2J\r\n";
    instrument.noWriteResult = true;  // the reply above is all the instrument says
    EXPECT_EQ(DownloadTarget(port, File("fw.mot", "S9030000FC\r\n"), TARGET_MAIN, host, limits),
              PROTO_NOT_READY_FOR_DATA);
    // The UTF-8 form of U+FFFD, which stands in for each control character. ESC, BEL and the
    // single byte 0x9B give one each, while the printable rest of their sequences stays.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{
                  "[Firm]\n  Mismatch of \"Please send a mot file\" message !!\n\n(Send " + r +
                  "]0;title" + r + "now" + r + "2J)"});
}

// The file is named as given: elsewhere than on Windows a backslash is part of the name.
TEST_F(DownloadTest, MissingFileSendsTheCancelRecordAndNamesTheFileAsGiven) {
    const std::string name = dir.string() + "\\no\\such.mot";
    EXPECT_EQ(DownloadTarget(port, name, TARGET_INT_SENSOR, host, limits), PROTO_FILE_OPEN_FAILED);
    // The file is found missing after the write command, when the instrument is already waiting
    // for records. The cancel record returns it to its menu.
    EXPECT_EQ(fake.AllSent(), std::string("6") + MOT_CANCEL_RECORD);
    ASSERT_EQ(host.Messages().size(), 1U);
    EXPECT_EQ(host.Messages()[0], "[Sub cpu]\n  Failed to open the mot file !!\n (" + name + ")");
}

TEST_F(DownloadTest, ChunkSizeBelowOneIsRefusedLikeNoMemory) {
    limits.chunkSize = 0;
    EXPECT_EQ(DownloadTarget(port, File("z.mot", "S9"), TARGET_INT_SENSOR, host, limits),
              PROTO_NO_MEMORY);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{"[Sub cpu]\n  Memory allocate error !!"});
    // This refusal too comes after the write command, so the instrument must be released from its
    // wait for data.
    EXPECT_TRUE(fake.AllSent().ends_with(MOT_CANCEL_RECORD));
}

TEST_F(DownloadTest, AFileThatShrinksEndsInsteadOfLoopingForever) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets nobody rewrite an image that is open for sending";
#endif
    const std::string path = File("shrink.mot", std::string(2000, 'x'));
    // More than the file holds, so the instrument cannot report success and end the test early.
    instrument.expectData = 5000;
    fake.onWrite = [&](FakePortSystem& f, std::string_view bytes) {
        instrument.OnWrite(f, bytes);
        // Cuts the file from 2,000 to 600 bytes as soon as the first full chunk is out, so the
        // rest of the size known at the start can no longer be read.
        if (bytes.size() == 512) std::filesystem::resize_file(path, 600);
    };
    EXPECT_EQ(DownloadTarget(port, path, TARGET_INT_SENSOR, host, limits), PROTO_FILE_OPEN_FAILED);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{"[Sub cpu]\n  The mot file has changed !!\n (" + path +
                                       ": has been changed since it was opened)"});
    // One command byte, one chunk and the cancel record; sizeof counts the terminating zero, hence
    // the 1 taken off. No second chunk goes out once the change is seen.
    EXPECT_EQ(fake.AllSent().size(), 1 + 512 + sizeof MOT_CANCEL_RECORD - 1);
    EXPECT_TRUE(fake.AllSent().ends_with(MOT_CANCEL_RECORD));
}

// The worker sends from the file the check read. A file replaced, rewritten or
// removed after the check is refused and named: before its target is erased
// when the change came first, else with the cancel record.
TEST_F(DownloadTest, TheImageCheckedIsTheImageSent) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows lets nobody replace an image that is open for sending";
#endif
    namespace fs = std::filesystem;
    const std::string image = "S1050000AABB95\r\nS9030000FC\r\n";
    // A valid image of the same length, so neither its size nor its checksums give it away. It has
    // to be refused because it is not the file that was checked.
    const std::string other = "S1050000CCDD51\r\nS9030000FC\r\n";
    struct Change {
        const char* what;
        std::function<void(const std::string&)> apply;
        const char* says;  // nullptr: the image goes out
    };
    const Change changes[] = {
        {"none", [](const std::string&) {}, nullptr},
        {"replaced",
         [&](const std::string& p) {
             // Written beside the image and then renamed over it, so the path leads to a new file
             // while the one opened by the check still exists.
             std::ofstream(p + ".new", std::ios::binary) << other;
             fs::rename(p + ".new", p);
         },
         "has been replaced since it was opened"},
        {"rewritten", [&](const std::string& p) { std::ofstream(p) << other << "\r\n"; },
         "has been changed since it was opened"},
        {"touched",
         [](const std::string& p) {
             // Moves the modification time and leaves the bytes alone. That is enough for a
             // refusal.
             fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(1));
         },
         "has been changed since it was opened"},
        {"removed", [](const std::string& p) { fs::remove(p); },
         "has been removed since it was opened"},
    };
    for (const bool duringErase : {false, true}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.what) + (duringErase ? " during the erase" : " at once"));
            // Written anew for each case, since most of the changes replace, alter or remove it.
            const std::string path = File("fw.mot", image);
            FakePortSystem f;
            ScopedPortSystem s(f);
            f.AddPort("COM3");
            ScriptedInstrument inst;
            inst.expectData = image.size() - 2;
            f.onWrite = [&](FakePortSystem& fp, std::string_view bytes) {
                inst.OnWrite(fp, bytes);
                // Command 3 begins the erase, so the change falls after the check and before the
                // file is read for sending.
                if (duringErase && bytes == "3") c.apply(path);
            };
            const CommHandle h = CommOpen("COM3").handle;
            ASSERT_NE(h, INVALID_COMM_HANDLE);
            CommSetTimeout(h, limits.timeoutMs);
            RecordingHost rh;
            UpgradeRequest request;
            // The place in the list is the target's number, and so is the bit in the mask: bit 1
            // selects the second name, the main firmware.
            request.fileNames = {"", path, "", ""};
            request.targetMask = 0b0010;
            CheckedImages images;
            // An empty result means that the images passed. The download below gets the files
            // opened here, which is what lets it notice a change.
            ASSERT_FALSE(CheckUpgradeImages(request, images));
            if (!duringErase) c.apply(path);
            DownloadSelected(h, request, images, rh);

            if (c.says == nullptr) {
                EXPECT_EQ(rh.Notes().back(), Note::End(0));
                EXPECT_EQ(f.AllSent(), "34" + image.substr(0, image.size() - 2));
            } else {
                EXPECT_EQ(rh.Notes().back(), Note::End(PROTO_FILE_OPEN_FAILED));
                EXPECT_EQ(rh.Messages(),
                          std::vector<std::string>{"[Firm]\n  The mot file has changed !!\n (" +
                                                   path + ": " + c.says + ")"});
                // A change made at once is seen before any command, so nothing is erased. One made
                // during the erase is seen after command 4, when the instrument waits for records
                // and needs the cancel record.
                EXPECT_EQ(f.AllSent(), duringErase ? std::string("34") + MOT_CANCEL_RECORD : "");
            }
            CommClose(h);
            fs::remove(path);
        }
    }
}

TEST_F(DownloadTest, TwoTargetsInOrder) {
    const std::string one = File("1.mot", "AB\r\n");
    const std::string two = File("2.mot", "CD\r\n");
    // Each file has four bytes, of which the final CR LF is not sent.
    instrument.expectData = 2;
    UpgradeRequest request;
    request.fileNames = {"", one, two, ""};
    request.targetMask = 0b0110;
    EXPECT_EQ(DownloadSelected(port, request, {}, host), 0);
    EXPECT_EQ(host.Notes(), test::OneChunkCourse({1, 2}));
    // The main firmware comes first with its erase (3, 4), then the internal sensor with its write
    // command 6 alone.
    EXPECT_EQ(fake.AllSent(), "34AB6CD");
}

TEST_F(DownloadTest, WorkerStopsAtTheFirstFailure) {
    const std::string f0 = File("0.mot", "A");
    const std::string f1 = File("1.mot", "B");
    const std::string f3 = File("3.mot", "C");
    instrument.expectData = 1;
    // The erase of the first target still succeeds. The failure comes with the answer to its write
    // command.
    instrument.sendReply = "Busy\r\n";
    UpgradeRequest request;
    request.fileNames = {f0, f1, "", f3};
    request.targetMask = 0b1011 | 0x30;  // bits above 3 are neither counted nor used
    EXPECT_EQ(DownloadSelected(port, request, {}, host), PROTO_NOT_READY_FOR_DATA);
    // The bar's first 100 are told before any target begins, and the expected bar is set up for
    // three targets although five bits of the mask are set.
    EXPECT_EQ(host.Notes().front(), ExpectedBar(3).Advance(100));
    std::vector<Note> began;
    for (const Note& n : host.Notes()) {
        if (n.kind == Note::Kind::TargetBegan) began.push_back(n);
    }
    EXPECT_EQ(began, std::vector<Note>{Note::Began(0, 3)});
    EXPECT_EQ(host.Notes().back(), Note::End(PROTO_NOT_READY_FOR_DATA));
    // Commands 7 and 8 belong to the first target. No data and no cancel record follow, as the
    // instrument did not say that it was ready, and the other two targets are not begun.
    EXPECT_EQ(fake.AllSent(), "78");
}

// An interrupt ends a download at its next safe point: never within the
// bootloader's erase or data unless it must stop now, and with the cancel
// record wherever the instrument is taking records.
TEST_F(DownloadTest, AnInterruptStopsAtTheNextSafePoint) {
    // 21 records of 52 bytes: chunks of 512, 512 and 66 end within a record.
    std::string image;
    // 21 times 52 is 1,092 bytes, and 1,090 go out without the last line end. The first chunk ends
    // at byte 512, inside the tenth record, which ends at 520; hence the 520 in the messages
    // below.
    for (int i = 0; i < 21; ++i) image += std::string(50, 'x') + "\r\n";
    const std::string file = File("i.mot", image);
    const std::string data = image.substr(0, image.size() - 2);
    // The first chunk and the rest of the record it ends in.
    const std::string firstRecords = image.substr(0, 520);
    // A line slower than 9600 baud: what it has carried is what left the port.
    fake.msPerByte = 2;
    const std::string cancel = MOT_CANCEL_RECORD;
    struct Case {
        const char* what;
        std::uint32_t mask;
        std::string trigger;  // the write after which the driver interrupts
        bool now;
        std::string sent;
        std::string message;  // the last one shown
    };
    // Without "now" the main firmware stops at the end of a record or of its erase, while the
    // bootloader is written to its end and the next target is left alone. With "now" the
    // bootloader's data stops too, still at the end of a record. Once all the data is out there is
    // nothing left to cancel, so the last row has no cancel record.
    const Case cases[] = {
        {"main, in its data: its record is finished first", 0b0010, data.substr(0, 512), false,
         "34" + firstRecords + cancel,
         "[Firm]\n  Interrupted while writing: 520 of 1092 bytes were sent, then the cancel "
         "record; write it again."},
        {"main, in its erase: the erase ends first", 0b0010, "3", false, "3",
         "[Firm]\n  Interrupted after the erase: the target is empty; write it again."},
        {"main, in its erase, now", 0b0010, "3", true, "3",
         "[Firm]\n  Interrupted while erasing: the target may be partly erased; write it "
         "again."},
        {"bootloader, in its data: it is finished, the next is not begun", 0b0011,
         data.substr(0, 512), false, "78" + data,
         "[Firm]\n  Interrupted before this target was begun: it was not changed."},
        {"bootloader, in its data, now", 0b0011, data.substr(0, 512), true,
         "78" + firstRecords + cancel,
         "[Boot]\n  Interrupted while writing: 520 of 1092 bytes were sent, then the cancel "
         "record; write it again."},
        {"main, awaiting its write result, now", 0b0010, data.substr(1024), true, "34" + data,
         "[Firm]\n  Interrupted before the write result came: write it again to be sure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Clear();
        // All cases share one port, so the bytes of the earlier ones are cut off before comparing.
        const auto sentBefore = fake.AllSent().size();
        long long stoppedAt = -1;
        // A new one for each case, as nothing here sets the flags back.
        DownloadStop stop;
        instrument.expectData = data.size();
        fake.onWrite = [&](FakePortSystem& f, std::string_view bytes) {
            instrument.OnWrite(f, bytes);
            // The interrupt is raised from inside the write, so it arrives at an exact point in
            // the course and needs no second thread.
            if (bytes == c.trigger) {
                stoppedAt = f.Now();
                stop.atSafePoint.store(true);
                if (c.now) stop.now.store(true);
            }
        };
        UpgradeRequest request;
        // Both targets get the same image; the mask decides whether the bootloader takes part.
        request.fileNames = {file, file, "", ""};
        request.targetMask = c.mask;
        EXPECT_EQ(DownloadSelected(port, request, {}, host, &stop), PROTO_INTERRUPTED);
        EXPECT_EQ(fake.AllSent().substr(sentBefore), c.sent);
        ASSERT_FALSE(host.Messages().empty());
        EXPECT_EQ(host.Messages().back(), c.message);
        EXPECT_EQ(host.Notes().back(), Note::End(PROTO_INTERRUPTED));
        // Stopping now never waits out a reply.
        if (c.now) {
            EXPECT_LT(fake.Now() - stoppedAt, 100);
        }
        // Let a reply still due arrive before the next case.
        fake.Sleep(2000);
        std::int32_t pending = 0;
        CommGetRxCount(port, pending);
        // Emptied because the next case would read these bytes as the answer to its first command.
        // The extra byte keeps the buffer from being empty when nothing is pending.
        std::vector<std::uint8_t> drop(static_cast<std::size_t>(pending) + 1);
        std::int32_t got = 0;
        if (pending > 0) CommRead(port, drop.data(), pending, got);
    }
}

TEST_F(DownloadTest, OnlyTheLastTarget) {
    const std::string f3 = File("3.mot", "C");
    instrument.expectData = 1;
    UpgradeRequest request;
    request.fileNames = {"", "", "", f3};
    // Bit 3 selects the fourth name, the external sensor.
    request.targetMask = 0b1000;
    DownloadSelected(port, request, {}, host);
    const std::vector<Note> notes = host.Notes();
    ExpectedBar bar;
    EXPECT_EQ(
        std::vector<Note>(notes.begin(), notes.begin() + 5),
        (std::vector<Note>{bar.Advance(100), Note::Began(3, 1), Note::Stage(3, TargetStage::Erase),
                           bar.Advance(300), Note::Stage(3, TargetStage::Write)}));
    EXPECT_EQ(host.Notes().back(), Note::End(0));
    EXPECT_EQ(fake.AllSent(), "aC");
}

// The adapter is pulled at each stage of a target, with time1 at 30 s: the
// stage ends within a second of fake time with its result and its message,
// and the line naming the port follows the message.
TEST_F(DownloadTest, ALineThatIsGoneEndsTheStageAtOnceAndSaysSo) {
    const std::string gone = "\nCOM3 (/dev/ttyUSB2): the adapter was disconnected.";
    struct Case {
        const char* what;
        int target;
        std::string goneAfter;  // the write after which the device goes (its last bytes)
        long long goneDelay;    // ms after that write
        int result;
        std::string message;
    };
    const std::string chunk(512, 'x');
    // In the first row the adapter goes 200 ms into an erase of 1500 ms. The 512 bytes are the
    // first chunk and the 88 bytes the last one, so the third row fails between the two and the
    // fourth while the result is awaited.
    const Case cases[] = {
        {"during the erase", TARGET_MAIN, "3", 200, PROTO_NO_REPLY,
         "[Firm]\n  Could not receive messages !!\n  (Erase result)" + gone},
        {"before the erase command", TARGET_BOOT, "", 0, PROTO_SEND_FAILED,
         "[Boot]\n  Could not send command successfully !!\n  (Command = 7)" + gone},
        {"while the data goes out", TARGET_INT_SENSOR, chunk, 0, PROTO_DATA_SEND_FAILED,
         "[Sub cpu]\n  Could not send mot data successfully !!" + gone},
        {"before the write result", TARGET_EXT_SENSOR, std::string(88, 'x'), 5, PROTO_NO_REPLY,
         "[Sub cpu2]\n  Could not receive messages !!\n  (Write result)" + gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        ScriptedInstrument inst;
        inst.expectData = 600;
        // With no write result to come, the loss of the adapter is what ends the wait in the last
        // row.
        inst.noWriteResult = true;
        f.onWrite = [&](FakePortSystem& p, std::string_view b) {
            inst.OnWrite(p, b);
            // Sets the time of the loss once, so that the limit checked below is counted from the
            // first match.
            if (!c.goneAfter.empty() && b == c.goneAfter && !p.goneAt) {
                p.goneAt = p.Now() + c.goneDelay;
            }
        };
        // Gone from the start of fake time. The port can still be opened, so the failure shows at
        // the first command.
        if (c.goneAfter.empty()) f.goneAt = 0;
        const CommHandle h = CommOpen("COM3").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        CommSetTimeout(h, 30000);
        RecordingHost rh;
        TransferLimits l{.timeoutMs = 30000, .chunkSize = 512, .portLabel = "COM3 (/dev/ttyUSB2)"};
        EXPECT_EQ(DownloadTarget(h, File("g.mot", std::string(600, 'x')), c.target, rh, l),
                  c.result);
        EXPECT_EQ(rh.Messages(), std::vector<std::string>{c.message});
        ASSERT_TRUE(f.goneAt.has_value());
        // Far below the timeout of 30 s, so the stage ended because of the loss and did not wait
        // the timeout out.
        EXPECT_LT(f.Now() - *f.goneAt, 1000);
        CommClose(h);
    }
}

// A slow line: every chunk leaves within time1 but the whole image does not.
// The write result is waited for from when the last byte has left, so an
// answer that comes more than time1 after the last chunk was handed over is in
// time; and the bytes told as sent are those that had left.
TEST_F(DownloadTest, TheWriteResultIsAwaitedOnceTheLineHasCarriedTheData) {
    const std::string image(2048, 'x');
    limits.timeoutMs = 1000;
    // SetUp gave the port the longer timeout, so the port must be told of the new one as well as
    // the limits.
    CommSetTimeout(port, limits.timeoutMs);
    // At 1 ms a byte a chunk of 512 needs about half of the timeout of 1,000 ms, while the 2,048
    // bytes together need about twice as much.
    fake.msPerByte = 1;
    std::size_t received = 0;
    long long drained = -1;
    fake.onWrite = [&](FakePortSystem& p, std::string_view b) {
        if (b == "6") {
            p.ArriveAfter(20, "Please send a mot file\r\n");
            return;
        }
        received += b.size();
        // The answer is timed from the moment the last bytes arrive: 900 ms later is within the
        // timeout from here, but not from the hand-over of the last chunk.
        if (received == image.size()) {
            drained = p.Now();
            p.ArriveAfter(900, "Write complete\r\n");
        }
    };
    PaceHost paced(fake);
    EXPECT_EQ(DownloadTarget(port, File("slow.mot", image), TARGET_INT_SENSOR, paced, limits), 0);
    EXPECT_TRUE(paced.Messages().empty());
    const std::vector<FakePortSystem::Sent> writes = fake.Writes();
    // The write command and four chunks of 512.
    ASSERT_EQ(writes.size(), 5u);
    // Checks the test's own set-up: if this did not hold, a wait counted from the hand-over would
    // pass as well and the test would prove nothing.
    EXPECT_GT(drained + 900 - writes.back().at, limits.timeoutMs)
        << "counted from the hand-over, the answer would come too late";
    EXPECT_GT(drained - writes[1].at, limits.timeoutMs) << "the whole image outlasts time1";
    for (const long long at : fake.RxPolls()) {
        if (at > writes.back().at) {
            // The write result is not looked for while the last chunk is still leaving.
            EXPECT_GE(at, drained);
        }
    }
    std::vector<long long> sent;
    for (const auto& [bytes, at] : paced.told) {
        sent.push_back(bytes);
        // At 1 ms a byte, the time since the first data write is also the number of bytes that can
        // have left. The maximum covers a count told before the data began.
        EXPECT_LE(bytes, std::max(0LL, at - writes[1].at)) << "more told than had left by " << at;
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.back(), 2048);
}

// A driver buffer that swallows the whole image at once (a pseudo-terminal):
// the count told follows what an instrument reading at 960 B/s has read, at a
// steady pace, and the write result is awaited from when the line can have
// carried the image, unless it comes earlier. A pulled cable leaves the count
// at what the line carried.
TEST_F(DownloadTest, TheCountFollowsTheLineWhenTheDriverSwallowsTheImage) {
    constexpr long long kImage = 30 * 1024;
    // 30,720 bytes at 960 bytes a second take 32,000 ms.
    constexpr long long kLineMs = kImage * 1000 / 960;
    struct Case {
        const char* what;
        long long replyAfter;  // ms after the data began; negative: after the last write
        std::optional<long long> goneAfter;  // ms after the data began
        int result;
    };
    // The replies come 300 ms after the line can have carried the image, or 30 ms after the last
    // write. The cable is pulled at 12,500 ms, the time 12,000 bytes take.
    const Case cases[] = {
        {"an instrument reading at 960 B/s", kLineMs + 300, std::nullopt, PROTO_OK},
        {"an unpaced instrument answers at once", -30, std::nullopt, PROTO_OK},
        {"the cable is pulled after 12,000 bytes", kLineMs + 300, 12000 * 1000 / 960,
         PROTO_NO_REPLY},
    };
    // The last two bytes are a line end, which is not sent, so 30,718 bytes reach the instrument.
    const std::string image = std::string(kImage - 2, 'x') + "\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        long long dataStart = -1;
        long long answeredAt = -1;
        long long received = 0;
        f.onWrite = [&](FakePortSystem& p, std::string_view b) {
            if (b == "6") {
                p.ArriveAfter(20, "Please send a mot file\r\n");
                return;
            }
            if (dataStart < 0) dataStart = p.Now();
            received += static_cast<long long>(b.size());
            // The write result is arranged, and the loss of the cable with it, when the last of
            // the data has been taken. The driver takes it all at once, so this is long before the
            // line could have carried it.
            if (received < kImage - 2) return;
            // A negative value is subtracted and so gives a later time: -30 means 30 ms from now.
            answeredAt = c.replyAfter < 0 ? p.Now() - c.replyAfter : dataStart + c.replyAfter;
            if (c.goneAfter) p.goneAt = dataStart + *c.goneAfter;
            p.ArriveAt(answeredAt, "Write complete\r\n");
        };
        const CommHandle h = CommOpen("COM3").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        // Much shorter than the 32 s the line needs, so a wait for the result counted from the
        // last write would give up too early.
        TransferLimits l{.timeoutMs = 5000, .chunkSize = 512};
        CommSetTimeout(h, l.timeoutMs);
        PaceHost paced(f);
        EXPECT_EQ(DownloadTarget(h, File("big.mot", image), TARGET_INT_SENSOR, paced, l), c.result);
        CommClose(h);
        ASSERT_FALSE(paced.told.empty());
        // The moment after which nothing more can be learnt: the loss of the cable or the arrival
        // of the answer.
        const long long end = c.goneAfter ? dataStart + *c.goneAfter : answeredAt;
        long long lastAt = dataStart;
        for (const auto& [bytes, at] : paced.told) {
            // What the instrument has read by then, at most.
            const long long read = std::min(kImage - 2, (at - dataStart) * 960 / 1000);
            // The full count is left out of the comparison, since an early answer may bring it
            // before the assumed pace would.
            if (bytes < kImage - 2) {
                EXPECT_LE(bytes, read) << "at " << at;
                // The count may lag behind the line by 1,000 bytes at most, which is about a
                // second at this pace.
                EXPECT_GE(bytes, read - 1000) << "at " << at;
            }
            // Reports come at least every 500 ms, so the count does not seem to have stopped.
            EXPECT_LE(at - lastAt, 500) << "silent until " << at;
            lastAt = at;
        }
        if (c.goneAfter) {
            // The image had already been handed over in full, yet the count stays near what the
            // line had carried when the cable was pulled.
            EXPECT_NEAR(static_cast<double>(paced.told.back().first), 12000.0, 1000.0);
            EXPECT_LT(f.Now() - end, 1000);
            continue;
        }
        // "All sent" is told no earlier than 1 s before the line can have
        // carried it, or the instrument has answered.
        EXPECT_EQ(paced.told.back().first, kImage);
        // For the paced instrument that is 31,000 ms after the data began. For the unpaced one the
        // answer comes first and sets the limit.
        EXPECT_GE(paced.told.back().second, std::min(dataStart + kLineMs - 1000, answeredAt));
        // An answer is taken at once.
        EXPECT_LE(f.Now() - answeredAt, 20);
        EXPECT_TRUE(paced.Messages().empty());
    }
}

}  // namespace
}  // namespace halvane
