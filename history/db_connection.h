// One connection to the history database, for the history module's own use:
// connected within a short time limit, every statement with its values as
// parameters, and no message that shows the password.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_db.h"

namespace halvane {

// The table every bench writes to, made when it is missing.
inline constexpr const char* kHistoryTable = "halvane_upgrades";

struct DbResult {
    struct Clear {
        void operator()(PGresult* result) const { PQclear(result); }
    };
    std::unique_ptr<PGresult, Clear> result;
    std::string error;     // empty on success; the server's or libpq's words
    std::string sqlState;  // the server's code for the error, e.g. 42P01

    bool Ok() const { return error.empty(); }
};

class DbConnection {
public:
    // Connects at once. Without a connect_timeout in the string (or
    // PGCONNECT_TIMEOUT) libpq gives up after kConnectTimeoutSeconds, and
    // without options of its own (or PGOPTIONS) a statement after 30 s.
    explicit DbConnection(const HistoryDatabase& database);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    static constexpr int kConnectTimeoutSeconds = 5;

    bool Connected() const;
    // Why the connection failed or broke, on one line, without the password.
    std::string Failure() const;

    // One statement; its values as text (nothing: NULL).
    DbResult Run(const char* sql, const std::vector<std::optional<std::string>>& values = {});

    // Makes the table when it is missing, one bench at a time.
    DbResult Prepare();

private:
    std::string Clean(std::string text) const;

    PGconn* conn_ = nullptr;
    std::string password_;  // from the string, to be kept out of every message
};

}  // namespace halvane
