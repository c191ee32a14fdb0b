// halvane-cli with a real PostgreSQL server as the plant's history database:
// upgrades of several benches in one table, a server that is down changing no
// upgrade's outcome and its records sent later, once; a gang's one connection
// attempt; and the password kept out of every output and file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "history/history.h"
#include "history/sent_ids.h"
#include "sim/instruments.h"
#include "tests/sim/sim_support.h"
#include "tests/support/pg_server.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using test::Outcome;
using test::PgServer;
using test::RunProgram;
using test::SimFixture;

// Overlapping matches count too, because the search resumes one character after the last hit: "aa"
// in "aaa" gives 2.
std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The newline that ends the text adds no empty last line, so a printed table of a header and three
// rows gives 4 lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A server that takes connections and never answers: a database host that
// hangs. Counts the connections made to it.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // In and out value for getsockname: it must hold the room available before that call.
        socklen_t size = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        // The bind asked for port 0, so the system chose a free port; getsockname has put it into
        // address, in network byte order.
        port_ = ntohs(address.sin_port);
        ::listen(fd_, 16);
        // Started only after listen, since accept fails on a socket that does not listen yet and
        // the thread would end at once.
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                // Tested after accept, so the connection that the destructor makes to wake the
                // thread is neither counted nor kept.
                if (stopping_) {
                    ::close(client);
                    return;
                }
                // The socket stays open and unread. Closing it here would tell the client that the
                // connection ended, and the client would no longer see a server that hangs.
                clients_.push_back(client);
                ++accepted_;
            }
        });
    }
    ~SilentServer() {
        // Must be set before the connect below. Otherwise the thread could take that connection
        // for a client, go back to accept and leave the join waiting forever.
        stopping_ = true;
        // Wakes the accept with one more connection.
        const int poke = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        ::connect(poke, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // clients_ has no lock: the thread alone writes it, and it may be read here only once the
        // thread has ended. fd_ also stays open until then, as accept is using it.
        thread_.join();
        ::close(poke);
        for (const int c : clients_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the accepting thread raises it while the test's thread may read it.
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::vector<int> clients_;
    std::thread thread_;
};

class HistoryDbCli : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so a machine without
        // PostgreSQL reports a skip and not a failure.
        if (auto missing = PgServer::Unavailable()) GTEST_SKIP() << *missing;
        // Options() is virtual and is called here, not in a constructor, so that the override of a
        // derived fixture takes effect.
        server.emplace(Options());
        ASSERT_EQ(server->Failure(), "");
        ini = fixture.files / "test.ini";
        WriteIni({});
        fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 600}}, 5);
    }
    // Overridden by a fixture whose server needs other settings; the default options are used
    // otherwise.
    virtual PgServer::Options Options() const { return {}; }

    // Replaces the whole file each time, so settings of an earlier call are gone. The text goes
    // after the [Timeout] section and therefore has to bring its own section header.
    void WriteIni(const std::string& history) {
        std::ofstream(ini, std::ios::trunc)
            << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
               "[Timeout]\ntime1=15000\n"
            << history;
    }

    // halvane-cli on a bench of its own: its own history file and, as root, its
    // own computer name (a UTS namespace).
    Outcome Cli(std::vector<std::string> args, const std::string& history,
                const std::optional<std::string>& db,
                std::vector<std::pair<std::string, std::string>> env = {},
                const std::string& bench = {}) {
        // The program's path goes in before the wrapper below is put in front of it. The shell
        // then gets the path as $0 and the arguments as "$@", each still one word, and exec puts
        // halvane-cli in the shell's place, so the exit status is its own.
        args.insert(args.begin(), HALVANE_CLI_PATH);
        // Without a bench name, root rights or unshare, the program runs directly under the
        // machine's own name.
        if (!bench.empty() && ::geteuid() == 0 && ::access("/usr/bin/unshare", X_OK) == 0) {
            args.insert(args.begin(),
                        {"/usr/bin/unshare", "--uts", "/bin/sh", "-c",
                         "echo " + bench + " > /proc/sys/kernel/hostname && exec \"$0\" \"$@\""});
        }
        return RunProgram(args, fixture.files.Path(), Env(history, db, std::move(env)));
    }

    static std::vector<std::pair<std::string, std::string>> Env(
        const std::string& history, const std::optional<std::string>& db,
        std::vector<std::pair<std::string, std::string>> env = {}) {
        env.emplace_back("HALVANE_HISTORY", history);
        // No db gives an empty value. The password test relies on this to have the Database line
        // of the settings file used instead.
        env.emplace_back("HALVANE_HISTORY_DB", db.value_or(""));
        return env;
    }

    // How many sessions wait for a lock on the table.
    int WaitingForTheTable() const {
        // Locks that are not granted are the waiting ones. The cast to regclass turns the table's
        // name into the id that pg_locks holds, so waits on other tables are left out.
        const auto rows = server->Query(
            "SELECT count(*) FROM pg_locks WHERE NOT granted AND relation = "
            "'halvane_upgrades'::regclass");
        // -1 stands for a query that gave no row, to tell it from a true count of 0.
        return rows && !rows->empty() ? std::stoi(rows->front()) : -1;
    }

    // Returned as text, so that a query without a result shows as "(no table)" in a failed
    // comparison instead of passing for a number.
    std::string Count() {
        const auto rows = server->Query("SELECT count(*) FROM halvane_upgrades");
        return rows && !rows->empty() ? rows->front() : "(no table)";
    }

    // Each bench has a folder of its own; tests with a single bench use bench0.
    std::string History(int bench = 0) const {
        return fixture.files / ("bench" + std::to_string(bench) + "/history.jsonl");
    }

    // Instruments from COM3 on.
    std::vector<std::unique_ptr<sim::Simulator>> Instruments(int count) {
        // The caller has to keep the returned simulators for as long as it runs upgrades, which is
        // why each test holds them in sims although it never uses the name again.
        sim::Options o = SimFixture::Fast();
        o.portDir = fixture.ports.Path();
        o.flashDir = fixture.files / "flash";
        o.com = 3;
        return sim::StartInstruments(o, count);
    }

    // Declared first and so destroyed last: the folder with the settings file, the image and the
    // histories is still there while the server is taken down.
    SimFixture fixture;
    // Empty until SetUp has found PostgreSQL available.
    std::optional<PgServer> server;
    std::string ini;
    test::SrecImage fw;
};

