/*
 * Drives a firmware download from a test: generated images go to a simulated instrument, the
 * window is clicked through its steps, and the outcome is checked. StartWizard comes first, then
 * Connect, then Download, since each expects the step the previous one reached; WatchUntilFinished
 * then handles events and samples the window until the end, and ExpectFinished judges what is left
 * on screen. The sim and t members carry the state between these calls. The dialog hook and the
 * pixel reader at the top serve the checks that control values alone cannot make.
 */
#include "tests/wizard/download_fixture.h"

#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/gauge.h>

#include <chrono>

#include "res/resource.h"
#include "res/string_table.h"
#include "tests/support/wait.h"
#include "widgets/styled_label.h"

namespace halvane::test {
namespace {

// Which file names the first filter of a file dialog lets through.
std::vector<std::string> FirstFilterShows(wxFileDialog& dialog,
                                          const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog.GetHandle()));
    // No list means the dialog has no filters, so the result is empty.
    if (!filters) return shown;
    auto* first = static_cast<GtkFileFilter*>(filters->data);
    for (const std::string& name : names) {
        // The flags state which fields are filled in; the URI and MIME type stay null and are not
        // flagged.
        const GtkFileFilterInfo info{static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME |
                                                                     GTK_FILE_FILTER_DISPLAY_NAME),
                                     name.c_str(), nullptr, name.c_str(), nullptr};
        if (gtk_file_filter_filter(first, &info)) shown.push_back(name);
    }
    // Only the list itself belongs to the caller; the filters in it remain the dialog's.
    g_slist_free(filters);
    return shown;
}

}  // namespace

// Scans each pixel row for the ends of the bar and the last accent-coloured pixel, and keeps the
// largest ratio. With the bar from x=2 to x=201 and fill up to x=101, the result is
// (101-2+1)/(201-2+1) = 0.5.
double DrawnBarFill(wxWindow& bar) {
    // What the display shows where the bar is, read back from the X server: a
    // paint that never came shows as the bar it last drew.
    GtkWidget* widget = bar.GetHandle();
    GtkAllocation at;
    gtk_widget_get_allocation(widget, &at);
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gtk_widget_get_window(widget), at.x, at.y, at.width, at.height);
    if (!shot) return 0;
    const unsigned char* data = gdk_pixbuf_get_pixels(shot);
    // Rows may be padded, so they are stepped by the stride, not by width times channels.
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const int channels = gdk_pixbuf_get_n_channels(shot);
    // The row through the trough with the most fill: the fill is the theme's
    // accent (blue), the trough grey; the frame's ends bound the bar.
    double best = 0;
    for (int y = 0; y < at.height; ++y) {
        const unsigned char* row = data + y * stride;
        const unsigned char* first = row;
        int left = -1, right = -1, lastFill = -1;
        for (int x = 0; x < at.width; ++x) {
            const unsigned char* p = row + x * channels;  // R, G, B
            const int r = p[0], g = p[1], b = p[2];
            // The row's first pixel stands for the background; the bar starts where the colour
            // first differs from it.
            if (left < 0 && (r != first[0] || g != first[1] || b != first[2])) left = x;
            if (r != first[0] || g != first[1] || b != first[2]) right = x;
            // Blue must clearly lead both others: (50, 130, 230) counts as fill, while a grey such
            // as (200, 200, 200) does not.
            if (b > r + 60 && b > g + 20) lastFill = x;
        }
        // A row of one colour, or with a single differing pixel, has no bar to measure.
        if (left < 0 || right <= left) continue;
        const double fill = lastFill < 0 ? 0.0 : double(lastFill - left + 1) / (right - left + 1);
        best = std::max(best, fill);
    }
    g_object_unref(shot);
    return best;
}

// Runs in place of showing the dialog, and the returned id is what the code that opened it
// receives. The method is const, so it records through the seen_ pointer, whose target must
// outlive this object.
int ExpectFileDialog::OnInvoked(wxFileDialog* dialog) const {
    seen_->title = dialog->GetMessage();
    seen_->wildcard = dialog->GetWildcard();
    seen_->filterIndex = dialog->GetFilterIndex();
    seen_->path = wxFileName(dialog->GetDirectory(), dialog->GetFilename()).GetFullPath();
    seen_->style = dialog->GetWindowStyle();
    seen_->firstFilterShows =
        FirstFilterShows(*dialog, {"FW.MOT", "fw.mot", "Fw.Mot", "fw.bin", "fw.mot.bak"});
    // On any other answer the dialog keeps its preselected path.
    if (id_ == wxID_OK) dialog->SetPath(wxString::FromUTF8(answer_));
    return id_;
}

void WizardDownload::SetUp() {
    boot = MakeSrec(sim.files, "Boot", {{0x0, 2048}}, 1);
    // 0x10000 is beyond a two-byte address, hence the three-byte address length.
    firm = MakeSrec(sim.files, "Main", {{0x10000, 8192}}, 2, "-address-length=3");
    sensor = MakeSrec(sim.files, "Sensor", {{0x0, 3072}}, 3);
}

