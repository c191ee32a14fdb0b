// The identity reply: any bytes from the instrument decode to valid UTF-8 and
// split into four display lines without line breaks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/entry.h"
#include "protocol/text.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    // abort makes the fuzzer count the input as a crash and keep it; a plain return would pass for
    // success.
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// A strict decoder of its own, so that the decoded text is not judged by the code under test.
// Empty text is valid.
bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length; a stray continuation byte or one from 0xF8 up gives 0
        // and is refused.
        std::size_t len = b < 0x80             ? 1
                          : (b & 0xE0) == 0xC0 ? 2
                          : (b & 0xF0) == 0xE0 ? 3
                          : (b & 0xF8) == 0xF0 ? 4
                                               : 0;
        // The length is checked before the continuation bytes are read, so a sequence cut off at
        // the end never reads past it.
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1Fu : len == 3 ? b & 0x0Fu : b & 0x07u;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // The smallest code point for each length refuses overlong forms: C0 80 decodes to 0,
        // below 0x80. ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// The field behind a display line's fixed text.
std::string Field(const std::string& line, std::string_view prefix) {
    // A line shorter than the prefix fails here as well, so substr starts within the line.
    if (line.compare(0, prefix.size(), prefix) != 0) Fail("a display line lost its fixed text");
    return line.substr(prefix.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = halvane::DecodeInstrumentText(data, size);
    if (!IsValidUtf8(text)) Fail("decoded text is not valid UTF-8");
    // Valid UTF-8 passes unchanged.
    if (IsValidUtf8(std::string_view(reinterpret_cast<const char*>(data), size)) &&
        text != std::string_view(reinterpret_cast<const char*>(data), size)) {
        Fail("valid text was changed");
    }

    const halvane::InstrumentInfo info = halvane::ParseIdentityReply(text);
    const std::string maker = Field(info.manufacturerText, "Manufacturer: ");
    const std::string model = Field(info.modelText, "Model: ");
    const std::string serial = Field(info.serialNumberText, "Serial No.: ");
    const std::string version = Field(info.bootloaderVersionText, "bootloader version : ");
    for (const std::string* f : {&maker, &model, &serial, &version}) {
        if (f->find_first_of("\r\n") != std::string::npos) Fail("a line break in a field");
    }

    std::string stripped = text;
    // Fields may hold no line breaks, so the reply is compared without them.
    std::erase_if(stripped, [](char c) { return c == '\r' || c == '\n'; });
    std::size_t commas = 0;
    for (char c : stripped) commas += c == ',' ? 1 : 0;
    if (commas >= 3) {
        if (maker + "," + model + "," + serial + "," + version != stripped)
            Fail("the four fields do not make up the reply");
    } else if (version != "???") {
        Fail("a version without three commas");
    }
    return 0;
}
