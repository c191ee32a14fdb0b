// The upgrade history: one record per upgrade, from the window or the command
// line, appended as one JSON line to a file in the user's state folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

struct HistoryTarget {
    int target = 0;       // TargetIndex
    std::string name;     // the target's short name
    std::string file;     // the file name as given
    long long size = -1;  // -1: the file could not be read
    std::string sha256;   // lower-case hex; empty when the file could not be read

    bool operator==(const HistoryTarget&) const = default;
};

// The release package an upgrade sent its images from.
struct HistoryPackage {
    std::string name;
    std::string version;
    std::string sha256;              // of the package file as read, lower-case hex
    std::optional<std::string> key;  // the fingerprint of the key that verified it; none: unsigned

    bool operator==(const HistoryPackage&) const = default;
};

// The station run that made a record, and its count of units begun.
struct HistoryStation {
    std::string run;
    int cycle = 0;

    bool operator==(const HistoryStation&) const = default;
};

struct HistoryRecord {
    // A random UUID; a line written without one gets one derived from its text,
    // the same each time it is read.
    std::string id;
    std::string time;  // UTC, ISO 8601, e.g. 2026-12-15T13:00:07.125Z
    std::string user;
    std::string host;  // the bench: the computer's name; empty in records older than it
    std::string port;
    std::string device;  // what the port name resolved to; empty when unknown
    // The USB adapter's serial number and place on the hubs; empty when unknown
    // (and then left out of the line).
    std::string adapterSerial;
    std::string adapterLocation;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string bootloaderVersion;
    std::vector<HistoryTarget> targets;
    std::optional<HistoryPackage> package;  // none: loose image files (and left out of the line)
    std::optional<HistoryStation> station;  // none: not made by a station (and left out)
    int result = 0;
    std::string message;
    long long durationMs = 0;

    bool operator==(const HistoryRecord&) const = default;
};

// The file: $HALVANE_HISTORY when set; else $XDG_STATE_HOME/halvane/history.jsonl
// (by default ~/.local/state/halvane/), %LOCALAPPDATA%\Halvane\history.jsonl on
// Windows. Empty when there is no such folder (never a relative path); reading
// and appending then fail, saying why.
std::string HistoryFilePath();

// One record as one line of JSON, without the line end. Text that is not UTF-8
// is stored with U+FFFD in its place.
std::string HistoryLine(const HistoryRecord& record);

// A line back into a record; nothing when the line is damaged (not JSON, a
// field missing or of the wrong type, or longer than any record may be). `id`
// and `host` may be missing: lines written before them are whole.
std::optional<HistoryRecord> ParseHistoryLine(std::string_view line);

struct HistoryContents {
    std::vector<HistoryRecord> records;  // in the file's order, oldest first
    int skipped = 0;                     // damaged lines left out
};
HistoryContents ParseHistory(std::string_view text);

struct HistoryRead {
    std::string path;
    HistoryContents contents;            // by the time each upgrade started, oldest first
    std::optional<std::string> failure;  // the file exists but cannot be read, or has no place
};
HistoryRead ReadHistory(const std::string& path = HistoryFilePath());

// The records as a JSON array, for machines.
std::string HistoryJson(const std::vector<HistoryRecord>& records);

// Appends one record; says why not, worded for the user (the file is named).
std::optional<std::string> AppendHistory(const HistoryRecord& record,
                                         const std::string& path = HistoryFilePath());

using HistoryClock = std::chrono::system_clock;

// A time point as the records write it.
std::string HistoryTime(HistoryClock::time_point at);

}  // namespace halvane
