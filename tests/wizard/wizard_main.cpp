// The wizard tests run inside one wxWidgets application on a virtual display.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "wizard/wizard_app.h"

// GLib's configuration folder (the program runs on GTK; no header needed).
extern "C" const char* g_get_user_config_dir();

namespace {
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE() << file << ":" << line << " " << func << ": " << cond << " " << msg;
}
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // GTK settles on its configuration folder the first time it asks, and
    // writes there (the file dialog does); a folder of the run's own, removed
    // at the end. Each test then points the program's own configuration
    // elsewhere.
    char gtkHome[] = "/tmp/halvane-gtk-XXXXXX";
    if (!::mkdtemp(gtkHome)) return 1;
    ::setenv("XDG_CONFIG_HOME", gtkHome, 1);
    g_get_user_config_dir();  // read once and kept for the whole run

    wxApp::SetInstance(new halvane::WizardApp);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "cannot start wxWidgets (no display? run under xvfb-run)\n");
        ::rmdir(gtkHome);
        return 1;
    }
    wxSetAssertHandler(FailOnAssert);
    int result = 0;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    std::error_code error;
    std::filesystem::remove_all(gtkHome, error);
    return result;
}
