// halvane-cli identify, check and upgrade with --json, read as a test rig reads
// them: every line of standard output through a JSON parser.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "sim/instruments.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace halvane {
namespace {

using Json = nlohmann::json;
using test::Outcome;
using test::SimFixture;
using test::SrecImage;

// Returns the path of the file it writes; a second call with the same name replaces the contents.
// The short default limit keeps tests with a silent instrument quick, while the slow uploads pass
// a longer one.
std::string WriteTimeoutIni(const test::TempFolder& dir, const std::string& name = "test.ini",
                            const std::string& time1 = "1500") {
    const std::string path = dir / name;
    std::ofstream(path) << "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n"
                           "[Timeout]\ntime1="
                        << time1 << "\n";
    return path;
}

// Standard output as a program reads it: every line one JSON object with an
// "event", the summary last and only there, with the exit status (unless a
// case expects none); each port's progress per target never going back.
struct Events {
    // Parses and checks the output in one go. The checks are EXPECTs and do not stop the test, so
    // callers still have to ASSERT a count before they index into the events.
    explicit Events(const Outcome& run, bool summary = true) {
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) {
            // With exceptions off, a line that is not JSON gives a discarded value, which is
            // reported with its text and left out of the list.
            Json event = Json::parse(line, nullptr, false);
            EXPECT_TRUE(!event.is_discarded() && event.is_object() && event.contains("event"))
                << "not an event: " << line;
            if (!event.is_discarded()) all.push_back(std::move(event));
        }
        // getline also accepts a last line without its end, so that is checked separately; a
        // program reading line by line would wait for it.
        EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
        // Only the line end: nothing of the instrument may act on a terminal.
        for (const char c : run.out)
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
        if (summary) {
            EXPECT_FALSE(all.empty()) << "no summary";
        } else {
            EXPECT_TRUE(all.empty() || all.back()["event"] != "summary") << run.out;
        }
        // The test for an empty list is repeated because the EXPECT above lets the code run on,
        // and back() needs an element.
        if (summary && !all.empty()) {
            EXPECT_EQ(all.back()["event"], "summary") << run.out;
            EXPECT_EQ(all.back()["exitStatus"], run.status) << run.out;
        }
        // The last amount sent, per port and target. Progress starts again at 0 with the next
        // target, so the port alone would not do as the key.
        std::map<std::pair<std::string, std::string>, long long> sent;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Json& e = all[i];
            // Every event but the last: a summary in the middle would tell a reader that the run
            // had ended.
            if (i + 1 < all.size()) {
                EXPECT_NE(e["event"], "summary") << run.out;
            }
            if (e["event"] != "progress") continue;
            const auto key = std::make_pair(e["port"].get<std::string>(), e["target"].dump());
            const long long now = e["sent"];
            // Looked up with count first, because the first event of a key has nothing before it
            // to be compared with.
            if (sent.count(key) != 0) {
                EXPECT_GE(now, sent[key]) << e;
            }
            EXPECT_LE(now, e["total"].get<long long>()) << e;
            sent[key] = now;
        }
    }

    // The events of one kind, of one port when one is named.
    std::vector<Json> Of(const std::string& kind, const std::string& port = {}) const {
        std::vector<Json> found;
        for (const Json& e : all) {
            // The port is read only once the kind has matched and a port was asked for, so events
            // without a port can be collected too.
            if (e["event"] == kind && (port.empty() || e["port"] == port)) found.push_back(e);
        }
        return found;
    }

    // The texts of one port's messages, joined.
    std::string Messages(const Json& port) const {
        // A line end follows each text, so a search for "Normal termination.\n" finds it only at
        // the end of a line.
        std::string text;
        for (const Json& e : all) {
            if (e["event"] == "message" && e["port"] == port)
                text += e["text"].get<std::string>() + "\n";
        }
        return text;
    }

    // Needs at least one event, and is the summary only if the constructor's checks held.
    const Json& Summary() const { return all.back(); }

    // In the order of the output, which the tests on stages and messages rely on.
    std::vector<Json> all;
};

