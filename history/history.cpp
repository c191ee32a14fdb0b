/*
 * Turns upgrade records into lines of JSON and back, and reads and appends the file that holds
 * them. Writing runs from RecordJson through Dump to HistoryLine, and AppendHistory hands the
 * ended line to AppendHistoryLine. Reading runs the other way: ReadHistory takes the whole file,
 * ParseHistory cuts it into lines, ParseHistoryLine checks the fields, and the records are then
 * sorted by time. The keys in the functions that write and those that parse are the file's format
 * and have to change together.
 */
#include "history/history.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <system_error>

#include "history/history_file.h"
#include "history/record_id.h"
#include "platform/whole_file.h"

namespace halvane {
namespace {

// Keys in the order written, for people who read the file.
using json = nlohmann::ordered_json;

// Far above any real record; a longer line is damage, not a record.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Each key is written even when its value is empty or -1, because ParseTarget refuses a target
// that lacks one.
json TargetJson(const HistoryTarget& t) {
    return json{{"target", t.target},
                {"name", t.name},
                {"file", t.file},
                {"size", t.size},
                {"sha256", t.sha256}};
}

json PackageJson(const HistoryPackage& p) {
    return json{{"name", p.name},
                {"version", p.version},
                {"sha256", p.sha256},
                {"key", p.key ? json(*p.key) : json(nullptr)}};
}

// The keys in the first list are written even when empty: ParseHistoryLine treats a line without
// one of them as damaged, apart from id and host.
json RecordJson(const HistoryRecord& r) {
    json targets = json::array();
    for (const HistoryTarget& t : r.targets) targets.push_back(TargetJson(t));
    json record{{"id", r.id},
                {"time", r.time},
                {"user", r.user},
                {"host", r.host},
                {"port", r.port},
                {"device", r.device},
                {"manufacturer", r.manufacturer},
                {"model", r.model},
                {"serialNumber", r.serialNumber},
                {"bootloaderVersion", r.bootloaderVersion},
                {"targets", std::move(targets)},
                {"result", r.result},
                {"message", r.message},
                {"durationMs", r.durationMs}};
    if (!r.adapterSerial.empty()) record["adapterSerial"] = r.adapterSerial;
    if (!r.adapterLocation.empty()) record["adapterLocation"] = r.adapterLocation;
    // An absent package or station is left out rather than written as null, since TakePackage and
    // TakeStation accept a missing key but refuse a null.
    if (r.package) record["package"] = PackageJson(*r.package);
    if (r.station) record["station"] = json{{"run", r.station->run}, {"cycle", r.station->cycle}};
    return record;
}

// With the default indent of -1 the text stays on one line, as line breaks inside strings are
// escaped; the file's one record per line rests on that.
std::string Dump(const json& value, int indent = -1) {
    // Bytes that are not UTF-8 become U+FFFD instead of failing the record.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// On failure `out` keeps the value it had.
bool Take(const json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A field that older lines do not have: missing is empty, another type is damage.
bool TakeOptional(const json& object, const char* key, std::string& out) {
    return object.find(key) == object.end() || Take(object, key, out);
}

// Takes whole numbers only, so 7.0 is refused, and checks the range before narrowing: for an int,
// 2147483648 fails instead of wrapping to a negative number.
template <typename Number>
bool Take(const json& object, const char* key, Number& out) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return false;
    // The parser holds non-negative integers as unsigned, so this branch must come first: a value
    // above the signed 64-bit maximum would change its sign if read as int64.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Number>::max())) return false;
        out = static_cast<Number>(value);
        return true;
    }
    // Negative numbers arrive here, such as the size of -1 for a file that could not be read.
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<Number>::min() || value > std::numeric_limits<Number>::max())
        return false;
    out = static_cast<Number>(value);
    return true;
}

// One bad field loses the target, and ParseHistoryLine then drops the whole record rather than
// show it with a target missing.
std::optional<HistoryTarget> ParseTarget(const json& value) {
    HistoryTarget t;
    if (!value.is_object() || !Take(value, "target", t.target) || !Take(value, "name", t.name) ||
        !Take(value, "file", t.file) || !Take(value, "size", t.size) ||
        !Take(value, "sha256", t.sha256)) {
        return std::nullopt;
    }
    return t;
}

// A record's package: missing in lines of loose files; null or a string as key.
bool TakePackage(const json& object, std::optional<HistoryPackage>& out) {
    const auto it = object.find("package");
    if (it == object.end()) return true;
    HistoryPackage p;
    if (!it->is_object() || !Take(*it, "name", p.name) || !Take(*it, "version", p.version) ||
        !Take(*it, "sha256", p.sha256)) {
        return false;
    }
    // A package without this key is read like one with null, as unsigned; a number or an object
    // here makes the line damaged.
    const auto key = it->find("key");
    if (key != it->end() && key->is_string()) {
        p.key = key->get<std::string>();
    } else if (key != it->end() && !key->is_null()) {
        return false;
    }
    // Set only after each check has passed, so a refused package leaves `out` untouched.
    out = std::move(p);
    return true;
}

// A record's station: missing in lines made without one.
bool TakeStation(const json& object, std::optional<HistoryStation>& out) {
    const auto it = object.find("station");
    if (it == object.end()) return true;
    HistoryStation s;
    if (!it->is_object() || !Take(*it, "run", s.run) || !Take(*it, "cycle", s.cycle)) return false;
    out = std::move(s);
    return true;
}

}  // namespace

