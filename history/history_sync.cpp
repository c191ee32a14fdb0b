#include "history/history_sync.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <span>

#include "history/db_connection.h"
#include "history/history_file.h"
#include "history/sent_ids.h"
#include "protocol/text.h"

namespace halvane {
namespace {

using RowJson = nlohmann::json;

// Rows per statement: a few round trips for a long history, and a statement
// that a slow line still carries well within the server's time limit.
constexpr std::size_t kBatch = 200;

// Rows from a JSON array, so that a batch is one statement with one parameter.
constexpr const char* kInsert =
    "INSERT INTO halvane_upgrades (id, \"time\", host, user_name, port, device, manufacturer, "
    "model, serial_number, bootloader_version, result, message, duration_ms, targets, "
    "package_name, package_version, package_sha256, station_run, station_cycle) "
    "SELECT id, \"time\", host, user_name, port, device, manufacturer, model, serial_number, "
    "bootloader_version, result, message, duration_ms, targets, package_name, "
    "package_version, package_sha256, station_run, station_cycle "
    "FROM jsonb_to_recordset($1::jsonb) AS r(id text, \"time\" timestamptz, host text, "
    "user_name text, port text, device text, manufacturer text, model text, "
    "serial_number text, bootloader_version text, result integer, message text, "
    "duration_ms bigint, targets jsonb, package_name text, package_version text, "
    "package_sha256 text, station_run text, station_cycle integer) "
    "ON CONFLICT (id) DO NOTHING";

// PostgreSQL's text holds no NUL character.
std::string Text(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

RowJson Row(const HistoryRecord& r, const std::string& thisHost) {
    RowJson targets = RowJson::array();
    for (const HistoryTarget& t : r.targets) {
        targets.push_back({{"target", t.target},
                           {"name", Text(t.name)},
                           {"file", Text(t.file)},
                           {"size", t.size},
                           {"sha256", Text(t.sha256)}});
    }
    return RowJson{{"id", r.id},
                   {"time", r.time.empty() ? RowJson() : RowJson(r.time)},
                   // Records older than the field were made on this bench.
                   {"host", Text(r.host.empty() ? thisHost : r.host)},
                   {"user_name", Text(r.user)},
                   {"port", Text(r.port)},
                   {"device", Text(r.device)},
                   {"manufacturer", Text(r.manufacturer)},
                   {"model", Text(r.model)},
                   {"serial_number", Text(r.serialNumber)},
                   {"bootloader_version", Text(r.bootloaderVersion)},
                   {"result", r.result},
                   {"message", Text(r.message)},
                   {"duration_ms", r.durationMs},
                   {"targets", std::move(targets)},
                   // Null for loose image files.
                   {"package_name", r.package ? RowJson(Text(r.package->name)) : RowJson()},
                   {"package_version", r.package ? RowJson(Text(r.package->version)) : RowJson()},
                   {"package_sha256", r.package ? RowJson(Text(r.package->sha256)) : RowJson()},
                   // Null for a record not made by a station.
                   {"station_run", r.station ? RowJson(Text(r.station->run)) : RowJson()},
                   {"station_cycle", r.station ? RowJson(r.station->cycle) : RowJson()}};
}

std::string Rows(std::span<const HistoryRecord* const> records, const std::string& thisHost) {
    RowJson rows = RowJson::array();
    for (const HistoryRecord* r : records) rows.push_back(Row(*r, thisHost));
    return rows.dump(-1, ' ', false, RowJson::error_handler_t::replace);
}

std::size_t Count(const DbResult& done) {
    const char* count = PQcmdTuples(done.result.get());
    return count != nullptr && count[0] != '\0' ? std::stoul(count) : 0;
}

std::string Records(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

// Ids per question of which the server holds: one parameter each time.
constexpr std::size_t kAskBatch = 1000;

constexpr const char* kHeld =
    "SELECT id FROM halvane_upgrades "
    "WHERE id = ANY(ARRAY(SELECT jsonb_array_elements_text($1::jsonb)))";

// A refusal of the record's own data (a time it cannot read, a value a
// constraint forbids): the server will never take it. Anything else (no
// right to insert, a table of another shape) is the server's to mend.
bool RefusesTheRecord(const DbResult& refused) {
    return refused.sqlState.starts_with("22") || refused.sqlState.starts_with("23");
}

// The server ended the statement by its time limit, or found a lock it would
// not wait for: the server is slow, not refusing.
bool TimedOut(const DbResult& failed) {
    return failed.sqlState == "57014" || failed.sqlState == "55P03";
}

std::string Seconds(std::chrono::milliseconds time) {
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

// The sending's own ending: the deadline passed or it was stopped.
std::string Halted(const HistoryDatabase& database, const HistorySendOptions& options) {
    if (options.stop.stop_requested()) return "the sending was interrupted";
    return database.server + " did not take the records within the " +
           Seconds(options.deadline.value_or(std::chrono::milliseconds(0))) + " allowed";
}

}  // namespace

HistorySync SendUnsentHistory(const HistoryDatabase& database, const std::string& historyPath,
                              const HistorySendOptions& options) {
    HistorySync sync;
    sync.historyPath = historyPath;
    if (!database.IsUsable()) {
        sync.failure = database.problem.value_or("No history database is set.");
        return sync;
    }
    const HistoryRead read = ReadHistory(historyPath);
    if (read.failure) {
        sync.failure = *read.failure;
        sync.historyUnreadable = true;
        return sync;
    }
    HistoryLimits limits;
    limits.stop = options.stop;
    if (options.deadline) limits.deadline = HistoryLimits::Clock::now() + *options.deadline;
    const std::string notePath = SentIdsPath(historyPath);
    const std::string asidePath = SetAsidePath(historyPath);
    std::set<std::string> sent = ReadSentIds(notePath, database.server);
    sync.setAside = ReadSetAside(asidePath, database.server);
    std::vector<const HistoryRecord*> local;
    std::set<std::string> seen;
    for (const HistoryRecord& r : read.contents.records) {
        if (!sync.setAside.contains(r.id) && seen.insert(r.id).second) local.push_back(&r);
    }
    std::vector<const HistoryRecord*> pending;
    const auto pendingOf = [&] {
        pending.clear();
        for (const HistoryRecord* r : local) {
            if (!sent.contains(r->id)) pending.push_back(r);
        }
        sync.toSend = pending.size();
        sync.left = pending.size();
    };
    pendingOf();
    if (pending.empty() && !options.askServer) return sync;

    DbConnection db(database, limits);
    const auto stopped = [&](const std::string& broke) {
        sync.halted = db.Halted();
        sync.failure = db.Halted() ? Halted(database, options) : broke;
    };
    // A statement that did not end well for want of time or of the server:
    // the rest waits for the next try. False for a refusal.
    const auto ended = [&](const DbResult& failed) {
        if (TimedOut(failed)) {
            sync.halted = true;
            sync.failure = options.deadline
                               ? Halted(database, options)
                               : database.server + " stopped the sending (" + failed.error + ")";
        } else if (!db.Connected()) {
            stopped(database.server + " stopped answering (" + db.Failure() + ")");
        }
        return sync.failure.has_value();
    };
    if (!db.Connected()) {
        stopped(database.server + " cannot be reached or refused the connection (" + db.Failure() +
                ")");
        return sync;
    }
    if (const DbResult ready = db.Prepare(); !ready.Ok()) {
        stopped(database.server + " refused to keep the history (" + ready.error + ")");
        return sync;
    }
    bool noteChanged = false;
    if (options.askServer) {
        // The note is only this bench's belief: a table emptied or made again
        // holds less than it says.
        std::set<std::string> held;
        for (std::size_t at = 0; at < local.size(); at += kAskBatch) {
            RowJson ids = RowJson::array();
            for (std::size_t i = at; i < std::min(local.size(), at + kAskBatch); ++i)
                ids.push_back(local[i]->id);
            const DbResult rows =
                db.Run(kHeld, {ids.dump(-1, ' ', false, RowJson::error_handler_t::replace)});
            if (!rows.Ok()) {
                stopped(database.server + " could not list the records it holds (" + rows.error +
                        ")");
                return sync;
            }
            for (int row = 0; row < PQntuples(rows.result.get()); ++row)
                held.insert(PQgetvalue(rows.result.get(), row, 0));
        }
        noteChanged = held != sent;
        sent = std::move(held);
        pendingOf();
    }

    const std::string thisHost = HistoryHostName();
    std::optional<std::string> refusal;  // the server refuses every record, and why
    const auto noteSent = [&](std::span<const HistoryRecord* const> records, std::size_t stored) {
        for (const HistoryRecord* r : records) sent.insert(r->id);
        sync.left -= records.size();
        sync.stored += stored;
        sync.present += records.size() - stored;
        noteChanged = true;
    };
    for (std::size_t at = 0; at < pending.size() && !sync.failure && !refusal; at += kBatch) {
        const auto batch = std::span(pending).subspan(at, std::min(kBatch, pending.size() - at));
        const DbResult done = db.Run(kInsert, {Rows(batch, thisHost)});
        if (done.Ok()) {
            noteSent(batch, Count(done));
            continue;
        }
        if (ended(done)) break;
        // Refused, not timed out: one record the server will not take must not
        // hold back the others, so each is tried alone.
        for (const HistoryRecord* r : batch) {
            const std::array<const HistoryRecord*, 1> one{r};
            const DbResult single = db.Run(kInsert, {Rows(one, thisHost)});
            if (single.Ok()) {
                noteSent(one, Count(single));
            } else if (ended(single)) {
                break;
            } else if (RefusesTheRecord(single)) {
                sync.setAside[r->id] = InstrumentText(r->time) + ": " + single.error;
                if (sync.newlySetAside++ == 0)
                    sync.firstSetAside = "record " + r->id + " of " + InstrumentText(r->time) +
                                         " (" + single.error + ")";
                --sync.left;
            } else {
                refusal = single.error;
                break;
            }
        }
    }
    if (!sync.failure && refusal) {
        sync.failure = database.server + " refused " + Records(sync.left) + " (" + *refusal + ")";
    }
    if (noteChanged) sync.noteFailure = WriteSentIds(notePath, database.server, sent);
    if (sync.newlySetAside > 0 && !sync.noteFailure)
        sync.noteFailure = WriteSetAside(asidePath, database.server, sync.setAside);
    return sync;
}

std::optional<std::string> HistorySyncWarning(const HistoryDatabase& database,
                                              const HistorySync& sync) {
    std::string text;
    if (sync.failure) {
        std::string why = *sync.failure;
        while (!why.empty() && why.back() == '.') why.pop_back();
        text = "The upgrade history was not sent to the history database: " + why + ".";
        if (!database.IsUsable()) {
            text += " The records stay in " + sync.historyPath + " until then.";
        } else if (sync.left > 0) {
            text += " " + Records(sync.left) + (sync.left == 1 ? " is" : " are") + " kept in " +
                    sync.historyPath +
                    " and will be sent at the next upgrade or by \"halvane-cli history sync\".";
        }
    }
    if (sync.newlySetAside > 0) {
        text += std::string(text.empty() ? "" : " ") + database.server + " can never take " +
                Records(sync.newlySetAside) + " of " + sync.historyPath +
                ", now set aside and no longer sent; the first: " + sync.firstSetAside +
                ". \"halvane-cli history sync\" lists them.";
    }
    if (sync.noteFailure) {
        text += std::string(text.empty() ? "" : " ") + "The records were sent, but " +
                *sync.noteFailure + "; they will be sent again, and stored once.";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace halvane
