// The version block that the programs carry, read back from the window
// program's file, and a block cut short refused.
#include <gtest/gtest.h>

#include <string_view>

#include "res/version_block.h"

namespace halvane::test {
namespace {

TEST(VersionBlock, ProgramFileCarriesTheProjectVersion) {
    const auto block = VersionBlock::FromFile(HALVANE_GUI_PATH);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Query("\\VarFileInfo\\Translation"), "041103a4");
    EXPECT_EQ(block->Query("\\StringFileInfo\\041103a4\\FileVersion"), HALVANE_VERSION);
    EXPECT_EQ(block->Query("\\StringFileInfo\\041103a4\\ProductName"), "Halvane");
    EXPECT_FALSE(block->Query("\\StringFileInfo\\041103a4\\SpecialBuild"));
    // A block cut short is refused rather than read past its end.
    const std::string_view whole = CompiledVersionBlock();
    EXPECT_FALSE(VersionBlock::FromBytes(whole.substr(0, whole.size() - 12)));
}

}  // namespace
}  // namespace halvane::test