TEST_F(HistoryDbCli, ThreeBenchesGiveOneTableWithThreeRows) {
    const auto sims = Instruments(3);
    // Cli can give a bench its own computer name only as root, so the Bench column is compared
    // only then.
    const bool ownNames = ::geteuid() == 0;
    for (int b = 0; b < 3; ++b) {
        const Outcome up = Cli(
            {"upgrade", "--port", "COM" + std::to_string(3 + b), "--ini", ini, "--main", fw.path},
            History(b), server->Conninfo(), {}, "bench-" + std::to_string(b + 1));
        ASSERT_EQ(up.status, 0) << up.out << up.err;
        EXPECT_EQ(up.err.find("Warning"), std::string::npos) << up.err;
    }
    EXPECT_EQ(Count(), "3");

    // Asked with bench 0's history, yet rows of all three benches are expected: the list comes
    // from the database and not from the local file.
    const Outcome table = Cli({"history", "--db"}, History(0), server->Conninfo());
    ASSERT_EQ(table.status, 0) << table.err;
    const auto lines = Lines(table.out);
    // The header and one row for each bench.
    ASSERT_EQ(lines.size(), 4u) << table.out;
    EXPECT_TRUE(lines[0].starts_with("Time (UTC)  ")) << lines[0];
    EXPECT_NE(lines[0].find("  Bench  "), std::string::npos) << lines[0];
    for (int b = 0; b < 3; ++b) {
        // The instruments have consecutive serial numbers: COM3 has 23051234, COM4 23051235 and
        // COM5 23051236.
        const std::string serial = std::to_string(23051234 + b);
        int rows = 0;
        for (std::size_t l = 1; l < lines.size(); ++l) {
            if (lines[l].find(serial) == std::string::npos) continue;
            ++rows;
            if (ownNames) {
                // The two spaces on each side make the name match as a whole column, so "bench-1"
                // would not be found in "bench-10".
                EXPECT_NE(lines[l].find("  bench-" + std::to_string(b + 1) + "  "),
                          std::string::npos)
                    << lines[l];
            }
        }
        EXPECT_EQ(rows, 1) << serial << "\n" << table.out;
    }

    // Each row is the bench's own record, by its id.
    const Outcome json = Cli({"history", "--db", "--json"}, History(0), server->Conninfo());
    ASSERT_EQ(json.status, 0) << json.err;
    const auto records = nlohmann::json::parse(json.out);
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> ids;
    for (const auto& r : records) ids.insert(r.at("id").get<std::string>());
    for (int b = 0; b < 3; ++b) {
        const HistoryRead local = ReadHistory(History(b));
        // Each bench's file holds its own upgrade only; sending to the shared table brings no
        // other bench's record back.
        ASSERT_EQ(local.contents.records.size(), 1u);
        EXPECT_TRUE(ids.contains(local.contents.records[0].id)) << b;
    }

    // The filters, on the database and on a bench's own file.
    const Outcome one =
        Cli({"history", "--db", "--serial", "23051235"}, History(0), server->Conninfo());
    // The header and the row of the second bench's instrument.
    EXPECT_EQ(Lines(one.out).size(), 2u) << one.out;
    const Outcome later =
        Cli({"history", "--db", "--since", "2999-01-01"}, History(0), server->Conninfo());
    // A filter that leaves nothing is not an error: the status is 0, and the message names the
    // place that was searched.
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(later.out, "No upgrades recorded yet.\nHistory database: PostgreSQL server " +
                             server->SocketFolder() + ":" + std::to_string(server->Port()) +
                             ", database halvane\n");
    // Without a database the filter works on the local file. Bench 0 upgraded 23051234, so a
    // header and one row come out, while the file of bench 1 holds only 23051235 and gives none.
    EXPECT_EQ(Lines(Cli({"history", "--serial", "23051234"}, History(0), {}).out).size(), 2u);
    EXPECT_EQ(Cli({"history", "--serial", "23051234"}, History(1), {}).out,
              "No upgrades recorded yet.\nHistory file: " + History(1) + "\n");
    const Outcome badDate = Cli({"history", "--since", "1.12.2026"}, History(0), {});
    EXPECT_EQ(badDate.status, 2);
    EXPECT_NE(badDate.err.find("--since 1.12.2026 is not a date"), std::string::npos)
        << badDate.err;
}

