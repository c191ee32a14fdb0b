/*
 * Fetches upgrade records from the PostgreSQL table with one query and turns each row into a
 * HistoryRecord. ReadHistoryDatabase checks that the database may be used, connects, runs kSelect
 * with the filter as its two parameters, then copies the rows out. The server filters and sorts,
 * so rows are kept in the order they arrive. A failed step, save for a missing table, ends the
 * read with a message in `failure`.
 */
#include "history/history_db_read.h"

#include <nlohmann/json.hpp>

#include "history/db_connection.h"

namespace halvane {
namespace {

// Times in the records' own form, UTC to the millisecond.
constexpr const char* kSelect =
    "SELECT id, to_char(\"time\" AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "host, user_name, port, device, manufacturer, model, serial_number, bootloader_version, "
    "result, message, duration_ms, targets::text, package_name, package_version, "
    "package_sha256, to_jsonb(u)->>'station_run', to_jsonb(u)->>'station_cycle' "
    // Through the row as JSON: a table made before the station's columns has none.
    "FROM halvane_upgrades u "
    "WHERE ($1::text IS NULL OR serial_number = $1) "
    "AND ($2::timestamptz IS NULL OR \"time\" >= $2::timestamptz) "
    "ORDER BY \"time\" NULLS FIRST, id";

// The table's name in its "does not exist" error.
constexpr const char* kUndefinedTable = "42P01";

// Malformed text, or the empty string libpq gives for NULL, yields an empty list. A missing key
// takes its default, but one of the wrong type throws and ends the loop: if the second of three
// targets has text as its size, only the first is returned.
std::vector<HistoryTarget> Targets(const std::string& text) {
    std::vector<HistoryTarget> targets;
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_array()) return targets;
    // Another program's row may hold other types: what can be read is shown.
    try {
        for (const auto& t : value) {
            if (!t.is_object()) continue;
            HistoryTarget target;
            target.target = t.value("target", -1);
            target.name = t.value("name", "");
            target.file = t.value("file", "");
            target.size = t.value("size", -1LL);
            target.sha256 = t.value("sha256", "");
            targets.push_back(std::move(target));
        }
    } catch (const nlohmann::json::exception&) {
    }
    return targets;
}

// Gives 0 for NULL, for text that starts with no number and for a value out of range, so that such
// a cell does not end the read.
long long Number(const char* text) {
    try {
        return text[0] != '\0' ? std::stoll(text) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

HistoryDatabaseRead ReadHistoryDatabase(const HistoryDatabase& database,
                                        const HistoryFilter& filter, HistoryLimits limits) {
    HistoryDatabaseRead read;
    if (!database.IsUsable()) {
        read.failure = database.problem.value_or("No history database is set.");
        return read;
    }
    DbConnection db(database, std::move(limits));
    if (!db.Connected()) {
        read.failure = database.server + " cannot be reached or refused the connection (" +
                       db.Failure() + ").";
        return read;
    }
    // An empty filter field stays unset: the query skips a condition only for NULL, while an empty
    // string would match only empty serial numbers and is no valid timestamptz.
    std::optional<std::string> serial;
    if (!filter.serial.empty()) serial = filter.serial;
    std::optional<std::string> since;
    if (!filter.since.empty()) since = filter.since;
    const DbResult rows = db.Run(kSelect, {serial, since});
    if (!rows.Ok()) {
        if (rows.sqlState == kUndefinedTable) return read;
        read.failure = database.server + " could not list the history (" + rows.error + ").";
        return read;
    }
    PGresult* result = rows.result.get();
    const int count = PQntuples(result);
    read.records.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        const auto text = [&](int column) { return std::string(PQgetvalue(result, row, column)); };
        HistoryRecord r;
        // The column numbers follow the order of kSelect's list, so a column added in its middle
        // shifts those after it.
        r.id = text(0);
        r.time = text(1);
        r.host = text(2);
        r.user = text(3);
        r.port = text(4);
        r.device = text(5);
        r.manufacturer = text(6);
        r.model = text(7);
        r.serialNumber = text(8);
        r.bootloaderVersion = text(9);
        r.result = static_cast<int>(Number(PQgetvalue(result, row, 10)));
        r.message = text(11);
        r.durationMs = Number(PQgetvalue(result, row, 12));
        r.targets = Targets(text(13));
        // The key is not kept in the table.
        if (!PQgetisnull(result, row, 14))
            r.package = HistoryPackage{
                .name = text(14), .version = text(15), .sha256 = text(16), .key = {}};
        // NULL also when the table lacks the station columns, so such a record simply has no
        // station.
        if (!PQgetisnull(result, row, 17))
            r.station = HistoryStation{
                .run = text(17), .cycle = static_cast<int>(Number(PQgetvalue(result, row, 18)))};
        read.records.push_back(std::move(r));
    }
    return read;
}

}  // namespace halvane
