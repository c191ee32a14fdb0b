/*
 * Turns a HistoryRecord into display text, one cell per column. HistoryCell is the one place that
 * maps a column to its text, and HistoryRow fills a row by calling it for each index, so a cell
 * reads the same either way. Text taken from the record goes through InstrumentText piece by
 * piece, while numbers and fixed words are joined as they are. Column numbers also serve as
 * offsets into the title strings and as indexes into the row.
 */
#include "history/history_text.h"

#include <cstdio>

#include "protocol/messages.h"
#include "protocol/targets.h"
#include "protocol/text.h"
#include "res/string_table.h"

namespace halvane {
namespace {

std::string PortText(const HistoryRecord& r) {
    return InstrumentText(PortLabel(r.port, r.device));
}

std::string BaseName(const std::string& file) {
    // Both separators count on any platform: "C:\fw\app.bin" and "/fw/app.bin" each give
    // "app.bin".
    const auto at = file.find_last_of("/\\");
    return at == std::string::npos ? file : file.substr(at + 1);
}

// Each target with its file and the first twelve digits of its hash, enough to
// tell images apart at a glance. Targets go by the names of the window's rows,
// also in records kept under the names of the failure messages.
// A package's images are named after the package and its version.
std::string TargetsText(const HistoryRecord& r) {
    std::string text;
    if (r.package)
        text = "package " + InstrumentText(r.package->name) + " " +
               InstrumentText(r.package->version) + ": ";
    // The length of the package prefix, if any: a comma is added only once a target follows it, so
    // the list never starts with ", ".
    const std::size_t first = text.size();
    for (const HistoryTarget& t : r.targets) {
        if (text.size() > first) text += ", ";
        // The range check guards TargetRowName; a target number outside it shows the name stored
        // in the record.
        const std::string name = t.target >= 0 && t.target < kTargetCount
                                     ? std::string(TargetRowName(t.target))
                                     : InstrumentText(t.name);
        text += name + " " + InstrumentText(BaseName(t.file)) + " ";
        text +=
            t.sha256.empty() ? std::string("(unreadable)") : InstrumentText(t.sha256.substr(0, 12));
    }
    return text;
}

std::string DurationText(long long ms) {
    char text[32];
    // Tenths are cut off, not rounded: 1999 ms gives 1 and 999 / 100 = 9, so "1.9 s".
    std::snprintf(text, sizeof text, "%lld.%lld s", ms / 1000, (ms % 1000) / 100);
    return text;
}

}  // namespace

std::string HistoryColumnTitle(int column) {
    // The title strings must have consecutive ids in the order of the enum, starting at the time
    // column's.
    return column >= 0 && column < HISTORY_COLUMN_COUNT
               ? LoadStringResource(IDS_HISTORY_COLUMN_TIME + column)
               : std::string();
}

std::vector<HistoryColumn> HistoryColumns(bool withBench) {
    std::vector<HistoryColumn> columns;
    for (int c = 0; c < HISTORY_COLUMN_COUNT; ++c) {
        // The bench is left out at its own place in the enum and added right after the time
        // instead, so it cannot appear twice.
        if (c == HISTORY_HOST) continue;
        columns.push_back(static_cast<HistoryColumn>(c));
        if (c == HISTORY_TIME && withBench) columns.push_back(HISTORY_HOST);
    }
    return columns;
}

std::string HistoryCell(const HistoryRecord& r, int column) {
    switch (column) {
        case HISTORY_TIME:
            return InstrumentText(r.time);
        case HISTORY_PORT:
            return PortText(r);
        case HISTORY_SERIAL:
            return InstrumentText(r.serialNumber);
        case HISTORY_TARGETS:
            return TargetsText(r);
        case HISTORY_RESULT:
            return std::to_string(r.result);
        case HISTORY_MESSAGE:
            return InstrumentText(OneLine(r.message, " / "));
        case HISTORY_DURATION:
            return DurationText(r.durationMs);
        case HISTORY_HOST:
            return InstrumentText(r.host);
        // The column is a plain int, so HISTORY_COLUMN_COUNT and numbers out of range end here as
        // an empty cell.
        default:
            return {};
    }
}

std::array<std::string, HISTORY_COLUMN_COUNT> HistoryRow(const HistoryRecord& record) {
    std::array<std::string, HISTORY_COLUMN_COUNT> row;
    for (int c = 0; c < HISTORY_COLUMN_COUNT; ++c)
        row[static_cast<std::size_t>(c)] = HistoryCell(record, c);
    return row;
}

std::string HistorySkippedNote(int skipped) {
    if (skipped <= 0) return {};
    return FormatText(LoadStringResource(IDS_HISTORY_SKIPPED), std::to_string(skipped));
}

}  // namespace halvane
