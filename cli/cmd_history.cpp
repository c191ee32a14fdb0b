// history: the upgrades recorded on this computer or, with --db, in the shared
// database of every bench, as a table or as JSON; history sync sends the
// database what it lacks.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/text_columns.h"
#include "history/history.h"
#include "history/history_db.h"
#include "history/history_db_read.h"
#include "history/history_filter.h"
#include "history/history_sync.h"
#include "history/history_text.h"
#include "protocol/text.h"
#include "res/string_table.h"

namespace halvane::cli {
namespace {

// Filled while the command line is parsed and read by both history and history sync. The two --ini
// options write to the same field.
struct HistoryOptions {
    bool asJson = false;
    bool fromDatabase = false;
    // Optional, so that an empty --serial can be told from none at all. For since, an empty string
    // simply means no date limit.
    std::optional<std::string> serial;
    std::string since;
    std::optional<std::string> ini;
};

// Works in two passes, since a column's width is known only after every row has been built. The
// header is the first row, so a title longer than all its values still widens its column.
void PrintTable(const std::vector<HistoryRecord>& records, bool withBench) {
    const std::vector<HistoryColumn> columns = HistoryColumns(withBench);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header;
    for (const HistoryColumn c : columns) header.push_back(HistoryColumnTitle(c));
    rows.push_back(header);
    for (const HistoryRecord& r : records) {
        std::vector<std::string> row;
        for (const HistoryColumn c : columns) row.push_back(HistoryCell(r, c));
        rows.push_back(std::move(row));
    }

    std::vector<std::size_t> widths(columns.size());
    // Widths are measured with Columns, and the padding below must use the same measure. The
    // subtraction there is unsigned and stays at zero or above only because no cell is wider than
    // the maximum found here.
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], Columns(row[c]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the widest cell plus a gap of two: in a column 10 wide, a cell of 7 is
            // followed by 10 - 7 + 2 = 5 spaces. The last cell gets none, so lines do not end in
            // blanks.
            if (c + 1 < row.size()) line += std::string(widths[c] - Columns(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

void PrintRecords(const std::vector<HistoryRecord>& records, bool asJson, bool withBench,
                  const std::string& place) {
    // JSON is tested before emptiness, so a program that asked for it gets HistoryJson's output
    // even for no records, and not the sentence meant for people.
    if (asJson) {
        std::cout << HistoryJson(records) << '\n';
    } else if (records.empty()) {
        std::cout << LoadStringResource(IDS_HISTORY_EMPTY) << '\n' << place << '\n';
    } else {
        PrintTable(records, withBench);
    }
}

// The database that HALVANE_HISTORY_DB or the settings name. Nothing, with the
// status to end with, when none is set or the settings cannot be read.
std::optional<HistoryDatabase> Database(const HistoryOptions& options, int& status) {
    HistoryDatabase database;
    // The environment wins outright: when it names a database, no settings file is loaded and
    // --ini has no effect.
    if (auto fromEnvironment = HistoryDatabaseFromEnvironment()) {
        database = std::move(*fromEnvironment);
    } else {
        UpgradeSettings settings;
        // LoadCommandSettings has already printed the reason on standard error, so just the status
        // is handed on.
        if (auto failed = LoadCommandSettings(options.ini, settings)) {
            status = *failed;
            return std::nullopt;
        }
        database = HistoryDatabaseOf(settings);
        if (!database.IsSet()) {
            std::cerr << "No history database is set: set HALVANE_HISTORY_DB to a PostgreSQL "
                         "connection string, or the key Database in the section [History] of "
                      << settings.iniPath << ".\n";
            status = kExitNoDatabase;
            return std::nullopt;
        }
    }
    // Checked after both branches, so a problem in the database's description ends the command
    // alike whether it came from the environment or the settings.
    if (database.problem) {
        std::cerr << *database.problem << '\n';
        status = kExitNoDatabase;
        return std::nullopt;
    }
    return database;
}

// Both filter options are checked before any record is read, so a usage error is reported without
// touching the history file or the database. The status returned becomes that of the program's
// command.
int RunHistory(const HistoryOptions& options) {
    HistoryFilter filter;
    if (options.serial) {
        // An empty one would match every record: no filter at all.
        if (options.serial->empty()) {
            std::cerr << "--serial needs a serial number.\n";
            return kExitUsage;
        }
        filter.serial = *options.serial;
    }
    if (!options.since.empty()) {
        const auto since = ParseHistorySince(options.since);
        if (!since) {
            std::cerr << "--since " << options.since
                      << " is not a date: give YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], in UTC as "
                         "the records' times are.\n";
            return kExitUsage;
        }
        filter.since = *since;
    }

    // The database read is given the filter itself, while the local file below is read whole and
    // filtered afterwards. Only the database table is asked for with the bench column, as its
    // records come from several benches.
    if (options.fromDatabase) {
        int status = kExitOk;
        const auto database = Database(options, status);
        if (!database) return status;
        const HistoryDatabaseRead read = ReadHistoryDatabase(*database, filter);
        if (read.failure) {
            std::cerr << *read.failure << '\n';
            return kExitDatabase;
        }
        PrintRecords(read.records, options.asJson, true,
                     FormatText(LoadStringResource(IDS_HISTORY_DATABASE), database->server));
        return kExitOk;
    }

    const HistoryRead read = ReadHistory();
    if (read.failure) {
        std::cerr << *read.failure << '\n';
        return kExitHistory;
    }
    PrintRecords(FilterHistory(read.contents.records, filter), options.asJson, false,
                 FormatText(LoadStringResource(IDS_HISTORY_FILE), read.path));
    // Skipped records do not fail the command. The note goes to standard error, which leaves the
    // JSON on standard output parseable.
    if (const std::string note = HistorySkippedNote(read.contents.skipped); !note.empty())
        std::cerr << note << " (" << read.path << ")\n";
    return kExitOk;
}

// Reports all that happened before choosing the status, because a sync can fail, set records aside
// and have a warning in the same run.
int RunSync(const HistoryOptions& options) {
    int status = kExitOk;
    const auto database = Database(options, status);
    if (!database) return status;
    HistorySendOptions ask;
    ask.askServer = true;
    const HistorySync sync = SendUnsentHistory(*database, HistoryFilePath(), ask);
    if (sync.failure) {
        std::cerr << *sync.failure << '\n';
        // A failure may leave part of the work done: with 40 records to send and 15 left, this
        // prints 15 of 40. With none left, the failure stands alone.
        if (sync.left > 0) {
            std::cerr << sync.left << " of " << sync.toSend << " record(s) of " << sync.historyPath
                      << " are still to be sent.\n";
        }
    } else if (sync.toSend == 0) {
        std::cout << "Nothing to send: " << database->server << " has every record of "
                  << sync.historyPath << ".\n";
    } else {
        std::cout << "Sent " << sync.toSend << " record(s) of " << sync.historyPath << " to "
                  << database->server << ": " << sync.stored << " new, " << sync.present
                  << " there already.\n";
    }
    // Outside the branches above, so these records are listed after a success, a failure or an
    // empty run. They do not change the exit status.
    if (!sync.setAside.empty()) {
        std::cerr << sync.setAside.size() << " record(s) of " << sync.historyPath
                  << " are set aside, as " << database->server << " can never take them:\n";
        for (const auto& [id, why] : sync.setAside)
            std::cerr << "  record " << InstrumentText(id) << " of " << why << '\n';
    }
    if (sync.noteFailure) std::cerr << "Warning: " << *sync.noteFailure << ".\n";
    // An unreadable history file takes precedence: its status is returned even when failure is set
    // too, so a caller can tell it from a database failure.
    if (sync.historyUnreadable) return kExitHistory;
    return sync.failure ? kExitDatabase : kExitOk;
}

}  // namespace

// The options live in a shared pointer because parsing happens after this function has returned:
// the parser keeps references to the fields, and the callback's copy keeps them alive. status is
// captured by reference and must outlive the parse.
void AddHistoryCommand(CLI::App& app, int& status) {
    auto options = std::make_shared<HistoryOptions>();
    CLI::App* history =
        app.add_subcommand("history",
                           "Show the upgrades recorded on this computer (with --db: on every bench "
                           "in the shared history database), newest last");
    history->add_flag("--json", options->asJson, "Print the records as a JSON array");
    history->add_flag("--db", options->fromDatabase,
                      "Show the shared history database's records of every bench");
    history
        ->add_option("--serial", options->serial,
                     "Only the upgrades of the instrument with this serial number")
        ->type_name("SERIAL");
    history
        ->add_option("--since", options->since,
                     "Only the upgrades since DATE (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], UTC)")
        ->type_name("DATE");
    history->add_option("--ini", options->ini,
                        "Settings file that names the history database (default: halvane.ini)");
    CLI::App* sync = history->add_subcommand(
        "sync", "Send the shared history database the records it does not have yet");
    sync->add_option("--ini", options->ini,
                     "Settings file that names the history database (default: halvane.ini)");
    // The sync subcommand has no callback of its own. This one runs for both forms and picks by
    // whether sync was parsed, so exactly one of the two functions sets the status.
    history->callback([options, sync, &status] {
        status = sync->parsed() ? RunSync(*options) : RunHistory(*options);
    });
}

}  // namespace halvane::cli
