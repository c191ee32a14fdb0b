// The upgrade history: records kept whole through the file, damaged lines left
// out and counted, appends of many processes at once, where the file lives and
// who may decide that, and the image files hashed into a record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "history/history.h"
#include "history/history_file.h"
#include "history/history_text.h"
#include "history/upgrade_record.h"
#include "platform/sha256.h"
#include "res/string_table.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::ScopedEnv;
using test::TempFolder;

HistoryRecord Sample(const std::string& serial = "23051234") {
    HistoryRecord r;
    r.id = "5f0c3a2e-8d41-4b7a-9c1e-2a6b8f4d7e90";
    r.time = "2026-12-15T13:00:07.125Z";
    r.user = "bench";
    r.host = "bench-1";
    r.port = "COM3";
    r.device = "/dev/ttyUSB0";
    r.manufacturer = "MERIDOXA";
    r.model = "QZ305";
    r.serialNumber = serial;
    r.bootloaderVersion = "V2.10";
    r.targets = {{1, "Firm", "fw/Main \"v2\".mot", 1234, std::string(64, 'a')},
                 {2, "Sub cpu", "missing.mot", -1, ""}};
    r.result = -9;
    r.message = "Abnormal termination. Upgrade has failed. (-9)";
    r.durationMs = 61234;
    return r;
}

std::string Escape(const std::string& text) {
    return "\x1B]0;" + text + "\x07";
}

TEST(History, RecordsComeBackWholeWithTheInstrumentsTextEscaped) {
    TempFolder dir;
    const std::string path = dir / "state/history.jsonl";
    HistoryRecord odd = Sample(
        "SN\x1B[2J\"42\"\\\r\n\x9B"
        "7");
    odd.manufacturer = Escape("ACME");
    odd.model =
        "QZ\xC2\x9B"
        "305";  // U+009B, a C1 control
    ASSERT_EQ(AppendHistory(Sample(), path), std::nullopt);
    ASSERT_EQ(AppendHistory(odd, path), std::nullopt);

    const std::string text = *ReadIfPresent(path);
    // One line per record, no raw control character inside a line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.find_first_of(std::string("\x1B\x07\r", 3)), std::string::npos);
    EXPECT_NE(text.find("\\u001b[2J"), std::string::npos);

    const HistoryRead read = ReadHistory(path);
    EXPECT_EQ(read.contents.skipped, 0);
    ASSERT_EQ(read.contents.records.size(), 2u);
    EXPECT_EQ(read.contents.records[0], Sample());
    HistoryRecord expected = odd;
    expected.serialNumber =
        "SN\x1B[2J\"42\"\\\r\n\xEF\xBF\xBD"
        "7";  // not UTF-8: replaced
    EXPECT_EQ(read.contents.records[1], expected);

    // Shown with every control character replaced.
    for (const std::string& cell : HistoryRow(read.contents.records[1])) {
        for (const char c : cell) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << cell;
        EXPECT_EQ(cell.find("\xC2\x9B"), std::string::npos) << cell;
    }
    EXPECT_EQ(HistoryCell(read.contents.records[0], HISTORY_TARGETS),
              "MainFirm Main \"v2\".mot aaaaaaaaaaaa, IntSensor missing.mot (unreadable)");
    EXPECT_EQ(HistoryCell(read.contents.records[0], HISTORY_PORT), "COM3 (/dev/ttyUSB0)");
    EXPECT_EQ(HistoryCell(read.contents.records[0], HISTORY_DURATION), "61.2 s");

    // The file is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The adapter's serial number and location are written when known; lines
// without them, as older versions wrote, read as before.
TEST(History, TheAdapterIsRecordedWhenKnown) {
    HistoryRecord usb = Sample();
    usb.adapterSerial = "A50285BI";
    usb.adapterLocation = "1-2.3";
    const std::string line = HistoryLine(usb);
    EXPECT_NE(line.find(R"("adapterSerial":"A50285BI","adapterLocation":"1-2.3")"),
              std::string::npos)
        << line;
    EXPECT_EQ(ParseHistoryLine(line), usb);

    const std::string plain = HistoryLine(Sample());
    EXPECT_EQ(plain.find("adapter"), std::string::npos) << plain;
    EXPECT_EQ(ParseHistoryLine(plain), Sample());
}

// A package upgrade names its release; an unsigned one has a null key, and a
// package that is not an object is damage.
TEST(History, APackageIsRecordedWithItsKeyOrNull) {
    for (const std::optional<std::string>& key :
         {std::optional<std::string>("171c6ac79f04e8aa"), std::optional<std::string>()}) {
        HistoryRecord packaged = Sample();
        packaged.package = HistoryPackage{.name = "QZ305 release",
                                          .version = "2.4.0",
                                          .sha256 = std::string(64, 'b'),
                                          .key = key};
        const std::string line = HistoryLine(packaged);
        EXPECT_NE(line.find(R"("package":{"name":"QZ305 release","version":"2.4.0","sha256":")" +
                            std::string(64, 'b') +
                            "\",\"key\":" + (key ? "\"" + *key + "\"" : std::string("null")) + "}"),
                  std::string::npos)
            << line;
        EXPECT_EQ(ParseHistoryLine(line), packaged);
    }
    EXPECT_EQ(HistoryLine(Sample()).find("package"), std::string::npos);
    std::string damaged = HistoryLine(Sample());
    damaged.insert(damaged.size() - 1, R"(,"package":"QZ305 release")");
    EXPECT_EQ(ParseHistoryLine(damaged), std::nullopt);
}

