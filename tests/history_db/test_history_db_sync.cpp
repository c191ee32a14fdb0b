// Records sent to a real PostgreSQL server: each stored once however often it
// is sent, a lost note costing only a resend, a record the server refuses not
// holding back the others, a server that is down leaving them for later, the
// plant's records read back with the server filtering them, and the station's
// run and cycle with the repeat guard that asks for them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "history/history.h"
#include "history/history_db_read.h"
#include "history/history_file.h"
#include "history/history_sync.h"
#include "history/record_id.h"
#include "history/sent_ids.h"
#include "station/repeat_guard.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using test::PgServer;
using test::TempFolder;

HistoryRecord Record(const std::string& serial, const std::string& time) {
    HistoryRecord r;
    r.id = NewHistoryId();
    r.time = time;
    r.user = "tech";
    r.host = "bench-1";
    r.port = "COM3";
    r.device = "/dev/ttyUSB0";
    r.manufacturer = "MERIDOXA";
    r.model = "QZ305";
    r.serialNumber = serial;
    r.bootloaderVersion = "V2.10";
    r.targets = {{1, "MainFirm", "/srv/fw/main 2.1.mot", 24494, std::string(64, 'c')}};
    r.result = 0;
    r.message = "Normal termination. Upgrade has completed successfully.";
    r.durationMs = 26712;
    return r;
}

// A line as written before records had an id or a bench.
constexpr const char* kOldLine =
    R"({"time":"2026-11-02T09:00:00.000Z","user":"tech","port":"COM4","device":"",)"
    R"("manufacturer":"MERIDOXA","model":"QZ305","serialNumber":"2305-0001",)"
    R"("bootloaderVersion":"V2.00","targets":[],"result":-9,"message":"failed","durationMs":5})";

class HistorySync : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto missing = PgServer::Unavailable()) GTEST_SKIP() << *missing;
        server.emplace();
        ASSERT_EQ(server->Failure(), "");
        database = HistoryDatabaseFrom(server->Conninfo(), "HALVANE_HISTORY_DB", true);
    }

    std::string Rows(const std::string& sql) {
        const auto rows = server->Query(sql);
        EXPECT_TRUE(rows) << sql;
        std::string text;
        for (const std::string& row : rows.value_or(std::vector<std::string>{})) text += row + "\n";
        return text;
    }

    TempFolder dir;
    std::string history = dir / "state/history.jsonl";
    std::optional<PgServer> server;
    HistoryDatabase database;
};

