#include "history/db_connection.h"

#include <cstdlib>

namespace halvane {
namespace {

// The definition of the table: the columns every reader may rely on.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS halvane_upgrades ("
    "id text PRIMARY KEY, \"time\" timestamptz, host text, user_name text, port text, "
    "device text, manufacturer text, model text, serial_number text, "
    "bootloader_version text, result integer, message text, duration_ms bigint, "
    "targets jsonb)";
// "Which firmware went into this instrument, and when" is the question asked most.
constexpr const char* kCreateIndex =
    "CREATE INDEX IF NOT EXISTS halvane_upgrades_serial_time "
    "ON halvane_upgrades (serial_number, \"time\")";

std::string PasswordOf(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    std::string password;
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (std::string_view(o->keyword) == "password" && o->val != nullptr) password = o->val;
    }
    PQconninfoFree(options);
    return password;
}

}  // namespace

DbConnection::DbConnection(const HistoryDatabase& database)
    : password_(PasswordOf(database.conninfo)) {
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
    // No statement may hold a bench (or the window's reader) for long, unless
    // the string or PGOPTIONS says otherwise.
    const char* options = std::getenv("PGOPTIONS");
    if (options == nullptr || options[0] == '\0') {
        keys.push_back("options");
        values.push_back("-c statement_timeout=30s");
    }
    keys.push_back("fallback_application_name");
    values.push_back("halvane");
    keys.push_back("dbname");
    values.push_back(database.conninfo.c_str());
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
}

DbConnection::~DbConnection() {
    PQfinish(conn_);
}

bool DbConnection::Connected() const {
    return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK;
}

std::string DbConnection::Failure() const {
    if (conn_ == nullptr) return "libpq could not start a connection";
    return Clean(PQerrorMessage(conn_));
}

std::string DbConnection::Clean(std::string text) const {
    // libpq does not quote the password; should it ever, it is masked here.
    if (password_.size() >= 1) {
        for (auto at = text.find(password_); at != std::string::npos;
             at = text.find(password_, at + 8)) {
            text.replace(at, password_.size(), "********");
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
    return line;
}

DbResult DbConnection::Run(const char* sql, const std::vector<std::optional<std::string>>& values) {
    DbResult out;
    std::vector<const char*> params;
    for (const auto& value : values) params.push_back(value ? value->c_str() : nullptr);
    out.result.reset(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr,
                                  params.data(), nullptr, nullptr, 0));
    const ExecStatusType status = out.result ? PQresultStatus(out.result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return out;
    if (out.result) {
        if (const char* state = PQresultErrorField(out.result.get(), PG_DIAG_SQLSTATE))
            out.sqlState = state;
        out.error = Clean(PQresultErrorMessage(out.result.get()));
    }
    if (out.error.empty()) out.error = Failure();
    if (out.error.empty()) out.error = "the statement failed";
    return out;
}

DbResult DbConnection::Prepare() {
    DbResult exists = Run("SELECT to_regclass('halvane_upgrades') IS NOT NULL");
    if (!exists.Ok()) return exists;
    if (std::string_view(PQgetvalue(exists.result.get(), 0, 0)) == "t") return exists;
    // A role that may only insert finds the table made; one bench makes it
    // while the others wait, so that none sees half of it.
    if (DbResult begun = Run("BEGIN"); !begun.Ok()) return begun;
    for (const char* sql : {"SELECT pg_advisory_xact_lock(hashtext('halvane_upgrades'))",
                            kCreateTable, kCreateIndex, "COMMIT"}) {
        DbResult step = Run(sql);
        if (!step.Ok()) {
            Run("ROLLBACK");
            return step;
        }
    }
    return {};
}

}  // namespace halvane
