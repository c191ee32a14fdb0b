// The serial operations' rules against the fake device, whose clock moves only
// when the code sleeps or waits.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "serial/comm.h"
#include "tests/support/fake_port.h"

namespace halvane {
namespace {

using test::FakePortSystem;

// Each test gets its own fake, installed in place of the real port system for as long as the
// fixture lives. The open port is state of the serial code, not of the fixture, so it would
// outlast a test that left it open.
class CommTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the close still reaches the fake. failClose is
    // cleared first because a test may have left it set, and the cleanup would then fail too.
    void TearDown() override {
        if (CommIsOpen() != 0) {
            fake.failClose = false;
            // The fixture keeps no handle from the test, so the fake's constant one stands in for
            // it.
            CommClose(FakePortSystem::kHandle);
        }
    }

    // Uses EXPECT because ASSERT needs a function returning void. A failed open is therefore
    // recorded, and the test goes on with whatever handle came back.
    CommHandle OpenCom1() {
        fake.AddPort("COM1");
        const PortOpenResult opened = CommOpen("COM1");
        EXPECT_TRUE(opened.Opened()) << opened.reason;
        return opened.handle;
    }

    // Declared before the scope that refers to it: members are destroyed in reverse order, so the
    // fake outlives its installation.
    FakePortSystem fake;
    ScopedPortSystem scope{fake};
};

// Valid numbers run from 1 to 256, and the rows take both ends from outside (0 and 257) as well as
// the upper end itself. A missing or negative number gives COMM_BAD_PORT, while COM9 is a good
// number with no device and gives COMM_OPEN_FAILED.
TEST_F(CommTest, OpenChecksThePortNumberBeforeAnySystemCall) {
    struct Case {
        const char* name;
        bool opens;
        int status;
        bool systemAsked;
    };
    const Case cases[] = {
        {"COM0", false, COMM_BAD_PORT, false},  {"COM257", false, COMM_BAD_PORT, false},
        {"", false, COMM_BAD_PORT, false},      {"COM", false, COMM_BAD_PORT, false},
        {"COM-3", false, COMM_BAD_PORT, false}, {"COM9", false, COMM_OPEN_FAILED, true},
        {"COM256", true, COMM_OK, true},
    };
    // The test adds a device for the refused names and for COM256. COM9 alone gets none, being
    // asked for (systemAsked true) yet not opening, so its failure has to come from the system.
    for (const Case& c : cases) {
        // The device would open: only a refusal before the system is asked keeps it shut.
        if (c.systemAsked == c.opens) fake.AddPort(c.name);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PortOpenResult opened = CommOpen(c.name);
        EXPECT_EQ(opened.Opened(), c.opens);
        EXPECT_EQ(CommGetStatus(), c.status);
        if (!c.systemAsked) {
            // To the caller a bad number looks like a port that does not exist, with no words from
            // the system. Only the status tells the two apart.
            EXPECT_EQ(opened.error, PortOpenError::NotFound);
            EXPECT_EQ(opened.reason, "");
        } else if (!c.opens) {
            EXPECT_EQ(opened.handle, INVALID_COMM_HANDLE);
        } else {
            EXPECT_EQ(CommClose(opened.handle), 0);
        }
    }
    // COM256 is the single open counted. The five bad names stop before the system, and the failed
    // attempt on COM9 does not count.
    EXPECT_EQ(fake.Opens(), 1);
}

// The number is taken from the fourth character on, so ABC5 gives port 5 and a prefix other than
// COM is no reason to refuse.
TEST_F(CommTest, OpenDropsTheFirstThreeCharactersUnread) {
    fake.AddPort("ABC5");
    EXPECT_TRUE(CommOpen("ABC5").Opened());
    EXPECT_EQ(CommIsOpen(), 1);
}

// The status has one value for a held port and one for the other system failures. The finer cause
// is in the result's error field, and the system's text is passed on unchanged in reason.
TEST_F(CommTest, OpenFailuresReportInUseOnlyForAHeldPort) {
    fake.SetOpenError("COM2", PortOpenError::InUse);
    fake.SetOpenError("COM3", PortOpenError::Permission, "Permission denied (/dev/ttyS2)");
    EXPECT_FALSE(CommOpen("COM2").Opened());
    EXPECT_EQ(CommGetStatus(), COMM_IN_USE);
    const PortOpenResult denied = CommOpen("COM3");
    EXPECT_FALSE(denied.Opened());
    EXPECT_EQ(CommGetStatus(), COMM_OPEN_FAILED);
    EXPECT_EQ(denied.reason, "Permission denied (/dev/ttyS2)");
    EXPECT_EQ(CommIsOpen(), 0);

    // The reason is a value: the system's words change with the language.
    struct Case {
        const char* name;
        PortOpenError error;
        const char* words;
    };
    // The words are in another language, or empty, while the error must still match. Code that
    // searched the text for the cause would fail here.
    const Case cases[] = {
        {"COM4", PortOpenError::Permission, "Keine Berechtigung (/dev/ttyS3)"},
        {"COM5", PortOpenError::InUse, "Das Ger\xc3\xa4t oder die Ressource ist belegt"},
        {"COM6", PortOpenError::NotFound, ""},
    };
    for (const Case& c : cases) {
        fake.SetOpenError(c.name, c.error, c.words);
        const PortOpenResult refused = CommOpen(c.name);
        EXPECT_FALSE(refused.Opened()) << c.name;
        EXPECT_EQ(refused.error, c.error) << c.name;
        EXPECT_EQ(refused.reason, c.words) << c.name;
    }
    // COM7 was never given to the fake, which answers NotFound for a port it does not know.
    const PortOpenResult missing = CommOpen("COM7");
    EXPECT_FALSE(missing.Opened());
    EXPECT_EQ(missing.error, PortOpenError::NotFound);
    // After a run of refusals, a successful open must carry no error or reason left over from
    // them.
    fake.AddPort("COM8");
    const PortOpenResult opened = CommOpen("COM8");
    EXPECT_TRUE(opened.Opened());
    EXPECT_EQ(opened.error, PortOpenError::None);
    EXPECT_EQ(opened.reason, "");
}

// Configuring comes after the system's open, so a failure there leaves a handle that the caller
// never receives. It has to be closed inside CommOpen, or the port would stay held. The last open
// shows that nothing is left marked as open.
TEST_F(CommTest, APortThatCannotBeConfiguredIsClosedAgain) {
    fake.AddPort("COM1");
    fake.failConfigure = true;
    const PortOpenResult refused = CommOpen("COM1");
    EXPECT_FALSE(refused.Opened());
    EXPECT_EQ(refused.error, PortOpenError::Other);
    EXPECT_EQ(CommGetStatus(), COMM_OPEN_FAILED);
    EXPECT_EQ(CommIsOpen(), 0);
    EXPECT_EQ(fake.Closes(), 1);
    fake.failConfigure = false;
    EXPECT_TRUE(CommOpen("COM1").Opened());
}

// The handle 7 is a plausible number that was never opened. With nothing open, the operations
// answer COMM_NOT_OPEN whatever the handle.
TEST_F(CommTest, OperationsRefuseWhileNothingIsOpen) {
    std::uint8_t buf[4] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommRead(7, buf, 4, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);
    EXPECT_EQ(CommWrite(7, buf, 4), 1);
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);
    EXPECT_EQ(CommSetTimeout(7, 100), 1);
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);
    EXPECT_EQ(CommClose(7), 1);
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);
}