TEST_F(HistorySync, EachRecordIsStoredOnceAndALostNoteOnlyCostsAResend) {
    const HistoryRecord a = Record("2305-1234", "2026-12-01T08:00:00.125Z");
    const HistoryRecord b = Record("2305-1235", "2026-12-01T08:05:00.000Z");
    ASSERT_EQ(AppendHistory(a, history), std::nullopt);
    std::filesystem::create_directories(dir / "state");
    std::ofstream(history, std::ios::app) << kOldLine << "\n";
    ASSERT_EQ(AppendHistory(b, history), std::nullopt);

    const auto first = SendUnsentHistory(database, history);
    EXPECT_EQ(first.failure, std::nullopt);
    EXPECT_EQ(first.toSend, 3u);
    EXPECT_EQ(first.stored, 3u);
    EXPECT_EQ(first.left, 0u);
    EXPECT_EQ(Rows("SELECT count(*) FROM halvane_upgrades"), "3\n");
    // Every column, the time to the millisecond, the targets as JSON.
    EXPECT_EQ(Rows("SELECT host, user_name, port, device, manufacturer, model, bootloader_version, "
                   "result, message, duration_ms, to_char(\"time\" AT TIME ZONE 'UTC', "
                   "'YYYY-MM-DD HH24:MI:SS.MS'), targets->0->>'file', targets->0->>'sha256' "
                   "FROM halvane_upgrades WHERE id = '" +
                   a.id + "'"),
              "bench-1|tech|COM3|/dev/ttyUSB0|MERIDOXA|QZ305|V2.10|0|Normal termination. Upgrade "
              "has completed successfully.|26712|2026-12-01 08:00:00.125|/srv/fw/main 2.1.mot|" +
                  std::string(64, 'c') + "\n");
    // The old line goes with its derived id and this bench's name.
    EXPECT_EQ(Rows("SELECT id, host FROM halvane_upgrades WHERE serial_number = '2305-0001'"),
              ParseHistoryLine(kOldLine)->id + "|" + HistoryHostName() + "\n");

    // All noted: nothing to send, and no connection needed for it.
    server->Stop();
    const auto again = SendUnsentHistory(database, history);
    EXPECT_EQ(again.failure, std::nullopt);
    EXPECT_EQ(again.toSend, 0u);
    ASSERT_TRUE(server->Start());

    // A crash between the insert and the note: all is sent again, none stored twice.
    struct stat st {};
    ASSERT_EQ(::stat(SentIdsPath(history).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::filesystem::remove(SentIdsPath(history));
    const auto resent = SendUnsentHistory(database, history);
    EXPECT_EQ(resent.failure, std::nullopt);
    EXPECT_EQ(resent.toSend, 3u);
    EXPECT_EQ(resent.stored, 0u);
    EXPECT_EQ(resent.present, 3u);
    EXPECT_EQ(Rows("SELECT count(*) FROM halvane_upgrades"), "3\n");
    EXPECT_EQ(SendUnsentHistory(database, history).toSend, 0u);

    // Another server has none of them: its own note.
    ASSERT_TRUE(server->Query("CREATE DATABASE other", "postgres"));
    const HistoryDatabase other =
        HistoryDatabaseFrom(server->Conninfo("other"), "HALVANE_HISTORY_DB", true);
    EXPECT_EQ(SendUnsentHistory(other, history).stored, 3u);
}

TEST_F(HistorySync, ARecordTheServerRefusesDoesNotHoldBackTheOthers) {
    HistoryRecord bad = Record("2305-0666", "yesterday at noon");
    HistoryRecord nul = Record(
        "2305-1\x00"
        "7",
        "2026-12-03T08:00:00.000Z");
    nul.serialNumber = std::string(
        "2305-1\0"
        "7",
        8);
    ASSERT_EQ(AppendHistory(Record("2305-1234", "2026-12-01T08:00:00.000Z"), history),
              std::nullopt);
    ASSERT_EQ(AppendHistory(bad, history), std::nullopt);
    ASSERT_EQ(AppendHistory(nul, history), std::nullopt);

    const auto sync = SendUnsentHistory(database, history);
    EXPECT_EQ(sync.failure, std::nullopt);
    EXPECT_EQ(sync.stored, 2u);
    EXPECT_EQ(sync.left, 0u);
    // Reported once, then set aside.
    EXPECT_EQ(sync.newlySetAside, 1u);
    const auto warning = HistorySyncWarning(database, sync);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find(
                  "can never take 1 record of " + history +
                  ", now set aside and no longer sent; the first: record " + bad.id +
                  " of yesterday at noon (invalid input syntax for type timestamp with time zone: "
                  "\"yesterday at noon\")"),
              std::string::npos)
        << *warning;
    // The instrument's text is kept: a NUL, which the database cannot hold, is marked.
    EXPECT_EQ(Rows("SELECT serial_number FROM halvane_upgrades ORDER BY \"time\""),
              "2305-1234\n2305-1\xEF\xBF\xBD"
              "7\n");
    // Never tried again, and no later sending fails for it; it stays listed.
    for (const bool askServer : {false, true}) {
        HistorySendOptions options;
        options.askServer = askServer;
        const auto again = SendUnsentHistory(database, history, options);
        EXPECT_EQ(again.toSend, 0u);
        EXPECT_EQ(again.failure, std::nullopt);
        EXPECT_EQ(HistorySyncWarning(database, again), std::nullopt);
        ASSERT_EQ(again.setAside.size(), 1u);
        EXPECT_TRUE(again.setAside.begin()->second.starts_with("yesterday at noon: invalid input"))
            << again.setAside.begin()->second;
    }
    EXPECT_EQ(ReadHistory(history).contents.records.size(), 3u);
}

// A table of another shape (no primary key) refuses every record: the bench
// hears it in one short warning, and the records go once the table is mended.
TEST_F(HistorySync, ARefusedBacklogGivesOneShortWarningAndGoesOnceMended) {
    ASSERT_TRUE(
        server->Query("CREATE TABLE halvane_upgrades (id text, \"time\" timestamptz, host text, "
                      "user_name text, port text, device text, manufacturer text, model text, "
                      "serial_number text, bootloader_version text, result integer, message text, "
                      "duration_ms bigint, targets jsonb)"));
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(
            AppendHistory(Record("2305-" + std::to_string(i), "2026-12-01T08:00:00.000Z"), history),
            std::nullopt);
    const auto sync = SendUnsentHistory(database, history);
    ASSERT_TRUE(sync.failure);
    EXPECT_EQ(sync.left, 300u);
    EXPECT_EQ(sync.newlySetAside, 0u);
    const auto warning = HistorySyncWarning(database, sync);
    ASSERT_TRUE(warning);
    EXPECT_LT(warning->size(), 600u) << *warning;
    EXPECT_NE(warning->find(database.server + " refused 300 records (there is no unique or "
                                              "exclusion constraint matching the ON CONFLICT"),
              std::string::npos)
        << *warning;
    EXPECT_NE(warning->find("\"halvane-cli history sync\""), std::string::npos) << *warning;
    EXPECT_EQ(Rows("SELECT count(*) FROM halvane_upgrades"), "0\n");

    ASSERT_TRUE(server->Query("ALTER TABLE halvane_upgrades ADD PRIMARY KEY (id)"));
    EXPECT_EQ(SendUnsentHistory(database, history).stored, 300u);
}

// The note of records sent is only this bench's belief: history sync asks the
// server, and makes the table again when it was dropped.
TEST_F(HistorySync, SyncSendsAgainWhatATableEmptiedOrDroppedLost) {
    for (const char* serial : {"2305-1", "2305-2", "2305-3"})
        ASSERT_EQ(AppendHistory(Record(serial, "2026-12-01T08:00:00.000Z"), history), std::nullopt);
    ASSERT_EQ(SendUnsentHistory(database, history).stored, 3u);
    HistorySendOptions ask;
    ask.askServer = true;
    for (const char* loss : {"TRUNCATE halvane_upgrades", "DROP TABLE halvane_upgrades"}) {
        SCOPED_TRACE(loss);
        ASSERT_TRUE(server->Query(loss));
        // The end of a run trusts the note.
        EXPECT_EQ(SendUnsentHistory(database, history).toSend, 0u);
        const auto sync = SendUnsentHistory(database, history, ask);
        EXPECT_EQ(sync.failure, std::nullopt);
        EXPECT_EQ(sync.toSend, 3u);
        EXPECT_EQ(sync.stored, 3u);
        EXPECT_EQ(Rows("SELECT count(*) FROM halvane_upgrades"), "3\n");
        EXPECT_EQ(SendUnsentHistory(database, history, ask).toSend, 0u);
    }
}

// A table locked by another session (a long transaction, a slow trigger):
// the sending ends at its deadline, or at once when stopped, and its records
// wait for the next try.
TEST_F(HistorySync, ALockedTableHoldsTheSendingNoLongerThanItsDeadline) {
    ASSERT_EQ(AppendHistory(Record("2305-1", "2026-12-01T08:00:00.000Z"), history), std::nullopt);
    ASSERT_EQ(SendUnsentHistory(database, history).stored, 1u);
    for (const char* serial : {"2305-2", "2305-3"})
        ASSERT_EQ(AppendHistory(Record(serial, "2026-12-01T08:00:00.000Z"), history), std::nullopt);
    std::optional<test::PgTableLock> lock(std::in_place, *server, "halvane_upgrades");
    ASSERT_TRUE(lock->Held());

    HistorySendOptions options;
    options.deadline = std::chrono::milliseconds(1500);
    const auto start = std::chrono::steady_clock::now();
    const auto late = SendUnsentHistory(database, history, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(late.halted);
    EXPECT_EQ(late.left, 2u);
    ASSERT_TRUE(late.failure);
    EXPECT_EQ(*late.failure,
              database.server + " did not take the records within the 1.5 s allowed");
    // Far from the 30 s a statement may take, and no record tried alone after it.
    EXPECT_LT(took, std::chrono::seconds(6));

    // Stopped while it waits for the lock.
    std::stop_source stop;
    HistorySendOptions stoppable;
    stoppable.stop = stop.get_token();
    std::optional<halvane::HistorySync> stopped;
    std::thread sending([&] { stopped = SendUnsentHistory(database, history, stoppable); });
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            return Rows(
                       "SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = "
                       "'halvane_upgrades'::regclass") == "1\n";
        },
        std::chrono::seconds(20)));
    stop.request_stop();
    sending.join();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->failure, std::optional<std::string>("the sending was interrupted"));
    EXPECT_EQ(stopped->left, 2u);

    // Once free, every record is there once.
    lock.reset();
    const auto after = SendUnsentHistory(database, history);
    EXPECT_EQ(after.failure, std::nullopt);
    EXPECT_EQ(after.left, 0u);
    EXPECT_EQ(Rows("SELECT count(*) FROM halvane_upgrades"), "3\n");
}