TEST_F(HistoryDbCli, AServerThatIsDownChangesNoUpgradeAndGetsTheRecordOnceItIsBack) {
    const auto sims = Instruments(1);
    // Stopped before the first upgrade, so this run's record exists only in the local file.
    server->Stop();
    const std::string name = "PostgreSQL server " + server->SocketFolder() + ":" +
                             std::to_string(server->Port()) + ", database halvane";
    const Outcome up = Cli({"upgrade", "--port", "COM3", "--ini", ini, "--main", fw.path},
                           History(), server->Conninfo());
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_NE(up.out.find("Normal termination."), std::string::npos) << up.out;
    // The failure is reported once, although the whole run had to do without the server.
    EXPECT_EQ(Occurrences(up.err, "Warning"), 1u) << up.err;
    EXPECT_NE(up.err.find("Warning: The upgrade history was not sent to the history database: " +
                          name + " cannot be reached"),
              std::string::npos)
        << up.err;
    EXPECT_NE(up.err.find("1 record is kept in " + History() +
                          " and will be sent at the next upgrade or by \"halvane-cli history "
                          "sync\".\n"),
              std::string::npos)
        << up.err;
    EXPECT_EQ(ReadHistory(History()).contents.records.size(), 1u);

    const Outcome down = Cli({"history", "sync"}, History(), server->Conninfo());
    // For an upgrade the sending is secondary and the status stays 0. For sync and for the list
    // from the database it is the whole task, so an unreachable server gives 20.
    EXPECT_EQ(down.status, 20) << down.out << down.err;
    EXPECT_TRUE(down.err.starts_with(name + " cannot be reached")) << down.err;
    EXPECT_EQ(Cli({"history", "--db"}, History(), server->Conninfo()).status, 20);

    // name is used again in the texts expected below, so the server has to come back with the same
    // socket folder and port.
    ASSERT_TRUE(server->Start());
    const Outcome sync = Cli({"history", "sync"}, History(), server->Conninfo());
    EXPECT_EQ(sync.status, 0) << sync.err;
    EXPECT_EQ(sync.out,
              "Sent 1 record(s) of " + History() + " to " + name + ": 1 new, 0 there already.\n");
    EXPECT_EQ(Count(), "1");
    const Outcome again = Cli({"history", "sync"}, History(), server->Conninfo());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing to send: " + name + " has every record of " + History() + ".\n");
    EXPECT_EQ(Count(), "1");

    // Killed after the insert, before the note: the server is asked, nothing stored twice.
    std::filesystem::remove(SentIdsPath(History()));
    const Outcome resent = Cli({"history", "sync"}, History(), server->Conninfo());
    EXPECT_EQ(resent.status, 0) << resent.err;
    // The record found on the server counts as sent, so the output is the "Nothing to send" line
    // and not "0 new, 1 there already".
    EXPECT_EQ(resent.out, again.out);
    EXPECT_EQ(Count(), "1");

    // The next upgrade sends its own record only.
    const Outcome next = Cli({"upgrade", "--port", "COM3", "--ini", ini, "--main", fw.path},
                             History(), server->Conninfo());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    // One record from before and one from this upgrade; more would mean that the older one was
    // sent again.
    EXPECT_EQ(Count(), "2");

    // A history that cannot be read is the history's status, not the server's.
    const Outcome unreadable = Cli({"history", "sync"}, fixture.files.Path(), server->Conninfo());
    EXPECT_EQ(unreadable.status, 9) << unreadable.err;

    // Without a database: its own status, and where to set one.
    const Outcome unset = Cli({"history", "sync", "--ini", ini}, History(), {});
    // 21 tells a database that is not set from one that cannot be reached, which gives 20.
    EXPECT_EQ(unset.status, 21);
    EXPECT_NE(unset.err.find("No history database is set: set HALVANE_HISTORY_DB"),
              std::string::npos)
        << unset.err;
}

