/*
 * Turns the bytes of a transfer into a flash image. ImageReceiver::Push keeps each byte and passes
 * it to RecordReader, which works out a record's length from its count and has ParseRecord check
 * the whole text once the last digit is in. A data record then goes to FlashImage::Write, while
 * count, cancel and termination records are settled in the receiver itself. The first error
 * sticks: the reader repeats it until Reset, and the receiver takes no more bytes.
 */
#include "sim/srecord.h"

#include <algorithm>

namespace halvane::sim {
namespace {

// Gives -1 for anything but a hex digit, so callers test for a negative value before they combine
// two digits.
int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The byte count a record of this type must have: at least `low`, exactly when
// `exact` (count and termination records carry no data).
bool CountFits(int type, unsigned count) {
    // The count covers address, data and checksum, hence the 1 added: an S1 needs at least 3, an
    // S3 at least 5, and an S9 exactly 3.
    const unsigned low = static_cast<unsigned>(AddressBytes(type)) + 1;
    const bool exact = type >= 5;
    return exact ? count == low : count >= low;
}

bool SameRecordText(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. Only
    // a to f are folded, so hex digits match in either case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto up = [](char c) { return c >= 'a' && c <= 'f' ? char(c - 32) : c; };
               return up(x) == up(y);
           });
}

}  // namespace

const char* Describe(RecordError error) {
    switch (error) {
        case RecordError::None:
            return "no error";
        case RecordError::NoStart:
            return "does not begin with S";
        case RecordError::BadType:
            return "unknown record type";
        case RecordError::BadHex:
            return "invalid hex digit";
        case RecordError::BadCount:
            return "byte count does not fit the record type";
        case RecordError::BadChecksum:
            return "checksum error";
        case RecordError::BadAddress:
            return "address out of range";
        case RecordError::CountMismatch:
            return "record count mismatch";
        case RecordError::Overlap:
            return "address already written with other data";
        case RecordError::TooLong:
            return "image too long";
    }
    // Reached only by a value outside the enum; without a default label a compiler can warn when a
    // new error has no text.
    return "unknown error";
}

int AddressBytes(int type) {
    switch (type) {
        case 2:
        case 6:
        case 8:
            return 3;
        case 3:
        case 7:
            return 4;
        default:
            return 2;
    }
}