// With a port open, the invalid handle gives COMM_BAD_PORT instead of COMM_NOT_OPEN, so the two
// statuses tell a wrong handle from a missing connection.
TEST_F(CommTest, InvalidHandleWhileOpen) {
    const CommHandle h = OpenCom1();
    std::uint8_t buf[4] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommRead(INVALID_COMM_HANDLE, buf, 4, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_BAD_PORT);
    EXPECT_EQ(CommWrite(INVALID_COMM_HANDLE, buf, 4), 1);
    EXPECT_EQ(CommGetStatus(), COMM_BAD_PORT);
    EXPECT_EQ(CommSetTimeout(INVALID_COMM_HANDLE, 5), 1);
    // Closing "no handle" succeeds and changes nothing: the port stays open.
    EXPECT_EQ(CommClose(INVALID_COMM_HANDLE), 0);
    EXPECT_EQ(CommIsOpen(), 1);
    EXPECT_EQ(CommClose(h), 0);
    EXPECT_EQ(CommIsOpen(), 0);
    // One purge in total over the open, the refused calls and both closes.
    EXPECT_EQ(fake.Purges(), 1);
}

// The number is given up even when the close failed: closing it a second time
// could close another port that has since been given the same number.
TEST_F(CommTest, FailedCloseIsReportedAndNeverRepeated) {
    const CommHandle h = OpenCom1();
    fake.failClose = true;
    EXPECT_EQ(CommClose(h), 1);
    EXPECT_EQ(CommIsOpen(), 0);
    // Taken after the failed close, so the later comparison shows whether the second call reached
    // the system at all.
    const int closes = fake.Closes();
    // With the fake able to close again, the second call's 1 can only come from the serial code's
    // own refusal.
    fake.failClose = false;
    EXPECT_EQ(CommClose(h), 1);
    EXPECT_EQ(fake.Closes(), closes);
}

