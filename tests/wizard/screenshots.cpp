// Saves a picture of the window at each step: the first step, a failed
// connection, the file choice after an identification, a download under way
// and its result. Run under a virtual display by scripts/screenshots with the
// folder to write to.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "res/resource.h"
#include "sim/simulator.h"
#include "tests/widgets/drawn.h"
#include "tests/wizard/wizard_fixture.h"
#include "widgets/styled_label.h"
#include "wizard/demo_session.h"

namespace {

using namespace halvane;
using namespace halvane::test;

// The frame as GTK draws it, rendered off screen so that the picture is the
// window's current state whatever the display has painted so far.
bool Capture(wxWindow& frame, const std::string& file) {
    Pump(200);
    const wxImage picture = Rendered(frame);
    const bool saved = picture.SaveFile(file, wxBITMAP_TYPE_PNG);
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED", file.c_str(), picture.GetWidth(),
                picture.GetHeight());
    return saved;
}

int Run(const std::string& folder) {
    WizardTest t;
    sim::Options options;
    options.portDir = t.Ports().Path();
    options.com = 3;
    options.baud = 0;
    sim::Simulator instrument(options);
    // The image the settings name lies in the current folder, as on a bench.
    std::filesystem::current_path(t.Dir());
    std::ofstream("MainFirmware.mot") << MakeSampleImage(0x10000, 4096, 1);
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
    instrument.Stop();
    PumpUntil([&] { return t.View().PortName().empty(); }, 3000);
    t.View().Notice()->Blink(false);
    ok = Capture(t.Frame(), folder + "/wizard-no-port.png") && ok;
    return ok ? 0 : 1;
}

// A download paced like the real line, caught half way, then its end.
int RunDownload(const std::string& folder) {
    WizardTest t;
    sim::Options options;
    options.portDir = t.Ports().Path();
    options.com = 3;
    options.eraseMs = 300;
    sim::Simulator instrument(options);
    std::filesystem::current_path(t.Dir());
    std::ofstream("MainFirmware.mot") << MakeSampleImage(0x10000, 4096, 1);
    t.WriteSettings();
    if (!t.Start()) return 1;
    t.Click(IDC_START);
    WizardView& view = t.View();
    if (view.Step() != STEP_SELECT_FILES) {
        std::fprintf(stderr, "identification failed\n");
        return 1;
    }
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    // The line is paced, so the bar stands near half way while the picture is taken.
    if (!PumpUntil([&] { return view.ProgressPos() >= 500; }, 30000)) {
        std::fprintf(stderr, "the download did not get half way\n");
        return 1;
    }
    view.Notice()->Blink(false);
    view.Notice()->SetCaptionColor(kRed);
    bool ok = Capture(t.Frame(), folder + "/wizard-downloading.png");

    if (!PumpUntil([&] { return view.Step() == STEP_FINISHED; }, 30000)) {
        std::fprintf(stderr, "the download did not end\n");
        return 1;
    }
    ok = Capture(t.Frame(), folder + "/wizard-finished.png") && ok;
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    wxApp::SetInstance(new WizardApp);
    int one = 1;
    char* none[] = {argv[0], nullptr};
    if (!wxEntryStart(one, none)) return 1;
    wxInitAllImageHandlers();
    int result = 0;
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        result = Run(folder);
        if (result == 0) result = RunDownload(folder);
    }
    wxEntryCleanup();
    return result;
}
