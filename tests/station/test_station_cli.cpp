// halvane-cli station against simulated units plugged in and out in turn.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "history/history.h"
#include "sim/event_log.h"
#include "sim/unit_plugger.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using nlohmann::json;
using test::Outcome;
using test::SrecImage;
using test::WaitUntil;

// Runs the real command-line program as a child process against simulated units and checks it from
// several sides: its output and exit status, each unit's own log, and the history file. The
// fixture makes the port folder, settings and image, and gives the simulator and the program the
// same port folder so that they meet there. A test plugs units with UnitPlugger, runs the station,
// then reads the events and logs back.
class StationCli : public ::testing::Test {
protected:
    StationCli() {
        std::ofstream(ini) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
                              "[Timeout]\ntime1=15000\n";
    }

    // Units from COM3 on, quick, each logging to sim-unit<u>.jsonl.
    sim::Options Units() const {
        // Units are numbered from 1, and their serial numbers follow on from 23051234. The log
        // path is a base from which each unit's file name is made.
        sim::Options o = test::SimFixture::Fast();
        o.portDir = ports.Path();
        o.logPath = files / "sim.jsonl";
        o.eraseMs = 200;
        o.com = 3;
        return o;
    }

    // Extra arguments go at the end, so a test can add options but not replace the image given
    // here.
    std::vector<std::string> Station(std::vector<std::string> more) const {
        std::vector<std::string> args = {HALVANE_CLI_PATH, "station", "--ini", ini,
                                         "--main",         fw.path};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The history goes to the test's own folder, in the same file that History reads back.
    std::vector<std::pair<std::string, std::string>> Env() const {
        return {{"HALVANE_PORT_DIR", ports.Path()}, {"HALVANE_HISTORY", files / "history.jsonl"}};
    }

    // The events of --json; a line that is no event fails the test.
    static std::vector<json> Events(const std::string& out) {
        std::vector<json> events;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions off, a bad line parses to a discarded value. That is not an object,
            // so it fails the check and is left out of the result.
            const json event = json::parse(line, nullptr, false);
            EXPECT_TRUE(event.is_object() && event.contains("event")) << line;
            if (event.is_object()) events.push_back(event);
        }
        return events;
    }

    // A unit has one log per time it is plugged in, and plug 1 is the first. A missing file fails
    // the test but returns an empty list, so the checks after it still run.
    std::vector<sim::LogEvent> UnitLog(int unit, int plug = 1) const {
        std::vector<sim::LogEvent> events;
        std::ifstream in(sim::UnitFileName(files / "sim.jsonl", unit, plug));
        EXPECT_TRUE(in.good()) << "no log of unit " << unit << " plug " << plug;
        for (std::string line; std::getline(in, line);) {
            // Lines that do not parse are skipped.
            if (auto event = sim::ParseLogEvent(line)) events.push_back(*event);
        }
        return events;
    }

    // Without a command, events of the kind are counted whatever their command.
    static long Count(const std::vector<sim::LogEvent>& log, const std::string& kind,
                      const std::string& command = {}) {
        return std::count_if(log.begin(), log.end(), [&](const sim::LogEvent& e) {
            return e.kind == kind && (command.empty() || e.command == command);
        });
    }

    std::vector<HistoryRecord> History() const {
        return ReadHistory(files / "history.jsonl").contents.records;
    }

    // Members are built in this order, and the settings path and the image both need the folder to
    // exist first. The constructor's body writes the settings after all of them are ready.
    test::TempPortDir ports;
    test::TempFolder files;
    const std::string ini = files / "station.ini";
    const SrecImage fw = test::MakeSrec(files, "fw", {{0x8000, 3000}}, 7);
};

// One row of the table below, filled by position, so a field moved or added here changes what the
// rows mean. The number of units is per port: 2 ports with 2 units make 4 units. A unit listed in
// returns is plugged a second time, so 3 units with one return need a count of 4.
struct LineCase {
    const char* name;
    int ports;
    int units;
    std::vector<int> returns;
    std::vector<std::pair<int, std::string>> faults;
    int unplugMs;
    bool again;
    int count;
    // A multiset, because slots finish in no fixed order and with --again the same unit can pass
    // twice.
    std::multiset<std::string> expected;  // "serial outcome"
    int status;
};

