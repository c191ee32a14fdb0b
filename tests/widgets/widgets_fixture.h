// Helpers for the tests of window parts: a run of tests inside one wxWidgets
// application on a virtual display, the texts a form cuts off, colour contrast,
// and a record for the history dialog to list.
#pragma once

#include <wx/app.h>
#include <wx/colour.h>
#include <wx/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"

namespace halvane::test {

// Runs the tests named on the command line inside one application, made by
// `makeApp`, on the display. Listing them needs neither.
int RunWindowTests(int argc, char** argv, const std::function<std::unique_ptr<wxApp>()>& makeApp);

// Runs pending events and idle work (for about `ms`, where a picture needs the
// window drawn; tests wait for a condition instead).
void Pump(int ms = 0);
// Pumps until `done` holds or `ms` has passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int ms);

// Every text of the form's shown controls that its control cuts off, each with
// the room it needs and has; empty when all fit. Path fields that shorten their
// text must carry the whole of it as a tool tip.
std::vector<std::string> ClippedTexts(wxWindow& form);

// The desktop's default font while it lives, as the desktop settings set it,
// and with `dpi` (0: as it is) the resolution that fonts are drawn at.
class DesktopFont {
public:
    explicit DesktopFont(const char* name, int dpi = 0);
    ~DesktopFont();
    DesktopFont(const DesktopFont&) = delete;
    DesktopFont& operator=(const DesktopFont&) = delete;

private:
    std::string previous_;
    int previousDpi_ = 0;
};

// WCAG contrast ratio of two colours (1 to 21).
double ContrastRatio(const wxColour& a, const wxColour& b);

// A record of one upgrade of "/fw/MainFirmware.mot" on COM3.
HistoryRecord Record(const std::string& time, const std::string& serial, int result);

}  // namespace halvane::test
