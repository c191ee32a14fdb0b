// A file read whole: what is missing is told from what cannot be read, and the
// file read is known by its identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/whole_file.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::TempFolder;

TEST(WholeFile, TellsMissingFromUnreadable) {
    TempFolder folder;
    const std::string file = folder.Path() + "/a.txt";
    // Long enough that the text is unlikely to fit one small buffer, with a last line that has no
    // line end.
    const std::string text = std::string(20000, 'x') + "\nend";
    std::ofstream(file) << text;

    const FileContents read = ReadWholeFile(file);
    EXPECT_EQ(read.status, FileReadStatus::Ok);
    EXPECT_EQ(read.text, text);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Device and inode number together identify the file, whatever its name.
    EXPECT_EQ(read.identity, (FileIdentity{true, static_cast<std::uint64_t>(st.st_dev),
                                           static_cast<std::uint64_t>(st.st_ino)}));

    // A path that goes through a regular file as if it were a folder (ENOTDIR) counts as missing,
    // like ENOENT. A folder is there but cannot be read as a file, so it is a failure.
    const struct {
        std::string path;
        FileReadStatus status;
        int error;
    } cases[] = {
        {folder.Path() + "/none", FileReadStatus::Missing, ENOENT},
        {file + "/below", FileReadStatus::Missing, ENOTDIR},
        {folder.Path(), FileReadStatus::Failed, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileContents r = ReadWholeFile(c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.text, "");
        // A missing file must have no identity. For the folder either answer is accepted, since it
        // does exist.
        EXPECT_FALSE(r.identity.exists && c.status == FileReadStatus::Missing);
    }
}

}  // namespace
}  // namespace halvane