class JsonCli : public ::testing::Test {
protected:
    // Runs to the end and returns all output at once. Tests that must act during the run use
    // UpgradeInBackground instead.
    Outcome Cli(std::vector<std::string> args) {
        args.insert(args.begin(), HALVANE_CLI_PATH);
        return test::RunProgram(args, fixture.files.Path(),
                                {{"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    }

    // upgrade --json of a main firmware of `dataBytes`, started in the background
    // against an instrument at `baud`, with `time1` as the response time limit.
    std::unique_ptr<test::RunningProgram> UpgradeInBackground(int baud, std::size_t dataBytes,
                                                              const std::string& time1) {
        // The instrument has to be started before the arguments are put together, since its port
        // name is one of them.
        sim::Options o = SimFixture::Fast();
        o.baud = baud;
        fixture.Start(o);
        const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, dataBytes}}, 3);
        return std::make_unique<test::RunningProgram>(
            std::vector<std::string>{
                HALVANE_CLI_PATH, "upgrade", "--json", "--port", fixture.sim->ComName(), "--ini",
                WriteTimeoutIni(fixture.files, "background.ini", time1), "--main", fw.path},
            fixture.files.Path(),
            std::vector<std::pair<std::string, std::string>>{
                {"HALVANE_HISTORY", fixture.files / "history.jsonl"}});
    }

    SimFixture fixture;
};

TEST_F(JsonCli, AnUpgradeTellsEveryStepAndEndsWithItsResult) {
    fixture.Start();
    // Two targets in one run, so that the order of the stages and the separate progress of each
    // can be seen.
    const SrecImage boot = test::MakeSrec(fixture.files, "boot", {{0, 3000}}, 2);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 20000}}, 7);
    const std::string port = fixture.sim->ComName();
    const Outcome r = Cli({"upgrade", "--json", "--port", port, "--ini",
                           WriteTimeoutIni(fixture.files), "--boot", boot.path, "--main", fw.path});
    ASSERT_EQ(r.status, 0) << r.err;
    const Events events(r);

    std::vector<std::string> stages;
    for (const Json& e : events.Of("stage", port)) {
        // Joins stage and target into one text, such as "erasing Boot". Stages before the first
        // download have no target and stand alone.
        stages.push_back(e["stage"].get<std::string>() +
                         (e.contains("target") ? " " + e["target"].get<std::string>() : ""));
    }
    // The whole list is compared, so a missing, repeated or misplaced stage fails.
    EXPECT_EQ(stages, (std::vector<std::string>{"checking-images", "connecting", "downloading",
                                                "erasing Boot", "writing Boot", "erasing Firm",
                                                "writing Firm"}));
    const auto identity = events.Of("identity", port);
    ASSERT_EQ(identity.size(), 1u);
    EXPECT_EQ(identity[0]["manufacturer"], "MERIDOXA");
    EXPECT_EQ(identity[0]["model"], "QZ305");
    EXPECT_EQ(identity[0]["serialNumber"], "23051234");
    EXPECT_EQ(identity[0]["bootloaderVersion"], "V2.10");
    // Each target from nothing to all of it.
    for (const char* target : {"Boot", "Firm"}) {
        std::vector<Json> progress;
        for (const Json& e : events.Of("progress", port)) {
            if (e["target"] == target) progress.push_back(e);
        }
        // Two events at least, so that the first and the last can be different ones: 0 sent, then
        // everything.
        ASSERT_GE(progress.size(), 2u) << target;
        EXPECT_EQ(progress.front()["sent"], 0) << target;
        // Without this, a total of 0 would satisfy the next check with nothing sent.
        EXPECT_GT(progress.back()["total"], 0) << target;
        EXPECT_EQ(progress.back()["sent"], progress.back()["total"]) << target;
    }
    EXPECT_NE(events.Messages(port).find("Normal termination.\n"), std::string::npos) << r.out;

    const auto results = events.Of("result");
    ASSERT_EQ(results.size(), 1u) << r.out;
    EXPECT_EQ(results[0]["port"], port);
    EXPECT_EQ(results[0]["device"], fixture.sim->DevicePath());
    EXPECT_EQ(results[0]["serialNumber"], "23051234");
    EXPECT_EQ(results[0]["code"], 0);
    EXPECT_EQ(results[0]["message"], "Normal termination.");
    // The summary repeats each result without its "event" key. Comparing whole objects also
    // catches a field that is present in only one of them.
    Json inSummary = results[0];
    inSummary.erase("event");
    EXPECT_EQ(events.Summary()["results"], Json::array({inSummary}));
}