// Running out of time is not a failure for CommRead: it returns 0 with a count of 0, and only
// COMM_NO_DATA tells it from a read that got bytes. The clock shows that the whole 300 ms were
// waited.
TEST_F(CommTest, ReadWithNothingArrivingEndsAtTheLimitAsNoData) {
    const CommHandle h = OpenCom1();
    ASSERT_EQ(CommSetTimeout(h, 300), 0);
    std::uint8_t buf[8] = {};
    // Starts at -1 so that the 0 checked below must have been written by the call.
    std::int32_t n = -1;
    EXPECT_EQ(CommRead(h, buf, 8, n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CommGetStatus(), COMM_NO_DATA);
    EXPECT_EQ(fake.Now(), 300);
}

// Three bytes of the eight asked for are enough for 0 and COMM_OK, so callers must look at the
// count and not take success for a full buffer.
TEST_F(CommTest, ShortReadIsASuccess) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 300);
    fake.ArriveAt(100, "abc");
    std::uint8_t buf[8] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommRead(h, buf, 8, n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(CommGetStatus(), COMM_OK);
    fake.failRead = true;
    EXPECT_EQ(CommRead(h, buf, 8, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_READ_FAILED);
}

// The line takes 3 of 5 bytes. The write fails as a whole, yet "abc" has gone out, and sending it
// again would put the same bytes on the line twice.
TEST_F(CommTest, WriteThatStopsShortFailsAndIsNotRepeated) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 500);
    fake.writeCapacity = 3;
    const std::uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e'};
    EXPECT_EQ(CommWrite(h, bytes, 5), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
    EXPECT_EQ(fake.AllSent(), "abc");
    // The limit on the bytes taken is lifted so that the next failure comes from failWrite alone.
    fake.writeCapacity.reset();
    fake.failWrite = true;
    EXPECT_EQ(CommWrite(h, bytes, 1), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
}

// Bytes accepted by the driver do not make a write succeed: it waits for them to leave, here for
// the full 500 ms set as the timeout.
TEST_F(CommTest, WriteWhoseBytesStayQueuedFailsAtItsLimit) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 500);
    fake.lineHeld = true;  // CTS held: the driver takes the bytes, the line never does
    const std::uint8_t bytes[] = {'a', 'b', 'c'};
    EXPECT_EQ(CommWrite(h, bytes, 3), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
    EXPECT_EQ(fake.Now(), 500);
    EXPECT_EQ(fake.AllSent(), "");
}

// The count is asked of the system without checking for an open port, so the unopened handle 42
// works. On failure the caller's variable is left as it was, which the second -1 shows.
TEST_F(CommTest, RxCountNeedsNoOpenPort) {
    fake.ArriveAt(0, "xyz");
    std::int32_t n = -1;
    EXPECT_EQ(CommGetRxCount(42, n), 0);
    EXPECT_EQ(n, 3);
    fake.failRxCount = true;
    n = -1;
    EXPECT_EQ(CommGetRxCount(42, n), 1);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(CommGetStatus(), COMM_READ_FAILED);
}