// A failure message of several lines stays whole in the file and is shown on
// one line, never with a replacement character where a line break was.
TEST(History, AMessageOfSeveralLinesIsShownOnOne) {
    struct Case {
        std::string message;
        std::string shown;
    };
    const Case cases[] = {
        {"[Firm]\n  Mismatch of \"Please send a mot file\" message !!\n\n(Error 3)",
         "[Firm] / Mismatch of \"Please send a mot file\" message !! / (Error 3)"},
        {"first \r\n\r\n second\r\n", "first / second"},
        {"\nleading and trailing\n\n", "leading and trailing"},
        {"one line as it was", "one line as it was"},
        {"\n\r\n", ""},
    };
    TempFolder dir;
    const std::string path = dir / "history.jsonl";
    for (const Case& c : cases) {
        HistoryRecord r = Sample();
        r.message = c.message;
        ASSERT_EQ(AppendHistory(r, path), std::nullopt);
    }
    const HistoryRead read = ReadHistory(path);
    ASSERT_EQ(read.contents.records.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].message);
        EXPECT_EQ(read.contents.records[i].message, cases[i].message);
        EXPECT_EQ(HistoryCell(read.contents.records[i], HISTORY_MESSAGE), cases[i].shown);
    }
}

TEST(History, DamagedLinesAreSkippedAndCounted) {
    const std::string good = HistoryLine(Sample());
    std::string wrongResult = good;
    wrongResult.replace(wrongResult.find("\"result\":-9"), 11, "\"result\":\"-9\"");
    std::string wrongSize = good;
    wrongSize.replace(wrongSize.find("\"size\":1234"), 11, "\"size\":1.5");
    std::string hugeResult = good;
    hugeResult.replace(hugeResult.find("\"result\":-9"), 11, "\"result\":99999999999");
    std::string noSerial = good;
    noSerial.replace(noSerial.find("\"serialNumber\""), 14, "\"serial\"");
    std::string targetsNotArray = good;
    targetsNotArray.replace(targetsNotArray.find("\"targets\":["), 11, "\"targets\":{\"x\":[");
    targetsNotArray.replace(targetsNotArray.find("],\"result\""), 1, "]}");
    const std::vector<std::string> damaged = {
        good.substr(0, good.size() / 2),  // cut off
        "not json at all",
        "[1,2,3]",
        "{\"time\":\"x\"}",
        wrongResult,
        wrongSize,
        hugeResult,
        noSerial,
        targetsNotArray,
        good.substr(0, good.size() - 1) + ",\"pad\":\"" + std::string(70000, 'x') + "\"}",
        std::string("{\"time\":\"\0\"}", 12),
        std::string(30000, '[') + std::string(30000, ']'),  // deep, but no record
    };
    for (const std::string& line : damaged) EXPECT_FALSE(ParseHistoryLine(line)) << line;

    std::string text;
    for (const std::string& line : damaged) text += good + "\n" + line + "\n";
    text += "\n  \r\n" + good;  // blank lines are no damage; the last line needs no end
    const HistoryContents contents = ParseHistory(text);
    EXPECT_EQ(contents.records.size(), damaged.size() + 1);
    EXPECT_EQ(contents.skipped, static_cast<int>(damaged.size()));
    EXPECT_EQ(HistorySkippedNote(contents.skipped),
              "12 damaged line(s) of the history were skipped.");
    // A last line without its end is being written (or taken back): no damage.
    const HistoryContents writing = ParseHistory(good + "\n" + good.substr(0, 40));
    EXPECT_EQ(writing.records.size(), 1u);
    EXPECT_EQ(writing.skipped, 0);
}