// Several ports at once: one connection attempt for all, one warning, and no
// engine waits for the database.
TEST_F(HistoryDbCli, AGangSharesOneConnectionAttemptToAServerThatHangs) {
    const auto sims = Instruments(3);
    SilentServer hanging;
    const Outcome up =
        Cli({"upgrade", "--ini", ini, "--port", "COM3", "--port", "COM4", "--port", "COM5",
             "--main", fw.path},
            History(), "host=127.0.0.1 port=" + std::to_string(hanging.Port()) + " dbname=halvane");
    EXPECT_EQ(up.status, 0) << up.out << up.err;
    // Each port's row of the summary names its instrument.
    for (const char* port : {"COM3", "COM4", "COM5"}) {
        // The newline before and the two spaces after the port find the start of its table row,
        // not a mention of the port elsewhere in the output.
        const std::size_t row = up.out.find("\n" + std::string(port) + "  ");
        ASSERT_NE(row, std::string::npos) << up.out;
        // row is at the newline before the line. With row at 10 and the next newline at 50, this
        // takes 39 characters from 11 to 49.
        const std::string line = up.out.substr(row + 1, up.out.find('\n', row + 1) - row - 1);
        // The digits that the serial numbers of all three instruments begin with.
        EXPECT_NE(line.find("  2305123"), std::string::npos) << line;
    }
    EXPECT_EQ(Occurrences(up.err, "Warning"), 1u) << up.err;
    // Given up at the deadline of 5 s that the settings did not set.
    EXPECT_NE(up.err.find("did not take the records within the 5 s allowed"), std::string::npos)
        << up.err;
    EXPECT_NE(up.err.find("3 records are kept in " + History()), std::string::npos) << up.err;
    // Three ports finished with records to send, but the server saw a single connection.
    EXPECT_EQ(hanging.Accepted(), 1);
    // All three ports wrote to the same history file, and no record was lost when the sending was
    // given up.
    EXPECT_EQ(ReadHistory(History()).contents.records.size(), 3u);
}