// Slots hold the digits without "COM", in rising order. With room for two, the search ends at COM7
// and COM200 is not reported.
TEST_F(CommTest, EnumPortsStopsAtCapacityAndSkipsHeldPorts) {
    fake.AddPort("COM2");
    fake.AddPort("COM7");
    fake.AddPort("COM200");
    fake.SetOpenError("COM4", PortOpenError::InUse);
    std::vector<PortSlot> slots(2);
    ASSERT_EQ(CommEnumPorts(slots.data(), 2).found, 2);
    EXPECT_STREQ(slots[0].data(), "2");
    EXPECT_STREQ(slots[1].data(), "7");

    // Room for all 256 possible numbers, so capacity no longer ends the search. COM4 is still
    // missing because it is held, and that does not spoil the final status.
    slots.assign(256, PortSlot{});
    ASSERT_EQ(CommEnumPorts(slots.data(), 256).found, 3);
    EXPECT_STREQ(slots[2].data(), "200");
    EXPECT_EQ(CommGetStatus(), COMM_OK);
}

// A port refused for lack of permission goes into denied under its full name, while found counts
// only ports that could be opened. The held COM3 appears in neither.
TEST_F(CommTest, EnumPortsNamesThePortsClosedToTheUser) {
    fake.AddPort("COM1");
    fake.SetOpenError("COM2", PortOpenError::Permission, "Permission denied");
    fake.SetOpenError("COM3", PortOpenError::InUse);
    std::vector<PortSlot> slots(256);
    const PortListing listing = CommEnumPorts(slots.data(), 256);
    EXPECT_EQ(listing.found, 1);
    EXPECT_EQ(listing.denied, std::vector<std::string>{"COM2"});
    // Once the refusal is lifted the list is empty, so denied is built afresh by each call.
    fake.SetOpenError("COM2", PortOpenError::None);
    EXPECT_TRUE(CommEnumPorts(slots.data(), 256).denied.empty());
}

TEST_F(CommTest, EnumPortsWithNoPortFindsNothing) {
    std::vector<PortSlot> slots(256);
    const PortListing listing = CommEnumPorts(slots.data(), 256);
    EXPECT_EQ(listing.found, 0);
    EXPECT_TRUE(listing.denied.empty());
}

// A port that this process has open counts as held, so a caller showing the list must not expect
// the current connection in it.
TEST_F(CommTest, EnumPortsLeavesOutThePortThisProcessHolds) {
    const CommHandle h = OpenCom1();
    fake.AddPort("COM3");
    std::vector<PortSlot> slots(256);
    ASSERT_EQ(CommEnumPorts(slots.data(), 256).found, 1);
    EXPECT_STREQ(slots[0].data(), "3");
    CommClose(h);
}

// One run of CommWaitRx: when four bytes arrive, how it waits, and what must come back. polls
// lists the clock times, in ms, at which the count was asked for.
struct WaitCase {
    const char* what;
    long long arrival;  // -1: nothing arrives
    int step;
    int limit;
    int result;
    std::int32_t count;
    std::vector<long long> polls;
};

