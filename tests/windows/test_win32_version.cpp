// The version block that windres puts into the programs, read back the way the
// About box reads it.
#include <gtest/gtest.h>

#include "res/version_block.h"

namespace halvane {
namespace {

TEST(Win32VersionTest, TheProgramCarriesItsVersionBlock) {
    const auto block = VersionBlock::FromFile(HALVANE_CLI_PATH);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Query("\\VarFileInfo\\Translation"), "041103a4");
    const std::string prefix = "\\StringFileInfo\\041103a4\\";
    EXPECT_EQ(block->Query(prefix + "ProductName"), "Halvane");
    EXPECT_EQ(block->Query(prefix + "FileVersion"), HALVANE_VERSION);
    EXPECT_EQ(block->Query(prefix + "CompanyName"), "MERIDOXA");
    EXPECT_EQ(block->Query(prefix + "LegalCopyright"), "Copyright (C) 2026 MERIDOXA");
    EXPECT_FALSE(block->Query(prefix + "SpecialBuild"));
}

TEST(Win32VersionTest, AFileWithoutABlockHasNone) {
    EXPECT_FALSE(VersionBlock::FromFile(HALVANE_TEST_PATH));
    EXPECT_FALSE(VersionBlock::FromFile("C:\\no\\such\\halvane.exe"));
}

}  // namespace
}  // namespace halvane
