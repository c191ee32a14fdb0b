// The About box: the two lines it reads from the version block of the program
// file named halvane, and a dialog whose texts all fit.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/widgets/widgets_fixture.h"
#include "widgets/about_dialog.h"

namespace halvane::test {
namespace {

TEST(AboutBox, ReadsTheVersionBlockOfTheFileNamedHalvane) {
    TempFolder folder;
    const std::filesystem::path dir = folder.Path();
    // The window program itself, once under its own name and once renamed.
    const auto right = dir / "right";
    const auto renamed = dir / "renamed";
    std::filesystem::create_directories(right);
    std::filesystem::create_directories(renamed);
    std::filesystem::copy_file(HALVANE_GUI_PATH, right / "halvane");
    std::filesystem::copy_file(HALVANE_GUI_PATH, renamed / "halvane-1.0.1");

    AboutDialog good(nullptr, right.string());
    EXPECT_EQ(good.VersionLine(), "Halvane Version 1.0.1.0");
    EXPECT_EQ(good.CopyrightLine(), "MERIDOXA Copyright (C) 2026 MERIDOXA");
    EXPECT_EQ(good.GetTitle(), "Version information Halvane");
    EXPECT_TRUE(ClippedTexts(good).empty()) << testing::PrintToString(ClippedTexts(good));

    AboutDialog other(nullptr, renamed.string());
    EXPECT_EQ(other.VersionLine(), "Lodestrel Version 1.0");
    EXPECT_EQ(other.CopyrightLine(), "Copyright (C) 2026");
}

}  // namespace
}  // namespace halvane::test