// Escape sequences in a server's notices or in the connection string never
// reach the terminal as they are.
TEST_F(HistoryDbCli, ControlCharactersFromTheServerOrTheStringAreShownSafely) {
    const auto sims = Instruments(1);
    const std::vector<std::string> upgrade = {"upgrade", "--port", "COM3", "--ini",
                                              ini,       "--main", fw.path};
    // The first upgrade makes sure that the table exists, since the trigger below needs it.
    ASSERT_EQ(Cli(upgrade, History(), server->Conninfo()).status, 0);
    // The doubled backslashes leave \x1b and \x07 in the SQL text, and PostgreSQL's E'' string
    // turns them into the real control bytes. Each insert then raises a notice with them and the
    // serial number in place of the percent sign.
    ASSERT_TRUE(server->Query(
        "CREATE FUNCTION noisy() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE NOTICE E'\\x1b]0;owned\\x07 %', NEW.serial_number; RETURN NEW; END$$; "
        "CREATE TRIGGER noisy BEFORE INSERT ON halvane_upgrades FOR EACH ROW "
        "EXECUTE FUNCTION noisy()"));
    const Outcome noisy = Cli(upgrade, History(), server->Conninfo());
    EXPECT_EQ(noisy.status, 0) << noisy.err;
    EXPECT_EQ(Count(), "2");
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. One stands for each control byte,
    // and the printable rest of the sequence stays readable.
    EXPECT_NE(noisy.err.find("NOTICE:  \xEF\xBF\xBD]0;owned\xEF\xBF\xBD 23051234"),
              std::string::npos)
        << noisy.err;

    // No port is given, so the text expected below shows 5432, the default of libpq. Names under
    // .invalid are reserved and never resolve.
    const Outcome badHost =
        Cli(upgrade, History(), "host=db\x1b[2J.invalid dbname=halvane connect_timeout=2");
    EXPECT_EQ(badHost.status, 0) << badHost.err;
    EXPECT_NE(badHost.err.find("PostgreSQL server db\xEF\xBF\xBD[2J.invalid:5432"),
              std::string::npos)
        << badHost.err;
    // Both output streams are searched for the raw escape and bell bytes, wherever they might be
    // printed.
    for (const Outcome* o : {&noisy, &badHost}) {
        EXPECT_EQ((o->out + o->err).find_first_of("\x1b\x07"), std::string::npos) << o->err;
    }
}

// Two hosts that hang: one time limit for the whole connection attempt, not
// one for each host.
TEST_F(HistoryDbCli, TwoSilentHostsShareOneConnectTimeout) {
    SilentServer first, second;
    // libpq pairs the lists by position: the first host goes with the first port, the second with
    // the second.
    const std::string conninfo = "host=127.0.0.1,127.0.0.1 port=" + std::to_string(first.Port()) +
                                 "," + std::to_string(second.Port()) +
                                 " dbname=halvane connect_timeout=2";
    // No upgrade ran before, so there is no record to send; sync is still expected to try the
    // server and to fail with its status.
    const Outcome sync = Cli({"history", "sync"}, History(), conninfo);
    EXPECT_EQ(sync.status, 20) << sync.err;
    EXPECT_NE(sync.err.find("timeout expired"), std::string::npos) << sync.err;
    // libpq would have given each host its own 2 s: the second is never reached.
    EXPECT_EQ(first.Accepted(), 1);
    EXPECT_EQ(second.Accepted(), 0);
}

