#include "history/db_connection.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "history/db_wait.h"
#include "protocol/text.h"

namespace halvane {
namespace {

// The definition of the table: the columns every reader may rely on.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS halvane_upgrades ("
    "id text PRIMARY KEY, \"time\" timestamptz, host text, user_name text, port text, "
    "device text, manufacturer text, model text, serial_number text, "
    "bootloader_version text, result integer, message text, duration_ms bigint, "
    "targets jsonb, package_name text, package_version text, package_sha256 text, "
    "station_run text, station_cycle integer)";
// The release package's and the station's columns, added to a table made before them.
constexpr const char* kAddPackageColumns =
    "ALTER TABLE halvane_upgrades ADD COLUMN IF NOT EXISTS package_name text, "
    "ADD COLUMN IF NOT EXISTS package_version text, "
    "ADD COLUMN IF NOT EXISTS package_sha256 text, "
    "ADD COLUMN IF NOT EXISTS station_run text, "
    "ADD COLUMN IF NOT EXISTS station_cycle integer";
// Whether the table is there with every column of kCreateTable.
constexpr const char* kTableComplete =
    "SELECT to_regclass('halvane_upgrades') IS NOT NULL AND "
    "(SELECT count(*) FROM pg_attribute WHERE attrelid = to_regclass('halvane_upgrades') "
    "AND attname IN ('package_name', 'package_version', 'package_sha256', 'station_run', "
    "'station_cycle') AND NOT attisdropped) = 5";
// "Which firmware went into this instrument, and when" is the question asked most.
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS halvane_upgrades_serial_time "
    "ON halvane_upgrades (serial_number, \"time\")";

// Each step of a wait, so that a request to stop is heard soon.
constexpr int kWaitStepMs = 50;

// The connect_timeout in effect (the string's, PGCONNECT_TIMEOUT's or ours);
// nothing for none (0 or less: no limit, as libpq has it).
std::optional<HistoryLimits::Clock::duration> ConnectLimit(PGconn* conn) {
    std::optional<HistoryLimits::Clock::duration> limit;
    PQconninfoOption* options = PQconninfo(conn);
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) != "connect_timeout" || o->val == nullptr) continue;
        const int seconds = std::atoi(o->val);
        // libpq takes less than 2 s as 2 s.
        if (seconds > 0) limit = std::chrono::seconds(std::max(seconds, 2));
    }
    PQconninfoFree(options);
    return limit;
}

}  // namespace

DbConnection::DbConnection(const HistoryDatabase& database, HistoryLimits limits)
    : limits_(std::move(limits)), passwords_(HistoryPasswords(database.conninfo)) {
    // Earlier entries give way to the string's own; client_encoding, after it,
    // does not: the records are UTF-8.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    const std::string timeout = std::to_string(kConnectTimeoutSeconds);
    const char* fromEnvironment = std::getenv("PGCONNECT_TIMEOUT");
    if (fromEnvironment == nullptr || fromEnvironment[0] == '\0') {
        keys.push_back("connect_timeout");
        values.push_back(timeout.c_str());
    }
    // No statement may hold a bench (or the window's reader) for long, nor the
    // server go on with one after the deadline, unless the string or
    // PGOPTIONS says otherwise.
    auto statementMs = std::chrono::milliseconds(std::chrono::seconds(30)).count();
    if (limits_.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              *limits_.deadline - HistoryLimits::Clock::now())
                              .count();
        statementMs = std::clamp<long long>(left, 1, statementMs);
    }
    const std::string statementTimeout = "-c statement_timeout=" + std::to_string(statementMs);
    const char* options = std::getenv("PGOPTIONS");
    if (options == nullptr || options[0] == '\0') {
        keys.push_back("options");
        values.push_back(statementTimeout.c_str());
    }
    keys.push_back("fallback_application_name");
    values.push_back("halvane");
    keys.push_back("dbname");
    values.push_back(database.conninfo.c_str());
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_.reset(PQconnectStartParams(keys.data(), values.data(), 1));
    if (!conn_ || PQstatus(conn_.get()) == CONNECTION_BAD) return;
    // Server notices are shown as any other outside text.
    PQsetNoticeProcessor(conn_.get(), &DbConnection::OnNotice, this);

    // One time limit for the whole attempt, however many hosts it tries.
    std::optional<HistoryLimits::Clock::time_point> end;
    if (const auto limit = ConnectLimit(conn_.get())) end = HistoryLimits::Clock::now() + *limit;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
        if (!Wait(status == PGRES_POLLING_WRITING, end)) {
            if (!halted_) haltReason_ = "timeout expired";
            return;
        }
        status = PQconnectPoll(conn_.get());
    }
    // A statement larger than the socket takes is sent as the socket allows.
    if (status == PGRES_POLLING_OK) PQsetnonblocking(conn_.get(), 1);
}

DbConnection::~DbConnection() = default;

bool DbConnection::Connected() const {
    return conn_ && PQstatus(conn_.get()) == CONNECTION_OK;
}

