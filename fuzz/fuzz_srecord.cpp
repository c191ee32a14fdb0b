// The simulator's record parser: any byte stream is taken apart without harm,
// the byte-at-a-time reader agrees with the whole-record parser, and a received
// image never grows beyond what a target holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sim/srecord.h"

namespace {

using namespace halvane::sim;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The first line of the input, taken as one record: both parsers must agree.
void CompareParsers(std::string_view text) {
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty()) return;
    Record whole;
    const RecordError parsed = ParseRecord(text, whole);

    RecordReader reader;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const RecordReader::Step step = reader.Push(static_cast<std::uint8_t>(text[i]));
        if (step == RecordReader::Step::More) continue;
        const bool last = i + 1 == text.size();
        if (step == RecordReader::Step::Record) {
            if (!last) return;  // a record that ends early; the rest is the next one
            if (parsed != RecordError::None) Fail("reader accepted what the parser refused");
            const Record& r = reader.Current();
            if (r.type != whole.type || r.address != whole.address || r.data != whole.data)
                Fail("reader and parser read different records");
            return;
        }
        if (parsed == RecordError::None) Fail("reader refused what the parser accepted");
        return;
    }
    if (parsed == RecordError::None) Fail("parser accepted a record the reader found unfinished");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CompareParsers(bytes);

    ImageReceiver receiver;
    ImageReceiver::Event last = ImageReceiver::Event::None;
    std::size_t i = 0;
    for (; i < size && last == ImageReceiver::Event::None; ++i) last = receiver.Push(data[i]);
    for (; i < size; ++i) {
        if (receiver.Push(data[i]) != ImageReceiver::Event::None)
            Fail("an event after the transfer ended");
    }
    if (bytes.substr(0, receiver.Received().size()) != receiver.Received())
        Fail("received bytes differ from those sent");
    if (last == ImageReceiver::Event::Failed) {
        const std::string text = receiver.ErrorText();
        if (text.find("complete") != std::string::npos) Fail("an error line says complete");
        if (receiver.Error() == RecordError::None) Fail("failed without an error");
    }
    if (last == ImageReceiver::Event::Finished && !receiver.Image().Empty()) {
        if (receiver.Image().Bytes().size() > FlashImage::kMaxSpan) Fail("image beyond its span");
    }
    return 0;
}
