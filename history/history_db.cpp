#include "history/history_db.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

#include "history/history_file.h"

namespace halvane {
namespace {

struct OptionsFree {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// The parsed string; nothing when libpq cannot read it. libpq's own message is
// left out: it may quote the string, password and all.
Options Parse(const std::string& conninfo) {
    char* error = nullptr;
    Options options(PQconninfoParse(conninfo.c_str(), &error));
    PQfreemem(error);
    return options;
}

std::string Value(const PQconninfoOption* options, const std::string& keyword) {
    for (const PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o) {
        if (keyword == o->keyword) return o->val != nullptr ? o->val : "";
    }
    return {};
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The string's value, else the variable libpq would use.
std::string Setting(const PQconninfoOption* options, const char* keyword, const char* variable) {
    std::string value = Value(options, keyword);
    return value.empty() ? Environment(variable) : value;
}

const char* const kPasswordAdvice =
    "put the password in the PostgreSQL password file (~/.pgpass, on Windows "
    "%APPDATA%\\postgresql\\pgpass.conf, or the file PGPASSFILE names) or a service file, "
    "and leave it out of the settings file";

}  // namespace

std::optional<HistoryDatabase> HistoryDatabaseFromEnvironment() {
    const std::string conninfo = Environment(kHistoryDatabaseVariable);
    if (conninfo.empty()) return std::nullopt;
    // The environment is one of libpq's own places for a password.
    return HistoryDatabaseFrom(conninfo, kHistoryDatabaseVariable, true);
}

HistoryDatabase HistoryDatabaseOf(const UpgradeSettings& settings) {
    if (auto fromEnvironment = HistoryDatabaseFromEnvironment()) return std::move(*fromEnvironment);
    if (settings.historyDatabase.empty()) return {};
    return HistoryDatabaseFrom(settings.historyDatabase,
                               "[History] Database in \"" + settings.iniPath + "\"", false);
}

HistoryDatabase HistoryDatabaseFrom(const std::string& conninfo, const std::string& origin,
                                    bool passwordAllowed) {
    HistoryDatabase db;
    db.conninfo = conninfo;
    db.origin = origin;
    const Options options = Parse(conninfo);
    if (!options) {
        db.problem = origin +
                     " is not a connection string that libpq reads: give key=value pairs "
                     "(\"host=db.plant dbname=halvane user=bench\") or a URI "
                     "(\"postgresql://bench@db.plant/halvane\").";
        return db;
    }
    db.server = HistoryServerName(conninfo);
    if (!passwordAllowed && !Value(options.get(), "password").empty()) {
        db.problem = origin + " holds a password, which is not taken from the settings file: " +
                     kPasswordAdvice + ".";
    }
    return db;
}

std::string HistoryServerName(const std::string& conninfo) {
    const Options options = Parse(conninfo);
    if (!options) return {};
    const PQconninfoOption* o = options.get();
    std::string host = Setting(o, "host", "PGHOST");
    if (host.empty()) host = Setting(o, "hostaddr", "PGHOSTADDR");
    std::string port = Setting(o, "port", "PGPORT");
    std::string database = Setting(o, "dbname", "PGDATABASE");
    if (database.empty()) database = Setting(o, "user", "PGUSER");
    const std::string service = Setting(o, "service", "PGSERVICE");
    if (!service.empty() && host.empty()) {
        // The service file names the server.
        std::string name = "PostgreSQL service " + service;
        if (!database.empty()) name += ", database " + database;
        return name;
    }
    // libpq's defaults: the local server on its usual port, the user's own database.
    if (host.empty()) host = "localhost";
    if (port.empty()) port = "5432";
    if (database.empty()) database = HistoryUserName();
    std::string name = "PostgreSQL server " + host + ":" + port;
    if (!database.empty()) name += ", database " + database;
    return name;
}

}  // namespace halvane