TEST_F(HistorySync, AServerThatIsDownLeavesEveryRecordForLater) {
    ASSERT_EQ(AppendHistory(Record("2305-1234", "2026-12-01T08:00:00.000Z"), history),
              std::nullopt);
    server->Stop();
    const auto sync = SendUnsentHistory(database, history);
    ASSERT_TRUE(sync.failure);
    EXPECT_TRUE(sync.failure->starts_with(database.server + " cannot be reached")) << *sync.failure;
    EXPECT_EQ(sync.left, 1u);
    const auto warning = HistorySyncWarning(database, sync);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->find("1 record is kept in " + history +
                            " and will be sent at the next upgrade or by \"halvane-cli history "
                            "sync\"."),
              std::string::npos)
        << *warning;
    EXPECT_FALSE(std::filesystem::exists(SentIdsPath(history)));

    ASSERT_TRUE(server->Start());
    EXPECT_EQ(SendUnsentHistory(database, history).stored, 1u);
}

TEST_F(HistorySync, ThePlantsRecordsAreReadBackFilteredByTheServer) {
    // No table yet: nothing recorded, not a failure.
    const auto none = ReadHistoryDatabase(database);
    EXPECT_EQ(none.failure, std::nullopt);
    EXPECT_TRUE(none.records.empty());

    const HistoryRecord a = Record("2305-1234", "2026-12-01T08:00:00.125Z");
    HistoryRecord b = Record("2305-1234", "2026-12-02T08:00:00.000Z");
    b.host = "bench-2";
    b.result = -9;
    HistoryRecord c = Record("2305-9999", "2026-12-03T08:00:00.000Z");
    for (const HistoryRecord& r : {c, a, b}) ASSERT_EQ(AppendHistory(r, history), std::nullopt);
    ASSERT_EQ(SendUnsentHistory(database, history).stored, 3u);

    const auto all = ReadHistoryDatabase(database);
    ASSERT_EQ(all.failure, std::nullopt);
    ASSERT_EQ(all.records.size(), 3u);
    // Oldest first, and each as it was recorded.
    EXPECT_EQ(all.records[0], a);
    EXPECT_EQ(all.records[1], b);
    EXPECT_EQ(all.records[2], c);

    const auto one =
        ReadHistoryDatabase(database, {.serial = "2305-1234", .since = "2026-12-02T00:00:00.000Z"});
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records[0].host, "bench-2");

    server->Stop();
    const auto down = ReadHistoryDatabase(database);
    ASSERT_TRUE(down.failure);
    EXPECT_TRUE(down.failure->starts_with(database.server + " cannot be reached")) << *down.failure;
}