// Ctrl-C or a kill while the end of a run waits for a locked table: the
// sending ends, the records wait, and the run ends as its upgrade did.
TEST_F(HistoryDbCli, AnInterruptWhileTheTableIsLockedEndsOnlyTheSending) {
    const auto sims = Instruments(1);
    const std::vector<std::string> upgrade = {HALVANE_CLI_PATH, "upgrade", "--port", "COM3",
                                              "--ini",          ini,       "--main", fw.path};
    // Run before the lock is taken, so that the table exists and this record is already sent. Cli
    // adds the program's path itself, hence begin() + 1.
    ASSERT_EQ(Cli({upgrade.begin() + 1, upgrade.end()}, History(), server->Conninfo()).status, 0);
    // Held to the end of the test, so both runs of the loop find the table locked.
    test::PgTableLock lock(*server, "halvane_upgrades");
    ASSERT_TRUE(lock.Held());
    // Only the interrupt can end this sending soon.
    WriteIni("[History]\nSendDeadline=300\n");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "SIGTERM --json" : "SIGINT");
        std::vector<std::string> args = upgrade;
        if (json) args.push_back("--json");
        // A session of the run before may still wait, until the server's own time limit.
        const int waiting = WaitingForTheTable();
        // Started directly and not through Cli, which returns only at the program's end, when
        // there is nothing left to signal.
        test::RunningProgram cli(args, fixture.files.Path(), Env(History(), server->Conninfo()));
        // The signal may go out only once the run waits for the table. Sent earlier, it would
        // reach the upgrade itself and the outcome could differ.
        ASSERT_TRUE(test::WaitUntil([&] { return WaitingForTheTable() > waiting; },
                                    std::chrono::seconds(60)))
            << cli.OutSoFar() << cli.ErrSoFar();
        cli.Signal(json ? SIGTERM : SIGINT);
        const Outcome end = cli.Wait(20000);
        EXPECT_EQ(end.status, 0) << end.out << end.err;
        EXPECT_EQ(Occurrences(end.err, "Warning"), 1u) << end.err;
        // The first run leaves 1 record unsent; the second adds its own and reports 2. The text
        // stops at "record" to fit both singular and plural.
        EXPECT_NE(end.err.find("Warning: The upgrade history was not sent to the history "
                               "database: the sending was interrupted. " +
                               std::to_string(json ? 2 : 1) + " record"),
                  std::string::npos)
            << end.err;
        if (json) {
            const auto lines = Lines(end.out);
            ASSERT_FALSE(lines.empty());
            // With --json the summary is the last line, a complete object by itself, and it too
            // must report the upgrade's status and not the interrupted sending.
            const auto summary = nlohmann::json::parse(lines.back());
            EXPECT_EQ(summary.at("event"), "summary");
            EXPECT_EQ(summary.at("exitStatus"), 0);
        } else {
            EXPECT_NE(end.out.find("Normal termination."), std::string::npos) << end.out;
        }
    }
}

class HistoryDbPassword : public HistoryDbCli {
protected:
    PgServer::Options Options() const override { return {.tcp = true}; }
};