// The limit is tested after the poll and wins over bytes found there. With arrival at 250, step
// 100 and limit 300, the polls at 0, 100 and 200 see nothing. The one at 300 sees 4 bytes, and the
// result is still 1 with the count 4. A limit of 250 is noticed only at the poll at 300.
TEST_F(CommTest, WaitRxPollsFirstAndSleepsAfter) {
    const WaitCase cases[] = {
        {"waiting already", 0, 100, 300, 0, 4, {0}},
        {"seen at the third poll", 150, 100, 300, 0, 4, {0, 100, 200}},
        {"first seen where the limit is reached", 250, 100, 300, 1, 4, {0, 100, 200, 300}},
        {"nothing at all", -1, 100, 300, 1, 0, {0, 100, 200, 300}},
        {"limit 0 with bytes waiting", 0, 10, 0, 1, 4, {0}},
        {"limit not a multiple of the step", -1, 100, 250, 1, 0, {0, 100, 200, 300}},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each row, so the clock starts at 0 and no bytes are left from the row
        // before. It takes the place of the fixture's fake.
        FakePortSystem f;
        ScopedPortSystem s(f);
        if (c.arrival >= 0) f.ArriveAt(c.arrival, "abcd");
        std::int32_t count = -1;
        EXPECT_EQ(CommWaitRx(FakePortSystem::kHandle, count, c.step, c.limit), c.result);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(f.RxPolls(), c.polls);
        // Waiting only counts: the bytes must still be there for a later read.
        EXPECT_EQ(f.Unread(), c.arrival >= 0 ? "abcd" : "");
    }
}

// An unreadable count ends the wait with no time passed, despite the limit of 30 seconds. Unlike
// CommGetRxCount, it sets the caller's count to 0.
TEST_F(CommTest, WaitRxFailsAtOnceWhenTheCountCannotBeRead) {
    fake.failRxCount = true;
    std::int32_t count = -1;
    EXPECT_EQ(CommWaitRx(FakePortSystem::kHandle, count, 10, 30000), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fake.Now(), 0);
}

// One run of CommReadTimed. size is how many bytes arrive and largest how many may be read. result
// is 0 for bytes read and 2 for none in time, where read stays at the -1 it started with.
struct ReadTimedCase {
    const char* what;
    long long arrival;
    std::size_t size;
    std::int32_t largest;
    int step;
    int limit;
    int result;
    std::int32_t read;
    long long endsAt;
};

// The first poll comes after one step, and bytes win over the limit, the reverse of CommWaitRx:
// those arriving at 200 with a limit of 200 are read. Arrival at 25 with step 10 is seen at 30. At
// least one step is slept, so limit 50 with step 100 ends at 100.
TEST_F(CommTest, ReadTimedSleepsFirstAndReadsOnce) {
    const ReadTimedCase cases[] = {
        {"600 waiting, 512 largest", 0, 600, 512, 10, 200, 0, 512, 10},
        {"arrives after a few steps", 25, 5, 512, 10, 200, 0, 5, 30},
        {"found at the poll where the limit is reached", 200, 5, 512, 10, 200, 0, 5, 200},
        {"nothing within the limit", -1, 0, 512, 10, 200, 2, -1, 200},
        {"limit not larger than the step", -1, 0, 512, 100, 50, 2, -1, 100},
    };
    for (const ReadTimedCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM1");
        const CommHandle h = CommOpen("COM1").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        if (c.arrival >= 0) f.ArriveAt(c.arrival, std::string(c.size, 'x'));
        std::vector<std::uint8_t> buf(1024);
        std::int32_t n = -1;
        EXPECT_EQ(CommReadTimed(h, buf.data(), c.largest, n, c.step, c.limit), c.result);
        EXPECT_EQ(n, c.read);
        EXPECT_EQ(f.Now(), c.endsAt);
        // Rows without an arrival expect -1, which would wrap to a huge number in the cast.
        // Otherwise the rest stays queued: of 600 bytes, 512 are read and 88 remain.
        if (c.arrival >= 0) {
            EXPECT_EQ(f.Unread().size(), c.size - static_cast<std::size_t>(c.read));
        }
        CommClose(h);
    }
}

// A read that fails gives 1, kept apart from the 2 that means nothing came in time.
TEST_F(CommTest, ReadTimedReportsAFailedRead) {
    const CommHandle h = OpenCom1();
    fake.ArriveAt(0, "abc");
    fake.failRead = true;
    std::uint8_t buf[16] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommReadTimed(h, buf, 16, n, 10, 100), 1);
}

// Here a failed count does not end the wait as it does in CommWaitRx. It passes for zero bytes, so
// all ten steps of 10 ms are slept and the result is the ordinary timeout, 2.
TEST_F(CommTest, ReadTimedTreatsAFailedCountAsNothingWaiting) {
    const CommHandle h = OpenCom1();
    fake.ArriveAt(0, "abc");
    fake.failRxCount = true;
    std::uint8_t buf[16] = {};
    std::int32_t n = 0;
    EXPECT_EQ(CommReadTimed(h, buf, 16, n, 10, 100), 2);
    EXPECT_EQ(fake.Sleeps().size(), 10U);
}

