// The history as people read it, shared by the command line and the window.
// Every text passes through InstrumentText: nothing in the file can act on a
// terminal or hide other text.
#pragma once

#include <array>
#include <string>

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
    HISTORY_COLUMN_COUNT
};

std::string HistoryColumnTitle(int column);
std::string HistoryCell(const HistoryRecord& record, int column);
std::array<std::string, HISTORY_COLUMN_COUNT> HistoryRow(const HistoryRecord& record);

// The note for damaged lines left out; empty for none.
std::string HistorySkippedNote(int skipped);

}  // namespace halvane
