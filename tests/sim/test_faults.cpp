// Each way the simulated instrument can fail the host, seen from the host's end
// of the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sim/faults.h"
#include "sim/srecord.h"
#include "tests/sim/sim_support.h"
#include "tests/support/wait.h"

namespace halvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The cast drops the fraction of a millisecond, so a result of 300 means that at least 300 ms have
// passed. A lower bound checked with it cannot pass early through rounding.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The fixture base brings the simulator, its log and the temporary folders, and this class adds
// the host's end of the line. Members of a derived class are destroyed before those of its bases,
// so the host goes first and the simulator is still there when it does.
class FaultTest : public ::testing::Test, public SimFixture {
protected:
    // Faults go in as text, in the form AddFault parses, so each test covers the parsing as well.
    // The reference returned is to what `host` owns and dies with the next reset or replacement.
    // The simulator is restarted before the old host is replaced, so a test that calls this again
    // resets `host` first.
    HostLine& StartWith(std::vector<std::string> faults) {
        sim::Options o = Fast();
        o.faults = std::move(faults);
        Start(o);
        host = std::make_unique<HostLine>(sim->ComName());
        return *host;
    }

    // With `lineMayGo` the simulator may hang up while the image goes out.
    void SendImage(const std::string& command, bool lineMayGo = false) {
        const SrecImage image = MakeSrec(files, "img", {{0x400, 500}}, 11);
        host->Send(command);
        // A failed ASSERT leaves only this helper, not the test that called it. The test runs on,
        // and its later checks fail too.
        ASSERT_TRUE(Contains(host->Await("Please send a mot file"), "Please send a mot file"));
        if (lineMayGo) {
            host->TrySend(WithoutFinalLineEnd(image.mot));
        } else {
            host->Send(WithoutFinalLineEnd(image.mot));
        }
    }

    // Null until a test opens the line, through StartWith or directly when the test needs options
    // other than the faults.
    std::unique_ptr<HostLine> host;
};

// AddFault returns an empty string when it accepts the text and otherwise the reason. Each case
// looks for just the telling part of that reason.
TEST_F(FaultTest, BadFaultsAreRefusedWithTheReason) {
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"melt", "unknown fault \"melt\""},
        {"silent", "silent needs a value"},
        {"silent=2", "one command character"},
        {"delay=soon", "milliseconds"},
        {"split=banner:10", "unknown stage \"banner\""},
        {"wrong-phrase=identity", "menu, erase or ready"},
        {"erase-no-complete=1", "takes no value"},
        {"hangup-after=-1", "number of bytes"},
        {"hangup-during", "hangup-during needs a value"},
        {"hangup-during=write", "the only stage is erase"},
        {"backlog=5000", "from 1 to 4096"},
        {"trickle=0", "from 1 to 1000"},
        {"trickle=fast", "from 1 to 1000"},
        {"noise=1", "takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each case, so that nothing an earlier text set can affect the next.
        sim::Faults f;
        // The second call runs only when the check fails, since the streamed message is not
        // evaluated otherwise.
        EXPECT_TRUE(Contains(sim::AddFault(c.text, f), c.says)) << sim::AddFault(c.text, f);
    }
    sim::Options o = Fast();
    o.portDir = ports.Path();
    // The first entry is good and the second is not: one bad fault must refuse the whole list.
    o.faults = {"delay=100", "silent=x"};
    // The braces matter. `sim::Simulator(o);` would declare a new variable named o instead of
    // passing the options.
    EXPECT_THROW(sim::Simulator{o}, std::invalid_argument);
    EXPECT_TRUE(std::filesystem::is_empty(ports.Path())) << "nothing is left behind";
}

TEST_F(FaultTest, SilentCommandGetsNoAnswerAtAll) {
    // Both entries must hold at once, so a repeated fault adds a command rather than replacing the
    // one before.
    HostLine& h = StartWith({"silent=9", "silent=4"});
    // Each banner answers for what went before it: nothing came before it.
    h.Send("9");
    h.Send("4");
    h.Send("1");
    // Await returns what came before the phrase as well, so a banner at position 0 proves the
    // silence without waiting out a timeout. A missing banner gives npos, which fails the check
    // too.
    EXPECT_EQ(h.Await("Write\r\n").find("\r\nQZ305 Bootloader Menu"), 0u);
    h.Send("S5\r\n");  // a transfer would reject this; the menu ignores it
    h.Send("1");
    EXPECT_EQ(h.Await("Write\r\n").find("\r\nQZ305 Bootloader Menu"), 0u);
    for (const sim::LogEvent& e : Events()) {
        if (e.kind == "command" && (e.command == "9" || e.command == "4")) {
            EXPECT_EQ(e.fault, "silent") << e.command;
        }
    }
}

