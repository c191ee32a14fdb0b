// Failure texts of the dialogue and the helpers that fill and match them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane {

inline constexpr char kSendFailureFormat[] =
    "[%s]\n  Could not send command successfully !!\n  (Command = %s)";
inline constexpr char kReceiveFailureFormat[] = "[%s]\n  Could not receive messages !!\n  (%s)";
inline constexpr char kEraseMismatchFormat[] =
    "[%s]\n  Mismatch of \"erase target(boot) area\" message !!\n\n(%s)";
inline constexpr char kEraseFailedFormat[] =
    "[%s]\n  Erase of the target area was failed !!\n\n(%s)";
inline constexpr char kSendMotMismatchFormat[] =
    "[%s]\n  Mismatch of \"Please send a mot file\" message !!\n\n(%s)";
inline constexpr char kOpenFailedFormat[] = "[%s]\n  Failed to open the mot file !!\n (%s)";
// The image was changed, replaced or removed after it was opened and checked.
inline constexpr char kImageChangedFormat[] = "[%s]\n  The mot file has changed !!\n (%s)";
inline constexpr char kNoMemoryFormat[] = "[%s]\n  Memory allocate error !!";
inline constexpr char kDataSendFailedFormat[] = "[%s]\n  Could not send mot data successfully !!";
inline constexpr char kWriteFailedFormat[] = "[%s]\n  Write of mot data has failed !!\n\n(%s)";

// A download ended early at the driver's request, by where it stopped.
inline constexpr char kInterruptedBeforeFormat[] =
    "[%s]\n  Interrupted before this target was begun: it was not changed.";
inline constexpr char kInterruptedErasingFormat[] =
    "[%s]\n  Interrupted while erasing: the target may be partly erased; write it again.";
inline constexpr char kInterruptedAfterEraseFormat[] =
    "[%s]\n  Interrupted after the erase: the target is empty; write it again.";
inline constexpr char kInterruptedWritingFormat[] =
    "[%s]\n  Interrupted while writing: %s, then the cancel record; write it again.";
inline constexpr char kInterruptedHeldFormat[] =
    "[%s]\n  Interrupted while writing: %s; the line is held, so no cancel record could be "
    "sent; write it again.";
inline constexpr char kInterruptedWriteResultFormat[] =
    "[%s]\n  Interrupted before the write result came: write it again to be sure.";

// The port as messages name it: "COM3 (/dev/ttyUSB0)", or the name alone when
// no device is known behind it (or the device is the name itself).
std::string PortLabel(const std::string& portName, const std::string& device);
// The same with the device that the name leads to on this machine.
std::string PortLabel(const std::string& portName);

// Text of several lines on one, for a table or a record: each run of line
// breaks, with the blanks around it, becomes `between`; every other run of
// blanks and tabs one blank; none leads or trails.
std::string OneLine(std::string_view text, std::string_view between = " ");

// The line added to a failure's message when the device has gone (last status
// COMM_LINE_GONE): "\nCOM3 (/dev/ttyUSB0): the adapter was disconnected.".
std::string LineGoneText(const std::string& portLabel);

// `message`, with the line above when the calling thread's last serial status
// says the line has gone.
std::string WithLineGone(std::string message, const std::string& portLabel);

// Fills the first %s with `first` and the second, if any, with `second`.
std::string FormatMessage(const char* format, const std::string& first,
                          const std::string& second = {});

// True when `phrase` lies within the received bytes, read as text that ends at
// the first zero byte.
bool ReplyContains(const std::uint8_t* bytes, std::size_t size, const char* phrase);

// True when `phrase` lies within the received bytes and a line feed after it
// ends its line: the reply that carries it is whole.
bool ReplyLineHas(const std::uint8_t* bytes, std::size_t size, const char* phrase);

// True when the received bytes hold a line of text ended by a line feed (line
// ends before any text do not count).
bool ReplyHasLine(const std::uint8_t* bytes, std::size_t size);

// The received bytes as text for a message: decoded, every CR and LF removed,
// other control characters shown as U+FFFD.
std::string ReplyText(const std::uint8_t* bytes, std::size_t size);

}  // namespace halvane
