// One connection to the history database, for the history module's own use:
// connected within a short time limit, every statement with its values as
// parameters, no wait beyond the caller's deadline or past a request to stop,
// and no message that shows the password.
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
    // Connects at once. The whole attempt, over every host the string names,
    // ends after its connect_timeout (or PGCONNECT_TIMEOUT), else after
    // kConnectTimeoutSeconds, and by the deadline. Without options of its own
    // (or PGOPTIONS) the server ends a statement after 30 s or at the deadline.
    DbConnection(const HistoryDatabase& database, HistoryLimits limits = {});
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    static constexpr int kConnectTimeoutSeconds = 5;

    bool Connected() const;
    // Why the connection failed or broke, on one line, without the password.
    std::string Failure() const;
    // The deadline passed or a stop was asked for: the connection is closed.
    bool Halted() const { return halted_; }

    // One statement; its values as text (nothing: NULL).
    DbResult Run(const char* sql, const std::vector<std::optional<std::string>>& values = {});

    // Makes the table when it is missing, one bench at a time.
    DbResult Prepare();

private:
    // Waits for the socket until `end` (and the deadline); false, with the
    // connection closed, when the time ran out or a stop came first.
    bool Wait(bool forWrite, std::optional<HistoryLimits::Clock::time_point> end);
    void Halt(std::string why);
    std::string Clean(std::string text) const;
    static void OnNotice(void* self, const char* message);

    struct Finish {
        void operator()(PGconn* conn) const { PQfinish(conn); }
    };
    std::unique_ptr<PGconn, Finish> conn_;
    HistoryLimits limits_;
    bool halted_ = false;
    std::string haltReason_;
    std::vector<std::string> passwords_;  // from the string, to be kept out of every message
};

}  // namespace halvane