// A table made before packages were recorded gains their columns; a record
// of loose files leaves them null.
TEST_F(HistorySync, PackageColumnsAreAddedToAnOlderTableAndFilled) {
    ASSERT_TRUE(server->Query(
        "CREATE TABLE halvane_upgrades (id text PRIMARY KEY, \"time\" timestamptz, host text, "
        "user_name text, port text, device text, manufacturer text, model text, "
        "serial_number text, bootloader_version text, result integer, message text, "
        "duration_ms bigint, targets jsonb)"));
    HistoryRecord packaged = Record("2305-1234", "2026-12-01T08:00:00.000Z");
    packaged.package = HistoryPackage{
        .name = "QZ305 release", .version = "2.4.0", .sha256 = std::string(64, 'a'), .key = {}};
    const HistoryRecord loose = Record("2305-1235", "2026-12-01T09:00:00.000Z");
    for (const HistoryRecord& r : {packaged, loose})
        ASSERT_EQ(AppendHistory(r, history), std::nullopt);
    EXPECT_EQ(SendUnsentHistory(database, history).stored, 2u);
    EXPECT_EQ(Rows("SELECT serial_number, package_name, package_version, package_sha256 IS NULL, "
                   "length(package_sha256) FROM halvane_upgrades ORDER BY serial_number"),
              "2305-1234|QZ305 release|2.4.0|f|64\n2305-1235|||t|\n");
    const auto read = ReadHistoryDatabase(database);
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.records[0], packaged);
    EXPECT_EQ(read.records[1], loose);
}

// The station's records: its run and cycle stored and read back, also in a
// table made before them.
TEST_F(HistorySync, TheRunAndCycleAreAddedToAnOlderTableAndReadBack) {
    ASSERT_TRUE(server->Query(
        "CREATE TABLE halvane_upgrades (id text PRIMARY KEY, \"time\" timestamptz, host text, "
        "user_name text, port text, device text, manufacturer text, model text, "
        "serial_number text, bootloader_version text, result integer, message text, "
        "duration_ms bigint, targets jsonb, package_name text, package_version text, "
        "package_sha256 text)"));
    const HistoryRecord plain = Record("2305-0001", "2026-12-18T08:00:00.000Z");
    // Read before the columns are there: the older table still lists.
    ASSERT_EQ(AppendHistory(plain, history), std::nullopt);
    ASSERT_TRUE(
        server->Query("INSERT INTO halvane_upgrades (id, serial_number, result, targets) "
                      "VALUES ('old', '2305-0000', 0, '[]')"));
    EXPECT_EQ(ReadHistoryDatabase(database).records.size(), 1u);

    HistoryRecord station = Record("2305-0002", "2026-12-18T08:00:07.000Z");
    station.station = HistoryStation{.run = "run-1", .cycle = 7};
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

// The repeat guard asks the plant's records, and a server that is down never
// holds it up.
TEST_F(HistorySync, TheGuardFindsAUnitUpgradedAtAnotherBench) {
    // Upgraded at another bench: in the plant's records, not in this file.
    TempFolder other;
    const HistoryRecord elsewhere = Record("2305-0042", "2026-12-18T08:00:01.000Z");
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
