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

using json = nlohmann::json;

// Rows per statement: a few round trips for a long history, and a statement
// that a slow line still carries well within the server's time limit.
constexpr std::size_t kBatch = 200;

// Rows from a JSON array, so that a batch is one statement with one parameter.
constexpr const char* kInsert =
    "INSERT INTO halvane_upgrades (id, \"time\", host, user_name, port, device, manufacturer, "
    "model, serial_number, bootloader_version, result, message, duration_ms, targets) "
    "SELECT id, \"time\", host, user_name, port, device, manufacturer, model, serial_number, "
    "bootloader_version, result, message, duration_ms, targets "
    "FROM jsonb_to_recordset($1::jsonb) AS r(id text, \"time\" timestamptz, host text, "
    "user_name text, port text, device text, manufacturer text, model text, "
    "serial_number text, bootloader_version text, result integer, message text, "
    "duration_ms bigint, targets jsonb) "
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

json Row(const HistoryRecord& r, const std::string& thisHost) {
    json targets = json::array();
    for (const HistoryTarget& t : r.targets) {
        targets.push_back({{"target", t.target},
                           {"name", Text(t.name)},
                           {"file", Text(t.file)},
                           {"size", t.size},
                           {"sha256", Text(t.sha256)}});
    }
    return json{{"id", r.id},
                {"time", r.time.empty() ? json() : json(r.time)},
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
                {"targets", std::move(targets)}};
}

std::string Rows(std::span<const HistoryRecord* const> records, const std::string& thisHost) {
    json rows = json::array();
    for (const HistoryRecord* r : records) rows.push_back(Row(*r, thisHost));
    return rows.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::size_t Count(const DbResult& done) {
    const char* count = PQcmdTuples(done.result.get());
    return count != nullptr && count[0] != '\0' ? std::stoul(count) : 0;
}

std::string Records(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

}  // namespace

HistorySync SendUnsentHistory(const HistoryDatabase& database, const std::string& historyPath) {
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
    const std::string notePath = SentIdsPath(historyPath);
    std::set<std::string> sent = ReadSentIds(notePath, database.server);
    std::vector<const HistoryRecord*> pending;
    std::set<std::string> seen;
    for (const HistoryRecord& r : read.contents.records) {
        if (!sent.contains(r.id) && seen.insert(r.id).second) pending.push_back(&r);
    }
    sync.toSend = pending.size();
    sync.left = pending.size();
    if (pending.empty()) return sync;

    DbConnection db(database);
    if (!db.Connected()) {
        sync.failure =
            database.server + " cannot be reached or refused the connection (" + db.Failure() + ")";
        return sync;
    }
    if (const DbResult ready = db.Prepare(); !ready.Ok()) {
        sync.failure =
            database.server + " refused to keep the history (" + InstrumentText(ready.error) + ")";
        return sync;
    }
    const std::string thisHost = HistoryHostName();
    std::vector<std::string> refused;
    const auto noteSent = [&](std::span<const HistoryRecord* const> records) {
        for (const HistoryRecord* r : records) sent.insert(r->id);
        sync.left -= records.size();
    };
    for (std::size_t at = 0; at < pending.size() && db.Connected(); at += kBatch) {
        const auto batch = std::span(pending).subspan(at, std::min(kBatch, pending.size() - at));
        DbResult done = db.Run(kInsert, {Rows(batch, thisHost)});
        if (done.Ok()) {
            const std::size_t stored = Count(done);
            sync.stored += stored;
            sync.present += batch.size() - stored;
            noteSent(batch);
            continue;
        }
        if (!db.Connected()) {
            sync.failure = database.server + " stopped answering (" + db.Failure() + ")";
            break;
        }
        // One record the server will not take (a time it cannot read, text in a
        // form the database cannot hold) must not hold back the others.
        for (const HistoryRecord* r : batch) {
            const std::array<const HistoryRecord*, 1> one{r};
            DbResult single = db.Run(kInsert, {Rows(one, thisHost)});
            if (single.Ok()) {
                const std::size_t stored = Count(single);
                sync.stored += stored;
                sync.present += 1 - stored;
                noteSent(one);
            } else if (!db.Connected()) {
                sync.failure = database.server + " stopped answering (" + db.Failure() + ")";
                break;
            } else {
                refused.push_back("record " + r->id + " of " + InstrumentText(r->time) + " (" +
                                  InstrumentText(single.error) + ")");
            }
        }
        if (sync.failure) break;
    }
    if (!sync.failure && !refused.empty()) {
        std::string list;
        for (const std::string& r : refused) list += (list.empty() ? "" : "; ") + r;
        sync.failure = database.server + " refused " + Records(refused.size()) + ": " + list;
    }
    if (sync.left < pending.size())
        sync.noteFailure = WriteSentIds(notePath, database.server, sent);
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
    if (sync.noteFailure) {
        text += std::string(text.empty() ? "" : " ") + "The records were sent, but " +
                *sync.noteFailure + "; they will be sent again, and stored once.";
    }
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace halvane
