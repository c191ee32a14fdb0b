// A program killed while it saves the settings leaves the old file or the new
// one, complete: never a part, never an empty file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "settings/upgrade_settings.h"
#include "tests/settings/target_columns.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::ReadIfPresent;
using test::SetChecks;
using test::TempFolder;

TEST(SettingsCrash, KilledWhileSavingLeavesTheOldOrTheNewFile) {
    // A kill, unlike a power cut, needs nothing on the disk: a memory file system,
    // where a save's flushes cost nothing, keeps 500 rounds short.
    std::optional<std::string> tmpdir;
    if (::access("/dev/shm", W_OK) == 0) {
        tmpdir = "/dev/shm";
    } else if (const char* current = std::getenv("TMPDIR")) {
        tmpdir = current;
    }
    test::ScopedEnv tmp("TMPDIR", tmpdir);
    TempFolder dir;
    const std::string ini = dir.File("halvane.ini");
    WriteDefaultSettings(ini);
    UpgradeSettings first;
    ASSERT_EQ(LoadSettings(first, std::nullopt, dir.File("halvane")), std::nullopt);
    // Two records whose files differ early and late and are large enough that a
    // write is not one block.
    UpgradeSettings second = first;
    first.targets[0].fileName = "/fw/first/" + std::string(40000, 'a') + ".mot";
    SetChecks(first, {1, 0, 0, 0});
    second.targets[0].fileName = "/fw/second/" + std::string(30000, 'b') + ".mot";
    SetChecks(second, {0, 1, 1, 0});
    second.titleLabel = "Second";
    // Each record saves over the file that the other one wrote.
    const auto save = [&first, &second](bool one) {
        UpgradeSettings& saving = one ? first : second;
        const auto failure = SaveSettings(saving);
        (one ? second : first).iniIdentity = saving.iniIdentity;
        return failure;
    };
    ASSERT_EQ(save(true), std::nullopt);
    const std::string firstText = ReadIfPresent(ini).value_or("");
    ASSERT_EQ(save(false), std::nullopt);
    const std::string secondText = ReadIfPresent(ini).value_or("");
    ASSERT_NE(firstText, secondText);

    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    // Kills must land after a child's first save too, however slow the build
    // (sanitizers) or the machine: the window covers a few loads and saves.
    long long roundUs = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        UpgradeSettings now;
        ASSERT_EQ(LoadSettings(now, std::nullopt, dir.File("halvane")), std::nullopt);
        first.iniIdentity = second.iniIdentity = now.iniIdentity;
        ASSERT_EQ(save(i % 2 == 0), std::nullopt);
        roundUs =
            std::max<long long>(roundUs, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    }
    std::uniform_int_distribution<long long> delayUs(0, std::max<long long>(3000, 4 * roundUs));
    int seenFirst = 0;
    int seenSecond = 0;
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A test that is itself killed (a time limit) takes its child along:
            // a saver left behind would run for ever.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
            // A new run: loads the file as it is now, then saves for ever, each
            // time the other record, until killed.
            UpgradeSettings now;
            if (LoadSettings(now, std::nullopt, dir.File("halvane"))) ::_exit(1);
            first.iniIdentity = second.iniIdentity = now.iniIdentity;
            for (bool one = round % 2 == 0;; one = !one) save(one);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const std::string text = ReadIfPresent(ini).value_or("<missing>");
        ASSERT_TRUE(text == firstText || text == secondText)
            << "the file holds " << text.size() << " bytes: " << text.substr(0, 200);
        (text == firstText ? seenFirst : seenSecond) += 1;
    }
    // Both records were seen, so kills landed between saves of each kind.
    EXPECT_GT(seenFirst, 0);
    EXPECT_GT(seenSecond, 0);

    // The file loads as the record last written.
    UpgradeSettings loaded;
    ASSERT_EQ(LoadSettings(loaded, std::nullopt, dir.File("halvane")), std::nullopt);
    EXPECT_TRUE(FormatSettingsText(loaded) == FormatSettingsText(first) ||
                FormatSettingsText(loaded) == FormatSettingsText(second));

    // The next save clears away the temporary files that the killed ones left.
    loaded.titleLabel = "Last";
    ASSERT_EQ(SaveSettings(loaded), std::nullopt);
    EXPECT_EQ(dir.Entries(), std::set<std::string>{"halvane.ini"});
}

}  // namespace
}  // namespace halvane
