// halvane-cli's handling of targets, saved names, chunk sizes, image ends and
// history text, each case run as a user runs it: in a folder of its own, against
// the simulated instrument.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history.h"
#include "platform/sha256.h"
#include "tests/sim/sim_support.h"
#include "tests/support/process.h"

namespace halvane {
namespace {

using test::Outcome;
using test::SimFixture;
using test::TempFolder;

// The start of each case's settings file. A case's iniExtra is appended after the last line, so it
// has to open its own section; otherwise its keys would land in [Timeout].
const std::string kVersion =
    "[Version]\nMaker=MERIDOXA\nProduct=QZ305 Upgrade Tool\nVersion=100\n[Timeout]\ntime1=15000\n";

// What a case left behind, for its own checks.
struct CaseRun {
    // This and the fixture are references: a CaseRun is built for one call of check, while the
    // case's folder and the instrument still exist.
    const TempFolder& work;
    std::string folder;  // the work folder as the program sees it (links resolved)
    std::string ini;     // the settings file after the run
    // What this run added to the instrument's command log, not the whole log.
    std::string commands;
    const SimFixture& fixture;
};

// One row of the table: what to write into the folder, how to call the program, and what must then
// hold. The members are filled by position, so a new one belongs at the end, with a default.
struct Case {
    const char* what;
    std::string iniExtra;
    std::vector<std::pair<std::string, std::string>> files;  // written into the work folder
    std::vector<std::string> args;                           // "{port}" and "{ini}" filled in
    int status;
    // Pieces of text that must occur somewhere in the output; their order is not checked.
    std::vector<std::string> outHas;
    std::vector<std::string> errHas;
    // An empty string demands that nothing was received; any other text must match in full.
    const char* commands;  // what the instrument received; nullptr: not checked
    // Runs after the files are written and before the program starts, for a state that plain files
    // cannot describe.
    std::function<void(const TempFolder&)> prepare = nullptr;
    std::function<void(const CaseRun&)> check = nullptr;
};

// The count is an EXPECT, so the test goes on when it is wrong: with no record an empty one is
// returned, since front() needs a non-empty list, and with several the first. On an empty record,
// targets.at(0) in a caller throws, which also fails the test.
HistoryRecord OnlyRecord(const TempFolder& work) {
    const HistoryRead read = ReadHistory(work / "history.jsonl");
    EXPECT_EQ(read.contents.records.size(), 1u);
    return read.contents.records.empty() ? HistoryRecord{} : read.contents.records.front();
}

// One simulated instrument serves the whole table, while folder, settings and history are new for
// each case.
TEST(CliCases, TargetsNamesChunksImageEndsAndHistoryText) {
    SimFixture fixture;
    fixture.Start();
    const test::SrecImage fw = test::MakeSrec(fixture.files, "fw", {{0x8000, 1500}}, 7);
    // The image followed by 0x1A, the Ctrl-Z end mark of DOS text files: one byte longer than
    // fw.mot, a difference that the history check on size relies on.
    const std::string dosEnd = fw.mot + "\x1A";
    // Holds an indented line and a blank one. The text expected in the listing, "[Firm] / Mismatch
    // ... !! / (E3)", has neither the indent nor an empty part for the blank line.
    const std::string lines = "[Firm]\n  Mismatch of \"Please send a mot file\" message !!\n\n(E3)";
    // The literal is split because a hex escape takes in all hex digits that follow: without the
    // break, the f of "fung" would become part of \xBC.
    const std::string umlaut =
        "Pr\xC3\xBC"
        "fung.mot";  // as shown, in UTF-8
    // Split for the same reason. The single byte 0xFC is the u-umlaut in code page 1252 and is not
    // valid UTF-8 by itself.
    const std::string cp1252 =
        "Pr\xFC"
        "fung.mot";  // as written on Windows

    const Case cases[] = {
        {"a target the settings do not offer is a usage error, and nothing is saved",
         "",
         {{"ext.mot", fw.mot}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}", "--ext-sensor", "ext.mot", "--save"},
         2,
         {},
         {"--ext-sensor: ", "[TargetEnabled] target4=0"},
         "",
         nullptr,
         [](const CaseRun& r) {
             // A saved choice of this target would appear as check4, as check2 does for the main
             // firmware.
             EXPECT_EQ(r.ini.find("check4"), std::string::npos) << r.ini;
             EXPECT_FALSE(test::FileExists(r.work / "history.jsonl"));
         }},
        {"a target the settings offer is downloaded",
         "[TargetEnabled]\ntarget4=1\n",
         {{"ext.mot", fw.mot}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}", "--ext-sensor", "ext.mot"},
         0,
         {"Normal termination."},
         {},
         "19a"},
        {"--save writes the image's absolute path",
         "",
         {{"main.mot", fw.mot}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}", "--main", "./main.mot", "--save"},
         0,
         {"Normal termination."},
         {},
         "1934",
         nullptr,
         [](const CaseRun& r) {
             // The argument was "./main.mot", so the match proves that the path was made absolute
             // and the "./" dropped. The line end in the searched text keeps a longer name from
             // matching.
             EXPECT_NE(r.ini.find("FileName2=" + r.folder + "/main.mot\n"), std::string::npos)
                 << r.ini;
             EXPECT_NE(r.ini.find("check2=1\n"), std::string::npos) << r.ini;
             EXPECT_EQ(OnlyRecord(r.work).targets.at(0).file, r.folder + "/main.mot");
         }},
        {"a FileReadSize above the largest chunk is used as the largest",
         "[MotFile]\nFileReadSize=100000\n",
         {{"main.mot", fw.mot}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}", "--main", "main.mot", "--save"},
         0,
         {"Normal termination."},
         {},
         "1934",
         nullptr,
         [&fw](const CaseRun& r) {
             // The image arrives whole although the chunk size in the settings could not be used
             // as it stands.
             EXPECT_EQ(test::ReadFile(r.fixture.FlashFile(1, "bin")), fw.bin);
             // --save rewrites the settings, yet the user's 100000 must stay and not turn into the
             // 65536 in use.
             EXPECT_NE(r.ini.find("FileReadSize=100000\n"), std::string::npos) << r.ini;
         }},
        {"settings shows such a FileReadSize as written and the chunk in use",
         "[MotFile]\nFileReadSize=100000\n",
         {},
         {"settings", "--ini", "{ini}"},
         0,
         {"FileReadSize=100000\n; FileReadSize 100000 is larger than the largest chunk: 65536 "
          "bytes are sent at a time.\n"},
         {},
         nullptr},
        {"a FileReadSize of 0 stays an error",
         "[MotFile]\nFileReadSize=0\n",
         {},
         {"settings", "--ini", "{ini}"},
         3,
         {},
         {"The initialization file is not correct. \n", "[MotFile] FileReadSize is \"0\""},
         nullptr},
        {"an image ending in Ctrl-Z passes the check",
         "",
         {{"dos.mot", dosEnd}},
         {"check", "dos.mot"},
         0,
         {"dos.mot: ok\n"},
         {},
         nullptr},
        {"an image ending in Ctrl-Z is sent without the mark and recorded as it is stored",
         "",
         {{"dos.mot", dosEnd}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}", "--main", "dos.mot"},
         0,
         {"Normal termination."},
         {},
         "1934",
         nullptr,
         [&fw, &dosEnd](const CaseRun& r) {
             // Compared with the image without the mark: a 0x1A sent along would show up in the
             // stored text.
             EXPECT_EQ(test::ReadFile(r.fixture.FlashFile(1, "mot")),
                       test::WithoutFinalLineEnd(fw.mot));
             EXPECT_EQ(test::ReadFile(r.fixture.FlashFile(1, "bin")), fw.bin);
             const HistoryRecord h = OnlyRecord(r.work);
             // An ASSERT, because targets[0] below needs an element. It leaves just this lambda;
             // the table goes on with the next case.
             ASSERT_EQ(h.targets.size(), 1u);
             // The history describes the file on disk, mark included: fw.mot.size() + 1 bytes, and
             // the hash over the same bytes.
             EXPECT_EQ(h.targets[0].size, static_cast<long long>(dosEnd.size()));
             EXPECT_EQ(h.targets[0].sha256, Sha256Hex(dosEnd));
         }},
        {"a file name in the Windows code page is recorded and listed as shown",
         "[CheckData]\ncheck2=1\n[SourceName]\nFileName2=" + cp1252 + "\n",
         {{cp1252, fw.mot}},
         {"upgrade", "--port", "{port}", "--ini", "{ini}"},
         0,
         {"Normal termination."},
         {},
         "1934",
         nullptr,
         [&umlaut](const CaseRun& r) {
             // The settings hold the byte 0xFC, the record its UTF-8 form C3 BC.
             EXPECT_EQ(OnlyRecord(r.work).targets.at(0).file, umlaut);
             const Outcome listed =
                 test::RunProgram({HALVANE_CLI_PATH, "history"}, r.work.Path(),
                                  {{"HALVANE_HISTORY", r.work / "history.jsonl"}});
             EXPECT_NE(listed.out.find(umlaut), std::string::npos) << listed.out;
             // EF BF BD is U+FFFD, the replacement character. It would appear if the byte 0xFC had
             // been read as UTF-8 somewhere on the way.
             EXPECT_EQ(listed.out.find("\xEF\xBF\xBD"), std::string::npos) << listed.out;
         }},
        {"history shows a message of several lines on one",
         "",
         {},
         {"history"},
         0,
         {"[Firm] / Mismatch of \"Please send a mot file\" message !! / (E3)"},
         {},
         nullptr,
         [&lines](const TempFolder& work) {
             HistoryRecord h;
             h.time = "2026-12-15T13:00:07.125Z";
             h.port = "COM3";
             h.result = -5;
             h.message = lines;
             // nullopt means that the record was written; otherwise the result holds an error.
             ASSERT_EQ(AppendHistory(h, work / "history.jsonl"), std::nullopt);
         },
         [](const CaseRun& r) {
             // Lists the history a second time, because a CaseRun does not carry the program's
             // output.
             const Outcome again =
                 test::RunProgram({HALVANE_CLI_PATH, "history"}, r.work.Path(),
                                  {{"HALVANE_HISTORY", r.work / "history.jsonl"}});
             // One line end for the header and one for the record. Had the message kept its own
             // three, there would be five.
             EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 2) << again.out;
             EXPECT_EQ(again.out.find("\xEF\xBF\xBD"), std::string::npos) << again.out;
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made inside the loop, so that no case sees the settings or the history of the one
        // before.
        const TempFolder work;
        const std::string ini = work / "test.ini";
        work.Write("test.ini", kVersion + c.iniExtra);
        for (const auto& [name, content] : c.files) work.Write(name, content);
        if (c.prepare) c.prepare(work);
        std::vector<std::string> argv = {HALVANE_CLI_PATH};
        // An argument is replaced only when the whole of it is "{port}" or "{ini}"; a placeholder
        // within a longer text would be passed on as it is.
        for (const std::string& a : c.args)
            argv.push_back(a == "{port}" ? fixture.sim->ComName() : a == "{ini}" ? ini : a);
        // The command log runs on through the table, so its length before the run marks where this
        // case begins: with "19a" before and "19a1934" after, substr(3) leaves "1934".
        const std::string before = fixture.Commands();
        const Outcome r =
            test::RunProgram(argv, work.Path(), {{"HALVANE_HISTORY", work / "history.jsonl"}});

        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& text : c.outHas)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n--- out:\n" << r.out;
        for (const std::string& text : c.errHas)
            EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n--- err:\n" << r.err;
        const std::string commands = fixture.Commands().substr(before.size());
        // The guard is needed for more than skipping: comparing a std::string with a null char
        // pointer is undefined.
        if (c.commands != nullptr) {
            EXPECT_EQ(commands, c.commands);
        }
        if (c.check) {
            // canonical resolves links in the temporary folder's path, so that paths written by
            // the program can be compared as text. The settings are read here, after the program
            // has ended.
            c.check(CaseRun{work, std::filesystem::canonical(work.Path()).string(),
                            test::ReadFile(ini), commands, fixture});
        }
    }
}

}  // namespace
}  // namespace halvane
