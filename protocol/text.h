// Text that came from the instrument, made fit to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

// Decodes bytes from the instrument as the locale's character set (UTF-8);
// invalid bytes become U+FFFD.
std::string DecodeInstrumentText(const std::uint8_t* bytes, std::size_t size);

// Instrument text made safe to show: decoded as above, and every control
// character (C0, DEL, C1) replaced with U+FFFD, so that nothing the instrument
// sends can act on a terminal or hide text. Comparisons use the raw bytes.
std::string InstrumentText(std::string_view text);

}  // namespace halvane
