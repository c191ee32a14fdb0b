// The simulator's --log: one JSON object per line, flushed at once, so that a
// test can read what the host sent and when while the simulator still runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sim/output_files.h"

namespace halvane::sim {

// A JSON object built field by field: Json().Str("event", "reply").Num("ms", 12).
class Json {
public:
    Json& Str(std::string_view key, std::string_view value);
    Json& Num(std::string_view key, long long value);
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(std::string_view key);
    std::string body_;
};

// Text as a JSON string literal; bytes outside printable ASCII as \u00XX.
std::string JsonQuote(std::string_view text);

class EventLog {
public:
    using Clock = std::chrono::steady_clock;

    // No file: every Write is dropped. The file is made new and private (an old
    // one is replaced; a link there is refused, not followed). Throws
    // std::runtime_error when the file cannot be created.
    EventLog(const std::string& path, Clock::time_point start);

    bool Enabled() const { return file_ != nullptr; }
    // Writes the event with "ms", the milliseconds since the start, put first.
    void Write(Clock::time_point at, const Json& event);

private:
    FilePtr file_;
    Clock::time_point start_;
};

// One line of the log read back; fields the event does not carry keep their
// defaults.
struct LogEvent {
    long long ms = 0;
    std::string kind;        // "event": start, command, reply, ignored, image, hangup, ...
    std::string port;        // start
    std::string device;      // start
    long long baud = -1;     // start
    std::string command;     // command: the character received
    std::string fault;       // command: the fault that left it unanswered
    std::string byte;        // ignored: the byte let go by
    std::string during;      // ignored, hangup: "erasing" ("while")
    std::string stage;       // reply: the stage it answers
    std::string text;        // reply: what went out; flash-error: why
    int part = 0;            // reply: 1 or 2 of a split reply, 0 when whole
    int target = -1;         // image
    std::string result;      // image: written, rejected, cancelled, ...
    long long bytes = -1;    // image, hangup, backlog, drained
    long long records = -1;  // image
    std::optional<long long> address;  // image: its lowest address
    std::string error;                 // image: why a record was rejected
};

// The event of one line as EventLog::Write puts it; nothing for a line that is
// not one (cut short, a key it does not know, a value of the wrong kind).
std::optional<LogEvent> ParseLogEvent(std::string_view line);

}  // namespace halvane::sim