TEST_F(JsonCli, IdentifyTellsTheIdentityOrWhyNot) {
    fixture.Start();
    const Outcome found = Cli({"identify", "--json", "--port", fixture.sim->ComName(), "--ini",
                               WriteTimeoutIni(fixture.files)});
    EXPECT_EQ(found.status, 0) << found.err;
    const Events events(found);
    ASSERT_EQ(events.Of("identity").size(), 1u) << found.out;
    EXPECT_EQ(events.Of("identity")[0]["serialNumber"], "23051234");
    ASSERT_EQ(events.Of("result").size(), 1u);
    EXPECT_EQ(events.Of("result")[0]["code"], 0);

    // No instrument is at COM99. The run must still end with a result and a summary, so that a
    // reader needs no special path for a failed connection.
    const Outcome missing =
        Cli({"identify", "--json", "--port", "COM99", "--ini", WriteTimeoutIni(fixture.files)});
    EXPECT_EQ(missing.status, 4);
    const Events failed(missing);
    EXPECT_NE(failed.Messages("COM99").find("Please it is not possible to connect"),
              std::string::npos)
        << missing.out;
    ASSERT_EQ(failed.Of("result").size(), 1u);
    // The port's own code, 105, is not the exit status: the process ends with 4, which the summary
    // repeats.
    EXPECT_EQ(failed.Of("result")[0]["code"], 105);
    // No instrument answered, so there is no serial number to give.
    EXPECT_EQ(failed.Of("result")[0]["serialNumber"], nullptr);
    // The person at the terminal reads the same on standard error.
    EXPECT_NE(missing.err.find("COM99: Please it is not possible to connect"), std::string::npos)
        << missing.err;
}

// Two instruments, one failing in its erase and sending escape sequences in its
// identity: one result per port, the failure's code in its own, exit 7.
TEST_F(JsonCli, OneFailingPortOfTwoHasItsCodeAndTheRunEndsWith7) {
    sim::Options good = SimFixture::Fast();
    // Both instruments put their ports into the same folder, where the program finds COM3 and COM4
    // side by side.
    good.portDir = fixture.ports.Path();
    good.flashDir = fixture.files / "good";
    good.com = 3;
    const auto first = sim::StartInstruments(good, 1);
    sim::Options faulty = good;
    faulty.com = 4;
    // The options were copied from the good instrument, so its flash folder has to be taken out or
    // both would name the same one.
    faulty.flashDir.clear();
    // The commas separate manufacturer, model, serial number and bootloader version. ESC [2J would
    // clear a terminal's screen and 0x07 ring its bell.
    faulty.identity = "MERIDOXA,QZ\x1B[2J305,77\x07,V2.10";
    faulty.faults = {"silent=3"};
    fixture.Start(faulty);
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 6000}}, 8);

    const Outcome r = Cli({"upgrade", "--json", "--ini", WriteTimeoutIni(fixture.files), "--port",
                           "COM3", "--port", "COM4", "--main", fw.path});
    // One failing port is enough for 7, although the other ends with code 0.
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    const Events events(r);
    for (const Json& e : events.all) {
        if (e["event"] != "summary") {
            EXPECT_TRUE(e["port"] == "COM3" || e["port"] == "COM4") << e;
        }
    }
    // Only the control byte is replaced; "[2J" without its ESC is plain text.
    EXPECT_EQ(events.Of("identity", "COM4").at(0)["model"], "QZ\xEF\xBF\xBD[2J305");
    EXPECT_EQ(events.Of("identity", "COM4").at(0)["serialNumber"], "77\xEF\xBF\xBD");
    // The message event keeps the line break of the text on screen. The result further down gives
    // it on one line, with the step that failed in parentheses.
    EXPECT_NE(events.Messages("COM4").find("[Firm]\n  Could not receive messages !!"),
              std::string::npos)
        << r.out;

    const auto com3 = events.Of("result", "COM3");
    const auto com4 = events.Of("result", "COM4");
    ASSERT_EQ(com3.size(), 1u) << r.out;
    ASSERT_EQ(com4.size(), 1u) << r.out;
    EXPECT_EQ(com3[0]["code"], 0);
    EXPECT_EQ(com4[0]["code"], -2);
    EXPECT_EQ(com4[0]["message"], "[Firm] Could not receive messages !! (Being Erased)");
    const Json& results = events.Summary()["results"];
    ASSERT_EQ(results.size(), 2u);
    // The results stand in the order in which the ports were named, whichever finished first.
    EXPECT_EQ(results[0]["port"], "COM3");
    EXPECT_EQ(results[1]["port"], "COM4");
    EXPECT_EQ(results[1]["code"], -2);
    // The good instrument holds the whole image: its neighbour's failure did not cut its upgrade
    // short.
    EXPECT_EQ(test::ReadFile(fixture.files / "good/target-1.bin"), fw.bin);
}