// A record cut off by a full disk or a crash takes no later record with it.
TEST(History, AnAppendAfterACutOffLineStartsALineOfItsOwn) {
    TempFolder dir;
    const std::string good = HistoryLine(Sample());
    dir.Write("h.jsonl", good + "\n" + good.substr(0, 40));
    ASSERT_EQ(AppendHistory(Sample("after"), dir / "h.jsonl"), std::nullopt);
    const HistoryRead read = ReadHistory(dir / "h.jsonl");
    EXPECT_EQ(read.contents.skipped, 1);
    ASSERT_EQ(read.contents.records.size(), 2u);
    EXPECT_EQ(read.contents.records[1].serialNumber, "after");
}

// Lets this process write files up to `bytes` long, as a full disk would; a
// write past it fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        oldAction_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, oldAction_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return set_; }

private:
    rlimit before_{};
    sighandler_t oldAction_ = SIG_DFL;
    bool set_ = false;
};

// A record that does not fit leaves no part of itself: the next reader finds
// the file as it was, and the next append after room is made is whole.
TEST(History, AnAppendThatFailsHalfWayLeavesTheFileAsItWas) {
    TempFolder dir;
    const std::string path = dir / "h.jsonl";
    const std::string before = HistoryLine(Sample()) + "\n";
    dir.Write("h.jsonl", before);
    {
        const FileSizeLimit full(before.size() + 40);
        ASSERT_TRUE(full.Set());
        const auto failure = AppendHistory(Sample("cut"), path);
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->find(path), std::string::npos) << *failure;
        EXPECT_NE(failure->find(std::strerror(EFBIG)), std::string::npos) << *failure;
    }
    EXPECT_EQ(ReadIfPresent(path), before);

    ASSERT_EQ(AppendHistory(Sample("after"), path), std::nullopt);
    const HistoryRead read = ReadHistory(path);
    EXPECT_EQ(read.contents.skipped, 0);
    ASSERT_EQ(read.contents.records.size(), 2u);
    EXPECT_EQ(read.contents.records[1].serialNumber, "after");
}