TEST_F(StationCli, EachUnitEndsOnceAsItShould) {
    // A unit that fails gives exit status 7 although the others pass, and one that is already done
    // leaves the status at 0.
    const std::vector<LineCase> cases = {
        {"three units in turn",
         1,
         3,
         {},
         {},
         300,
         false,
         3,
         {"23051234 pass", "23051235 pass", "23051236 pass"},
         0},
        {"a unit plugged again is already done",
         1,
         3,
         {2},
         {},
         300,
         false,
         4,
         {"23051234 pass", "23051235 pass", "23051235 already-done", "23051236 pass"},
         0},
        {"--again upgrades it again",
         1,
         2,
         {1},
         {},
         300,
         true,
         3,
         {"23051234 pass", "23051234 pass", "23051235 pass"},
         0},
        {"a failed erase and the station goes on",
         1,
         3,
         {},
         {{2, "erase-no-complete"}},
         300,
         false,
         3,
         {"23051234 pass", "23051235 fail", "23051236 pass"},
         7},
        {"two slots at once",
         2,
         2,
         {},
         {},
         300,
         false,
         4,
         {"23051234 pass", "23051235 pass", "23051236 pass", "23051237 pass"},
         0},
        // Still there well after its upgrade: --again would take it twice if it were seen again.
        {"a unit left plugged in is upgraded once",
         1,
         2,
         {},
         {},
         2500,
         true,
         2,
         {"23051234 pass", "23051235 pass"},
         0},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases use the same serial numbers, so a history left by the case before would make
        // these units already done.
        std::filesystem::remove(files / "history.jsonl");
        sim::PlugOptions plug;
        plug.units = c.units;
        plug.returns = c.returns;
        plug.unitFaults = c.faults;
        plug.unplugMs = c.unplugMs;
        // Starts plugging before the program runs. Its messages are dropped.
        sim::UnitPlugger plugger(Units(), plug, c.ports, [](const std::string&) {});
        std::vector<std::string> more = {"--json", "--count", std::to_string(c.count)};
        if (c.again) more.push_back("--again");
        // Returns when the program has ended, which --count brings about.
        const Outcome r = test::RunProgram(Station(more), files.Path(), Env());
        EXPECT_EQ(r.status, c.status) << r.err;
        // The last unit may still be plugged in when the program ends. Its log is read after the
        // plugger has finished.
        EXPECT_TRUE(plugger.WaitDone(std::chrono::seconds(20)));

        const std::vector<json> events = Events(r.out);
        std::multiset<std::string> ended;
        std::set<int> cycles;
        // Starts past the last event, so arrivals are counted until the first unit ends. Later
        // arrivals are the next units on the same ports and would spoil the count.
        std::size_t firstUnit = events.size();
        std::size_t arrived = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const json& e = events[i];
            if (e["event"] == "arrived" && i < firstUnit) ++arrived;
            if (e["event"] != "unit") continue;
            firstUnit = std::min(firstUnit, i);
            ended.insert(e["serialNumber"].get<std::string>() + " " +
                         e["outcome"].get<std::string>());
            cycles.insert(e["cycle"].get<int>());
            // Already done has code 0 like a pass; a failure must have another code.
            EXPECT_EQ(e["code"] == 0, e["outcome"] != "fail") << e;
        }
        EXPECT_EQ(ended, c.expected) << r.out;
        // Each unit handled has a cycle number of its own, also across slots, so a number used
        // twice would make the set smaller than the count.
        EXPECT_EQ(cycles.size(), static_cast<std::size_t>(c.count));
        // Slots run at once: every port was taken before any unit ended.
        EXPECT_EQ(arrived, static_cast<std::size_t>(c.ports)) << r.out;
        ASSERT_FALSE(events.empty());
        const json& summary = events.back();
        EXPECT_EQ(summary["event"], "summary");
        EXPECT_EQ(summary["exitStatus"], c.status);
        // The three totals share out the count: in the second case 3 passed and 1 already done
        // make 4.
        EXPECT_EQ(summary["passed"].get<int>() + summary["failed"].get<int>() +
                      summary["alreadyDone"].get<int>(),
                  c.count);

        // Each plug saw one dialogue, and a unit already done saw no erase.
        for (int unit = 1; unit <= c.units * c.ports; ++unit) {
            // Units are numbered across the ports, so with 2 ports of 2 units the logs run from 1
            // to 4.
            const auto log = UnitLog(unit);
            // A unit left plugged in after its upgrade must not be opened a second time.
            EXPECT_EQ(Count(log, "host-open"), 1) << "unit " << unit;
            const bool back = std::count(c.returns.begin(), c.returns.end(), unit) > 0;
            if (!back) continue;
            const auto again = UnitLog(unit, 2);
            EXPECT_EQ(Count(again, "host-open"), 1) << "unit " << unit << " again";
            // An erase may be either of two commands, so both are counted. The second plugging
            // must show one with --again and none without.
            const long erases = Count(again, "command", "3") + Count(again, "command", "7");
            EXPECT_EQ(erases, c.again ? 1 : 0) << "unit " << unit << " again";
        }
        // Every upgrade is recorded with the station's run and its cycle; a unit
        // already done is not.
        const std::vector<HistoryRecord> records = History();
        // Failures are recorded too, so they stay in the number. In the second case 4 expected
        // ends less 1 already done leave 3 records.
        const long done = static_cast<long>(c.expected.size()) -
                          std::count_if(c.expected.begin(), c.expected.end(),
                                        [](const auto& s) { return s.ends_with("already-done"); });
        ASSERT_EQ(static_cast<long>(records.size()), done);
        for (const HistoryRecord& record : records) {
            // Checked with an ASSERT because the lines below read through the optional.
            ASSERT_TRUE(record.station);
            // The records of one run of the program share its run value.
            EXPECT_EQ(record.station->run, records.front().station->run);
            EXPECT_TRUE(cycles.count(record.station->cycle)) << record.station->cycle;
        }
    }
}

