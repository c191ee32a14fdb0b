// Saves a picture of the window at each step: the first step, a failed
// connection, and the file choice after an identification. Run under a virtual
// display by scripts/screenshots with the folder to write to.
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <string>

#include "res/resource.h"
#include "tests/wizard/wizard_fixture.h"

namespace {

using namespace halvane;
using namespace halvane::test;

// The frame with its decorations as the screen shows it.
bool Capture(wxWindow& frame, const std::string& file) {
    Pump(300);
    frame.Raise();
    Pump(300);
    const wxRect rect = frame.GetScreenRect();
    wxScreenDC screen;
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    memory.SelectObject(wxNullBitmap);
    const bool saved = bitmap.SaveFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG);
    std::printf("%s %s\n", saved ? "saved" : "FAILED", file.c_str());
    return saved;
}

int Run(const std::string& folder) {
    WizardTest t;
    PtyInstrument instrument;
    t.Ports().Link("COM3", instrument.DevicePath());
    t.WriteSettings();
    if (!t.Start()) return 1;
    t.View().Notice()->Blink(false);  // steady colours in the picture
    bool ok = Capture(t.Frame(), folder + "/wizard-connect.png");

    t.Click(IDC_START);
    if (t.View().Step() != STEP_SELECT_FILES) {
        std::fprintf(stderr, "identification failed\n");
        return 1;
    }
    ok = Capture(t.Frame(), folder + "/wizard-select-files.png") && ok;

    t.Click(IDC_BACK);
    t.Ports().Unlink("COM3");
    PumpUntil([&] { return t.View().PortName().empty(); }, 3000);
    t.Click(IDC_START);
    t.View().Notice()->Blink(false);
    ok = Capture(t.Frame(), folder + "/wizard-no-port.png") && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    wxApp::SetInstance(new CKestranoApp);
    int one = 1;
    char* none[] = {argv[0], nullptr};
    if (!wxEntryStart(one, none)) return 1;
    wxInitAllImageHandlers();
    int result = 0;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = Run(folder);
    }
    wxEntryCleanup();
    return result;
}
