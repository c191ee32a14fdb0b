#include "history/history_db.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "history/history_file.h"
#include "protocol/text.h"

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

// A dbname that libpq may read as a connection string or URI of its own.
bool IsConnectionString(const std::string& value) {
    return value.starts_with("postgresql://") || value.starts_with("postgres://") ||
           value.find('=') != std::string::npos;
}

// The string's options and, where its dbname is a connection string, that
// one's too: what libpq may take the password or the server from.
std::vector<Options> Layers(const std::string& conninfo) {
    std::vector<Options> layers;
    Options outer = Parse(conninfo);
    if (!outer) return layers;
    const std::string dbname = Value(outer.get(), "dbname");
    layers.push_back(std::move(outer));
    if (IsConnectionString(dbname)) {
        if (Options inner = Parse(dbname)) layers.push_back(std::move(inner));
    }
    return layers;
}

bool Blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

const char* const kPasswordAdvice =
    "put the password in the PostgreSQL password file (~/.pgpass, on Windows "
    "%APPDATA%\\postgresql\\pgpass.conf, or the file PGPASSFILE names) or a service file, "
    "and leave it out of the settings file";

}  // namespace

std::optional<HistoryDatabase> HistoryDatabaseFromEnvironment() {
    const std::string conninfo = Environment(kHistoryDatabaseVariable);
    if (Blank(conninfo)) return std::nullopt;
    // The environment is one of libpq's own places for a password.
    return HistoryDatabaseFrom(conninfo, kHistoryDatabaseVariable, true);
}

HistoryDatabase HistoryDatabaseOf(const UpgradeSettings& settings) {
    if (auto fromEnvironment = HistoryDatabaseFromEnvironment()) return std::move(*fromEnvironment);
    if (Blank(settings.historyDatabase)) return {};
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
    if (!passwordAllowed && !HistoryPasswords(conninfo).empty()) {
        db.problem = origin + " holds a password, which is not taken from the settings file: " +
                     kPasswordAdvice + ".";
    }
    return db;
}

std::chrono::milliseconds HistorySendDeadline(const UpgradeSettings& settings) {
    const std::string& text = settings.historySendDeadline;
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    double seconds = 0;
    if (first != std::string::npos) {
        const char* end = text.data() + last + 1;
        const auto [stop, error] = std::from_chars(text.data() + first, end, seconds);
        if (error != std::errc() || stop != end) seconds = 0;
    }
    // A day at most: beyond that it is no deadline.
    if (!(seconds > 0 && seconds <= 86400)) seconds = kDefaultSendDeadlineSeconds;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::vector<std::string> HistoryPasswords(const std::string& conninfo) {
    std::vector<std::string> passwords;
    for (const Options& layer : Layers(conninfo)) {
        const std::string password = Value(layer.get(), "password");
        if (!password.empty()) passwords.push_back(password);
    }
    return passwords;
}

std::string HistoryServerName(const std::string& conninfo) {
    const std::vector<Options> layers = Layers(conninfo);
    if (layers.empty()) return {};
    // A dbname that is a connection string gives its own values, never itself.
    const auto setting = [&layers](const char* keyword, const char* variable) {
        for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
            const std::string value = Value(layer->get(), keyword);
            if (!value.empty() && !(layers.size() > 1 && layer == layers.rend() - 1 &&
                                    std::string_view(keyword) == "dbname"))
                return value;
        }
        return Environment(variable);
    };
    std::string host = setting("host", "PGHOST");
    if (host.empty()) host = setting("hostaddr", "PGHOSTADDR");
    std::string port = setting("port", "PGPORT");
    std::string database = setting("dbname", "PGDATABASE");
    if (database.empty()) database = setting("user", "PGUSER");
    const std::string service = setting("service", "PGSERVICE");
    std::string name;
    if (!service.empty() && host.empty()) {
        // The service file names the server.
        name = "PostgreSQL service " + service;
    } else {
        // libpq's defaults: the local server on its usual port, the user's own database.
        if (host.empty()) host = "localhost";
        if (port.empty()) port = "5432";
        if (database.empty()) database = HistoryUserName();
        name = "PostgreSQL server " + host + ":" + port;
    }
    if (!database.empty()) name += ", database " + database;
    // The string may hold control characters; the name goes to terminals and files.
    return InstrumentText(name);
}

}  // namespace halvane