// On a terminal: one line per unit, PASS in green and FAIL in red, with the
// failure's code and reason, and the counts so far.
TEST_F(StationCli, TheUnitLinesOnATerminal) {
    sim::PlugOptions plug;
    plug.units = 2;
    plug.unitFaults = {{2, "erase-no-complete"}};
    sim::UnitPlugger plugger(Units(), plug, 1, [](const std::string&) {});
    // Without --json the program prints its lines for people, and the terminal makes it use
    // colour.
    const Outcome r = test::RunOnTerminal(Station({"--count", "2"}), 200, files.Path(), Env());
    EXPECT_EQ(r.status, 7) << r.out;
    // The time taken stands in the middle of the line and differs between runs, so the line is
    // checked in pieces on either side of it.
    EXPECT_NE(r.out.find("\033[32mPASS\033[0m  COM3  23051234  MainFirm  "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   (1 passed, 0 failed, 0 already done)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\033[31mFAIL\033[0m  COM3  23051235  MainFirm  "), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" s  -4: [Firm] Erase of the target area was failed !!"),
              std::string::npos)
        << r.out;
    // The counts are running totals: the first unit's line shows no failure, and the second unit's
    // line shows one.
    EXPECT_NE(r.out.find("   (1 passed, 1 failed, 0 already done)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Station ended: 1 passed, 1 failed, 0 already done."), std::string::npos)
        << r.out;
}

// Ctrl-C in the midst of a unit's data: the cancel record, the record, the
// port released and the summary, exit 130.
TEST_F(StationCli, AnInterruptStopsTheUnitUnderWayCleanly) {
    sim::Options o = Units();
    // The speed and the image size keep the transfer going long enough to be interrupted: 26000
    // bytes are at least 52000 hex digits, about 4.5 seconds at 115200 baud and ten bits a byte.
    o.baud = 115200;
    const SrecImage big = test::MakeSrec(files, "big", {{0, 26000}}, 3);
    sim::PlugOptions plug;
    // A second unit is there to be taken if the station went on after the interrupt. No --count is
    // given, so the signal has to end the run.
    plug.units = 2;
    // Plugged until the line has carried what the host wrote before it let go.
    plug.unplugMs = 5000;
    sim::UnitPlugger plugger(o, plug, 1, [](const std::string&) {});
    // Written out in full because Station would name the small image.
    std::vector<std::string> args = {HALVANE_CLI_PATH, "station", "--ini", ini,
                                     "--main",         big.path,  "--json"};
    test::RunningProgram cli(args, files.Path(), Env());
    EXPECT_TRUE(WaitUntil(
        [&] {
            // Data has gone out and more is to come.
            static const std::regex sent("\"event\":\"progress\",[^\n]*\"sent\":[1-9]");
            // The number must start with a digit from 1 to 9, so a progress event with nothing
            // sent yet does not match. The pattern cannot run on into the next line.
            return std::regex_search(cli.OutSoFar(), sent);
        },
        std::chrono::seconds(30)));
    cli.Signal(SIGINT);
    const Outcome r = cli.Wait(15000);
    // 130 is 128 plus the number of SIGINT, 2, the usual status of a program ended by that signal.
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("Interrupted: stopping at the next safe point."), std::string::npos)
        << r.err;
    const std::vector<json> events = Events(r.out);
    ASSERT_FALSE(events.empty());
    // The whole object is compared: the interrupted unit counts as failed, yet the exit status is
    // that of the interrupt and not the 7 of a failed unit.
    EXPECT_EQ(events.back(), (json{{"event", "summary"},
                                   {"passed", 0},
                                   {"failed", 1},
                                   {"alreadyDone", 0},
                                   {"exitStatus", 130}}));
    const auto unit = std::find_if(events.begin(), events.end(),
                                   [](const json& e) { return e["event"] == "unit"; });
    ASSERT_NE(unit, events.end());
    EXPECT_EQ((*unit)["code"], -10);
    EXPECT_EQ((*unit)["outcome"], "fail");
    // Taken as a cancel, not as the broken rest of a record.
    EXPECT_TRUE(WaitUntil([&] { return Count(UnitLog(1), "image") > 0; }, std::chrono::seconds(5)));
    // Read afresh, since the log may have grown while the test waited. One image event means that
    // no second transfer was begun.
    const auto log = UnitLog(1);
    EXPECT_EQ(Count(log, "image"), 1);
    for (const sim::LogEvent& e : log) {
        if (e.kind == "image") {
            EXPECT_EQ(e.result, "cancelled") << e.error;
        }
    }
    // An interrupted upgrade still leaves its record, with the same code as the unit event.
    const std::vector<HistoryRecord> records = History();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, -10);
    EXPECT_EQ(records[0].station->cycle, 1);
    // A lock file left in the folder would make the port look taken to the next program that
    // respects such locks.
    for (const auto& entry : std::filesystem::directory_iterator(ports.Path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("LCK..")) << entry.path();
}

// A port that two selectors name is the first slot's: each unit is upgraded
// once, not also refused by the second slot as a port in use.
TEST_F(StationCli, APortNamedTwiceServesOneSlot) {
    sim::PlugOptions plug;
    // Two units for a count of 2: a report from a second slot on this port would use up the count
    // or add an outcome that is not expected.
    plug.units = 2;
    plug.unplugMs = 300;
    sim::UnitPlugger plugger(Units(), plug, 1, [](const std::string&) {});
    const Outcome r =
        test::RunProgram(Station({"--json", "--count", "2", "--port", "COM3", "--port", "COM3"}),
                         files.Path(), Env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> ended;
    for (const json& e : Events(r.out)) {
        if (e["event"] == "unit")
            ended.insert(e["serialNumber"].get<std::string>() + " " +
                         e["outcome"].get<std::string>());
    }
    EXPECT_EQ(ended, (std::multiset<std::string>{"23051234 pass", "23051235 pass"})) << r.out;
}

// A slot is never left waiting for a port that no unit can bring.
TEST_F(StationCli, ASelectorThatCanNeverNameAPortIsRefusedAtOnce) {
    // Each bad selector comes after a good one, so a single bad one must be enough to refuse the
    // run. No unit is plugged in here, and a station that accepted it would wait without end.
    for (const char* never : {"ttyUSB0", "COM0", "serial=", "vid=0403"}) {
        SCOPED_TRACE(never);
        const Outcome r =
            test::RunProgram(Station({"--port", "COM3", "--port", never}), files.Path(), Env());
        EXPECT_EQ(r.status, 2);
        // The message must name the selector at fault and not the good one beside it. Both output
        // streams are searched, so either may carry it.
        EXPECT_NE((r.out + r.err).find(std::string("--port ") + never + ": "), std::string::npos)
            << r.out << r.err;
    }
    // A COM name in any case waits for the port of that name.
    sim::PlugOptions plug;
    plug.units = 1;
    sim::UnitPlugger plugger(Units(), plug, 1, [](const std::string&) {});
    // The simulated port is COM3 and the selector is in lower case. With a count of 1, status 0
    // means that the unit was found and handled.
    const Outcome r =
        test::RunProgram(Station({"--count", "1", "--port", "com3"}), files.Path(), Env());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
}  // namespace halvane
