// The simulator's log read back as events: every field the simulator writes
// comes back as written, and a line that is not an event is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "sim/event_log.h"
#include "tests/support/temp_folder.h"

namespace halvane::test {
namespace {

using sim::Json;
using sim::LogEvent;

// One line as EventLog writes it, at `ms` after the start.
std::string Line(const Json& event, long long ms = 12) {
    // A folder for each call keeps the file to a single line.
    const TempFolder folder;
    const auto start = sim::EventLog::Clock::now();
    {
        sim::EventLog log(folder / "log.jsonl", start);
        // The time is computed from `start`, not read from the clock, so the logged ms is exactly
        // 12 by default however slow the run is. The log is destroyed at the end of this block,
        // before the file is read.
        log.Write(start + std::chrono::milliseconds(ms), event);
    }
    // A missing file becomes an empty line, which ParseLogEvent refuses, so the caller's
    // ASSERT_TRUE stops the test.
    return ReadIfPresent(folder / "log.jsonl").value_or("");
}

TEST(EventLogReader, ReadsBackWhatTheSimulatorWrites) {
    // Bytes that are awkward in JSON: two control characters, DEL, a byte that is not valid UTF-8
    // on its own, a quote and a backslash. The length is given as 6 to take exactly these.
    const std::string noise = std::string("\x01\x7f\xff\"\\\t", 6);
    const std::optional<LogEvent> start = sim::ParseLogEvent(Line(Json()
                                                                      .Str("event", "start")
                                                                      .Str("port", "COM3")
                                                                      .Str("device", "/dev/pts/4")
                                                                      .Num("baud", 9600)));
    ASSERT_TRUE(start);
    EXPECT_EQ(start->ms, 12);
    EXPECT_EQ(start->kind, "start");
    EXPECT_EQ(start->port, "COM3");
    EXPECT_EQ(start->device, "/dev/pts/4");
    EXPECT_EQ(start->baud, 9600);

    const auto command = sim::ParseLogEvent(
        Line(Json().Str("event", "command").Str("command", "9").Str("fault", "silent")));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->command, "9");
    EXPECT_EQ(command->fault, "silent");

    const auto reply = sim::ParseLogEvent(Line(Json()
                                                   .Str("event", "reply")
                                                   .Str("stage", "erase")
                                                   .Str("text", "Erase ta\r\n" + noise)
                                                   .Num("part", 1)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->stage, "erase");
    EXPECT_EQ(reply->text, "Erase ta\r\n" + noise) << "every byte as it went out";
    EXPECT_EQ(reply->part, 1);

    const auto image = sim::ParseLogEvent(Line(Json()
                                                   .Str("event", "image")
                                                   .Num("target", 3)
                                                   .Str("result", "rejected")
                                                   .Num("bytes", 4711)
                                                   .Num("records", 17)
                                                   .Num("address", 0x20000000)
                                                   .Str("error", "checksum error")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->target, 3);
    EXPECT_EQ(image->result, "rejected");
    EXPECT_EQ(image->bytes, 4711);
    EXPECT_EQ(image->records, 17);
    EXPECT_EQ(image->address, 0x20000000);
    EXPECT_EQ(image->error, "checksum error");

    const auto ignored = sim::ParseLogEvent(
        Line(Json().Str("event", "ignored").Str("byte", "Z").Str("while", "erasing")));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->byte, "Z");
    // The log's key is "while", a reserved word in C++, so the field is called `during`.
    EXPECT_EQ(ignored->during, "erasing");
    EXPECT_FALSE(ignored->address) << "fields an event lacks keep their defaults";
    // With -1 as the default, an absent count can be told from a real 0.
    EXPECT_EQ(ignored->bytes, -1);
}

TEST(EventLogReader, RefusesWhatIsNoEvent) {
    const char* const lines[] = {
        "",
        "{\"ms\":5,\"event\":\"reply\",\"text\":\"cut",  // still being written
        "{\"ms\":5,\"event\":\"reply\"",
        "{\"ms\":5}",             // no kind
        "{\"event\":\"start\"}",  // no time
        "{\"ms\":5,\"event\":\"start\",\"colour\":\"red\"}",
        "{\"ms\":\"5\",\"event\":\"start\"}",
        "{\"ms\":5,\"event\":7}",
        "{\"ms\":5,\"event\":\"start\"} trailing",
        "{\"ms\":5,\"event\":\"start\",\"text\":\"\\q\"}",
        "{\"ms\":5,\"event\":\"start\",\"text\":\"\\u01ff\"}",
        "{\"ms\":99999999999999999999,\"event\":\"start\"}",
    };
    for (const char* line : lines) {
        // Puts the line's text into a failure message, since all cases share one check.
        SCOPED_TRACE(line);
        EXPECT_FALSE(sim::ParseLogEvent(line));
    }
    // The smallest valid event, with only a time and a kind, and a newline at its end is accepted.
    // Several refused lines above are this one with something added or changed, so it shows that
    // the change is what got them refused.
    EXPECT_TRUE(sim::ParseLogEvent("{\"ms\":5,\"event\":\"start\"}\n"));
}

}  // namespace
}  // namespace halvane::test
