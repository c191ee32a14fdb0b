// The image check that runs before anything is erased.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <vector>

#include "protocol/image_check.h"
#include "tests/support/process.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

// Writes S-record images to a temporary folder and checks that CheckImageFile accepts them, or
// refuses them at the right line for the right reason. Hand-made files cover single rules,
// CheckUpgradeImages is tested for the message built from a request's selected files, and damaged
// copies of a generated image are judged by both the check and srec_cat. The helpers Lines, Joined
// and WithOtherData take that image apart, alter records and put it together again. A last test
// hands over paths that are not regular files, on a second thread so that a hang becomes a
// failure.
TEST(ImageCheck, RecordsAndTermination) {
    const test::TempFolder folder;
    const std::filesystem::path dir = folder.Path();
    struct Case {
        const char* what;
        std::string content;
        // Lines count from 1. 0 stands for a problem of the file as a whole, such as one without
        // records.
        long line;         // -1: the file is good
        const char* says;  // part of the reason
    };
    const std::string s0 = "S00600004844521B\r\n";
    // Puts AA at address 0 and BB at address 1, which the overlap cases build on. The checksum is
    // the complement of the low byte of the sum: 05+00+00+AA+BB = 16A, so 6A gives 95.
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
        {"a DOS end-of-file mark at the end", s1 + s9 + "\x1A", -1, ""},
        {"end-of-file marks right after the last record", s1 + "S9030000FC\x1A\x1A", -1, ""},
        {"a sector padded with end-of-file marks", s1 + s9 + std::string(100, '\x1A'), -1, ""},
        {"an end-of-file mark before a line end", s1 + s9 + "\x1A\r\n", 3,
         "follows the termination"},
        {"an end-of-file mark between records", s1 + "\x1A\r\n" + s9, 2, "begin with 'S'"},
        {"end-of-file marks alone", std::string(3, '\x1A'), 0, "no records"},
        {"a record after an end-of-file mark", s1 + s9 + "\x1A" + s1, 3, "follows the termination"},
        {"empty file", "", 0, "no records"},
        {"endless line", std::string(100000, '0'), 1, "longer than any record"},
        {"S5 count matches", s0 + s1 + "S5030001FB\r\n" + s9, -1, ""},
        {"S6 count matches", s1 + "S604000001FA\r\n" + s9, -1, ""},
        {"a data record lost before the count", s0 + s1 + "S5030002FA\r\n" + s9, 3,
         "the record count says 2 data records, the file has 1 before it"},
        {"count too small", s1 + s1 + "S5030001FB\r\n" + s9, 3, "the file has 2"},
        {"the same record twice", s1 + s1 + s9, -1, ""},
        {"out of address order", "S1040010CC1F\r\n" + s1 + s9, -1, ""},
        {"overlap with the same value", s1 + "S1040001BB3F\r\n" + s9, -1, ""},
        {"an address given two values", s1 + "S1040001CC2E\r\n" + s9, 2,
         "address 0x1 is given CC here but BB by an earlier record"},
        {"two values, out of order", "S1040001CC2E\r\n" + s0 + s1 + s9, 3,
         "address 0x1 is given BB here but CC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "image.mot").string();
        // Binary mode keeps CR, LF and 1A bytes as written. The stream is a temporary, closed at
        // the end of this statement, so the content is in the file before the check opens it.
        std::ofstream(path, std::ios::binary) << c.content;
        const auto problem = CheckImageFile(path);
        if (c.line < 0) {
            EXPECT_FALSE(problem) << problem->reason;
            continue;
        }
        // A failed ASSERT leaves the test, so the lines below never dereference an empty result.
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->line, c.line);
        EXPECT_NE(problem->reason.find(c.says), std::string::npos) << problem->reason;
    }
}

