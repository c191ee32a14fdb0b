// Motorola S-records as the simulated bootloader receives them: one byte at a
// time, the end of a record known from its byte count (the host drops the line
// end after the last record), CR and LF between records skipped. Pure code, no
// I/O, so that it can be fed anything.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::sim {

enum class RecordError {
    None,
    NoStart,        // a record does not begin with 'S'
    BadType,        // 'S' is not followed by a type digit, or S4 other than the cancel record
    BadHex,         // a character that is not a hex digit
    BadCount,       // the byte count does not fit the record type
    BadChecksum,    // the checksum byte does not match
    BadAddress,     // data past the end of the record's address range, or beyond the flash
    CountMismatch,  // an S5/S6 record disagrees with the number of data records
    Overlap,        // an address already written is given another value
    TooLong,        // the transfer goes on past what any image needs
};

// A short reason for an error line; never contains the word "complete".
const char* Describe(RecordError error);

struct Record {
    int type = 0;  // the digit after 'S'
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;  // between the address and the checksum
};

// Bytes of address in a record of this type (S4, like the cancel record, has two).
int AddressBytes(int type);

// The fixed record with which the host abandons a transfer.
inline constexpr std::string_view kCancelRecord = "S40E00004E6F6E4F535F43646D6F74CE";

// Parses one whole record ("S" to checksum, no line end).
RecordError ParseRecord(std::string_view text, Record& out);

// Assembles records from a byte stream. Push returns Record when the byte ended a
// well-formed record (read it with Current), Error when the byte showed the
// record to be bad, More otherwise (CR and LF between records included).
class RecordReader {
public:
    enum class Step { More, Record, Error };

    Step Push(std::uint8_t byte);
    const Record& Current() const { return record_; }
    RecordError Error() const { return error_; }
    // The record's characters received so far ("S" onwards).
    const std::string& Text() const { return text_; }
    // Starts again between records.
    void Reset();

private:
    enum class State { Between, Type, Count, Body };

    State state_ = State::Between;
    std::string text_;
    std::size_t expected_ = 0;  // characters of the whole record, once the count is known
    Record record_;
    RecordError error_ = RecordError::None;
};

// The flash image of one transfer, from the records that carry data.
class FlashImage {
public:
    // The widest image a target holds, from its lowest address to its highest.
    static constexpr std::uint64_t kMaxSpan = 16u * 1024 * 1024;

    // Writes a data record (S1, S2, S3); BadAddress when it would not fit,
    // Overlap when it gives an address written before another value (nothing
    // is written then). The same value again is fine.
    RecordError Write(const Record& record);
    bool Empty() const { return pages_.empty(); }
    std::uint32_t Lowest() const { return static_cast<std::uint32_t>(low_); }
    // From the lowest address written to the highest, gaps 0xFF.
    std::vector<std::uint8_t> Bytes() const;

private:
    // Pages within the span only, so memory stays below the span however
    // often records overlap.
    static constexpr std::uint64_t kPage = 4096;
    struct Page {
        std::array<std::uint8_t, kPage> bytes{};
        std::bitset<kPage> written;
    };
    std::map<std::uint64_t, std::unique_ptr<Page>> pages_;  // by page number
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;  // one past the highest address written
};

// One transfer after "Please send a mot file": records checked as they complete,
// data written into the image, the bytes kept exactly as received.
class ImageReceiver {
public:
    enum class Event {
        None,       // more bytes wanted
        Finished,   // a termination record ended a good image
        Cancelled,  // the host's cancel record
        Failed,     // a bad record; ErrorText says which and why
    };

    // The most bytes one transfer may take: far more than the largest image
    // in any record layout, and a bound on what records repeated without end
    // can cost.
    static constexpr std::size_t kMaxReceived = 4 * FlashImage::kMaxSpan;

    explicit ImageReceiver(std::size_t maxReceived = kMaxReceived) : maxReceived_(maxReceived) {}

    Event Push(std::uint8_t byte);

    // The bytes as received, up to the last byte of the final record.
    const std::string& Received() const { return received_; }
    const FlashImage& Image() const { return image_; }
    // Records completed so far, the one that ended the transfer included.
    std::size_t Records() const { return records_; }
    RecordError Error() const { return error_; }
    // The error line without its line end, e.g. "Record 3 rejected: checksum error".
    std::string ErrorText() const;

private:
    Event Fail(RecordError error);

    std::size_t maxReceived_;
    RecordReader reader_;
    FlashImage image_;
    std::string received_;
    std::size_t records_ = 0;
    std::size_t dataRecords_ = 0;
    RecordError error_ = RecordError::None;
    bool done_ = false;
};

}  // namespace halvane::sim
