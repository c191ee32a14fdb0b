// Output for programs: with --json, identify, check and upgrade put on standard
// output only JSON objects, one a line, each with an "event"; the human text
// of the messages goes to standard error.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/entry.h"
#include "protocol/text.h"
#include "protocol/upgrade_engine.h"

namespace halvane::cli {

using Json = nlohmann::ordered_json;

// Text as safe to show: valid UTF-8, a tab as a blank, every other control
// character but the line end replaced by U+FFFD, so that nothing the instrument sent acts on a
// reader.
std::string SafeText(std::string_view text);

// Text as SafeText makes it, or null when empty.
Json TextOrNull(const std::string& text);

// The result of one port: its name, device, adapter, serial number, code and
// message on one line (without "event").
Json PortResult(const UpgradeOutcome& outcome);

// The events of one command. Every call may come from any thread and writes one
// whole line, flushed at once.
class JsonEvents {
public:
    JsonEvents(std::ostream& out, std::ostream& human);

    // `target` (TargetIndex), -1 when the stage has none.
    void Stage(const std::string& port, std::string_view stage, int target = -1);
    void Identity(const std::string& port, const InstrumentInfo& info);
    void Progress(const std::string& port, int target, long long sent, long long total);
    // Also written on the human stream, each line beginning with the port.
    // `port` empty: a message of the command, not of one port.
    void Message(const std::string& port, const std::string& text);
    // The end of one port (or file); kept for the summary, where results stand
    // in the order of `order` (the order the ports were named).
    void Result(std::size_t order, Json result);
    // An event made whole elsewhere (the package's).
    void Whole(const Json& event);
    // The last line: the results so far and the exit status.
    void Summary(int exitStatus);

private:
    void Write(const Json& event);

    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& human_;
    std::vector<std::pair<std::size_t, Json>> results_;
};

}  // namespace halvane::cli
