// The wizard's check boxes and its progress bar grow with the font: drawn in
// proportion to a line of text at the desktop's font, at a large font and at a
// high resolution.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "res/dialogs.h"
#include "res/resource.h"
#include "tests/widgets/drawn.h"
#include "tests/widgets/widgets_fixture.h"
#include "widgets/dialog_builder.h"

namespace halvane::test {
namespace {

struct Desktop {
    const char* font;
    int dpi;  // 0: as it is (96)
};

// GoogleTest prints the parameter through this operator. A dpi of 0 is shown as 96, so {"Sans 10",
// 0} reads "Sans 10 at 96 dpi".
std::ostream& operator<<(std::ostream& out, const Desktop& desktop) {
    return out << desktop.font << " at " << (desktop.dpi ? desktop.dpi : 96) << " dpi";
}

class IndicatorSize : public testing::TestWithParam<Desktop> {};

TEST_P(IndicatorSize, BoxesAndTheBarAreDrawnInProportionToTheText) {
    // Declared before the frame, so the form is built and measured under this font. Locals go in
    // reverse order, so the old settings come back only after the frame is destroyed.
    const DesktopFont desktop(GetParam().font, GetParam().dpi);
    wxFrame frame(nullptr, wxID_ANY, "form");
    auto* form = new wxPanel(&frame);
    const DialogTemplate& dialog = WizardFormTemplate();
    ApplyTemplateFont(*form, dialog);
    BuildControls(*form, dialog);
    form->SetClientSize(FitControlsToText(*form, dialog));
    frame.SetClientSize(form->GetSize());
    frame.Show();
    // Pending layout and size events have to run before anything is measured.
    wxTheApp->Yield(true);
    const int line = form->GetCharHeight();

    for (const TargetControls& row : kTargetControls) {
        auto& box = *wxDynamicCast(form->FindWindow(row.check), wxCheckBox);
        const wxRect indicator = DrawnRun(Rendered(box));
        // Whole pixels, rounded down: a 17 pixel line asks for 17 * 3 / 4 = 12.
        EXPECT_GE(indicator.height, line * 3 / 4) << row.check << " line " << line;
        EXPECT_NEAR(indicator.width, indicator.height, 1) << row.check;
        // Whole, with its caption beside it.
        EXPECT_LE(indicator.GetBottom(), box.GetSize().y - 1) << row.check;
        // The second scan starts one pixel right of the indicator; an empty run there means no
        // caption was drawn.
        EXPECT_FALSE(DrawnRun(Rendered(box), indicator.GetRight() + 1).IsEmpty()) << row.check;
    }

    auto& gauge = *wxDynamicCast(form->FindWindow(IDC_PROGRESS), wxGauge);
    gauge.SetValue(gauge.GetRange() / 2);
    const wxRect bar = DrawnRun(Rendered(gauge));
    // A bar may be thinner than a box: a 20 pixel line asks for 8.
    EXPECT_GE(bar.height, line * 4 / 10) << "line " << line;
    EXPECT_LE(bar.height, gauge.GetSize().y);
    EXPECT_GE(bar.width, gauge.GetSize().x - 2);
}

INSTANTIATE_TEST_SUITE_P(Desktops, IndicatorSize,
                         testing::Values(Desktop{"Sans 10", 0}, Desktop{"Sans 16", 0},
                                         Desktop{"Sans 10", 144}),
                         [](const testing::TestParamInfo<Desktop>& info) {
                             // Test names may hold only letters, digits and underscores: {"Sans
                             // 10", 144} becomes Sans_10_144dpi. A dpi of 0 stays 0 here.
                             std::string name = std::string(info.param.font) + "_" +
                                                std::to_string(info.param.dpi) + "dpi";
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace halvane::test