TEST_F(HistoryDbPassword, NeverAppearsInOutputOrFiles) {
    const auto sims = Instruments(1);
    const std::string password = "Pw-s3cret-77";
    const std::string wrong = "Pw-wrong-88";
    // The upgrades below connect as clerk. Owning the database gives this role the rights it needs
    // to create the table there.
    ASSERT_TRUE(server->Query("CREATE ROLE clerk LOGIN PASSWORD '" + password +
                              "'; ALTER DATABASE halvane OWNER TO clerk"));
    const std::string where = "127.0.0.1:" + std::to_string(server->Port());
    const std::vector<std::string> upgrade = {"upgrade", "--port", "COM3", "--ini",
                                              ini,       "--main", fw.path};
    // Collects the output of every run for the search at the end; a run added to this test has to
    // be appended here too.
    std::string seen;

    // In the environment, libpq's own place: used, never shown.
    const Outcome good =
        Cli(upgrade, History(), "postgresql://clerk:" + password + "@" + where + "/halvane");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.err, "");
    EXPECT_EQ(Count(), "1");
    const Outcome refused =
        Cli(upgrade, History(), "postgresql://clerk:" + wrong + "@" + where + "/halvane");
    // A wrong password is handled like a server that is down: the upgrade succeeds and its record
    // waits in the local file.
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.err.find("PostgreSQL server " + where +
                               ", database halvane cannot be "
                               "reached or refused the connection"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("password authentication failed for user \"clerk\""),
              std::string::npos)
        << refused.err;
    seen += good.out + good.err + refused.out + refused.err;

    // In the settings file, also inside a dbname that is itself a connection
    // string: refused, saying where it belongs.
    for (const std::string& database :
         {"postgresql://clerk:" + password + "@" + where + "/halvane",
          "dbname='postgresql://clerk:" + password + "@" + where + "/halvane'"}) {
        WriteIni("[History]\nDatabase=" + database + "\n");
        // No database in the environment, so that the line in the settings file counts.
        const Outcome inFile = Cli(upgrade, History(), {});
        EXPECT_EQ(inFile.status, 0) << inFile.err;
        EXPECT_NE(inFile.err.find("[History] Database in \"" + ini + "\" holds a password"),
                  std::string::npos)
            << inFile.err;
        const Outcome syncRefused = Cli({"history", "sync", "--ini", ini}, History(), {});
        // A refused setting gives the same status as no database at all, and nothing is sent or
        // listed.
        EXPECT_EQ(syncRefused.status, 21);
        const Outcome listRefused = Cli({"history", "--db", "--ini", ini}, History(), {});
        EXPECT_EQ(listRefused.status, 21);
        seen += inFile.out + inFile.err + syncRefused.out + syncRefused.err + listRefused.out +
                listRefused.err;
    }
    // Still only the first upgrade's record. The refused login and the two runs of the loop have
    // left 3 records unsent.
    EXPECT_EQ(Count(), "1");

    // From the password file: the records left are sent.
    WriteIni("[History]\nDatabase=host=127.0.0.1 port=" + std::to_string(server->Port()) +
             " user=clerk dbname=halvane\n");
    const std::string pgpass = fixture.files / "pgpass";
    // libpq's format is host:port:database:user:password, and the first four must match the
    // connection for the password to be used. libpq also ignores the file if group or others have
    // access, hence the mode 0600.
    std::ofstream(pgpass) << "127.0.0.1:" << server->Port() << ":halvane:clerk:" << password
                          << "\n";
    ::chmod(pgpass.c_str(), 0600);
    const Outcome sync =
        Cli({"history", "sync", "--ini", ini}, History(), {}, {{"PGPASSFILE", pgpass}});
    EXPECT_EQ(sync.status, 0) << sync.err;
    // The 3 records left by the refused login and by the two runs with a password in the settings
    // file.
    EXPECT_NE(sync.out.find(": 3 new, 0 there already."), std::string::npos) << sync.out;
    const Outcome listed =
        Cli({"history", "--db", "--ini", ini}, History(), {}, {{"PGPASSFILE", pgpass}});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The header and 4 rows: the first upgrade's and the 3 just sent.
    EXPECT_EQ(Lines(listed.out).size(), 5u) << listed.out;
    seen += sync.out + sync.err + listed.out + listed.err;

    for (const std::string& secret : {password, wrong}) {
        EXPECT_EQ(seen.find(secret), std::string::npos) << secret << "\n" << seen;
        // Only the folder of the history is searched. The settings file and the password file,
        // which the test itself wrote with a password at some point, are outside it.
        for (const auto& file :
             std::filesystem::recursive_directory_iterator(fixture.files / "bench0")) {
            EXPECT_EQ(test::ReadFile(file.path().string()).find(secret), std::string::npos)
                << file.path();
        }
    }
}

}  // namespace
}  // namespace halvane
