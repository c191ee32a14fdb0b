// history: the upgrades recorded on this computer, as a table or as JSON.
#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/text_columns.h"
#include "history/history.h"
#include "history/history_text.h"
#include "res/string_table.h"

namespace halvane::cli {
namespace {

void PrintTable(const std::vector<HistoryRecord>& records) {
    std::vector<std::array<std::string, HISTORY_COLUMN_COUNT>> rows;
    std::array<std::string, HISTORY_COLUMN_COUNT> header;
    for (int c = 0; c < HISTORY_COLUMN_COUNT; ++c)
        header[static_cast<std::size_t>(c)] = HistoryColumnTitle(c);
    rows.push_back(header);
    for (const HistoryRecord& r : records) rows.push_back(HistoryRow(r));

    std::array<std::size_t, HISTORY_COLUMN_COUNT> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Columns(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

int RunHistory(bool asJson) {
    const HistoryRead read = ReadHistory();
    if (read.failure) {
        std::cerr << *read.failure << '\n';
        return kExitHistory;
    }
    const auto& records = read.contents.records;
    if (asJson) {
        std::cout << HistoryJson(records) << '\n';
    } else if (records.empty()) {
        std::cout << LoadStringResource(IDS_HISTORY_EMPTY) << '\n'
                  << FormatText(LoadStringResource(IDS_HISTORY_FILE), read.path) << '\n';
    } else {
        PrintTable(records);
    }
    if (const std::string note = HistorySkippedNote(read.contents.skipped); !note.empty())
        std::cerr << note << " (" << read.path << ")\n";
    return kExitOk;
}

}  // namespace

void AddHistoryCommand(CLI::App& app, int& status) {
    auto asJson = std::make_shared<bool>(false);
    CLI::App* history =
        app.add_subcommand("history", "Show the upgrades recorded on this computer, newest last");
    history->add_flag("--json", *asJson, "Print the records as a JSON array");
    history->callback([asJson, &status] { status = RunHistory(*asJson); });
}

}  // namespace halvane::cli
