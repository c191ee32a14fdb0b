/*
 * Turns stages, identities, progress, messages and results into JSON objects and writes each as
 * one line. Text about ports and instruments is made harmless by SafeText before it enters an
 * object. Calls may come from several engine threads, so mutex_ is held around each write and
 * around the stored results. Result both writes its line and keeps the object, and Summary writes
 * the kept ones again in port order, so it has to come after the last Result.
 */
#include "cli/json_events.h"

#include <algorithm>

#include "protocol/targets.h"

namespace halvane::cli {
namespace {

// An event that belongs to no port still has the "port" key, as null. The ordered Json keeps
// "event" and "port" in front of whatever the caller adds.
Json Event(const char* name, const std::string& port) {
    Json event = {{"event", name}};
    event["port"] = port.empty() ? Json(nullptr) : Json(SafeText(port));
    return event;
}

}  // namespace

std::string SafeText(std::string_view text) {
    std::string safe;
    safe.reserve(text.size());
    // Goes line by line so that the line ends survive InstrumentText: "a\tb\r\nc" becomes "a b", a
    // line feed, then "c". The last round has no line feed and takes the rest, which may be empty.
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A tab parts columns (the port table's): it reads as a blank.
        std::string spaced(line);
        std::replace(spaced.begin(), spaced.end(), '\t', ' ');
        safe += InstrumentText(spaced);
        if (end == std::string_view::npos) break;
        safe += '\n';
        text.remove_prefix(end + 1);
    }
    return safe;
}

Json TextOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(SafeText(text));
}

Json PortResult(const UpgradeOutcome& outcome) {
    return Json{{"port", SafeText(outcome.port)},
                {"device", TextOrNull(outcome.device)},
                {"adapterSerial", TextOrNull(outcome.adapterSerial)},
                {"adapterLocation", TextOrNull(outcome.adapterLocation)},
                {"serialNumber",
                 outcome.identity ? TextOrNull(outcome.identity->serialNumber) : Json(nullptr)},
                {"code", outcome.resultCode},
                {"message", SafeText(ResultMessage(outcome))}};
}

JsonEvents::JsonEvents(std::ostream& out, std::ostream& human) : out_(out), human_(human) {}

// The caller holds mutex_; taking it here again would deadlock.
void JsonEvents::Write(const Json& event) {
    // Compact, and never failing on text: bytes that are not UTF-8 become U+FFFD.
    out_ << event.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

void JsonEvents::Whole(const Json& event) {
    std::lock_guard lock(mutex_);
    Write(event);
}

void JsonEvents::Stage(const std::string& port, std::string_view stage, int target) {
    Json event = Event("stage", port);
    event["stage"] = stage;
    // A target out of range, such as the default -1, leaves the key out, while Progress writes it
    // as null.
    if (target >= 0 && target < kTargetCount) event["target"] = TargetName(target);
    std::lock_guard lock(mutex_);
    Write(event);
}

void JsonEvents::Identity(const std::string& port, const InstrumentInfo& info) {
    Json event = Event("identity", port);
    event["manufacturer"] = SafeText(info.manufacturer);
    event["model"] = SafeText(info.model);
    event["serialNumber"] = SafeText(info.serialNumber);
    event["bootloaderVersion"] = SafeText(info.bootloaderVersion);
    std::lock_guard lock(mutex_);
    Write(event);
}

void JsonEvents::Progress(const std::string& port, int target, long long sent, long long total) {
    Json event = Event("progress", port);
    event["target"] = target >= 0 && target < kTargetCount ? Json(TargetName(target)) : Json();
    event["sent"] = sent;
    event["total"] = total;
    std::lock_guard lock(mutex_);
    Write(event);
}

void JsonEvents::Message(const std::string& port, const std::string& text) {
    const std::string safe = SafeText(text);
    Json event = Event("message", port);
    event["text"] = safe;
    // Held over both streams, so that the lines of one message stay together on the human stream
    // too.
    std::lock_guard lock(mutex_);
    Write(event);
    const std::string prefix = port.empty() ? std::string() : SafeText(port) + ": ";
    std::string_view rest = safe;
    while (true) {
        const std::size_t end = rest.find('\n');
        human_ << prefix << rest.substr(0, end) << '\n';
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    human_ << std::flush;
}

void JsonEvents::Result(std::size_t order, Json result) {
    Json event = {{"event", "result"}};
    // Copied key by key so that "event" stands first; the stored result goes without it.
    for (auto it = result.begin(); it != result.end(); ++it) event[it.key()] = it.value();
    std::lock_guard lock(mutex_);
    Write(event);
    results_.emplace_back(order, std::move(result));
}

void JsonEvents::Summary(int exitStatus) {
    std::lock_guard lock(mutex_);
    // Ports end in any order: results that came as 2, 0, 1 are listed as 0, 1, 2. Equal orders
    // keep the order they came in.
    std::stable_sort(results_.begin(), results_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json results = Json::array();
    for (const auto& [order, result] : results_) results.push_back(result);
    Write(Json{{"event", "summary"}, {"results", std::move(results)}, {"exitStatus", exitStatus}});
}

}  // namespace halvane::cli