// Refusals of our own still leave standard output to JSON lines: the reason as a
// message of no port, then the summary; the reason is on standard error too.
TEST_F(JsonCli, AUsageErrorIsAMessageAndASummary) {
    // An instrument is running although no case should reach it; the check that no command arrived
    // would mean nothing without one.
    fixture.Start();
    const SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0, 500}}, 1);
    const std::string ini = WriteTimeoutIni(fixture.files);
    const std::string port = fixture.sim->ComName();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    // Each row is refused for a different reason: a port named twice, a target not offered, a
    // missing settings file for two commands, and a port that matches nothing.
    const Case cases[] = {
        {{"upgrade", "--json", "--ini", ini, "--port", port, "--port", port, "--main", fw.path},
         2,
         port + " is named more than once."},
        {{"upgrade", "--json", "--ini", ini, "--port", port, "--ext-sensor", fw.path},
         2,
         "--ext-sensor: " + ini + " does not offer this target"},
        {{"upgrade", "--json", "--ini", fixture.files / "none.ini", "--port", port, "--main",
          fw.path},
         3,
         "There is no initialization file."},
        {{"identify", "--json", "--ini", fixture.files / "none.ini", "--port", port},
         3,
         "There is no initialization file."},
        // The refusal lists the ports there are, columns apart by blanks.
        {{"identify", "--json", "--ini", ini, "--port", "serial=NO-SUCH-ADAPTER"},
         2,
         "The ports there are:\n  " + port + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome r = Cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const Events events(r);
        // Exactly the message and the summary: a refused run has no port at work and therefore no
        // result event.
        ASSERT_EQ(events.all.size(), 2u) << r.out;
        EXPECT_EQ(events.all[0]["event"], "message");
        EXPECT_EQ(events.all[0]["port"], nullptr);
        EXPECT_NE(events.all[0]["text"].get<std::string>().find(c.says), std::string::npos)
            << r.out;
        EXPECT_EQ(events.Summary()["results"], Json::array());
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The list of ports contains line breaks, which must reach the reader as such. Both the
        // escaped and the raw form of U+FFFD are looked for, in case they were replaced like
        // control characters from an instrument.
        EXPECT_EQ(r.out.find("\\ufffd"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\xEF\xBF\xBD"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("\xEF\xBF\xBD"), std::string::npos) << r.err;
    }
    EXPECT_EQ(fixture.Commands(), "") << "nothing was sent";
    // The parser's own refusals: on standard error by the parser, and for the
    // program as a message and the summary.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"upgrade", "--json", "--bogus"},
          std::vector<std::string>{"upgrade", "--json", "--main", fw.path},
          std::vector<std::string>{"package", "verify", "--json", "--bogus", "r.hvpkg"}}) {
        // The last argument names the case in a failure: the unknown option, the image of the call
        // without a port, or the package file.
        SCOPED_TRACE(args.back());
        const Outcome parse = Cli(args);
        EXPECT_EQ(parse.status, 2);
        // The wording belongs to the parser, so the test asks just for some text.
        EXPECT_FALSE(parse.err.empty());
        const Events events(parse);
        ASSERT_EQ(events.all.size(), 2u) << parse.out;
        EXPECT_EQ(events.all[0]["event"], "message");
        EXPECT_EQ(events.all[0]["port"], nullptr);
        EXPECT_FALSE(events.all[0]["text"].get<std::string>().empty());
        EXPECT_EQ(events.Summary()["results"], Json::array());
    }
}