RecordError ParseRecord(std::string_view text, Record& out) {
    if (text.empty() || text[0] != 'S') return RecordError::NoStart;
    if (text.size() < 2 || text[1] < '0' || text[1] > '9') return RecordError::BadType;
    const int type = text[1] - '0';
    std::vector<std::uint8_t> bytes;
    std::size_t i = 2;
    // Takes whole pairs only; a single character left over is judged after the loop.
    for (; i + 1 < text.size(); i += 2) {
        const int hi = HexValue(static_cast<std::uint8_t>(text[i]));
        const int lo = HexValue(static_cast<std::uint8_t>(text[i + 1]));
        if (hi < 0 || lo < 0) return RecordError::BadHex;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    if (i < text.size()) {
        return HexValue(static_cast<std::uint8_t>(text[i])) < 0 ? RecordError::BadHex
                                                                : RecordError::BadCount;
    }
    // The count leaves itself out, hence the 1 added. CountFits also ensures that address and
    // checksum are present, which the slicing below relies on.
    if (bytes.empty() || !CountFits(type, bytes[0]) || bytes.size() != bytes[0] + 1u) {
        return RecordError::BadCount;
    }
    // The checksum is the complement of the low byte of the sum over count, address and data:
    // S9030000FC sums to 03, whose complement is FC.
    unsigned sum = 0;
    for (std::size_t k = 0; k + 1 < bytes.size(); ++k) sum += bytes[k];
    if (static_cast<std::uint8_t>(~sum & 0xFF) != bytes.back()) return RecordError::BadChecksum;

    const int width = AddressBytes(type);
    // Filled in only after every check has passed, so a bad record leaves the caller's previous
    // one untouched.
    out.type = type;
    out.address = 0;
    // The address comes high byte first: 12 34 gives 0x1234.
    for (int k = 0; k < width; ++k) out.address = (out.address << 8) | bytes[1 + k];
    out.data.assign(bytes.begin() + 1 + width, bytes.end() - 1);
    return RecordError::None;
}

void RecordReader::Reset() {
    state_ = State::Between;
    text_.clear();
    expected_ = 0;
    error_ = RecordError::None;
}

RecordReader::Step RecordReader::Push(std::uint8_t byte) {
    if (error_ != RecordError::None) return Step::Error;
    const auto fail = [this](RecordError e) {
        error_ = e;
        return Step::Error;
    };
    switch (state_) {
        case State::Between:
            // Line ends are skipped only in this state; inside a record they fail as a bad type or
            // bad hex digit.
            if (byte == '\r' || byte == '\n') return Step::More;
            // Cleared when the next record starts, not when one ends, so that Text() still holds
            // the finished record for the comparison with the cancel record.
            text_.clear();
            text_.push_back(static_cast<char>(byte));
            if (byte != 'S') return fail(RecordError::NoStart);
            state_ = State::Type;
            return Step::More;
        case State::Type:
            text_.push_back(static_cast<char>(byte));
            if (byte < '0' || byte > '9') return fail(RecordError::BadType);
            state_ = State::Count;
            return Step::More;
        case State::Count:
            text_.push_back(static_cast<char>(byte));
            if (HexValue(byte) < 0) return fail(RecordError::BadHex);
            if (text_.size() == 4) {
                const unsigned count =
                    static_cast<unsigned>(HexValue(text_[2]) * 16 + HexValue(text_[3]));
                if (!CountFits(text_[1] - '0', count)) return fail(RecordError::BadCount);
                // Four characters for S, type and count, then two per counted byte: a count of 3
                // makes a record of 10 characters.
                expected_ = 4 + 2 * std::size_t{count};
                state_ = State::Body;
            }
            return Step::More;
        case State::Body:
            text_.push_back(static_cast<char>(byte));
            if (HexValue(byte) < 0) return fail(RecordError::BadHex);
            if (text_.size() < expected_) return Step::More;
            state_ = State::Between;
            if (const RecordError e = ParseRecord(text_, record_); e != RecordError::None) {
                return fail(e);
            }
            return Step::Record;
    }
    return Step::More;
}

RecordError FlashImage::Write(const Record& record) {
    if (record.data.empty()) return RecordError::None;
    // 64 bits keep the end from wrapping: one byte at 0xFFFFFFFF ends at 0x100000000, which still
    // fits an S3.
    const std::uint64_t start = record.address;
    const std::uint64_t end = start + record.data.size();
    if (end > (std::uint64_t{1} << (8 * AddressBytes(record.type)))) {
        return RecordError::BadAddress;
    }
    // While nothing is written, low_ and high_ are just zeros; taking the minimum with them would
    // stretch the span down to address 0.
    const std::uint64_t low = pages_.empty() ? start : std::min(low_, start);
    const std::uint64_t high = pages_.empty() ? end : std::max(high_, end);
    // Bounds the buffer that Bytes() allocates, as two small records far apart would otherwise
    // demand everything between them.
    if (high - low > kMaxSpan) return RecordError::BadAddress;
    // Page by page: first that nothing written differs, then the writing.
    for (std::uint64_t a = start; a < end; a = (a / kPage + 1) * kPage) {
        const auto page = pages_.find(a / kPage);
        if (page == pages_.end()) continue;
        const std::uint64_t stop = std::min(end, (a / kPage + 1) * kPage);
        for (std::uint64_t b = a; b < stop; ++b) {
            const std::size_t at = b % kPage;
            if (page->second->written[at] && page->second->bytes[at] != record.data[b - start]) {
                return RecordError::Overlap;
            }
        }
    }
    // The bounds move only now that no check can refuse the record, so a rejected one leaves the
    // image as it was.
    low_ = low;
    high_ = high;
    // Each step goes to the next page boundary: 4 bytes at 0x0FFE put two in page 0 and two in
    // page 1.
    for (std::uint64_t a = start; a < end; a = (a / kPage + 1) * kPage) {
        std::unique_ptr<Page>& page = pages_[a / kPage];
        if (!page) page = std::make_unique<Page>();
        const std::uint64_t stop = std::min(end, (a / kPage + 1) * kPage);
        for (std::uint64_t b = a; b < stop; ++b) {
            page->bytes[b % kPage] = record.data[b - start];
            page->written[b % kPage] = true;
        }
    }
    return RecordError::None;
}

std::vector<std::uint8_t> FlashImage::Bytes() const {
    // An empty image has both bounds at 0 and gives an empty vector.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(high_ - low_), 0xFF);
    for (const auto& [number, page] : pages_) {
        for (std::size_t k = 0; k < kPage; ++k) {
            if (page->written[k]) out[number * kPage + k - low_] = page->bytes[k];
        }
    }
    return out;
}

// Callers raise records_ first, so that ErrorText names the record that failed.
ImageReceiver::Event ImageReceiver::Fail(RecordError error) {
    error_ = error;
    done_ = true;
    return Event::Failed;
}

ImageReceiver::Event ImageReceiver::Push(std::uint8_t byte) {
    if (done_) return Event::None;
    // Line ends count towards the limit too. The record cut short has not been counted yet, hence
    // the increment.
    if (received_.size() >= maxReceived_) {
        ++records_;
        return Fail(RecordError::TooLong);
    }
    received_.push_back(static_cast<char>(byte));
    switch (reader_.Push(byte)) {
        case RecordReader::Step::More:
            return Event::None;
        case RecordReader::Step::Error:
            ++records_;
            return Fail(reader_.Error());
        case RecordReader::Step::Record:
            break;
    }
    ++records_;
    const Record& r = reader_.Current();
    switch (r.type) {
        case 1:
        case 2:
        case 3:
            ++dataRecords_;
            if (const RecordError e = image_.Write(r); e != RecordError::None) return Fail(e);
            return Event::None;
        case 4:
            if (!SameRecordText(reader_.Text(), kCancelRecord)) return Fail(RecordError::BadType);
            done_ = true;
            return Event::Cancelled;
        case 5:
        case 6:
            // In these records the address field carries the count of data records so far; S0
            // headers are not part of it.
            if (r.address != dataRecords_) return Fail(RecordError::CountMismatch);
            return Event::None;
        case 7:
        case 8:
        case 9:
            done_ = true;
            return Event::Finished;
        default:  // S0 header: its text is of no use to the flash
            return Event::None;
    }
}

std::string ImageReceiver::ErrorText() const {
    return "Record " + std::to_string(records_) + " rejected: " + Describe(error_);
}

}  // namespace halvane::sim