TEST(ImageCheck, MessageNamesTargetFileAndLine) {
    const test::TempFolder folder;
    const std::filesystem::path dir = folder.Path();
    const std::string good = (dir / "good.mot").string();
    const std::string bad = (dir / "bad.mot").string();
    std::ofstream(good) << "S9030000FC\r\n";
    std::ofstream(bad) << "S1050000AABB95\r\n";
    const std::string missing = (dir / "missing.mot").string();

    UpgradeRequest request;
    // Bit t of targetMask selects fileNames[t], so 0b0110 takes good and bad.
    request.fileNames = {missing, good, bad, ""};
    request.targetMask = 0b0110;  // the missing file is not selected
    CheckedImages images;
    const auto message = CheckUpgradeImages(request, images);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("[Sub cpu]"), std::string::npos) << *message;
    EXPECT_NE(message->find(bad + ", line 1"), std::string::npos) << *message;
    EXPECT_NE(message->find("Nothing has been sent"), std::string::npos);

    // Bits 0 and 1: the missing file is now selected and the bad one is not, so the message has to
    // be about the missing file.
    request.targetMask = 0b0011;
    const auto missingMessage = CheckUpgradeImages(request, images);
    ASSERT_TRUE(missingMessage);
    EXPECT_NE(missingMessage->find("[Boot]"), std::string::npos);
    EXPECT_NE(missingMessage->find("No such file"), std::string::npos) << *missingMessage;

    // With the good file alone there is no message, though the same request still names the bad
    // and missing files and the same images object went through two refusals.
    request.targetMask = 0b0010;
    EXPECT_FALSE(CheckUpgradeImages(request, images));
}

// Debian's srecord package.
constexpr const char* kSrecCat = "/usr/bin/srec_cat";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the LF but would keep a CR. A final LF yields no extra empty line, so
    // Joined(Lines(text)) gives back a text that ends in LF.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The record with its last data byte changed and the checksum made right again.
std::string WithOtherData(const std::string& record) {
    std::vector<unsigned> bytes;
    // Starts after the two type characters and takes whole pairs only: S1050000AABB95 gives 05 00
    // 00 AA BB 95.
    for (std::size_t i = 2; i + 1 < record.size(); i += 2) {
        bytes.push_back(static_cast<unsigned>(std::stoul(record.substr(i, 2), nullptr, 16)));
    }
    // The last byte is the checksum, so the one before it is the last data byte. XOR with a
    // non-zero value always changes it, here BB to E1, so the new record is sure to contradict the
    // old one.
    bytes[bytes.size() - 2] ^= 0x5A;
    unsigned sum = 0;
    // Leaves out the old checksum but includes the count and address: 05+AA+E1 = 190, whose low
    // byte 90 gives the checksum 6F.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    bytes.back() = ~sum & 0xFF;
    std::string out = record.substr(0, 2);
    char hex[3];
    for (unsigned b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
    }
    return out;
}

// srec_cat's verdict on a file: 0 when it reads it without error, else the
// line its error names.
long SrecCatVerdict(const std::string& path) {
    const test::Outcome run = test::RunProgram({kSrecCat, path, "-o", "/dev/null"});
    if (run.status == 0) return 0;
    const std::string prefix = "srec_cat: " + path + ": ";
    for (const std::string& line : Lines(run.err)) {
        // Warnings carry the same prefix but do not make the file bad, so the search goes on to
        // the first real error.
        if (!line.starts_with(prefix) || line.find(": warning: ") != std::string::npos) continue;
        // stol stops at the first character that is not a digit, so the text after the line number
        // does no harm.
        return std::stol(line.substr(prefix.size()));
    }
    ADD_FAILURE() << "srec_cat failed without naming a line:\n" << run.err;
    // No copy expects -1, so the caller's comparison fails as well.
    return -1;
}