// The menu reply is timed from the host's end, where lateness can only add to the 300 ms. The
// identity needs an upper bound, which a slow host could break, so that one is taken from the
// simulator's log.
TEST_F(FaultTest, DelayHoldsOnlyTheNamedStageBack) {
    HostLine& h = StartWith({"delay=menu:300"});
    Clock::time_point sent = Clock::now();
    h.Send("1");
    std::string first;
    // Waiting takes the bytes off the line, so the ones that end this wait are kept in `first` and
    // joined to what Await reads next.
    ASSERT_TRUE(WaitUntil([&] { return !(first = h.Waiting()).empty(); }, 3s));
    EXPECT_GE(MsSince(sent), 300) << "the host's last poll, at 200 ms, sees nothing";
    EXPECT_TRUE(Contains(first + h.Await("QZ305 Bootloader Menu"), "QZ305 Bootloader Menu"));
    h.Send("9");
    h.Await("\r\n");
    // By the simulator's own clock: the identity goes out as soon as asked. It is
    // logged once it has gone out, maybe after the host has it.
    ASSERT_TRUE(AwaitEvent(
        [](const sim::LogEvent& e) { return e.kind == "reply" && e.stage == "identity"; }));
    // Left empty when its event is not in the log, which the ASSERT below catches before either is
    // dereferenced.
    std::optional<long long> asked;
    std::optional<long long> answered;
    for (const sim::LogEvent& e : Events()) {
        if (e.kind == "command" && e.command == "9") asked = e.ms;
        if (e.kind == "reply" && e.stage == "identity") answered = e.ms;
    }
    ASSERT_TRUE(asked && answered);
    // Well under the 300 ms given to the menu, yet with room for a busy machine.
    EXPECT_LT(*answered - *asked, 100);
}

// The cut falls after 8 of the 17 characters of "Erase target area", so neither write holds the
// whole phrase: "Erase ta" goes first, then "rget area" with its line end. A host that looks for
// the phrase in one read alone would miss it.
TEST_F(FaultTest, SplitCutsThePhraseAcrossTwoWrites) {
    HostLine& h = StartWith({"split=erase:150"});
    h.Send("3");
    const std::string first = h.Await("Erase ta");
    EXPECT_EQ(first, "Erase ta");
    const std::string rest = h.Await("\r\n");
    EXPECT_EQ(first + rest, "Erase target area\r\n");
    EXPECT_TRUE(Contains(h.Await("complete"), "Erase complete")) << "other stages whole";
    std::vector<std::pair<int, std::string>> parts;
    std::vector<long long> partMs;
    for (const sim::LogEvent& e : Events()) {
        // Part 0 marks a reply sent whole, such as the erase result, so only the two halves are
        // collected. Text and time are added together and share an index.
        if (e.part != 0) {
            parts.emplace_back(e.part, e.stage + ":" + e.text);
            partMs.push_back(e.ms);
        }
    }
    // By the simulator's own clock, not the loaded host's.
    ASSERT_EQ(partMs.size(), 2u);
    // Less than the 150 ms asked for, because an event is stamped after its bytes have gone out: a
    // late stamp on the first half shortens the gap seen here.
    EXPECT_GE(partMs[1] - partMs[0], 100) << "the rest comes later";
    EXPECT_EQ(parts, (std::vector<std::pair<int, std::string>>{{1, "erase:Erase ta"},
                                                               {2, "erase:rget area\r\n"}}));
}

// The identity "A,B" makes 5 bytes with CR LF. At 30 ms each, the first one included, the last is
// due no sooner than 150 ms after the command.
TEST_F(FaultTest, TrickleSendsEveryReplyOneByteAtATime) {
    sim::Options o = Fast();
    o.identity = "A,B";
    o.faults = {"trickle=30"};
    Start(o);
    host = std::make_unique<HostLine>(sim->ComName());
    const Clock::time_point sent = Clock::now();
    host->Send("9");
    const std::string first = host->Await("A");
    EXPECT_EQ(first, "A") << "the rest is still on its way";
    EXPECT_EQ(first + host->Await("\r\n"), "A,B\r\n");
    EXPECT_GE(MsSince(sent), 5 * 30) << "no byte comes before its time";

    sim::Faults f;
    // Without a value the fault takes 1 ms. At 9600 baud a byte of 10 bits lasts 10/9600 s, about
    // 1.04 ms.
    EXPECT_EQ(sim::AddFault("trickle", f), "");
    EXPECT_EQ(f.trickleMs, 1) << "about the pace of a native port at 9600 baud";
}