std::string DbConnection::Failure() const {
    if (!haltReason_.empty()) return haltReason_;
    if (!conn_) return "libpq could not start a connection";
    return Clean(PQerrorMessage(conn_.get()));
}

void DbConnection::Halt(std::string why) {
    halted_ = true;
    haltReason_ = std::move(why);
    // Closing is what ends the wait; the server ends the statement by its own
    // time limit.
    conn_.reset();
}

bool DbConnection::Wait(bool forWrite, std::optional<HistoryLimits::Clock::time_point> end) {
    if (limits_.deadline && (!end || *limits_.deadline < *end)) end = limits_.deadline;
    for (;;) {
        if (limits_.stop.stop_requested()) {
            Halt("the sending was interrupted");
            return false;
        }
        int step = kWaitStepMs;
        if (end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *end - HistoryLimits::Clock::now())
                                  .count();
            if (left <= 0) {
                if (end == limits_.deadline) {
                    Halt("no answer within the time allowed");
                } else {
                    conn_.reset();
                }
                return false;
            }
            step = static_cast<int>(std::min<long long>(left, step));
        }
        // No socket: libpq's next step says what went wrong.
        const int socket = PQsocket(conn_.get());
        if (socket < 0 || WaitForDbSocket(socket, forWrite, step)) return true;
    }
}

void DbConnection::OnNotice(void* self, const char* message) {
    std::cerr << static_cast<const DbConnection*>(self)->Clean(message) << '\n';
}

std::string DbConnection::Clean(std::string text) const {
    // libpq does not quote the password; should it ever, it is masked here.
    for (const std::string& password : passwords_) {
        for (auto at = text.find(password); at != std::string::npos;
             at = text.find(password, at + 8)) {
            text.replace(at, password.size(), "********");
        }
    }
    // Its messages run over lines, with tabs: one line for a warning.
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(at, end - at);
        at = end + 1;
        const auto first = part.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        part = part.substr(first, part.find_last_not_of(" \t\r") - first + 1);
        line += (line.empty() ? "" : " / ") + part;
    }
    while (!line.empty() && line.back() == '.') line.pop_back();
    // Host names from the string and the server's words may hold control characters.
    return InstrumentText(line);
}

DbResult DbConnection::Run(const char* sql, const std::vector<std::optional<std::string>>& values) {
    DbResult out;
    std::vector<const char*> params;
    for (const auto& value : values) params.push_back(value ? value->c_str() : nullptr);
    PGconn* conn = conn_.get();
    bool sent = Connected() && PQsendQueryParams(conn, sql, static_cast<int>(params.size()),
                                                 nullptr, params.data(), nullptr, nullptr, 0) == 1;
    // The statement out, then its results in, never waiting past the limits.
    while (sent) {
        const int flushed = PQflush(conn);
        if (flushed == 0) break;
        sent = flushed > 0 && Wait(true, std::nullopt);
    }
    while (sent) {
        while (PQisBusy(conn_.get()) != 0) {
            if (!Wait(false, std::nullopt) || PQconsumeInput(conn_.get()) == 0) {
                sent = false;
                break;
            }
        }
        if (!sent) break;
        PGresult* next = PQgetResult(conn_.get());
        if (next == nullptr) break;
        // The first failure is the one that says why.
        if (out.result && PQresultStatus(out.result.get()) == PGRES_FATAL_ERROR) {
            PQclear(next);
        } else {
            out.result.reset(next);
        }
    }
    const ExecStatusType status =
        sent && out.result ? PQresultStatus(out.result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return out;
    if (sent && out.result) {
        if (const char* state = PQresultErrorField(out.result.get(), PG_DIAG_SQLSTATE))
            out.sqlState = state;
        // The server's words without the severity before them.
        const char* primary = PQresultErrorField(out.result.get(), PG_DIAG_MESSAGE_PRIMARY);
        out.error = Clean(primary != nullptr ? primary : PQresultErrorMessage(out.result.get()));
    }
    if (out.error.empty()) out.error = Failure();
    if (out.error.empty()) out.error = "the statement failed";
    return out;
}

DbResult DbConnection::Prepare() {
    DbResult exists = Run(kTableComplete);
    if (!exists.Ok()) return exists;
    if (std::string_view(PQgetvalue(exists.result.get(), 0, 0)) == "t") return exists;
    // A role that may only insert finds the table made; one bench makes it (or
    // adds the columns it lacks) while the others wait, so that none sees half of it.
    if (DbResult begun = Run("BEGIN"); !begun.Ok()) return begun;
    // "already exists, skipping" is no news for a user.
    for (const char* sql : {"SELECT pg_advisory_xact_lock(hashtext('halvane_upgrades'))",
                            "SET LOCAL client_min_messages TO warning", kCreateTable,
                            kAddPackageColumns, kCreateIndex, "COMMIT"}) {
        DbResult step = Run(sql);
        if (!step.Ok()) {
            Run("ROLLBACK");
            return step;
        }
    }
    return {};
}

}  // namespace halvane
