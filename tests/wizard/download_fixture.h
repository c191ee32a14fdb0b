// Downloads in the window against the simulated instrument: the instrument and
// its images, the window started with them, and what the window showed while a
// download ran.
#pragma once

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/testing.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "tests/sim/sim_support.h"
#include "tests/wizard/wizard_fixture.h"

namespace halvane::test {

using Changes = std::map<std::pair<std::string, std::string>, std::string>;

// What the file dialog offered, and the answer given to it.
struct SeenFileDialog {
    wxString title;
    wxString wildcard;
    int filterIndex = -1;
    wxString path;  // preselected
    long style = 0;
    std::vector<std::string> firstFilterShows;
};

// How far the bar is filled on the display now, 0 to 1: what was last painted
// there, not the value the control holds.
double DrawnBarFill(wxWindow& bar);

class ExpectFileDialog : public wxExpectModalBase<wxFileDialog, ExpectFileDialog> {
public:
    ExpectFileDialog(std::string answer, int id, SeenFileDialog& seen)
        : answer_(std::move(answer)), id_(id), seen_(&seen) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override;

private:
    std::string answer_;
    int id_;
    SeenFileDialog* seen_;
};

// What the window showed while a download ran.
struct Watched {
    std::vector<int> bar;
    int lastWhileDownloading = -1;
    std::set<wxString> messages;
    std::set<wxString> status;
};

class WizardDownload : public testing::Test {
protected:
    void SetUp() override;

    // The instrument, then the window with the images named in its settings;
    // with `arguments` the window is started with those instead of the
    // settings file alone.
    void StartWizard(const Changes& changes = {}, std::vector<std::string> faults = {},
                     const std::vector<std::string>& arguments = {});
    // The instrument's line speed; 0: unpaced.
    int simBaud = 0;

    void Connect();

    // Download with the confirmation answered OK.
    void Download();

    // Handles the engine's messages one by one until the end has been shown
    // and recorded, watching the window in between.
    Watched WatchUntilFinished(int limitMs = 20000);

    std::vector<std::string> Commands() const;

    // The commands once the instrument has seen the window let go of the port:
    // by then it has read every byte the window wrote.
    std::vector<std::string> CommandsAfterClose();

    void ExpectFinished(bool success);

    std::string IniText() const { return ReadFile(t.IniPath()); }

    // The one record the history holds.
    HistoryRecord OnlyRecord();

    // The instrument outlives the window; the window's port folder is the one
    // in use (made last).
    SimFixture sim;
    WizardTest t;
    SrecImage boot, firm, sensor;
};

}  // namespace halvane::test
