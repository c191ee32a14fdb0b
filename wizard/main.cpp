/*
 * Decides whether the graphical program is needed at all. Help and version requests are answered
 * from the plain arguments and end the program with 0. Otherwise main hands the arguments to
 * wxEntry, which creates the application object, runs it and returns its exit code.
 */
#include <wx/app.h>

#include <iostream>
#include <string_view>

#include "wizard/wizard_app.h"

// Registers the application class without defining a main, so the one below has to call wxEntry.
wxIMPLEMENT_APP_NO_MAIN(halvane::WizardApp);

namespace {

constexpr std::string_view kUsage =
    "Usage: halvane [--station] [--package P.hvpkg] [SETTINGS.ini | --demo]\n"
    "The QZ305 firmware upgrade wizard.\n"
    "\n"
    "  SETTINGS.ini  settings file to use instead of halvane.ini; a relative name\n"
    "                is looked up in the program's folder\n"
    "  --package P.hvpkg\n"
    "                start with this release package loaded: its images are the\n"
    "                ones downloaded, checked before any port is opened\n"
    "  --demo        run the wizard against a simulated instrument, with settings\n"
    "                and sample images of its own; nothing of yours is touched\n"
    "  --station     open the station view: each instrument plugged in is upgraded\n"
    "                once with the settings' checked targets, PASS or FAIL, then the\n"
    "                next (with --demo: three simulated units plugged in turn)\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "Without SETTINGS.ini the settings are in halvane.ini beside a copy of your own\n"
    "(in a folder that is yours), or else in ~/.config/halvane/halvane.ini.\n"
    "See halvane(1).\n";

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so they need no display.
    for (int i = 1; i < argc; ++i) {
        // The first match wins wherever it stands, so halvane --demo --version prints only the
        // version; arguments not known here go on to wxEntry.
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::cout << HALVANE_VERSION << '\n';
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    // Has to come before wxEntry, so that wx's debug checks are off during its start-up too.
    wxDISABLE_DEBUG_SUPPORT();
    return wxEntry(argc, argv);
}