std::string HistoryFilePath() {
    return DefaultHistoryPath();
}

std::string HistoryLine(const HistoryRecord& record) {
    return Dump(RecordJson(record));
}

std::optional<HistoryRecord> ParseHistoryLine(std::string_view line) {
    // Checked before parsing, so that an overlong line costs no parse; one of exactly 65536 bytes
    // is still read.
    if (line.size() > kMaxLineBytes) return std::nullopt;
    // The false turns exceptions off: broken JSON gives a discarded value, and one damaged line
    // cannot end the reading of the rest.
    const json value = json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    HistoryRecord r;
    if (!TakeOptional(value, "id", r.id) || !TakeOptional(value, "host", r.host) ||
        !Take(value, "time", r.time) || !Take(value, "user", r.user) ||
        !Take(value, "port", r.port) || !Take(value, "device", r.device) ||
        !Take(value, "manufacturer", r.manufacturer) || !Take(value, "model", r.model) ||
        !Take(value, "serialNumber", r.serialNumber) ||
        !Take(value, "bootloaderVersion", r.bootloaderVersion) ||
        !Take(value, "result", r.result) || !Take(value, "message", r.message) ||
        !Take(value, "durationMs", r.durationMs)) {
        return std::nullopt;
    }
    // Lines written before the adapter was recorded have neither.
    Take(value, "adapterSerial", r.adapterSerial);
    Take(value, "adapterLocation", r.adapterLocation);
    if (!TakePackage(value, r.package) || !TakeStation(value, r.station)) return std::nullopt;
    const auto targets = value.find("targets");
    if (targets == value.end() || !targets->is_array()) return std::nullopt;
    for (const json& t : *targets) {
        auto target = ParseTarget(t);
        if (!target) return std::nullopt;
        r.targets.push_back(std::move(*target));
    }
    // Derived from the line as passed in, which ParseHistory has already freed of its line end,
    // '\r' included. An id that is present but empty is replaced too.
    if (r.id.empty()) r.id = DerivedHistoryId(line);
    return r;
}

HistoryContents ParseHistory(std::string_view text) {
    HistoryContents contents;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool unended = end == std::string_view::npos;
        if (unended) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For "a\nb" start goes 0, 2, 4 and the loop ends past the size of 3; for "a\n" it stops
        // at 2, so a final line end adds no empty line.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Blank lines count neither as records nor as skipped.
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        // A last line without its end is still kept when it parses as a whole record.
        if (auto record = ParseHistoryLine(line)) {
            contents.records.push_back(std::move(*record));
        } else if (!unended) {
            // A last line without its end is a record still being written (or
            // being taken back), not a damaged one.
            ++contents.skipped;
        }
    }
    return contents;
}

// Times are sorted as text, which is time order because HistoryTime writes UTC at a fixed width,
// largest unit first. Records with equal times keep the file's order.
HistoryRead ReadHistory(const std::string& path) {
    HistoryRead read;
    read.path = path;
    if (path.empty()) {
        read.failure = "The upgrade history has no place: " + HistoryPlaceMissing() + ".";
        return read;
    }
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileReadStatus::Failed) {
        read.failure = "The upgrade history " + path + " cannot be read (" +
                       std::generic_category().message(file.error) + ").";
        return read;
    }
    // A status that is neither Failed nor Ok leaves the history empty and sets no failure.
    if (file.status == FileReadStatus::Ok) read.contents = ParseHistory(file.text);
    // Upgrades that ran at once end, and are written, in any order.
    std::stable_sort(
        read.contents.records.begin(), read.contents.records.end(),
        [](const HistoryRecord& a, const HistoryRecord& b) { return a.time < b.time; });
    return read;
}

std::string HistoryJson(const std::vector<HistoryRecord>& records) {
    // Made as an array from the start, so that no records give [] and not null.
    json array = json::array();
    for (const HistoryRecord& r : records) array.push_back(RecordJson(r));
    return Dump(array, 2);
}

std::optional<std::string> AppendHistory(const HistoryRecord& record, const std::string& path) {
    if (path.empty())
        return "The upgrade was not added to the history, which has no place: " +
               HistoryPlaceMissing() + ".";
    std::string line = HistoryLine(record);
    // The line end marks the record as complete; ParseHistory relies on it to tell a damaged line
    // from an unfinished one.
    line += '\n';
    if (auto failure = AppendHistoryLine(path, line))
        return "The upgrade was not added to the history " + path + ": " + *failure + ".";
    return std::nullopt;
}

std::string HistoryTime(HistoryClock::time_point at) {
    using namespace std::chrono;
    // Rounds down, not towards zero, so times before 1970 come out right: half a millisecond
    // before the epoch becomes -1 ms, which is day -1 plus 86399999 ms, written
    // 1969-12-31T23:59:59.999Z.
    const auto ms = floor<milliseconds>(at);
    const auto day = floor<days>(ms);
    const year_month_day date(day);
    // The rest of the day lies from 0 to below 24 hours, so no part of the time is negative.
    const hh_mm_ss time(ms - day);
    // A four-digit year takes 24 characters and the terminator; snprintf cuts anything longer than
    // the buffer.
    char text[40];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace halvane
