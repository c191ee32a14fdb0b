#include "tests/wizard/download_fixture.h"

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>

#include <chrono>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/support/wait.h"
#include "widgets/styled_label.h"

// What GTK itself makes of the dialog's filters (the program runs on GTK; its
// headers are not needed for these few calls).
extern "C" {
struct _GtkFileFilter;
struct _GSList {
    void* data;
    _GSList* next;
};
struct GtkFileFilterInfoCompat {
    int contains;
    const char* filename;
    const char* uri;
    const char* display_name;
    const char* mime_type;
};
_GSList* gtk_file_chooser_list_filters(void* chooser);
int gtk_file_filter_filter(_GtkFileFilter* filter, const GtkFileFilterInfoCompat* info);
void g_slist_free(_GSList* list);
double gtk_progress_bar_get_fraction(void* bar);
}

namespace halvane::test {
namespace {

// Which file names the first filter of a file dialog lets through.
std::vector<std::string> FirstFilterShows(wxFileDialog& dialog,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    _GSList* filters = gtk_file_chooser_list_filters(dialog.GetHandle());
    if (!filters) return shown;
    auto* first = static_cast<_GtkFileFilter*>(filters->data);
    for (const std::string& name : names) {
        const GtkFileFilterInfoCompat info{1 | 4, name.c_str(), nullptr, name.c_str(), nullptr};
        if (gtk_file_filter_filter(first, &info)) shown.push_back(name);
    }
    g_slist_free(filters);
    return shown;
}

}  // namespace

int ExpectFileDialog::OnInvoked(wxFileDialog* dialog) const {
    seen_->wildcard = dialog->GetWildcard();
    seen_->filterIndex = dialog->GetFilterIndex();
    seen_->path = wxFileName(dialog->GetDirectory(), dialog->GetFilename()).GetFullPath();
    seen_->style = dialog->GetWindowStyle();
    seen_->firstFilterShows =
        FirstFilterShows(*dialog, {"FW.MOT", "fw.mot", "Fw.Mot", "fw.bin", "fw.mot.bak"});
    if (id_ == wxID_OK) dialog->SetPath(wxString::FromUTF8(answer_));
    return id_;
}

void WizardDownload::SetUp() {
    boot = MakeSrec(sim.files, "Boot", {{0x0, 2048}}, 1);
    firm = MakeSrec(sim.files, "Main", {{0x10000, 8192}}, 2, "-address-length=3");
    sensor = MakeSrec(sim.files, "Sensor", {{0x0, 3072}}, 3);
}

void WizardDownload::StartWizard(const Changes& changes, std::vector<std::string> faults) {
    sim::Options options = SimFixture::Fast();
    options.portDir = t.Ports().Path();
    options.faults = std::move(faults);
    options.baud = simBaud;
    sim.Start(options);
    Changes all = {{{"SourceName", "FileName2"}, firm.path},
                   {{"SourceName", "FileName3"}, sensor.path}};
    for (const auto& [key, value] : changes) all[key] = value;
    t.WriteSettings(all);
    ASSERT_TRUE(t.Start());
}

void WizardDownload::Connect() {
    t.Click(IDC_START);
    ASSERT_EQ(t.View().Step(), STEP_SELECT_FILES) << t.View().Message()->GetLabel();
}

void WizardDownload::Download() {
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, Text(IDS_CONFIRM_TEXT));
}

Watched WizardDownload::WatchUntilFinished(int limitMs) {
    Watched w;
    WizardView& view = t.View();
    WaitUntil(
        [&] {
            if (view.Step() == STEP_FINISHED && !view.IsBusy()) return true;
            wxTheApp->ProcessPendingEvents();
            const int value = view.ProgressBar()->GetValue();
            w.bar.push_back(value);
            if (view.Step() == STEP_DOWNLOADING) w.lastWhileDownloading = value;
            w.messages.insert(view.Message()->GetLabel());
            w.status.insert(t.StatusText());
            return false;
        },
        std::chrono::milliseconds(limitMs), std::chrono::microseconds(200));
    w.bar.push_back(view.ProgressBar()->GetValue());
    Pump();
    return w;
}

std::vector<std::string> WizardDownload::Commands() const {
    std::vector<std::string> commands;
    for (const char c : sim.Commands()) commands.emplace_back(1, c);
    return commands;
}

std::vector<std::string> WizardDownload::CommandsAfterClose() {
    const std::size_t closes = sim.Count("host-close");
    t.View().ClosePort();
    EXPECT_TRUE(PumpUntil([&] { return sim.Count("host-close") > closes; }, 3000));
    return Commands();
}

void WizardDownload::ExpectFinished(bool success) {
    WizardView& view = t.View();
    EXPECT_EQ(view.Step(), STEP_FINISHED);
    EXPECT_EQ(view.ProgressBar()->GetValue(), 1000);
    // What GTK draws, not only what wxWidgets keeps.
    EXPECT_EQ(gtk_progress_bar_get_fraction(view.ProgressBar()->GetHandle()), 1.0);
    EXPECT_FALSE(view.Notice()->IsBlinking());
    EXPECT_EQ(view.Notice()->GetLabel(),
              Text(success ? IDS_NORMAL_TERMINATION : IDS_ABNORMAL_TERMINATION));
    EXPECT_EQ(view.Notice()->TextColor(), success ? kBlack : kRed);
    EXPECT_EQ(view.Message()->TextColor(), success ? kBlack : kRed);
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabel(), "Exit");
    EXPECT_TRUE(t.Control<wxButton>(IDC_START).IsEnabled());
    EXPECT_FALSE(t.Control<wxButton>(IDC_BACK).IsEnabled());
    EXPECT_TRUE(view.ExitEnabled());
    EXPECT_TRUE(t.Frame().IsCloseEnabled());
    EXPECT_EQ(t.StatusText(), "Ready");
}

HistoryRecord WizardDownload::OnlyRecord() {
    const HistoryRead read = ReadHistory(t.HistoryPath());
    EXPECT_EQ(read.contents.skipped, 0);
    EXPECT_EQ(read.contents.records.size(), 1u);
    return read.contents.records.empty() ? HistoryRecord{} : read.contents.records[0];
}

}  // namespace halvane::test