// Upgrades run at once end in any order; the history lists them as they began.
TEST(History, RecordsAreReadInTheOrderTheUpgradesBegan) {
    TempFolder dir;
    const std::vector<std::pair<std::string, std::string>> appended = {
        {"2026-12-15T10:00:05.000Z", "second"},
        {"2026-12-15T10:00:01.000Z", "first"},
        {"2026-12-15T10:00:05.000Z", "third"},
    };
    for (const auto& [time, serial] : appended) {
        HistoryRecord r = Sample(serial);
        r.time = time;
        ASSERT_EQ(AppendHistory(r, dir / "h.jsonl"), std::nullopt);
    }
    std::vector<std::string> order;
    for (const HistoryRecord& r : ReadHistory(dir / "h.jsonl").contents.records)
        order.push_back(r.serialNumber);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(History, ManyProcessesAppendingAtOnceLoseAndMixNothing) {
    TempFolder dir;
    const std::string path = dir / "h.jsonl";
    constexpr int kChildren = 8;
    constexpr int kEach = 40;
    // Long records, so that a torn write would show.
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < kEach; ++i) {
                HistoryRecord r = Sample(std::to_string(c) + "-" + std::to_string(i));
                r.message = std::string(3000, static_cast<char>('a' + c));
                failed += AppendHistory(r, path).has_value() ? 1 : 0;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const HistoryRead read = ReadHistory(path);
    EXPECT_EQ(read.contents.skipped, 0);
    ASSERT_EQ(read.contents.records.size(), static_cast<std::size_t>(kChildren * kEach));
    std::set<std::string> serials;
    for (const HistoryRecord& r : read.contents.records) {
        serials.insert(r.serialNumber);
        const char c = static_cast<char>('a' + (r.serialNumber[0] - '0'));
        EXPECT_EQ(r.message, std::string(3000, c));
    }
    EXPECT_EQ(serials.size(), static_cast<std::size_t>(kChildren * kEach));
}

TEST(HistoryLocation, StateFolderOrTheNamedFile) {
    struct Case {
        std::optional<std::string> history, state;
        std::string expected;  // relative to HOME when it does not begin with '/'
    };
    const std::vector<Case> cases = {
        {"/srv/bench/h.jsonl", "/state", "/srv/bench/h.jsonl"},
        {std::nullopt, "/state", "/state/halvane/history.jsonl"},
        {"", "/state", "/state/halvane/history.jsonl"},
        {std::nullopt, "relative", ".local/state/halvane/history.jsonl"},
        {std::nullopt, std::nullopt, ".local/state/halvane/history.jsonl"},
        {std::nullopt, "", ".local/state/halvane/history.jsonl"},
    };
    TempFolder home;
    const ScopedEnv homeEnv("HOME", home.Path());
    for (const Case& c : cases) {
        const ScopedEnv history("HALVANE_HISTORY", c.history);
        const ScopedEnv state("XDG_STATE_HOME", c.state);
        const std::string expected =
            c.expected.front() == '/' ? c.expected : home.Path() + "/" + c.expected;
        EXPECT_EQ(HistoryFilePath(), expected)
            << c.history.value_or("-") << " " << c.state.value_or("-");
    }

    // The first record makes the folders, private to the user.
    const ScopedEnv history("HALVANE_HISTORY", std::nullopt);
    const ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    ASSERT_EQ(AppendHistory(Sample()), std::nullopt);
    EXPECT_EQ(ReadHistory().contents.records.size(), 1u);
    struct stat st {};
    for (const char* folder : {"/.local", "/.local/state", "/.local/state/halvane"}) {
        ASSERT_EQ(::stat((home.Path() + folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
}

TEST(HistoryLocation, LinksThatAreNotTheUsersOwnAreNotFollowed) {
    TempFolder dir;
    std::filesystem::create_directories(dir / "elsewhere");
    dir.Write("elsewhere/h.jsonl", "");

    // The file itself a link, even the user's own.
    std::filesystem::create_symlink(dir / "elsewhere/h.jsonl", dir / "link.jsonl");
    const auto refused = AppendHistory(Sample(), dir / "link.jsonl");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(dir / "link.jsonl"), std::string::npos) << *refused;
    EXPECT_NE(refused->find("link"), std::string::npos) << *refused;
    EXPECT_EQ(*ReadIfPresent(dir / "elsewhere/h.jsonl"), "");

    // The user's own link is followed.
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "mine");
    EXPECT_EQ(AppendHistory(Sample(), dir / "mine/h.jsonl"), std::nullopt);
    EXPECT_EQ(ReadHistory(dir / "elsewhere/h.jsonl").contents.records.size(), 1u);

    // The folder a link of another user.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "theirs");
    ASSERT_EQ(::lchown((dir / "theirs").c_str(), 4242, 4242), 0);
    const auto foreign = AppendHistory(Sample(), dir / "theirs/h.jsonl");
    ASSERT_TRUE(foreign);
    EXPECT_NE(foreign->find("another user"), std::string::npos) << *foreign;
    EXPECT_EQ(ReadHistory(dir / "elsewhere/h.jsonl").contents.records.size(), 1u);
}

TEST(HistoryLocation, AMissingFileIsAnEmptyHistoryAndAnUnreadableOneAFailure) {
    TempFolder dir;
    const HistoryRead missing = ReadHistory(dir / "none.jsonl");
    EXPECT_FALSE(missing.failure);
    EXPECT_TRUE(missing.contents.records.empty());
    std::filesystem::create_directories(dir / "folder.jsonl");
    const HistoryRead folder = ReadHistory(dir / "folder.jsonl");
    ASSERT_TRUE(folder.failure);
    EXPECT_NE(folder.failure->find(dir / "folder.jsonl"), std::string::npos);
}

// Without a state folder there is no history file: both ways say so, naming what
// decides the place, instead of reading nothing or writing somewhere else.
TEST(HistoryLocation, WithoutAPlaceReadingAndAppendingSayWhy) {
    const HistoryRead read = ReadHistory("");
    ASSERT_TRUE(read.failure);
    EXPECT_EQ(*read.failure,
              "The upgrade history has no place: XDG_STATE_HOME is not set to an absolute path "
              "and the user has no home folder (HOME).");
    const auto appended = AppendHistory(Sample(), "");
    ASSERT_TRUE(appended);
    EXPECT_NE(appended->find("not added to the history, which has no place: XDG_STATE_HOME"),
              std::string::npos)
        << *appended;
}

// A file with a second name, or another user's, is not appended to.
TEST(HistoryLocation, AHardLinkedOrForeignFileIsRefused) {
    TempFolder dir;
    ASSERT_EQ(AppendHistory(Sample(), dir / "h.jsonl"), std::nullopt);
    ASSERT_EQ(::link((dir / "h.jsonl").c_str(), (dir / "other.jsonl").c_str()), 0);
    const auto linked = AppendHistory(Sample(), dir / "h.jsonl");
    ASSERT_TRUE(linked);
    EXPECT_NE(linked->find("hard links"), std::string::npos) << *linked;
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    dir.Write("foreign.jsonl", "");
    ASSERT_EQ(::chown((dir / "foreign.jsonl").c_str(), 12345, 12345), 0);
    const auto foreign = AppendHistory(Sample(), dir / "foreign.jsonl");
    ASSERT_TRUE(foreign);
    EXPECT_NE(foreign->find("another user"), std::string::npos) << *foreign;
}

// The record that the programs keep of an upgrade: the hashes of what was sent,
// the identity without its labels, the closing text.
TEST(HistoryRecordBuilding, SentFilesKeepTheirHashesAndIdentityLabelsAreDropped) {
    TempFolder dir;
    const std::string path = dir / "history.jsonl";
    const ScopedEnv history("HALVANE_HISTORY", path);
    UpgradeSettings settings;
    settings.successLabel = "Upgrade has completed successfully.";
    UpgradeOutcome o;
    o.port = "COM3";
    o.device = "/dev/pts/4";
    o.identity = ParseIdentityReply("MERIDOXA,QZ305,23051234,V2.10");
    // The engine sizes and hashes what it sends; a file that did not open has neither.
    o.targets = {{.target = TARGET_MAIN,
                  .fileName = dir / "fw.mot",
                  .size = 3,
                  .written = true,
                  .sha256 = Sha256Hex("abc")},
                 {.target = TARGET_BOOT, .fileName = dir / "no.mot"}};
    o.failure = UpgradeFailure::None;
    o.started = HistoryClock::time_point(std::chrono::milliseconds(1781528407125));
    o.ended = o.started + std::chrono::milliseconds(2500);
    ASSERT_EQ(RecordUpgradeOutcome(o, settings), std::nullopt);
    // An identity never read keeps what there is.
    UpgradeOutcome unread;
    unread.port = "COM3";
    unread.failure = UpgradeFailure::Identify;
    unread.resultCode = -2;
    unread.started = unread.ended = o.started;
    ASSERT_EQ(RecordUpgradeOutcome(unread, settings), std::nullopt);

    const HistoryRead read = ReadHistory(path);
    ASSERT_EQ(read.contents.records.size(), 2u);
    const HistoryRecord& r = read.contents.records[0];
    EXPECT_EQ(r.time, "2026-06-15T13:00:07.125Z");
    EXPECT_EQ(r.durationMs, 2500);
    EXPECT_FALSE(r.user.empty());
    EXPECT_EQ(r.port, "COM3");
    EXPECT_EQ(r.device, "/dev/pts/4");
    EXPECT_EQ(r.manufacturer, "MERIDOXA");
    EXPECT_EQ(r.model, "QZ305");
    EXPECT_EQ(r.serialNumber, "23051234");
    EXPECT_EQ(r.bootloaderVersion, "V2.10");
    ASSERT_EQ(r.targets.size(), 2u);
    EXPECT_EQ(r.targets[0].name, "MainFirm");
    EXPECT_EQ(r.targets[0].size, 3);
    EXPECT_EQ(r.targets[0].sha256, Sha256Hex("abc"));
    EXPECT_EQ(r.targets[1].name, "Bootloader");
    EXPECT_EQ(r.targets[1].size, -1);
    EXPECT_EQ(r.targets[1].sha256, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.message, "Normal termination. Upgrade has completed successfully.");
    EXPECT_EQ(read.contents.records[1].serialNumber, "");
    // Each its own random id, and the bench it was made on.
    EXPECT_EQ(r.id.size(), 36u);
    EXPECT_EQ(r.id[14], '4') << r.id;
    EXPECT_NE(r.id, read.contents.records[1].id);
    EXPECT_EQ(r.host, HistoryHostName());
    EXPECT_FALSE(r.host.empty());
}

// A file name from a settings file written on Windows is recorded as the window
// shows it, in UTF-8, never with replacement characters.
TEST(HistoryRecordBuilding, FileNamesAreRecordedAsTheyAreShown) {
    TempFolder dir;
    const std::string path = dir / "history.jsonl";
    const ScopedEnv history("HALVANE_HISTORY", path);
    const ScopedEnv codePage("HALVANE_CODEPAGE", std::nullopt);
    UpgradeSettings settings;
    UpgradeOutcome o;
    o.port = "COM3";
    o.targets = {{.target = TARGET_MAIN,
                  .fileName = "C:\\Pr\xFC"
                              "fung.mot"},
                 {.target = TARGET_INT_SENSOR,
                  .fileName = "/fw/Pr\xC3\xBC"
                              "fstand.mot"}};
    o.started = o.ended = HistoryClock::now();
    ASSERT_EQ(RecordUpgradeOutcome(o, settings), std::nullopt);

    const HistoryRead read = ReadHistory(path);
    ASSERT_EQ(read.contents.records.size(), 1u);
    const HistoryRecord& r = read.contents.records[0];
    ASSERT_EQ(r.targets.size(), 2u);
    EXPECT_EQ(r.targets[0].file,
              "C:\\Pr\xC3\xBC"
              "fung.mot");
    EXPECT_EQ(r.targets[1].file,
              "/fw/Pr\xC3\xBC"
              "fstand.mot");
    EXPECT_NE(HistoryCell(r, HISTORY_TARGETS)
                  .find("Pr\xC3\xBC"
                        "fung.mot"),
              std::string::npos);
}

}  // namespace
}  // namespace halvane
