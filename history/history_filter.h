// Choosing records to list: one instrument's, those since a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.h"

namespace halvane {

struct HistoryFilter {
    std::string serial;  // the serial number, exactly; empty: every one
    std::string since;   // a time as the records write it (UTC); empty: every time

    bool Matches(const HistoryRecord& record) const;
};

// A --since value as the records write times: "YYYY-MM-DD" (the start of that
// day), "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a blank may stand for the
// T, and a Z may end it), all in UTC as the records are. Nothing when the text
// is none of these or no real date.
std::optional<std::string> ParseHistorySince(std::string_view text);

std::vector<HistoryRecord> FilterHistory(std::vector<HistoryRecord> records,
                                         const HistoryFilter& filter);

}  // namespace halvane
