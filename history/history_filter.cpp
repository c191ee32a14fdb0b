/*
 * Selects history records by serial number and earliest time, and brings a typed time into the
 * records' own text form. That fixed-width form lets Matches compare times as plain strings.
 */
#include "history/history_filter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace halvane {
namespace {

// Reads exactly `count` digits; text that is too short gives false, so callers need no length
// check first.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// A record exactly at `since` matches; one with an empty time is left out once `since` is set.
bool HistoryFilter::Matches(const HistoryRecord& record) const {
    if (!serial.empty() && record.serialNumber != serial) return false;
    // The records' own form sorts as text in time order.
    return since.empty() || record.time >= since;
}

std::optional<std::string> ParseHistorySince(std::string_view text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    // The length test must come before text[4] and text[7] are read.
    if (!Digits(text, 0, 4, y) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d))
        return std::nullopt;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, h) ||
            text.size() < 16 || text[13] != ':' || !Digits(text, 14, 2, mi))
            return std::nullopt;
        if (text.size() > 16 && (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2, s)))
            return std::nullopt;
    }
    using namespace std::chrono;
    const year_month_day date{year{y} / month{static_cast<unsigned>(mo)} /
                              day{static_cast<unsigned>(d)}};
    // Refuses days the calendar lacks, such as 2023-02-29. "2024-05-01 08:30Z" passes and becomes
    // "2024-05-01T08:30:00.000Z".
    if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", y, mo, d, h, mi, s);
    return out;
}

std::vector<HistoryRecord> FilterHistory(std::vector<HistoryRecord> records,
                                         const HistoryFilter& filter) {
    std::erase_if(records, [&filter](const HistoryRecord& r) { return !filter.Matches(r); });
    return records;
}

}  // namespace halvane
