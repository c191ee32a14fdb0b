// SHA-256 of texts and of image files; a file that is not a regular one is not
// read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/sha256.h"
#include "tests/support/hash_file.h"
#include "tests/support/temp_folder.h"

namespace halvane {
namespace {

using test::HashFile;
using test::TempFolder;

TEST(Sha256, KnownVectorsAndFiles) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    TempFolder dir;
    // More than one read's worth.
    const std::string big(200000, 'q');
    dir.Write("big.mot", big);
    const auto digest = HashFile(dir / "big.mot");
    ASSERT_TRUE(digest);
    EXPECT_EQ(digest->size, 200000);
    EXPECT_EQ(digest->sha256, Sha256Hex(big));
    EXPECT_FALSE(HashFile(dir / "missing.mot"));
    std::filesystem::create_directories(dir / "folder.mot");
    EXPECT_FALSE(HashFile(dir / "folder.mot"));
    // A FIFO with no writer would block the read for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe.mot").c_str(), 0600), 0);
    EXPECT_FALSE(HashFile(dir / "pipe.mot"));
}

}  // namespace
}  // namespace halvane
