// The simulator's --log: one JSON object per line, flushed at once, so that a
// test can read what the host sent and when while the simulator still runs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tools/sim/output_files.h"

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

}  // namespace halvane::sim