// Damaged copies of one image, judged by the check and by an
// S-record reader written elsewhere: a lost data record (the S5 count then
// disagrees) and a record for an address already written with other data are
// refused at the same line by both; records moved out of order, or repeated as
// they were where no count disagrees, pass both.
TEST(ImageCheck, AgreesWithSrecCatOnDamagedCopies) {
    test::TempFolder dir;
    // The fixed seed makes every run build the same copies, so a failure can be repeated.
    std::mt19937 random(305);
    std::string binary(1000, '\0');
    for (char& c : binary) c = static_cast<char>(random() & 0xFF);
    dir.Write("image.bin", binary);
    const test::Outcome made =
        test::RunProgram({kSrecCat, dir / "image.bin", "-binary", "-offset", "0x1000", "-o",
                          dir / "image.mot", "-execution-start-address=0x1000"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> lines = Lines(*test::ReadIfPresent(dir / "image.mot"));
    std::size_t countLine = 0;
    // Indexes into lines, from 0; the line number in the file is one more.
    std::vector<std::size_t> data;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("S1")) data.push_back(i);
        if (lines[i].starts_with("S5")) countLine = i;
    }
    ASSERT_EQ(data.size(), 32U);
    // Also fails when no S5 was found, as countLine is then still 0. The expected lines below
    // depend on the count coming after all the data.
    ASSERT_GT(countLine, data.back());

    struct Copy {
        std::string what;
        std::vector<std::string> lines;
        long line;  // 0: good
    };
    std::vector<Copy> copies;
    for (std::size_t k = 0; k < data.size(); ++k) {
        std::vector<std::string> lost = lines;
        lost.erase(lost.begin() + static_cast<long>(data[k]));
        // Erasing a record above the count moves the count from index countLine to countLine - 1,
        // which is line number countLine.
        copies.push_back(
            {"line " + std::to_string(data[k] + 1) + " lost", lost, static_cast<long>(countLine)});

        // Another record for the same addresses, before or after the first.
        std::vector<std::string> joined = lines;
        const std::size_t at = data[random() % data.size()];
        const std::size_t second = at > data[k] ? at + 1 : data[k] + 2;
        joined.insert(joined.begin() + static_cast<long>(at), WithOtherData(lines[data[k]]));
        copies.push_back({"line " + std::to_string(data[k] + 1) + " given other data at line " +
                              std::to_string(at + 1),
                          joined, static_cast<long>(second)});

        if (k % 2 == 0) {
            std::vector<std::string> moved = lines;
            // A swap leaves the number of records and their contents alone, so the count still
            // holds. Swapping a record with itself merely gives an undamaged copy.
            std::swap(moved[data[k]], moved[data[random() % data.size()]]);
            copies.push_back({"line " + std::to_string(data[k] + 1) + " moved", moved, 0});
        }
        if (k % 4 == 0) {
            std::vector<std::string> repeated = lines;
            // The extra record would contradict the count, so the count goes. It must go before
            // the insertion, which would shift its index; the data indexes are all smaller and
            // stay valid.
            repeated.erase(repeated.begin() + static_cast<long>(countLine));
            repeated.insert(repeated.begin() + static_cast<long>(data[random() % data.size()]),
                            lines[data[k]]);
            copies.push_back({"line " + std::to_string(data[k] + 1) + " repeated", repeated, 0});
        }
    }

    // srec_cat confirms a share of the copies: each of its runs is slow to start.
    const std::string path = dir / "copy.mot";
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Copy& c = copies[i];
        SCOPED_TRACE(c.what);
        dir.Write("copy.mot", Joined(c.lines));
        // The loop above makes 11 copies for every 4 records, 88 in all, and every fourth makes 22
        // runs. As 4 and 11 share no factor, the sample covers all four kinds: 8 lost, 8 with
        // other data, 4 moved and 2 repeated.
        if (i % 4 == 0) {
            EXPECT_EQ(SrecCatVerdict(path), c.line) << "not the damage meant";
        }
        const auto problem = CheckImageFile(path);
        // No problem is mapped to 0, the value that Copy::line uses for a good file.
        EXPECT_EQ(problem ? problem->line : 0, c.line) << (problem ? problem->reason : "");
    }
}

// Only a regular file is checked (and later sent): a FIFO must not hang the
// check, a folder or a device is named for what it is.
TEST(ImageCheck, RefusesWhatIsNotARegularFile) {
    test::TempFolder dir;
    const std::string fifo = dir / "pipe.mot";
    // Nobody opens the writing end, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {fifo, "is a FIFO, not a regular file"},
        {dir.Path(), "is a folder, not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto check = std::async(std::launch::async, [&c] { return CheckImageFile(c.path); });
        if (check.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Let the stuck open go, so that the test can end.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            FAIL() << "the check of " << c.path << " does not return";
        }
        const auto problem = check.get();
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->line, 0);
        EXPECT_EQ(problem->reason, c.says);
    }
}

}  // namespace
}  // namespace halvane
