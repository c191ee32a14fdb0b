// The station's side of the shared database: its run and cycle stored and read
// back, also in a table made before them, and the repeat guard asking the
// plant's records, which a server that is down never holds up.
#include <gtest/gtest.h>

#include <chrono>

#include "history/history.h"
#include "history/history_db_read.h"
#include "history/history_sync.h"
#include "history/record_id.h"
#include "station/repeat_guard.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::PgServer;
using test::TempFolder;

HistoryRecord StationRecord(const std::string& serial, int cycle) {
    // What the guard and the columns look at; the rest is as any record's.
    HistoryRecord r;
    r.id = NewHistoryId();
    r.time = "2026-12-18T08:00:0" + std::to_string(cycle) + ".000Z";
    r.host = "bench-2";
    r.serialNumber = serial;
    r.targets = {{1, "MainFirm", "/srv/fw/main.mot", 24494, std::string(64, 'c')}};
    r.station = HistoryStation{.run = "run-1", .cycle = cycle};
    return r;
}

class StationDb : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = PgServer::Unavailable()) GTEST_SKIP() << *missing;
        server.emplace();
        ASSERT_EQ(server->Failure(), "");
        database = HistoryDatabaseFrom(server->Conninfo(), "HALVANE_HISTORY_DB", true);
    }

    TempFolder dir;
    std::string history = dir / "history.jsonl";
    std::optional<PgServer> server;
    HistoryDatabase database;
};

TEST_F(StationDb, TheRunAndCycleAreAddedToAnOlderTableAndReadBack) {
    ASSERT_TRUE(server->Query(
        "CREATE TABLE halvane_upgrades (id text PRIMARY KEY, \"time\" timestamptz, host text, "
        "user_name text, port text, device text, manufacturer text, model text, "
        "serial_number text, bootloader_version text, result integer, message text, "
        "duration_ms bigint, targets jsonb, package_name text, package_version text, "
        "package_sha256 text)"));
    HistoryRecord plain = StationRecord("2305-0001", 1);
    plain.station.reset();
    // Read before the columns are there: the older table still lists.
    ASSERT_EQ(AppendHistory(plain, history), std::nullopt);
    ASSERT_TRUE(
        server->Query("INSERT INTO halvane_upgrades (id, serial_number, result, targets) "
                      "VALUES ('old', '2305-0000', 0, '[]')"));
    EXPECT_EQ(ReadHistoryDatabase(database).records.size(), 1u);

    const HistoryRecord station = StationRecord("2305-0002", 7);
    ASSERT_EQ(AppendHistory(station, history), std::nullopt);
    EXPECT_EQ(SendUnsentHistory(database, history).stored, 2u);
    const auto read =
        ReadHistoryDatabase(database, HistoryFilter{.serial = "2305-0002", .since = {}});
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0], station);
    const auto rows = server->Query(
        "SELECT station_run, station_cycle FROM halvane_upgrades WHERE serial_number = "
        "'2305-0002'");
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, std::vector<std::string>{"run-1|7"});
}

TEST_F(StationDb, TheGuardFindsAUnitUpgradedAtAnotherBench) {
    // Upgraded at another bench: in the plant's records, not in this file.
    TempFolder other;
    const HistoryRecord elsewhere = StationRecord("2305-0042", 1);
    ASSERT_EQ(AppendHistory(elsewhere, other / "history.jsonl"), std::nullopt);
    ASSERT_EQ(SendUnsentHistory(database, other / "history.jsonl").stored, 1u);
    GuardImages images;
    images.targets = {elsewhere.targets[0]};
    const auto deadline = std::chrono::milliseconds(2000);

    const GuardAnswer found = AlreadyUpgraded("2305-0042", images, history, database, deadline);
    EXPECT_TRUE(found.alreadyDone);
    EXPECT_EQ(found.notice, std::nullopt);
    EXPECT_FALSE(AlreadyUpgraded("2305-0043", images, history, database, deadline).alreadyDone);

    // A server that is down: the file alone decides, at once, and says so.
    ASSERT_TRUE(server->Stop());
    const auto start = std::chrono::steady_clock::now();
    const GuardAnswer alone = AlreadyUpgraded("2305-0042", images, history, database, deadline);
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + std::chrono::milliseconds(500));
    EXPECT_FALSE(alone.alreadyDone);
    ASSERT_TRUE(alone.notice);
    EXPECT_NE(alone.notice->find("this computer's history alone decided"), std::string::npos)
        << *alone.notice;
}

}  // namespace
}  // namespace halvane
