// Menu entry, connection and identification on the fake device.
#include <gtest/gtest.h>

#include "protocol/entry.h"
#include "protocol/messages.h"
#include "protocol/text.h"
#include "tests/protocol/instrument.h"

namespace halvane {
namespace {

using test::FakePortSystem;
using test::RecordingHost;
using test::ScriptedInstrument;

// Every test that expects this box compares the complete text, so line breaks and leading spaces
// count. When the line is lost, further text is appended to it.
const char kMenuSilence[] = "[Initial]\n  Could not receive messages !!\n  (Menu)";

// The result of a failed identification that goes with its message id.
int IdentifyResult(int messageId) {
    // 107 is a failed send of "9" and 108 a missing identity. Any other id, such as 105 from the
    // connecting step, falls to the default, because the menu was not reached.
    switch (messageId) {
        case 107:
            return PROTO_SEND_FAILED;
        case 108:
            return PROTO_NO_REPLY;
        default:
            return PROTO_NOT_CONNECTED;
    }
}

// Member order matters here: `scope` takes a reference to `fake`, so `fake` has to be constructed
// first and destroyed last. TearDown runs before any member is destroyed, so the port is closed
// while the fake still exists.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.AddPort("COM3");
        instrument.Attach(fake);
    }
    void TearDown() override {
        // Tests of failures expect the port to be closed already, hence the check. The fake's
        // constant handle is used, so the close does not depend on what a test left in `handle`.
        if (CommIsOpen() != 0) CommClose(FakePortSystem::kHandle);
    }

    int Connect(int& code) { return ConnectInstrument(handle, "COM3", code, 30000, host); }

    FakePortSystem fake;
    ScopedPortSystem scope{fake};
    ScriptedInstrument instrument;
    RecordingHost host;
    CommHandle handle = INVALID_COMM_HANDLE;
    InstrumentInfo info;
};

