// The history as people read it, shared by the command line and the window.
// Every text passes through InstrumentText: nothing in the file can act on a
// terminal or hide other text.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "history/history.h"

namespace halvane {

// The columns, in the order both front ends show them.
enum HistoryColumn : int {
    HISTORY_TIME,
    HISTORY_PORT,
    HISTORY_SERIAL,
    HISTORY_TARGETS,
    HISTORY_RESULT,
    HISTORY_MESSAGE,
    HISTORY_DURATION,
    HISTORY_HOST,  // the bench: shown for the shared database, whose records come from many
    HISTORY_COLUMN_COUNT
};

// The command line's columns: the bench after the time when `withBench`.
std::vector<HistoryColumn> HistoryColumns(bool withBench);

std::string HistoryColumnTitle(int column);
std::string HistoryCell(const HistoryRecord& record, int column);
std::array<std::string, HISTORY_COLUMN_COUNT> HistoryRow(const HistoryRecord& record);

// The note for damaged lines left out; empty for none.
std::string HistorySkippedNote(int skipped);

}  // namespace halvane
