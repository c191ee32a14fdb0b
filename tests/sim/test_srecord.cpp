// The simulator's S-record reader: the checks a bootloader makes on every record,
// the end of a record known from its count, and what ends or fails a transfer.
#include <gtest/gtest.h>

#include <string>

#include "sim/srecord.h"

namespace halvane::sim {
namespace {

// These tests drive the reader at three levels with literal streams: ParseRecord on one whole
// line, RecordReader byte by byte, and ImageReceiver on a transfer that builds an image. The first
// two give a record or an error, while the receiver reports events and keeps its bytes, image and
// error text for the checks afterwards. Feed pushes bytes into a receiver and stops at the first
// event, so a test knows which byte ended the transfer. Most cases sit in tables, with a trace
// that names the failing row.
TEST(SrecordTest, ParseRecordChecksTypeHexCountAndChecksum) {
    struct Case {
        const char* text;
        RecordError error;
        // The defaults let a row leave out what is zero, and let a rejected record state its error
        // alone.
        int type = 0;
        std::uint32_t address = 0;
        std::size_t dataSize = 0;
    };
    // The count covers address, data and checksum: 0x13 is 19, so 2 address bytes, 16 of data and
    // 1 checksum. The checksum is the complement of the low byte of the sum from the count on:
    // S5030004F8 sums 03+00+04 to 07, which gives F8. An S5 record has no data, and its number
    // comes back as the address.
    const Case cases[] = {
        {"S1130000000102030405060708090A0B0C0D0E0F74", RecordError::None, 1, 0x0000, 16},
        {"S20801000000010203F0", RecordError::None, 2, 0x010000, 4},
        {"S30900001000DEADBEEFAE", RecordError::None, 3, 0x1000, 4},
        {"S30900001000deadbeefae", RecordError::None, 3, 0x1000, 4},
        {"S5030004F8", RecordError::None, 5, 4, 0},
        {"S9030000FC", RecordError::None, 9},
        {"S804000000FB", RecordError::None, 8},
        {"S70500000000FA", RecordError::None, 7},
        {"S40E00004E6F6E4F535F43646D6F74CE", RecordError::None, 4, 0, 11},
        {"s9030000FC", RecordError::NoStart},
        {"", RecordError::NoStart},
        {"SX030000FC", RecordError::BadType},
        {"S", RecordError::BadType},
        {"S9030G00FC", RecordError::BadHex},
        {"S9030000F ", RecordError::BadHex},
        {"S9030000F", RecordError::BadCount},       // odd number of digits
        {"S9040000FC", RecordError::BadCount},      // count larger than the record
        {"S904000000FB", RecordError::BadCount},    // S9 has exactly three
        {"S30400000000FB", RecordError::BadCount},  // S3 needs four address bytes and a checksum
        {"S9030000FD", RecordError::BadChecksum},
        {"S1130000000102030405060708090A0B0C0D0E0F75", RecordError::BadChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Record r;
        // An ASSERT leaves the whole test, so rows after the first wrong result are not tried.
        ASSERT_EQ(ParseRecord(c.text, r), c.error);
        // The fields of r are compared after a successful parse and not looked at after a rejected
        // one.
        if (c.error != RecordError::None) continue;
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.data.size(), c.dataSize);
    }
}

// The host drops the file's last line end, so a record must be recognised as
// complete on its last checksum digit; a fault shows on the byte that has it.
TEST(SrecordTest, ReaderEndsRecordsByTheirCountAndFailsOnTheBadByte) {
    struct Case {
        std::string stream;
        RecordReader::Step last;
        std::size_t at;  // index of the byte that returned `last`
        RecordError error;
    };
    // Indexes count from 0, so the ten characters of S9030000FC end at 9, and four line-end bytes
    // before them move that to 13. Line ends are skipped before a record but a space is not. A
    // line end inside a record is a bad hex digit, as at index 8 of S9030000. A wrong count fails
    // on its second digit, index 3, before the rest is read.
    const Case cases[] = {
        {"S9030000FC", RecordReader::Step::Record, 9, RecordError::None},
        {"\r\n\r\nS9030000FC", RecordReader::Step::Record, 13, RecordError::None},
        {" S9030000FC", RecordReader::Step::Error, 0, RecordError::NoStart},
        {"S-030000FC", RecordReader::Step::Error, 1, RecordError::BadType},
        {"S90Z0000FC", RecordReader::Step::Error, 3, RecordError::BadHex},
        {"S9030Z00FC", RecordReader::Step::Error, 5, RecordError::BadHex},
        {"S9040000FCxx", RecordReader::Step::Error, 3, RecordError::BadCount},
        {"S9030000\r\n", RecordReader::Step::Error, 8, RecordError::BadHex},
        {"S9030000FD", RecordReader::Step::Error, 9, RecordError::BadChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream);
        RecordReader reader;
        // The index lives outside the loop because it is checked afterwards. If no byte ends the
        // record it equals the stream's size, which matches no row.
        std::size_t i = 0;
        RecordReader::Step step = RecordReader::Step::More;
        for (; i < c.stream.size(); ++i) {
            step = reader.Push(static_cast<std::uint8_t>(c.stream[i]));
            if (step != RecordReader::Step::More) break;
        }
        EXPECT_EQ(step, c.last);
        EXPECT_EQ(i, c.at);
        EXPECT_EQ(reader.Error(), c.error);
    }
}

// Returns the first event other than None and leaves the bytes after it unpushed, or returns None
// when the bytes run out. The receiver keeps its state between calls, so a transfer may be fed in
// pieces.
ImageReceiver::Event Feed(ImageReceiver& rx, const std::string& bytes) {
    ImageReceiver::Event e = ImageReceiver::Event::None;
    for (char c : bytes) {
        e = rx.Push(static_cast<std::uint8_t>(c));
        if (e != ImageReceiver::Event::None) break;
    }
    return e;
}

TEST(SrecordTest, ReceiverEndsOnTerminationOrCancelAndRejectsWhatABootloaderWould) {
    struct Case {
        const char* name;
        std::string stream;
        ImageReceiver::Event event;
        RecordError error;
    };
    // One good data record with its line end, so an S5 record after it must say 1: S5030001FB
    // agrees and S5030002FA does not.
    const std::string data = "S1130000000102030405060708090A0B0C0D0E0F74\r\n";
    // The rejected records carry correct checksums, so what fails them is their meaning. The
    // 16-bit case puts 32 bytes at 0xFFF0, which would end at 0x10010. The two S3 records of the
    // wide case lie 0x2000000 apart, and the first is accepted before the second fails. An S4
    // record cancels with the one payload shown and is a bad type with another.
    const Case cases[] = {
        {"S9 ends", data + "S9030000FC", ImageReceiver::Event::Finished, RecordError::None},
        {"S8 ends", data + "S804000000FB", ImageReceiver::Event::Finished, RecordError::None},
        {"S7 ends", data + "S70500000000FA", ImageReceiver::Event::Finished, RecordError::None},
        {"count agrees", data + "S5030001FB\nS9030000FC", ImageReceiver::Event::Finished,
         RecordError::None},
        {"cancel", data + "S40E00004E6F6E4F535F43646D6F74CE", ImageReceiver::Event::Cancelled,
         RecordError::None},
        {"other S4", data + "S40500000102F7", ImageReceiver::Event::Failed, RecordError::BadType},
        {"count disagrees", data + "S5030002FA", ImageReceiver::Event::Failed,
         RecordError::CountMismatch},
        {"past 16-bit space",
         "S123FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FFD",
         ImageReceiver::Event::Failed, RecordError::BadAddress},
        {"wider than flash", "S30900001000DEADBEEFAE\nS30902001000DEADBEEFAC",
         ImageReceiver::Event::Failed, RecordError::BadAddress},
        {"garbage between", data + "x", ImageReceiver::Event::Failed, RecordError::NoStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageReceiver rx;
        EXPECT_EQ(Feed(rx, c.stream), c.event);
        EXPECT_EQ(rx.Error(), c.error);
        // Each stream ends on the byte that brings the event, so the kept bytes must equal the
        // stream, the refused record and the line ends included.
        EXPECT_EQ(rx.Received(), c.stream) << "every byte up to the last one is kept";
    }
}

TEST(SrecordTest, ImageFillsGapsAcceptsRepeatsAndRefusesAnAddressGivenTwoValues) {
    // 4 bytes at 0x1008, then 4 at 0x1000 (out of order), then 0x1002 again as it was.
    const std::string records =
        "S3090000100800010203D8\nS30900001000DEADBEEFAE\nS30700001002BEEF39\n";
    ImageReceiver rx;
    ASSERT_EQ(Feed(rx, records + "S70500000000FA"), ImageReceiver::Event::Finished);
    EXPECT_EQ(rx.Image().Lowest(), 0x1000u);
    // Twelve bytes from 0x1000 to 0x100B. No record writes 0x1004 to 0x1007, so these read as
    // 0xFF.
    const std::vector<std::uint8_t> want = {0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(rx.Image().Bytes(), want);

    // 0x1003 given 0xAA where the earlier record gave 0xEF: two images run together.
    ImageReceiver clash;
    // The first three records are the ones accepted above. Feed stops at the failure, so the S7
    // record behind it is not pushed.
    EXPECT_EQ(Feed(clash, records + "S3070000100355AAE6\nS70500000000FA"),
              ImageReceiver::Event::Failed);
    // Records are numbered from 1 in the order received, and line ends do not count.
    EXPECT_EQ(clash.ErrorText(), "Record 4 rejected: address already written with other data");
}

// A host repeating a record without end costs bounded memory: the image keeps
// one copy, and the transfer is refused past its longest.
TEST(SrecordTest, RecordsRepeatedWithoutEndAreBounded) {
    const std::string record = "S30900001000DEADBEEFAE\r\n";
    // The argument is the longest transfer in bytes: 24 bytes a record times 1000 is 24000.
    ImageReceiver rx(record.size() * 1000);
    ImageReceiver::Event e = ImageReceiver::Event::None;
    int sent = 0;
    // The limit of 2000 ends the test even if the receiver never refuses.
    for (; sent < 2000 && e == ImageReceiver::Event::None; ++sent) e = Feed(rx, record);
    EXPECT_EQ(e, ImageReceiver::Event::Failed);
    // A thousand records fit exactly. The next one fails, and the loop still counts it before it
    // tests the event.
    EXPECT_EQ(sent, 1001);
    EXPECT_EQ(rx.Error(), RecordError::TooLong);
    // Bytes past the limit are not kept, so the size stays at the limit itself.
    EXPECT_EQ(rx.Received().size(), record.size() * 1000);
    EXPECT_EQ(rx.Image().Bytes(), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(SrecordTest, ErrorLinesNeverSayComplete) {
    // The loop relies on None being the first error and TooLong the last. An error added after
    // TooLong would go unchecked until this bound is moved.
    for (int e = static_cast<int>(RecordError::None); e <= static_cast<int>(RecordError::TooLong);
         ++e) {
        const std::string text = Describe(static_cast<RecordError>(e));
        EXPECT_EQ(text.find("complete"), std::string::npos) << text;
    }
    ImageReceiver rx;
    Feed(rx, "S9030000FD");
    EXPECT_EQ(rx.ErrorText(), "Record 1 rejected: checksum error");
}

}  // namespace
}  // namespace halvane::sim