TEST_F(JsonCli, CheckGivesAResultPerFile) {
    const SrecImage good = test::MakeSrec(fixture.files, "good", {{0, 2000}}, 3);
    const std::string cut = fixture.files / "cut.mot";
    // Half of the image text, so the file ends early.
    std::ofstream(cut, std::ios::binary) << good.mot.substr(0, good.mot.size() / 2);
    const Outcome r = Cli({"check", "--json", good.path, cut});
    // One bad file decides the exit status even though the other is in order.
    EXPECT_EQ(r.status, 6) << r.err;
    const Events events(r);
    // The good file's result, then the bad file's message and result, then the summary. The good
    // file has no message.
    ASSERT_EQ(events.all.size(), 4u) << r.out;
    const Json& ok = events.all[0];
    const Json& said = events.all[1];
    const Json& bad = events.all[2];
    EXPECT_EQ(said["event"], "message");
    EXPECT_EQ(said["port"], nullptr);
    // The parentheses are needed: the preprocessor does not see braces as grouping, and the commas
    // inside would split the macro's arguments.
    EXPECT_EQ(ok, (Json{{"event", "result"},
                        {"file", good.path},
                        {"code", 0},
                        {"message", "ok"},
                        {"line", nullptr}}));
    EXPECT_EQ(bad["file"], cut);
    EXPECT_EQ(bad["code"], -6);
    // The good file has null here; a bad one names a line, which the two texts below repeat.
    EXPECT_GT(bad["line"].get<int>(), 0) << bad;
    EXPECT_NE(
        r.err.find(cut + ", line " + bad["line"].dump() + ": " + bad["message"].get<std::string>()),
        std::string::npos)
        << r.err;
    // The event carries the same sentence as standard error: file, line and reason.
    EXPECT_EQ(said["text"],
              cut + ", line " + bad["line"].dump() + ": " + bad["message"].get<std::string>());
    Json okInSummary = ok;
    okInSummary.erase("event");
    EXPECT_EQ(events.Summary()["results"].at(0), okInSummary);
}

// Ctrl-C in the data: the notice, the port's result with the interrupted code,
// the summary, exit 130.
TEST_F(JsonCli, AnInterruptEndsWithTheInterruptedResult) {
    // Long enough to be interrupted: S-record text takes two hex digits per data byte, so 26000
    // bytes make over 52000 characters. At 115200 baud and ten bits a character, 11520 a second,
    // they last more than 4 seconds.
    const auto running = UpgradeInBackground(115200, 26000, "15000");
    test::RunningProgram& cli = *running;
    // Once some of the image has gone out.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            // Each poll reads the output again from its start. A line still being written does not
            // parse, is passed over, and is seen whole at a later poll.
            std::istringstream out(cli.OutSoFar());
            for (std::string line; std::getline(out, line);) {
                const Json e = Json::parse(line, nullptr, false);
                if (!e.is_discarded() && e.value("event", "") == "progress" && e["sent"] > 0)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10)));
    // A single interrupt, and the main firmware is being written, so InterruptUpgrades gives the
    // notice about the next safe point and not the one about the bootloader.
    cli.Signal(SIGINT);
    const Outcome r = cli.Wait(10000);
    // 128 + 2, the shell's convention for a program ended by SIGINT.
    EXPECT_EQ(r.status, 130) << r.err;
    const Events events(r);
    const std::string port = fixture.sim->ComName();
    EXPECT_NE(events.Messages(port).find("Interrupted: stopping at the next safe point."),
              std::string::npos)
        << r.out;
    const auto result = events.Of("result", port);
    ASSERT_EQ(result.size(), 1u) << r.out;
    // The result event still comes after the interrupt, with a code of its own instead of the
    // general ones for a failure.
    EXPECT_EQ(result[0]["code"], -10);
    EXPECT_NE(result[0]["message"].get<std::string>().find("[Firm] Interrupted while writing: "),
              std::string::npos)
        << result[0];
}