// The instrument is started before the window. A failed ASSERT here, as in Connect and Download,
// ends only this helper; the calling test runs on unless it checks for that.
void WizardDownload::StartWizard(const Changes& changes, std::vector<std::string> faults,
                                 const std::vector<std::string>& arguments) {
    sim::Options options = SimFixture::Fast();
    options.portDir = t.Ports().Path();
    options.faults = std::move(faults);
    options.baud = simBaud;
    sim.Start(options);
    Changes all = {{{"SourceName", "FileName2"}, firm.path},
                   {{"SourceName", "FileName3"}, sensor.path}};
    // Applied last, so a caller's value replaces the default under the same key. The boot image
    // has no default entry; a test that wants it names it here.
    for (const auto& [key, value] : changes) all[key] = value;
    t.WriteSettings(all);
    ASSERT_TRUE(arguments.empty() ? t.Start() : t.Start(arguments));
}

void WizardDownload::Connect() {
    t.Click(IDC_START);
    ASSERT_EQ(t.View().Step(), STEP_SELECT_FILES) << t.View().Message()->GetLabel();
}

void WizardDownload::Download() {
    std::vector<SeenBox> seen;
    wxTEST_DIALOG(t.Click(IDC_START), ExpectBox(wxID_OK, seen));
    // Exactly one question may appear; this also guards the seen[0] reads below.
    ASSERT_EQ(seen.size(), 1u);
    // The question, then which instrument it is.
    EXPECT_TRUE(seen[0].message.StartsWith(Text(IDS_CONFIRM_TEXT) + "\n\n")) << seen[0].message;
    // The text stops at COM, leaving the port number open.
    EXPECT_TRUE(seen[0].message.Contains("QZ305, serial number 23051234 on COM"))
        << seen[0].message;
}

// A timeout is not reported here: the samples so far are returned, and the caller must check the
// end state, as ExpectFinished does.
Watched WizardDownload::WatchUntilFinished(int limitMs) {
    Watched w;
    WizardView& view = t.View();
    WaitUntil(
        [&] {
            if (view.Step() == STEP_FINISHED && !view.IsBusy()) return true;
            wxTheApp->ProcessPendingEvents();
            const int value = view.ProgressBar()->GetValue();
            w.bar.push_back(value);
            // Stays -1 if no sample fell within the downloading step.
            if (view.Step() == STEP_DOWNLOADING) w.lastWhileDownloading = value;
            w.messages.insert(view.Message()->GetLabel());
            w.status.insert(t.StatusText());
            return false;
        },
        std::chrono::milliseconds(limitMs), std::chrono::microseconds(200));
    // The condition returns before sampling once finished, so the final value is added here.
    w.bar.push_back(view.ProgressBar()->GetValue());
    Pump();
    return w;
}

std::vector<std::string> WizardDownload::Commands() const {
    std::vector<std::string> commands;
    // One string per command character: '1' becomes "1".
    for (const char c : sim.Commands()) commands.emplace_back(1, c);
    return commands;
}

std::vector<std::string> WizardDownload::CommandsAfterClose() {
    // Counted before closing, so that an earlier close cannot satisfy the wait.
    const std::size_t closes = sim.Count("host-close");
    t.View().ClosePort();
    EXPECT_TRUE(PumpUntil([&] { return sim.Count("host-close") > closes; }, 3000));
    return Commands();
}

void WizardDownload::ExpectFinished(bool success) {
    WizardView& view = t.View();
    EXPECT_EQ(view.Step(), STEP_FINISHED);
    // The bar as it is drawn: full after a success; after a failure where the
    // download stopped, framed and said to have stopped, never full.
    wxGauge& bar = *view.ProgressBar();
    if (success) {
        EXPECT_EQ(bar.GetValue(), 1000);
        EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar.GetHandle())), 1.0);
        // Painting follows the value change later, so the drawn bar is polled.
        EXPECT_TRUE(PumpUntil([&] { return DrawnBarFill(bar) > 0.99; }, 3000))
            << "drawn " << DrawnBarFill(bar);
    } else {
        EXPECT_EQ(bar.GetValue(), view.ProgressPos());
        EXPECT_LT(bar.GetValue(), 1000);
        // Position 430 gives 0.43, and a drawn fill between 0.41 and 0.45 passes.
        const double stopped = view.ProgressPos() / 1000.0;
        EXPECT_TRUE(PumpUntil([&] { return std::abs(DrawnBarFill(bar) - stopped) < 0.02; }, 3000))
            << "drawn " << DrawnBarFill(bar) << ", stopped at " << stopped;
        EXPECT_TRUE(view.ProgressCaption()->GetLabel().StartsWith("The download stopped at "))
            << view.ProgressCaption()->GetLabel();
        EXPECT_EQ(view.ProgressCaption()->TextColor(), kRed);
    }
    // Which unit passed or failed stays in view.
    EXPECT_EQ(view.IdentityLabel(1)->GetLabel(), "Model: QZ305");
    EXPECT_EQ(view.IdentityLabel(2)->GetLabel(), "Serial No.: 23051234");
    EXPECT_FALSE(view.Notice()->IsBlinking());
    EXPECT_EQ(view.Notice()->GetLabel(),
              Text(success ? IDS_NORMAL_TERMINATION : IDS_ABNORMAL_TERMINATION));
    EXPECT_EQ(view.Notice()->TextColor(), success ? kBlack : kRed);
    EXPECT_EQ(view.Message()->TextColor(), success ? kBlack : kRed);
    // The button that started the download now serves as the exit.
    EXPECT_EQ(t.Control<wxButton>(IDC_START).GetLabelText(), "Exit");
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
    // An empty history has already failed the count above; a default record spares the caller an
    // out-of-range read.
    return read.contents.records.empty() ? HistoryRecord{} : read.contents.records[0];
}

}  // namespace halvane::test
