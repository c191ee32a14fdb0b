// The shared history database of a plant (PostgreSQL, through libpq): which
// one a bench writes to, and how it is named to people. A connection string is
// never shown: it may hold a password.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "settings/upgrade_settings.h"

namespace halvane {

struct HistoryDatabase {
    std::string conninfo;  // a libpq connection string or URI; empty: none is set
    std::string origin;    // where it was set: HALVANE_HISTORY_DB, or the key and its file
    std::string server;    // e.g. "PostgreSQL server db.plant:5432, database halvane"
    // Set, but not to be used: why, and what to do, worded for the user.
    std::optional<std::string> problem;

    bool IsSet() const { return !conninfo.empty(); }
    bool IsUsable() const { return IsSet() && !problem; }
};

// How long the database may keep its caller: nothing is waited for after
// `deadline`, nor once `stop` is requested.
struct HistoryLimits {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    std::stop_token stop;
};

// The variable that names the database; it wins over the settings file.
inline constexpr const char* kHistoryDatabaseVariable = "HALVANE_HISTORY_DB";

// The database that HALVANE_HISTORY_DB names; nothing when it is not set (or empty).
std::optional<HistoryDatabase> HistoryDatabaseFromEnvironment();

// HALVANE_HISTORY_DB, else [History] Database of the settings (blank: none). A password in
// the settings file is refused: it comes from libpq's own means (the password
// file, a service file, PGPASSWORD), never from a file that is shown and copied.
HistoryDatabase HistoryDatabaseOf(const UpgradeSettings& settings);

// The database of a connection string given at `origin`; `passwordAllowed`
// false refuses one that holds a password.
HistoryDatabase HistoryDatabaseFrom(const std::string& conninfo, const std::string& origin,
                                    bool passwordAllowed);

// The time the end of a run may spend sending: [History] SendDeadline, in
// seconds (a fraction allowed), else kDefaultSendDeadlineSeconds, also in place
// of a value that is no number of seconds above zero.
inline constexpr int kDefaultSendDeadlineSeconds = 5;
std::chrono::milliseconds HistorySendDeadline(const UpgradeSettings& settings);

// The passwords a connection string holds, its dbname's included when that is
// a connection string of its own (libpq may read it as one).
std::vector<std::string> HistoryPasswords(const std::string& conninfo);

// The server and database a connection string leads to, without its password
// or any other option: "PostgreSQL server db.plant:5432, database halvane".
// What the string leaves out comes from libpq's variables (PGHOST, PGPORT,
// PGDATABASE, PGUSER) or its defaults. Empty when it is no connection string.
std::string HistoryServerName(const std::string& conninfo);

}  // namespace halvane