// One run of CommReadReply. arrivals pairs a time in ms with the bytes that come then, and endsAt
// is the clock when the call returns.
struct ReplyCase {
    const char* what;
    std::vector<std::pair<long long, std::string>> arrivals;
    ReplyWait wait;
    std::int32_t largest;
    int result;
    std::string read;
    long long endsAt;
};

// After the first bytes, gathering ends when the reply is whole, the buffer limit is reached, 50
// ms pass without more, or the overall limit comes. "ab" seen at 10 is joined by "END" at 60, but
// not by "END" at 70. The gap does not follow the first wait's step: with step 100, bytes seen at
// 200 still end at 250.
TEST_F(CommTest, ReadReplyGoesOnUntilWholeQuietOrOutOfTime) {
    // Whole once "END" has come.
    const ReplyComplete whole = [](const std::uint8_t* bytes, std::int32_t size) {
        return std::string_view(reinterpret_cast<const char*>(bytes),
                                static_cast<std::size_t>(size))
            .ends_with("END");
    };
    // Forty single bytes at 5 to 44 ms and "END" at 45. They are picked up over several polls and
    // must be joined in order, the whole being complete at the poll at 50.
    std::vector<std::pair<long long, std::string>> oneByteAMs;
    for (std::size_t i = 0; i < 40; ++i) {
        oneByteAMs.emplace_back(5 + static_cast<long long>(i),
                                std::string(1, "abcdefghij"[i % 10]));
    }
    oneByteAMs.emplace_back(45, "END");
    const ReplyWait sleepFirst{.step = 10, .limit = 1000};
    const ReplyWait pollFirst{.step = 100, .limit = 300, .pollFirst = true};
    const ReplyCase cases[] = {
        {"whole at once", {{25, "xEND"}, {40, "next"}}, sleepFirst, 512, 0, "xEND", 30},
        {"one byte a millisecond", oneByteAMs, sleepFirst, 512, 0,
         "abcdefghijabcdefghijabcdefghijabcdefghijEND", 50},
        {"rest within the quiet gap", {{5, "ab"}, {60, "END"}}, sleepFirst, 512, 0, "abEND", 60},
        {"rest after the quiet gap", {{5, "ab"}, {70, "END"}}, sleepFirst, 512, 0, "ab", 60},
        {"quiet, whatever the first wait's step",
         {{150, "ab"}},
         ReplyWait{.step = 100, .limit = 1000},
         512,
         0,
         "ab",
         250},
        {"out of time while gathering",
         {{980, "ab"}, {1005, "END"}},
         sleepFirst,
         512,
         0,
         "ab",
         1000},
        {"largest reached",
         {{5, std::string(600, 'y')}},
         sleepFirst,
         512,
         0,
         std::string(512, 'y'),
         10},
        {"nothing", {}, sleepFirst, 512, 2, "", 1000},
        {"polling first: seen at the 200 ms poll",
         {{150, "ab"}, {230, "END"}},
         pollFirst,
         512,
         0,
         "abEND",
         230},
        {"polling first: the limit cuts the rest",
         {{150, "ab"}, {240, "c"}, {280, "d"}, {305, "END"}},
         pollFirst,
         512,
         0,
         "abcd",
         300},
        {"polling first: first seen at the limit", {{250, "abEND"}}, pollFirst, 512, 2, "", 300},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM1");
        const CommHandle h = CommOpen("COM1").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        // Everything sent in the row, in order. What the call did not read must be exactly the
        // tail of it, including bytes due after it returned: "xENDnext" with "xEND" read leaves
        // "next".
        std::string all;
        for (const auto& [at, bytes] : c.arrivals) {
            f.ArriveAt(at, bytes);
            all += bytes;
        }
        std::vector<std::uint8_t> buf(1024);
        std::int32_t n = 0;
        EXPECT_EQ(CommReadReply(h, buf.data(), c.largest, n, c.wait, whole), c.result);
        // On a timeout the buffer is not looked at. read is then empty, so the check on the unread
        // bytes demands that nothing was consumed, even for a reply first seen at the limit.
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n)),
                      c.read);
        }
        EXPECT_EQ(f.Now(), c.endsAt);
        EXPECT_EQ(f.Unread(), all.substr(c.read.size()));
        CommClose(h);
    }
}