TEST_F(EntryTest, ConnectsWhenTheBannerComes) {
    // Starting at -1 shows that the call itself wrote the 0.
    int code = -1;
    EXPECT_EQ(Connect(code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fake.AllSent(), "1");
    EXPECT_EQ(CommIsOpen(), 1);
    // The caller's limit must be in force again once the menu is entered, since the entry works
    // under a shorter one.
    EXPECT_EQ(fake.TimeoutMs(), 30000);
    EXPECT_TRUE(host.Messages().empty());
    // Earlier input is looked for during 200 ms in 10 ms steps before "1" goes out.
    EXPECT_EQ(fake.Writes()[0].at, 200);
}

struct ConnectCase {
    const char* what;
    std::string reply;  // empty: silent
    // Milliseconds of fake time.
    long long delay;    // after "1"
    // The boxes expected, in order. Empty means that the failure is reported only through the code
    // and the report.
    std::vector<std::string> messages;
    int code;
    std::string rest = {};  // the rest of the reply, `restDelay` after the first part
    long long restDelay = 0;
};

TEST_F(EntryTest, BannerRules) {
    // Long enough to push a banner out of the part that is searched: after 600 dots it is missed,
    // while before them it is found.
    const std::string piece(600, '.');
    // Delays count from "1", with polls at 0, 100 and 200 ms. A banner due at 250 ms is missed at
    // 200 and would only show at 300, so the box appears. A reply that is read but holds no banner
    // gives 105 without a box. In the split banners the first part is picked up at the 100 ms
    // poll; a rest due at 90 + 40 = 130 ms still joins it, one due at 50 + 120 = 170 ms does not.
    // The zero byte case passes its length, 23, because a plain literal would end at the zero.
    const ConnectCase cases[] = {
        {"Press any key", "Press any key to continue", 50, {}, 0},
        {"silent", "", 0, {kMenuSilence}, 105},
        {"seen only at the poll after 300 ms", "QZ305 Bootloader Menu", 250, {kMenuSilence}, 105},
        {"seen at the 200 ms poll", "QZ305 Bootloader Menu", 200, {}, 0},
        {"start of the banner only", "QZ305 Boot", 50, {}, 105},
        {"wrong case", "qz305 bootloader menu", 50, {}, 105},
        {"banner past a zero byte", std::string("x\0QZ305 Bootloader Menu", 23), 50, {}, 105},
        {"banner only in the second piece", piece + "QZ305 Bootloader Menu", 50, {}, 105},
        {"700 bytes, banner in the first piece", "QZ305 Bootloader Menu" + piece, 50, {}, 0},
        {"rest of the banner within the quiet gap", "QZ305 Boot", 90, {}, 0, "loader Menu", 40},
        {"rest of the banner after the quiet gap", "QZ305 Boot", 50, {}, 105, "loader Menu", 120},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each case starts the clock at 0 and carries no input over, which the
        // absolute poll times below rely on. The scope comes after it so that it is destroyed
        // first.
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        f.onWrite = [&c](FakePortSystem& port, std::string_view bytes) {
            if (bytes == "1" && !c.reply.empty()) port.ArriveAfter(c.delay, c.reply);
            // `restDelay` is added to `delay` because both arrivals are scheduled at the moment
            // "1" is written.
            if (bytes == "1" && !c.rest.empty()) port.ArriveAfter(c.delay + c.restDelay, c.rest);
        };
        RecordingHost h;
        CommHandle port = INVALID_COMM_HANDLE;
        int code = -1;
        ConnectReport report;
        EXPECT_EQ(ConnectInstrument(port, "COM3", code, 30000, h, &report),
                  c.code == 0 ? PROTO_OK : PROTO_NOT_CONNECTED);
        EXPECT_EQ(code, c.code);
        // What answered is kept only when it was read and was not the menu.
        const bool heard = c.code != 0 && c.messages.empty();
        // A banner that comes too late counts as silence, so the report stays empty although the
        // device did send something.
        EXPECT_EQ(report.answer.size > 0, heard);
        if (heard) {
            // Only the first part of a split reply is expected, as the rest came after reading had
            // ended. Longer answers are cut to `kMenuAnswerKept`.
            EXPECT_EQ(report.answer.start, c.reply.substr(0, kMenuAnswerKept));
        }
        EXPECT_EQ(h.Messages(), c.messages);
        EXPECT_EQ(CommIsOpen(), c.code == 0 ? 1 : 0);
        if (c.reply.empty()) {
            // Polls right after "1", then 100 and 200 ms later; the one at 300 ms is too late.
            const auto polls = f.RxPolls();
            // Without four entries, `end() - 4` would point before the start of the vector, so the
            // test has to stop here.
            ASSERT_GE(polls.size(), 4U);
            // Only the last four polls are compared, because the look for earlier input polls too.
            // "1" goes out at 200 ms, so 200, 300 and 400 are the polls at 0, 100 and 200 ms, and
            // 500 is the late one.
            EXPECT_EQ(std::vector<long long>(polls.end() - 4, polls.end()),
                      (std::vector<long long>{200, 300, 400, 500}));
        }
        // The cases that succeed leave the port open. It has to be closed while this case's fake
        // is still in place.
        if (CommIsOpen() != 0) CommClose(port);
    }
}

TEST_F(EntryTest, TheMenuEntryHasItsOwn300msLimit) {
    std::int32_t limitWhileEntering = -1;
    // Assigning `onWrite` replaces the attached handler, so the write is passed on to the
    // instrument; otherwise no banner would come. The limit is sampled at the moment "1" is sent,
    // when the entry's own value is in force.
    fake.onWrite = [&](FakePortSystem& f, std::string_view bytes) {
        if (bytes == "1") limitWhileEntering = f.TimeoutMs();
        instrument.OnWrite(f, bytes);
    };
    int code = -1;
    ASSERT_EQ(ConnectInstrument(handle, "COM3", code, 12000, host), 0);
    EXPECT_EQ(limitWhileEntering, 300);
    EXPECT_EQ(fake.TimeoutMs(), 12000);
}

TEST_F(EntryTest, ABannerThatCannotBeReadIsNoReply) {
    // `EnterBootloaderMenu` works on a port that is already open, so the test opens it directly
    // and TearDown closes it.
    handle = CommOpen("COM3").handle;
    ASSERT_NE(handle, INVALID_COMM_HANDLE);
    fake.onWrite = [this](FakePortSystem& f, std::string_view bytes) {
        instrument.OnWrite(f, bytes);
        // Set only once "1" has been written, so sending succeeds and the failure falls on reading
        // the answer.
        f.failRead = true;
    };
    MenuReply reply;
    EXPECT_EQ(EnterBootloaderMenu(handle, host, 30000, reply), PROTO_NO_REPLY);
    EXPECT_FALSE(reply.banner);
    EXPECT_EQ(host.Messages(), std::vector<std::string>{kMenuSilence});
}

TEST_F(EntryTest, RepliesThatComeAByteAMillisecondAreReadWhole) {
    // With one byte per millisecond neither the banner nor the identity is complete when its first
    // bytes show. Both reads have to go on until the reply has ended.
    instrument.trickleMs = 1;
    int id = -1;
    ASSERT_EQ(IdentifyInstrument(handle, "COM3", 30000, host, id, info), PROTO_OK);
    EXPECT_EQ(info.manufacturerText, "Manufacturer: MERIDOXA");
    EXPECT_EQ(info.modelText, "Model: QZ305");
    EXPECT_EQ(info.serialNumberText, "Serial No.: SN0001");
    EXPECT_EQ(info.bootloaderVersionText, "bootloader version : 1.00");
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(EntryTest, EarlierOutputIsThrownAway) {
    // Due at time 0, so it is already there during the 200 ms look that precedes "1".
    fake.ArriveAt(0, "old output that is no banner\r\n");
    int code = -1;
    EXPECT_EQ(Connect(code), 0);
    EXPECT_EQ(fake.Unread(), "");
}

TEST_F(EntryTest, OpenFailuresShowNoBox) {
    fake.SetOpenError("COM4", PortOpenError::InUse);
    fake.SetOpenError("COM6", PortOpenError::Permission, "Permission denied (/dev/ttyS5)");
    int code = -1;
    ConnectReport report;
    // A port in use gives 106, and the other open failures below give 105. The return value is the
    // same for both, so only the code and the report tell them apart.
    EXPECT_EQ(ConnectInstrument(handle, "COM4", code, 30000, host, &report), PROTO_NOT_CONNECTED);
    EXPECT_EQ(code, 106);
    EXPECT_EQ(report.open.error, PortOpenError::InUse);
    // COM5 was neither added nor given an error, so it stands for a port that does not exist.
    EXPECT_EQ(ConnectInstrument(handle, "COM5", code, 30000, host), PROTO_NOT_CONNECTED);
    EXPECT_EQ(code, 105);
    // Only a port in use has a text of its own; the caller learns why else it failed.
    EXPECT_EQ(ConnectInstrument(handle, "COM6", code, 30000, host, &report), PROTO_NOT_CONNECTED);
    EXPECT_EQ(code, 105);
    EXPECT_EQ(report.open.error, PortOpenError::Permission);
    EXPECT_EQ(report.open.reason, "Permission denied (/dev/ttyS5)");
    EXPECT_EQ(report.answer.size, 0);
    EXPECT_EQ(handle, INVALID_COMM_HANDLE);
    EXPECT_EQ(ConnectInstrument(handle, "", code, 30000, host), PROTO_NOT_CONNECTED);
    EXPECT_EQ(code, 105);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(EntryTest, FailuresOfTheLineCloseThePort) {
    fake.failWrite = true;
    int code = -1;
    EXPECT_EQ(Connect(code), PROTO_NOT_CONNECTED);
    EXPECT_EQ(code, 105);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{
                  "[Initial]\n  Could not send command successfully !!\n  (Command = 1)"});
    EXPECT_EQ(CommIsOpen(), 0);

    fake.failWrite = false;
    fake.failRead = true;
    // Input due at the current fake time gives the look for earlier input something to read, so
    // the failure comes before "1" is sent.
    fake.ArriveAt(fake.Now(), "pending");
    EXPECT_EQ(Connect(code), PROTO_NOT_CONNECTED);  // reading the earlier input fails
    EXPECT_EQ(code, 105);
    // Still the one box from the failed write: a read failure at this stage adds none.
    EXPECT_EQ(host.Messages().size(), 1U);
    EXPECT_EQ(CommIsOpen(), 0);
}

TEST(IdentityReply, SplitsIntoFourLines) {
    struct Case {
        const char* reply;
        const char* maker;
        const char* model;
        const char* serial;
        const char* version;
    };
    const Case cases[] = {
        {"MERIDOXA,QZ305,SN0001,1.00\r\n", "MERIDOXA", "QZ305", "SN0001", "1.00"},
        {"A,B", "A", "???", "???", "???"},
        {"A,B,C", "A", "B", "???", "???"},
        {"ABC", "???", "???", "???", "???"},
        {"A,B,C,D,E,F", "A", "B", "C", "D,E,F"},
        {"A,,C,", "A", "", "C", ""},
        {"ME\r\nRI,QZ\n305,S,V", "MERI", "QZ305", "S", "V"},
        {"", "???", "???", "???", "???"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const InstrumentInfo info = ParseIdentityReply(c.reply);
        EXPECT_EQ(info.manufacturerText, std::string("Manufacturer: ") + c.maker);
        EXPECT_EQ(info.modelText, std::string("Model: ") + c.model);
        EXPECT_EQ(info.serialNumberText, std::string("Serial No.: ") + c.serial);
        EXPECT_EQ(info.bootloaderVersionText, std::string("bootloader version : ") + c.version);
    }
}

TEST(IdentityReply, InvalidBytesBecomeReplacementCharacters) {
    // 0xFF can never occur in UTF-8, C3 A9 is a valid pair, and E2 82 is a three-byte sequence cut
    // short. The two bytes of the cut sequence give one replacement character each. The array has
    // no terminating zero, so its size is passed along.
    const std::uint8_t bytes[] = {'M', 0xFF, 'X', 0xC3, 0xA9, 0xE2, 0x82};
    EXPECT_EQ(DecodeInstrumentText(bytes, sizeof bytes),
              "M\xEF\xBF\xBDX\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Instrument text reaches a terminal or a window only as text: every control
// character (C0, DEL, and C1 whether as UTF-8 or as a raw byte) shows as U+FFFD.
TEST(IdentityReply, ControlCharactersShowAsReplacementCharacters) {
    // U+FFFD in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string out;
    };
    // Tab is replaced like the other control characters, while U+00A0, the first code point after
    // C1, passes. A C1 character in UTF-8 is two bytes but gives one replacement. The literals are
    // split after \x9B because a hex escape takes in every hex digit that follows, so the 2 would
    // become part of it.
    const Case cases[] = {
        {"plain, \xC3\xA9 and\xC2\xA0space", "plain, \xC3\xA9 and\xC2\xA0space"},
        {"\x1B]0;owned\x07title", r + "]0;owned" + r + "title"},
        {"\x1B[2J\x1B[8mhidden", r + "[2J" + r + "[8mhidden"},
        {"tab\there\x7F", "tab" + r + "here" + r},
        {"csi \xC2\x9B"
         "2J",
         "csi " + r + "2J"},
        {"raw \x9B"
         "2J",
         "raw " + r + "2J"},
        {"\x01\x1F\xC2\x80\xC2\x9F", r + r + r + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(InstrumentText(c.in), c.out);
    }
}

TEST_F(EntryTest, IdentityLinesShowNoControlCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // Control characters in all four fields, sent through the whole path from the line to `info`.
    // The breaks before "1;1H42" and "1\r\n" again keep digits out of the hex escapes.
    instrument.identity =
        "ACME\x1B]0;pwned\x07,QZ\x1B[2J305,\x9B"
        "1;1H42,V\x7F"
        "1\r\n";
    int id = -1;
    ASSERT_EQ(IdentifyInstrument(handle, "COM3", 30000, host, id, info), PROTO_OK);
    EXPECT_EQ(info.manufacturerText, "Manufacturer: ACME" + r + "]0;pwned" + r);
    EXPECT_EQ(info.modelText, "Model: QZ" + r + "[2J305");
    EXPECT_EQ(info.serialNumberText, "Serial No.: " + r + "1;1H42");
    EXPECT_EQ(info.bootloaderVersionText, "bootloader version : V" + r + "1");
}

TEST_F(EntryTest, IdentifyReadsTheIdentityAtEveryConnection) {
    int id = -1;
    ASSERT_EQ(IdentifyInstrument(handle, "COM3", 30000, host, id, info), PROTO_OK);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(info.serialNumberText, "Serial No.: SN0001");
    // "1" enters the menu and "9" asks for the identity.
    EXPECT_EQ(fake.AllSent(), "19");
    ASSERT_EQ(CommClose(handle), 0);

    // Another instrument on the same port after Back: its own identity shows.
    instrument.identity = "MERIDOXA,QZ305,SN0002,1.01\r\n";
    ASSERT_EQ(IdentifyInstrument(handle, "COM3", 30000, host, id, info), PROTO_OK);
    EXPECT_EQ(info.serialNumberText, "Serial No.: SN0002");
    EXPECT_EQ(info.bootloaderVersionText, "bootloader version : 1.01");
    // The second "19" shows that the identity was asked for again and not remembered from the
    // first connection.
    EXPECT_EQ(fake.AllSent(), "1919");
}

TEST_F(EntryTest, IdentityEndsAtItsLineEndOrWhenTheLineFallsQuiet) {
    struct Case {
        const char* what;
        std::vector<std::pair<long long, std::string>> arrivals;  // after "9"
        const char* model;
        const char* version;
        // What must still be waiting on the port after the identity has been read.
        const char* unread;
    };
    const Case cases[] = {
        {"rest within the quiet gap",
         {{25, "MERIDOXA,QZ"}, {70, "305,SN1,1.0\r\n"}},
         "QZ305",
         "1.0",
         ""},
        {"rest after the quiet gap",
         {{25, "MERIDOXA,QZ"}, {200, "305,SN1,1.0\r\n"}},
         "???",
         "???",
         "305,SN1,1.0\r\n"},
        {"the line end ends it", {{25, "A,B,C,D\r\n"}, {35, "menu>"}}, "B", "D", "menu>"},
        {"line ends before any text do not", {{25, "\r\n"}, {35, "A,B,C,D\r\n"}}, "B", "D", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        ScriptedInstrument inst;
        // The scripted instrument still answers "1" but keeps quiet on "9", so the arrivals of the
        // case are the only reply.
        inst.silent.insert('9');
        f.onWrite = [&](FakePortSystem& port, std::string_view bytes) {
            inst.OnWrite(port, bytes);
            if (bytes != "9") return;
            for (const auto& [delay, text] : c.arrivals) port.ArriveAfter(delay, text);
        };
        RecordingHost h;
        CommHandle port = INVALID_COMM_HANDLE;
        int id = -1;
        ASSERT_EQ(IdentifyInstrument(port, "COM3", 30000, h, id, info), PROTO_OK);
        EXPECT_EQ(info.modelText, std::string("Model: ") + c.model);
        EXPECT_EQ(info.bootloaderVersionText, std::string("bootloader version : ") + c.version);
        EXPECT_EQ(f.Unread(), c.unread);
        CommClose(port);
    }
}

TEST_F(EntryTest, IdentifyFailuresCloseThePort) {
    const std::string receiveBox =
        "[Initial]\n  Could not receive messages !!\n  (Instrument information)";
    struct Case {
        const char* what;
        std::int32_t timeout;
        bool silent;
        bool failRead;
        int id;
        std::string box;
    };
    // The limit of 0 does not stop the connecting step, since the menu entry sets its own 300 ms.
    // It takes effect only when the identity is awaited, hence 108 and not 105.
    const Case cases[] = {
        {"silent", 1000, true, false, 108, receiveBox},
        {"time limit 0", 0, false, false, 108, receiveBox},
        {"read fails", 1000, false, true, 108, receiveBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        ScriptedInstrument inst;
        if (c.silent) inst.silent.insert('9');
        f.onWrite = [&](FakePortSystem& port, std::string_view bytes) {
            inst.OnWrite(port, bytes);
            // Reading must work until "9" has been written, or the banner would already fail and
            // the id would be 105.
            if (bytes == "9" && c.failRead) port.failRead = true;
        };
        RecordingHost h;
        CommHandle port = INVALID_COMM_HANDLE;
        int id = -1;
        EXPECT_EQ(IdentifyInstrument(port, "COM3", c.timeout, h, id, info), IdentifyResult(c.id));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(h.Messages(), std::vector<std::string>{c.box});
        EXPECT_EQ(CommIsOpen(), 0);
        // The caller's handle is reset as well, so it cannot be used on a closed port.
        EXPECT_EQ(port, INVALID_COMM_HANDLE);
    }
}

TEST_F(EntryTest, IdentifyWhenNineCannotBeSent) {
    fake.onWrite = [this](FakePortSystem& f, std::string_view bytes) {
        instrument.OnWrite(f, bytes);
        // The write of "1" has gone through by now, so "9" is the first one to fail. A failure one
        // write earlier would give 105 and a box naming command 1.
        if (bytes == "1") f.failWrite = true;
    };
    int id = -1;
    EXPECT_EQ(IdentifyInstrument(handle, "COM3", 30000, host, id, info), PROTO_SEND_FAILED);
    EXPECT_EQ(id, 107);
    EXPECT_EQ(host.Messages(),
              std::vector<std::string>{
                  "[Initial]\n  Could not send command successfully !!\n  (Command = 9)"});
    EXPECT_EQ(CommIsOpen(), 0);
}

// The adapter is pulled while connecting or identifying, with time1 at 30 s:
// the step ends within a second of fake time with its text number, the port
// closed, and the box says which port lost its adapter.
TEST_F(EntryTest, ALineThatIsGoneEndsConnectingAndIdentifyingAtOnce) {
    // Appended directly to the usual box text of the step that failed.
    const std::string gone = LineGoneText(PortLabel("COM3"));
    struct Case {
        const char* what;
        std::string goneAfter;  // the write after which the device goes; empty: at once
        long long goneDelay;    // ms after that write; below 0: just before it
        int id;
        std::string box;
    };
    const Case cases[] = {
        {"as the port opens", "", 0, 105, std::string(kMenuSilence) + gone},
        {"after the menu command", "1", 10, 105, std::string(kMenuSilence) + gone},
        {"as the identity is asked", "9", -1, 107,
         "[Initial]\n  Could not send command successfully !!\n  (Command = 9)" + gone},
        {"while the identity is awaited", "9", 5, 108,
         "[Initial]\n  Could not receive messages !!\n  (Instrument information)" + gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortSystem f;
        ScopedPortSystem s(f);
        f.AddPort("COM3");
        ScriptedInstrument inst;
        // With no answer to "9", the identity is still being awaited when the device goes 5 ms
        // later.
        inst.silent.insert('9');
        f.onWrite = [&](FakePortSystem& port, std::string_view bytes) {
            inst.OnWrite(port, bytes);
            if (bytes == c.goneAfter) port.goneAt = port.Now() + c.goneDelay;
        };
        // A delay below 0: gone just before that write.
        f.beforeWrite = [&](FakePortSystem& port, std::string_view bytes) {
            // The device has to be gone before the write takes place, so that sending "9" fails
            // with 107. Gone afterwards, it would be a missing reply, 108.
            if (bytes == c.goneAfter && c.goneDelay < 0) port.goneAt = port.Now();
        };
        // An empty `goneAfter` matches no command, so the time is set here. The port still opens,
        // which is why this case shows a box while a failed open shows none.
        if (c.goneAfter.empty()) f.goneAt = 0;
        RecordingHost h;
        CommHandle port = INVALID_COMM_HANDLE;
        int id = -1;
        EXPECT_EQ(IdentifyInstrument(port, "COM3", 30000, h, id, info), IdentifyResult(c.id));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(h.Messages(), std::vector<std::string>{c.box});
        EXPECT_EQ(CommIsOpen(), 0);
        // Also guards the dereference below, should the write that triggers the loss never have
        // come.
        ASSERT_TRUE(f.goneAt.has_value());
        // Far below the 30000 ms limit, so simply waiting for the time to run out would fail here.
        EXPECT_LT(f.Now() - *f.goneAt, 1000);
    }
}

// A failure message of several lines is shown and recorded on one.
TEST(Messages, OneLineJoinsTheLinesOfAMessage) {
    struct Case {
        std::string text;
        std::string between;
        std::string line;
    };
    // Each line is trimmed and its inner runs of blanks and tabs become one space. The separator
    // goes only between lines that hold text, so "\n\n" before "(Error)" gives a single " / ", a
    // lone line gets none, and a message of blank lines becomes empty.
    const Case cases[] = {
        {"[Main]\n  Write of mot data has failed !!\n\n(Error)", " ",
         "[Main] Write of mot data has failed !! (Error)"},
        {"[Main]\n  Write of mot data has failed !!\n\n(Error)", " / ",
         "[Main] / Write of mot data has failed !! / (Error)"},
        {" \tcell\t  one\r\n", " / ", "cell one"},
        {"\r\n \n", " ", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(OneLine(c.text, c.between), c.line) << c.text;
}

}  // namespace
}  // namespace halvane
