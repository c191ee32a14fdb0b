// Which history database a bench uses and how it is named: never with its
// password, a password in the settings file refused; record ids; the filters.
#include <gtest/gtest.h>

#include <regex>

#include "history/history.h"
#include "history/history_db.h"
#include "history/history_filter.h"
#include "history/record_id.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ScopedEnv;

TEST(HistoryDatabaseName, ShowsServerPortAndDatabaseButNeverThePassword) {
    const ScopedEnv host("PGHOST", std::nullopt), port("PGPORT", std::nullopt),
        db("PGDATABASE", std::nullopt), service("PGSERVICE", std::nullopt), user("PGUSER", "bench");
    const struct {
        const char* conninfo;
        const char* name;
    } cases[] = {
        {"postgresql://clerk:Hunter-22@db.plant:5433/halvane?sslmode=require",
         "PostgreSQL server db.plant:5433, database halvane"},
        {"host=db.plant dbname=halvane user=clerk password=Hunter-22",
         "PostgreSQL server db.plant:5432, database halvane"},
        {"host=/run/halvane port=6000 dbname=plant",
         "PostgreSQL server /run/halvane:6000, database plant"},
        {"hostaddr=10.1.2.3 password='Hunter-22'",
         "PostgreSQL server 10.1.2.3:5432, database bench"},
        {"service=plant", "PostgreSQL service plant, database bench"},
        {"postgresql://", "PostgreSQL server localhost:5432, database bench"},
        // A dbname that libpq may read as a connection string of its own.
        {"dbname='postgresql://clerk:Hunter-22@db.plant:5433/halvane'",
         "PostgreSQL server db.plant:5433, database halvane"},
        {"host=db.plant dbname='user=clerk password=Hunter-22 dbname=plant'",
         "PostgreSQL server db.plant:5432, database plant"},
        // Control characters from the string never reach a terminal.
        {"host=db\x1b]0;owned\x07.plant dbname=halvane",
         "PostgreSQL server db\xEF\xBF\xBD]0;owned\xEF\xBF\xBD.plant:5432, database halvane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conninfo);
        EXPECT_EQ(HistoryServerName(c.conninfo), c.name);
        const HistoryDatabase from = HistoryDatabaseFrom(c.conninfo, "HALVANE_HISTORY_DB", true);
        EXPECT_FALSE(from.problem) << *from.problem;
        EXPECT_EQ(from.server, c.name);
    }
    // What libpq cannot read is named by where it was set, not quoted.
    const HistoryDatabase broken = HistoryDatabaseFrom("host=db.plant password=Hunter-22 'unclosed",
                                                       "HALVANE_HISTORY_DB", true);
    ASSERT_TRUE(broken.problem);
    EXPECT_EQ(broken.problem->find("Hunter-22"), std::string::npos) << *broken.problem;
    EXPECT_TRUE(broken.problem->starts_with("HALVANE_HISTORY_DB is not a connection string"));
}

TEST(HistoryDatabaseChoice, TheVariableWinsAndTheSettingsFileMayHoldNoPassword) {
    UpgradeSettings settings;
    settings.iniPath = "/etc/halvane.ini";
    {
        const ScopedEnv none(kHistoryDatabaseVariable, std::nullopt);
        EXPECT_FALSE(HistoryDatabaseOf(settings).IsSet());
        settings.historyDatabase = "host=db.plant dbname=halvane";
        const HistoryDatabase fromFile = HistoryDatabaseOf(settings);
        EXPECT_TRUE(fromFile.IsUsable());
        EXPECT_EQ(fromFile.origin, "[History] Database in \"/etc/halvane.ini\"");

        for (const char* withPassword : {"postgresql://clerk:Hunter-22@db.plant/halvane",
                                         "dbname=postgresql://clerk:Hunter-22@db.plant/halvane",
                                         "host=db.plant dbname='user=clerk password=Hunter-22'"}) {
            SCOPED_TRACE(withPassword);
            settings.historyDatabase = withPassword;
            const HistoryDatabase refused = HistoryDatabaseOf(settings);
            EXPECT_TRUE(refused.IsSet());
            EXPECT_FALSE(refused.IsUsable());
            ASSERT_TRUE(refused.problem);
            EXPECT_EQ((*refused.problem + refused.server).find("Hunter-22"), std::string::npos);
            for (const char* says : {"[History] Database in \"/etc/halvane.ini\" holds a password",
                                     "~/.pgpass", "PGPASSFILE"})
                EXPECT_NE(refused.problem->find(says), std::string::npos) << says << "\n"
                                                                          << *refused.problem;
        }
        // Blank is not set.
        settings.historyDatabase = "   ";
        EXPECT_FALSE(HistoryDatabaseOf(settings).IsSet());
    }
    // The environment is libpq's own place for a password, and wins.
    const ScopedEnv set(kHistoryDatabaseVariable, "postgresql://clerk:Hunter-22@other/plant");
    const HistoryDatabase fromEnvironment = HistoryDatabaseOf(settings);
    EXPECT_TRUE(fromEnvironment.IsUsable());
    EXPECT_EQ(fromEnvironment.origin, "HALVANE_HISTORY_DB");
    EXPECT_EQ(fromEnvironment.server, "PostgreSQL server other:5432, database plant");
    // Empty or blank is not set.
    for (const char* blank : {"", "   ", " \t\n"}) {
        const ScopedEnv empty(kHistoryDatabaseVariable, blank);
        EXPECT_FALSE(HistoryDatabaseFromEnvironment()) << "\"" << blank << "\"";
    }
}

TEST(HistorySendDeadline, IsTheSettingInSecondsElseFive) {
    const struct {
        const char* text;
        long long ms;
    } cases[] = {{"", 5000},   {"2", 2000},  {" 0.5 ", 500}, {"12.25", 12250}, {"0", 5000},
                 {"-3", 5000}, {"5s", 5000}, {"nan", 5000},  {"1e9", 5000}};
    for (const auto& c : cases) {
        UpgradeSettings settings;
        settings.historySendDeadline = c.text;
        EXPECT_EQ(HistorySendDeadline(settings).count(), c.ms) << "\"" << c.text << "\"";
    }
}

TEST(HistoryIds, NewOnesAreRandomUuidsAndOldLinesKeepTheSameDerivedOne) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = NewHistoryId(), b = NewHistoryId();
    EXPECT_TRUE(std::regex_match(a, v4)) << a;
    EXPECT_NE(a, b);

    // A line from before ids: the same id at each reading, another for another line.
    const std::string old =
        R"({"time":"2026-12-01T08:00:00.000Z","user":"u","port":"COM3","device":"",)"
        R"("manufacturer":"M","model":"QZ305","serialNumber":"1","bootloaderVersion":"V",)"
        R"("targets":[],"result":0,"message":"ok","durationMs":1})";
    const auto first = ParseHistoryLine(old);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::regex_match(
        first->id,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first->id;
    EXPECT_EQ(first->host, "");
    EXPECT_EQ(ParseHistoryLine(old)->id, first->id);
    std::string other = old;
    other.replace(other.find("\"1\""), 3, "\"2\"");
    EXPECT_NE(ParseHistoryLine(other)->id, first->id);

    // A record's own id and bench come back as written.
    HistoryRecord r = *first;
    r.id = a;
    r.host = "bench-7";
    const auto back = ParseHistoryLine(HistoryLine(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    // A field of the wrong type is damage, as for the other fields.
    std::string wrong = old;
    wrong.insert(1, R"("id":7,)");
    EXPECT_FALSE(ParseHistoryLine(wrong));
}

TEST(HistoryFilters, SinceTakesUtcDatesAndTimes) {
    const struct {
        const char* text;
        const char* time;  // nullptr: refused
    } cases[] = {
        {"2026-12-01", "2026-12-01T00:00:00.000Z"},
        {"2026-12-01T08:30", "2026-12-01T08:30:00.000Z"},
        {"2026-12-01 08:30:15", "2026-12-01T08:30:15.000Z"},
        {"2026-12-01T08:30:15Z", "2026-12-01T08:30:15.000Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2026-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-01T24:00", nullptr},
        {"2026-12-1", nullptr},
        {"01.12.2026", nullptr},
        {"2026-12-01T08", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto since = ParseHistorySince(c.text);
        if (c.time == nullptr) {
            EXPECT_FALSE(since) << *since;
        } else {
            EXPECT_EQ(since, std::optional<std::string>(c.time));
        }
    }

    std::vector<HistoryRecord> records(3);
    records[0].time = "2026-11-30T23:59:59.999Z";
    records[0].serialNumber = "2305-1234";
    records[1].time = "2026-12-01T00:00:00.000Z";
    records[1].serialNumber = "2305-1234";
    records[2].time = "2026-12-02T10:00:00.000Z";
    records[2].serialNumber = "2305-9999";
    const auto chosen =
        FilterHistory(records, {.serial = "2305-1234", .since = "2026-12-01T00:00:00.000Z"});
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], records[1]);
    EXPECT_EQ(FilterHistory(records, {}).size(), 3u);
}

}  // namespace
}  // namespace halvane