TEST_F(FaultTest, WrongPhraseAnswersWithoutThePhrase) {
    struct Case {
        const char* stage;
        const char* command;
        const char* phrase;
    };
    // The erase stage appears twice because commands 7 and 3 share it but have different phrases,
    // and the fault must spoil both.
    const Case cases[] = {
        {"menu", "1", "QZ305 Bootloader Menu"},
        {"erase", "7", "Erase boot area"},
        {"erase", "3", "Erase target area"},
        {"ready", "8", "Please send a mot file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stage) + " " + c.command);
        HostLine& h = StartWith({std::string("wrong-phrase=") + c.stage});
        h.Send(c.command);
        // The test does not know the wrong text beforehand. It takes it from the log, then waits
        // for just that text on the line, so the checks below see the complete reply.
        const std::optional<sim::LogEvent> sent = AwaitEvent(
            [&](const sim::LogEvent& e) { return e.kind == "reply" && e.stage == c.stage; });
        ASSERT_TRUE(sent);
        const std::string reply = h.Await(sent->text);
        EXPECT_EQ(reply, sent->text);
        EXPECT_FALSE(Contains(reply, c.phrase)) << reply;
        EXPECT_FALSE(Contains(reply, "Press any key")) << reply;
        // Closes this round's line before the next StartWith restarts the simulator. `h` is dead
        // from here on, and each round gets a new one.
        host.reset();
    }
}

// A line at the wrong speed: "1" gets bytes that are no text of the dialogue,
// control characters and bytes from 0x80 up among them; the rest still works.
TEST_F(FaultTest, NoiseAnswersTheMenuCommand) {
    HostLine& h = StartWith({"noise"});
    h.Send("1");
    const std::optional<sim::LogEvent> sent =
        AwaitEvent([](const sim::LogEvent& e) { return e.kind == "reply" && e.stage == "menu"; });
    ASSERT_TRUE(sent);
    std::string reply;
    // Noise has no phrase to await, so the bytes are gathered by count. Each poll removes what it
    // reads, hence the appending.
    ASSERT_TRUE(WaitUntil(
        [&] {
            reply += h.Waiting();
            return reply.size() >= 39;
        },
        1s));
    EXPECT_EQ(reply.size(), 39u);
    EXPECT_FALSE(Contains(reply, "QZ305 Bootloader Menu")) << reply;
    EXPECT_FALSE(Contains(reply, "Press any key")) << reply;
    // The hex escape ends at the bracket, which is no hex digit. A digit or a letter from A to F
    // there would be read as part of the number.
    EXPECT_TRUE(Contains(reply, "\x1B[")) << "an escape sequence";
    // Where char is signed, a byte from 0x80 up is negative, and without the cast the comparison
    // would never hold.
    EXPECT_TRUE(std::any_of(reply.begin(), reply.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    h.Send("9");
    EXPECT_TRUE(Contains(h.Await("\r\n"), "MERIDOXA,QZ305")) << "other commands as ever";
}

TEST_F(FaultTest, ResultLinesWithoutComplete) {
    {
        // The inner block keeps `h` from being used once the host is reset and the second
        // simulator starts.
        HostLine& h = StartWith({"erase-no-complete"});
        h.Send("7");
        const std::string reply = h.Await("failed\r\n");
        EXPECT_EQ(reply, "Erase boot area\r\nErase failed\r\n");
        host.reset();
    }
    StartWith({"write-no-complete"});
    SendImage("4");
    const std::string reply = host->Await("\r\n");
    EXPECT_EQ(reply, "Write failed\r\n");
    EXPECT_FALSE(FileExists(FlashFile(1, "bin"))) << "a failed write leaves no image";
}

TEST_F(FaultTest, NoWriteResultKeepsWaitingUntilTheCancelRecord) {
    HostLine& h = StartWith({"no-write-result"});
    SendImage("6");
    // The image must have been taken in full before the "1" goes out. Sent earlier, it could land
    // among the records of the image and prove nothing about the state after it.
    ASSERT_TRUE(AwaitEvent([](const sim::LogEvent& e) { return e.result == "unanswered"; }));
    h.Send("1");  // still receiving: not a menu command, but a bad record
    std::string reply = h.Await("rejected");
    EXPECT_EQ(reply.find("Record 1 rejected"), 0u) << "no write result came before: " << reply;
    // Waits until the simulator has finished discarding the rejected transfer, so that the next
    // "6" is read as a command and not as more of the old input.
    ASSERT_TRUE(WaitUntil([&] { return Count("drained") > 0; }, 3s));
    // Adds whatever followed the rejection, so the last check covers all that came back since the
    // image.
    reply += h.Waiting();
    h.Send("6");
    ASSERT_TRUE(Contains(h.Await("Please send a mot file"), "Please send a mot file"));
    // A termination record: 03 bytes follow, the address is 0000 and the checksum FC is the
    // complement of 03 + 00 + 00. It is sent without a line end, and the cancel record after it
    // brings the simulator back to the menu, where "1" is a command again.
    h.Send("S9030000FC");
    h.Send(sim::kCancelRecord);
    h.Send("1");
    // The banner answers for the termination without its line end: nothing came before it.
    EXPECT_EQ(h.Await("Write\r\n").find("\r\nQZ305 Bootloader Menu"), 0u);
    EXPECT_FALSE(Contains(reply, "complete")) << reply;
}

TEST_F(FaultTest, HangupAfterBytesPullsTheCable) {
    struct Case {
        const char* fault;
        bool sendImage;
    };
    for (const Case& c : {Case{"hangup-after=100", true}, Case{"hangup-after=0", false}}) {
        SCOPED_TRACE(c.fault);
        HostLine& h = StartWith({c.fault});
        // With 0 the line goes as the request for the image goes out, which a
        // write may see before it returns.
        if (c.sendImage) {
            SendImage("8", true);
        } else {
            h.TrySend("8");
        }
        ASSERT_TRUE(sim->WaitFinished(2s));
        std::int32_t count = 0;
        EXPECT_NE(CommGetRxCount(h.Handle(), count), 0) << "a pulled cable fails the poll";
        // symlink_status looks at the link itself. A plain exists follows it and would report a
        // link left pointing at a vanished device as gone.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim->LinkPath())));
        EXPECT_FALSE(FileExists(FlashFile(0, "mot")));
        EXPECT_EQ(Events().back().kind, "hangup");
        // The log gives the limit itself, 100 or 0, even though the host may have sent more.
        EXPECT_EQ(Events().back().bytes, c.sendImage ? 100 : 0);
        host.reset();
    }
}

// The erase begins, and half-way through it the line goes: the host has had
// the erase reply, never its result, and its next poll fails as gone.
TEST_F(FaultTest, HangupDuringTheErasePullsTheCableAfterTheEraseReply) {
    sim::Options o = Fast();
    // Holds the erase open long enough for the hangup to fall between the erase reply and its
    // result.
    o.eraseMs = 400;
    o.faults = {"hangup-during=erase"};
    Start(o);
    host = std::make_unique<HostLine>(sim->ComName());
    host->Send("3");
    EXPECT_TRUE(Contains(host->Await("Erase target area"), "Erase target area"));
    ASSERT_TRUE(sim->WaitFinished(5s));
    std::int32_t count = 0;
    EXPECT_NE(CommGetRxCount(host->Handle(), count), 0);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim->LinkPath())));
    EXPECT_EQ(Events().back().kind, "hangup");
    EXPECT_EQ(Events().back().during, "erasing");
    EXPECT_EQ(Count("reply"), 1) << "no erase result went out";
}

TEST_F(FaultTest, BacklogIsWaitingBeforeTheHostSendsAnything) {
    HostLine& h = StartWith({"backlog=700"});
    // One read with no wait or retry: all 700 bytes have to be on the line by the time StartWith
    // returns.
    const std::string old = h.Waiting();
    EXPECT_EQ(old.size(), 700u);
    EXPECT_FALSE(Contains(old, "QZ305 Bootloader Menu"));
    EXPECT_FALSE(Contains(old, "Press any key"));
    h.Send("1");
    EXPECT_TRUE(Contains(h.Await("QZ305 Bootloader Menu"), "QZ305 Bootloader Menu"));
}

}  // namespace
}  // namespace halvane::test
