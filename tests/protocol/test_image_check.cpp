// The image check that runs before anything is erased.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol/image_check.h"

namespace halvane {
namespace {

TEST(ImageCheck, RecordsAndTermination) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("halvane-check-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* what;
        std::string content;
        long line;         // -1: the file is good
        const char* says;  // part of the reason
    };
    const std::string s0 = "S00600004844521B\r\n";
    const std::string s1 = "S1050000AABB95\r\n";
    const std::string s9 = "S9030000FC\r\n";
    const Case cases[] = {
        {"good, CR LF", s0 + s1 + s9, -1, ""},
        {"good, LF, no final line end", "S1050000AABB95\nS9030000FC", -1, ""},
        {"good, S3 and S7", "S30700000000AABB93\r\nS70500000000FA\r\n", -1, ""},
        {"lower-case hex", "S1050000aabb95\r\nS9030000fc\r\n", -1, ""},
        {"blank line between records", s1 + "\r\n" + s9, -1, ""},
        {"truncated: no termination", s0 + s1, 2, "termination"},
        {"cut inside a record", s1 + "S9030", 2, "byte count"},
        {"bad checksum", "S1050000AABB94\r\n" + s9, 1, "checksum is 94, should be 95"},
        {"not hex", "S1050000AXBB95\r\n" + s9, 1, "not a hex digit"},
        {"count too large", "S1060000AABB95\r\n" + s9, 1, "byte count"},
        {"unknown type", "SA050000AABB95\r\n" + s9, 1, "unknown record type"},
        {"cancel record inside", "S40E00004E6F6E4F535F43646D6F74CE\r\n" + s9, 1, "S4"},
        {"not a record", "hello\r\n" + s9, 1, "begin with 'S'"},
        {"record after the end", s1 + s9 + s1, 3, "follows the termination"},
        {"empty file", "", 0, "no records"},
        {"endless line", std::string(100000, '0'), 1, "longer than any record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "image.mot").string();
        std::ofstream(path, std::ios::binary) << c.content;
        const auto problem = CheckImageFile(path);
        if (c.line < 0) {
            EXPECT_FALSE(problem) << problem->reason;
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->line, c.line);
        EXPECT_NE(problem->reason.find(c.says), std::string::npos) << problem->reason;
    }
    std::filesystem::remove_all(dir);
}

TEST(ImageCheck, JobMessageNamesTargetFileAndLine) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("halvane-job-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.mot").string();
    const std::string bad = (dir / "bad.mot").string();
    std::ofstream(good) << "S9030000FC\r\n";
    std::ofstream(bad) << "S1050000AABB95\r\n";
    const std::string missing = (dir / "missing.mot").string();

    DownloadJob job;
    job.targetFile = {&missing, &good, &bad, nullptr};
    job.targetMask = 0b0110;  // the missing file is not selected
    const auto message = CheckDownloadImages(job);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("[Sub cpu]"), std::string::npos) << *message;
    EXPECT_NE(message->find(bad + ", line 1"), std::string::npos) << *message;
    EXPECT_NE(message->find("Nothing has been sent"), std::string::npos);

    job.targetMask = 0b0011;
    const auto missingMessage = CheckDownloadImages(job);
    ASSERT_TRUE(missingMessage);
    EXPECT_NE(missingMessage->find("[Boot]"), std::string::npos);
    EXPECT_NE(missingMessage->find("No such file"), std::string::npos) << *missingMessage;

    job.targetMask = 0b0010;
    EXPECT_FALSE(CheckDownloadImages(job));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace halvane
