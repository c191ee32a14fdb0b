// The station view against simulated units plugged in turn: each unit's end in
// its slot's panel, the counters and the list, no box that waits for a click,
// and the view opened from the wizard's menu.
#include <gtest/gtest.h>
#include <wx/listctrl.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "res/resource.h"
#include "sim/unit_plugger.h"
#include "tests/package_format/package_maker.h"
#include "tests/sim/sim_support.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/demo_session.h"
#include "wizard/slot_panel.h"
#include "wizard/station_window.h"

namespace halvane::test {
namespace {

class StationView : public testing::Test {
protected:
    StationView() {
        const std::string image = (t.Dir() / "fw.mot").string();
        std::ofstream(image) << MakeSampleImage(0x10000, 2048, 3);
        // The main firmware alone.
        t.WriteSettings({{{"SourceName", "FileName2"}, image},
                         {{"CheckData", "check1"}, "0"},
                         {{"CheckData", "check2"}, "1"},
                         {{"CheckData", "check3"}, "0"},
                         {{"CheckData", "check4"}, "0"}});
    }

    sim::Options Units() {
        sim::Options o = SimFixture::Fast();
        o.portDir = t.Ports().Path();
        o.com = 3;
        o.eraseMs = 200;
        return o;
    }

    WizardTest t;
};

struct LineCase {
    const char* name;
    int units;
    std::vector<std::pair<int, std::string>> faults;
    std::vector<std::string> outcomes;  // by unit, in turn
};

TEST_F(StationView, EachUnitEndsInItsPanelWithoutABox) {
    const std::vector<LineCase> cases = {
        {"two units in turn", 2, {}, {"PASS", "PASS"}},
        {"a failed erase and the station goes on",
         3,
         {{2, "erase-no-complete"}},
         {"PASS", "FAIL", "PASS"}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(t.HistoryPath());
        NoDialog none;
        sim::PlugOptions plug;
        plug.units = c.units;
        plug.unitFaults = c.faults;
        plug.unplugMs = 1500;  // the panel is read before the unit goes
        sim::UnitPlugger plugger(Units(), plug, 1, [](const std::string&) {});
        ASSERT_TRUE(t.Start({"--station", t.IniPath()}));
        StationWindow* station = t.App().StationView();
        ASSERT_NE(station, nullptr);

        // Each end as the panel shows it at once: the word, and a failure's reason.
        std::vector<std::pair<wxString, wxString>> seen;  // word, reason
        ASSERT_TRUE(PumpUntil(
            [&] {
                const SlotPanel* panel = station->Slot(0);
                if (panel && seen.size() < static_cast<std::size_t>(station->Counts().Ended()))
                    seen.emplace_back(panel->StateWord(), panel->Reason());
                return station->Counts().Ended() == c.units;
            },
            60000));
        EXPECT_EQ(station->SlotCount(), 1u);
        const SlotPanel& panel = *station->Slot(0);
        EXPECT_EQ(panel.SerialNumber(), std::to_string(23051234 + c.units - 1));

        wxListCtrl& list = *station->UnitList();
        ASSERT_EQ(list.GetItemCount(), c.units);
        int passed = 0;
        for (int u = 0; u < c.units; ++u) {
            SCOPED_TRACE(u + 1);
            const std::string& outcome = c.outcomes[static_cast<std::size_t>(u)];
            passed += outcome == "PASS" ? 1 : 0;
            ASSERT_LT(static_cast<std::size_t>(u), seen.size());
            EXPECT_EQ(seen[u].first, outcome);
            // The newest row is on top.
            const long row = c.units - 1 - u;
            EXPECT_EQ(list.GetItemText(row, 1), "COM3");
            EXPECT_EQ(list.GetItemText(row, 2), std::to_string(23051234 + u));
            EXPECT_EQ(list.GetItemText(row, 3), outcome);
            wxString reason = seen[u].second;
            reason.Replace("\n", " ");
            if (outcome == "FAIL") {
                EXPECT_FALSE(list.GetItemText(row, 4).empty());
                EXPECT_EQ(reason, list.GetItemText(row, 4));
            }
        }
        EXPECT_EQ(station->Counts().passed, passed);
        EXPECT_EQ(station->Counts().failed, c.units - passed);
        EXPECT_EQ(none.Shown(), 0);

        // Stop ends it once the slot is idle, and the window then closes.
        EXPECT_TRUE(station->StopStation(false));
        EXPECT_TRUE(PumpUntil([&] { return !station->Running(); }, 10000));
        t.Stop();
    }
}

TEST_F(StationView, OpensFromTheMenuAndGivesTheWizardBack) {
    ASSERT_TRUE(t.Start());
    t.Command(ID_APP_STATION);
    StationWindow* station = t.App().StationView();
    ASSERT_NE(station, nullptr);
    // The wizard would open a port the station owns.
    EXPECT_FALSE(t.Frame().IsEnabled());
    EXPECT_TRUE(station->IsShown());

    NoDialog none;
    station->EndAndClose(false);
    EXPECT_TRUE(PumpUntil([&] { return t.App().StationView() == nullptr; }, 10000));
    EXPECT_TRUE(PumpUntil([&] { return t.Frame().IsEnabled(); }, 3000));
    EXPECT_EQ(none.Shown(), 0);
}

// A bench that takes signed packages only: the station will not start on loose
// files, and with --package every unit gets the package's images, recorded
// under its name.
TEST_F(StationView, TakesTheLoadedPackageAndNoLooseFilesWhereSigningIsRequired) {
    TempFolder secrets;
    MakeKeyPair(secrets, "release");
    std::filesystem::create_directory(t.Dir() / "keys");
    std::filesystem::copy_file(secrets / "release.pem", t.Dir() / "keys" / "release.pem");
    const PackageEntry main{"MainFirmware.mot", MakeSampleImage(0x10000, 1024, 9)};
    const std::string package = secrets / "release.hvpkg";
    WritePackage(secrets, package, ManifestFor({{"main", main}}), {main});
    t.WriteSettings({{{"Package", "RequireSigned"}, "1"}});

    {
        NoDialog refused;
        EXPECT_FALSE(t.Start({"--station", t.IniPath()}));
        EXPECT_EQ(refused.Shown(), 1);
        t.Stop();
    }

    NoDialog none;
    sim::PlugOptions plug;
    plug.units = 1;
    sim::UnitPlugger plugger(Units(), plug, 1, [](const std::string&) {});
    ASSERT_TRUE(t.Start({"--station", "--package", package, t.IniPath()}));
    StationWindow* station = t.App().StationView();
    ASSERT_NE(station, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return station->Counts().Ended() == 1; }, 60000));
    EXPECT_EQ(station->Counts().passed, 1);
    EXPECT_EQ(none.Shown(), 0);
    const std::string history = ReadIfPresent(t.HistoryPath()).value_or("");
    EXPECT_NE(history.find("\"package\""), std::string::npos) << history;
    EXPECT_NE(history.find("MainFirmware.mot"), std::string::npos) << history;
    EXPECT_TRUE(station->StopStation(false));
    EXPECT_TRUE(PumpUntil([&] { return !station->Running(); }, 10000));
    t.Stop();
}

}  // namespace
}  // namespace halvane::test