// A rig reading the events at 9600 baud: during the data a progress event comes
// at least once a second, and none tells more than the instrument has read
// (give or take a second of the line).
TEST_F(JsonCli, ProgressKeepsPaceWithWhatTheInstrumentHasRead) {
    // 4000 data bytes are over 8000 characters of image text. At 9600 baud, 960 characters a
    // second, that is more than 8 seconds, enough for several events to be timed.
    const auto running = UpgradeInBackground(9600, 4000, "5000");
    test::RunningProgram& cli = *running;
    // One progress event as the test saw it: what it claimed, what the instrument had read by
    // then, and when.
    struct Heard {
        long long sent;
        long long total;
        long long read;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Heard> heard;
    // Kept outside the lambda, so that each poll goes on after the lines that earlier polls have
    // recorded.
    std::size_t linesSeen = 0;
    // Reads each new line as it comes, noting when and what the instrument had then.
    const auto readNew = [&] {
        // The output is taken before the clock and the instrument's count. The count is thus at
        // least as new as the events it is compared with, and a delay in the test cannot make an
        // event look too early.
        const std::string out = cli.OutSoFar();
        const auto now = std::chrono::steady_clock::now();
        const long long read = fixture.sim->ImageBytesRead();
        std::istringstream lines(out);
        std::size_t n = 0;
        // getline reaches the end of the stream when the last line has no line end yet. Such a
        // line is neither recorded nor counted, so the next poll reads it again in full.
        for (std::string line; std::getline(lines, line) && !lines.eof(); ++n) {
            if (n < linesSeen) continue;
            const Json e = Json::parse(line, nullptr, false);
            if (!e.is_discarded() && e.value("event", "") == "progress")
                heard.push_back({e["sent"], e["total"], read, now});
        }
        linesSeen = std::max(linesSeen, n);
        // Ends the waiting once the summary has appeared, after the lines of this poll have been
        // recorded.
        return out.find("\"event\":\"summary\"") != std::string::npos;
    };
    // The 20 ms between polls bound how late an event is noticed, which the limits below allow
    // for.
    EXPECT_TRUE(test::WaitUntil(readNew, std::chrono::seconds(60), std::chrono::milliseconds(20)));
    const Outcome r = cli.Wait(10000);
    ASSERT_EQ(r.status, 0) << r.err;
    // The loop compares neighbours, so with fewer events it would prove next to nothing.
    ASSERT_GE(heard.size(), 3u) << r.out;
    const long long total = heard.back().total;
    EXPECT_EQ(heard.back().sent, total);
    for (std::size_t i = 1; i < heard.size(); ++i) {
        // The read taken when the line was seen: at most a poll later than sent.
        if (heard[i].sent < total) {
            // 1000 bytes are about a second of the line at 960 characters a second. A claim of
            // 3000 sent, for example, needs at least 2000 read.
            EXPECT_LE(heard[i].sent, heard[i].read + 1000) << "event " << i;
        }
        // Only gaps that begin during the data count: before the first byte the instrument may be
        // erasing, and after the last it is finishing.
        if (heard[i - 1].sent > 0 && heard[i - 1].sent < total) {
            // One second between events plus 100 ms for the polling and the scheduling of the two
            // programs.
            EXPECT_LE(heard[i].at - heard[i - 1].at, std::chrono::milliseconds(1100))
                << "silent after event " << i - 1 << " (" << heard[i - 1].sent << " of " << total
                << ")";
        }
    }
}

}  // namespace
}  // namespace halvane