TEST_F(CommTest, ReadReplyFailures) {
    const CommHandle h = OpenCom1();
    const ReplyComplete never = [](const std::uint8_t*, std::int32_t) { return false; };
    std::uint8_t buf[16] = {};
    std::int32_t n = 0;
    fake.ArriveAt(0, "abc");
    fake.failRead = true;
    EXPECT_EQ(CommReadReply(h, buf, 16, n, ReplyWait{.step = 10, .limit = 100}, never), 1);
    // Reading works again, so the second failure can only come from the count.
    fake.failRead = false;
    fake.failRxCount = true;
    // Polling first, a count that cannot be read fails at once, as CommWaitRx does.
    const ReplyWait pollFirst{.step = 10, .limit = 100, .pollFirst = true};
    // The first call slept before it read, so the clock is no longer at 0 and has to be compared
    // with its value here.
    const long long before = fake.Now();
    EXPECT_EQ(CommReadReply(h, buf, 16, n, pollFirst, never), 1);
    EXPECT_EQ(fake.Now(), before);
}

// The device goes away while a wait runs with a limit of half an hour: every
// wait ends at its next poll, failed as gone, and a gathered part of a reply
// is no reply.
TEST_F(CommTest, EveryWaitEndsAtOnceWhenTheLineIsGone) {
    // In ms. A wait that missed the loss would run to this limit and fail the check on endsAt.
    // Being a constant, it can be used in the lambdas that capture nothing.
    constexpr int kLimit = 1800000;
    const ReplyComplete never = [](const std::uint8_t*, std::int32_t) { return false; };
    struct Case {
        const char* what;
        std::function<int(CommHandle, std::uint8_t*, std::int32_t&)> wait;
        std::string before;  // arrives at 0, before the line goes
        long long endsAt;
    };
    // endsAt is the first poll at or after the loss. For a loss at 250, step 10 polls at 250
    // itself, while step 100 polls at 200 and then 300. In the last row "Erase ta" is picked up at
    // 10, the line goes at 15, and the poll at 20 ends the call with 1 despite the eight bytes
    // gathered.
    const Case cases[] = {
        {"CommWaitRx",
         [](CommHandle h, std::uint8_t*, std::int32_t& n) { return CommWaitRx(h, n, 10, kLimit); },
         "", 250},
        {"CommReadTimed",
         [](CommHandle h, std::uint8_t* b, std::int32_t& n) {
             return CommReadTimed(h, b, 16, n, 100, kLimit);
         },
         "", 300},
        {"CommReadReply, sleeping first",
         [&](CommHandle h, std::uint8_t* b, std::int32_t& n) {
             return CommReadReply(h, b, 16, n, ReplyWait{.step = 100, .limit = kLimit}, never);
         },
         "", 300},
        {"CommReadReply, polling first",
         [&](CommHandle h, std::uint8_t* b, std::int32_t& n) {
             return CommReadReply(h, b, 16, n,
                                  ReplyWait{.step = 10, .limit = kLimit, .pollFirst = true}, never);
         },
         "", 250},
        {"CommReadReply, part of a reply in",
         [&](CommHandle h, std::uint8_t* b, std::int32_t& n) {
             return CommReadReply(h, b, 16, n, ReplyWait{.step = 10, .limit = kLimit}, never);
         },
         "Erase ta", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM1");
        const CommHandle h = CommOpen("COM1").handle;
        ASSERT_NE(h, INVALID_COMM_HANDLE);
        if (!c.before.empty()) {
            f.ArriveAt(0, c.before);
            f.goneAt = 15;  // between two polls of the gathering
        } else {
            f.goneAt = 250;
        }
        std::uint8_t buf[16] = {};
        std::int32_t n = 0;
        EXPECT_EQ(c.wait(h, buf, n), 1);
        EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
        EXPECT_EQ(f.Now(), c.endsAt);
        CommClose(h);
    }
}

// The same calls fail twice: with the device present they keep their own status, and once it is
// gone the status is COMM_LINE_GONE for reading, writing and both counts.
TEST_F(CommTest, AFailureOnAVanishedDeviceIsLineGoneOtherwiseAsBefore) {
    const CommHandle h = OpenCom1();
    std::uint8_t buf[4] = {'a', 'b', 'c', 'd'};
    std::int32_t n = 0;
    fake.failRead = true;
    EXPECT_EQ(CommRead(h, buf, 4, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_READ_FAILED);
    fake.failWrite = true;
    EXPECT_EQ(CommWrite(h, buf, 4), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
    // The forced failures are switched off, so what follows fails only because the device is gone.
    // A goneAt of 0 is already reached, whatever the clock shows.
    fake.failRead = fake.failWrite = false;
    fake.goneAt = 0;
    EXPECT_EQ(CommRead(h, buf, 4, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_EQ(CommWrite(h, buf, 4), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_EQ(CommGetRxCount(h, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    EXPECT_EQ(CommGetTxCount(h, n), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
}

// A slow line: a write returns once its bytes have left, and the out-queue
// is waited for in steps until it is empty, within its limit.
TEST_F(CommTest, WaitTxEmptyWaitsForTheLineWithinItsLimit) {
    const CommHandle h = OpenCom1();
    CommSetTimeout(h, 1000);
    // At 2 ms a byte, 100 bytes take 200 ms, well inside the timeout of 1000. The wait that
    // follows finds the queue empty and returns without sleeping.
    fake.msPerByte = 2;
    const std::uint8_t bytes[100] = {};
    EXPECT_EQ(CommWrite(h, bytes, 100), 0);
    EXPECT_EQ(fake.Now(), 200) << "the write returns once the line has carried it";
    EXPECT_EQ(CommWaitTxEmpty(h, 10, 1000), 0);
    EXPECT_EQ(fake.Now(), 200);

    // Held bytes: the wait ends at its limit, failed.
    fake.lineHeld = true;
    EXPECT_EQ(CommWrite(h, bytes, 10), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
    // Taken after the held write, which has used up time of its own and left its bytes queued for
    // the wait below.
    const long long before = fake.Now();
    EXPECT_EQ(CommWaitTxEmpty(h, 10, 300), 1);
    EXPECT_EQ(CommGetStatus(), COMM_WRITE_FAILED);
    EXPECT_EQ(fake.Now() - before, 300);

    // Gone: at once.
    fake.goneAt = fake.Now();
    EXPECT_EQ(CommWaitTxEmpty(h, 10, 300), 1);
    EXPECT_EQ(CommGetStatus(), COMM_LINE_GONE);
    // Still measured from before the previous wait, so an unchanged 300 means that this call took
    // no time.
    EXPECT_EQ(fake.Now() - before, 300);
}

// The second thread's successful listing sets its own status to COMM_OK and must leave this
// thread's COMM_NOT_OPEN alone. A status shared by both would let one thread overwrite the cause
// of another's failure.
TEST_F(CommTest, LastStatusIsKeptPerThread) {
    std::uint8_t buf[1] = {};
    std::int32_t n = 0;
    CommRead(1, buf, 1, n);  // nothing open
    ASSERT_EQ(CommGetStatus(), COMM_NOT_OPEN);
    int other = -1;
    // Joined at once, so other is written before it is read and the two threads need no lock for
    // it.
    std::thread([&] {
        std::vector<PortSlot> slots(4);
        CommEnumPorts(slots.data(), 4);
        other = CommGetStatus();
    }).join();
    EXPECT_EQ(other, COMM_OK);
    EXPECT_EQ(CommGetStatus(), COMM_NOT_OPEN);
}

}  // namespace
}  // namespace halvane
