// The styled label: colours, fonts and blinking.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/settings.h>

#include <algorithm>
#include <memory>

#include "tests/widgets/widgets_fixture.h"
#include "widgets/styled_label.h"

namespace halvane {
namespace {

class LabelTest : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "label");
        label = new StyledLabel(frame, 1010, "LabelZ", wxPoint(0, 0), wxSize(300, 30));
    }
    void TearDown() override { frame->Destroy(); }

    wxFrame* frame = nullptr;
    StyledLabel* label = nullptr;
};

TEST_F(LabelTest, StartsInTheSystemColoursAndFont) {
    EXPECT_EQ(label->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
    EXPECT_EQ(label->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    EXPECT_EQ(label->GetFont().GetWeight(),
              wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetWeight());
}

// Heights are relative to the dialog font: 16 is a third larger than the
// parent's font, whatever size the desktop gives it.
TEST_F(LabelTest, HeightAndWeightAreIndependent) {
    const double base = frame->GetFont().GetFractionalPointSize();
    const double larger = base * 16 / StyledLabel::kDialogFontPixels;
    label->SetCaptionHeight(16);
    label->SetCaptionBold(true);
    label->SetCaptionColor(kBlue);
    EXPECT_EQ(label->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_NEAR(label->GetFont().GetFractionalPointSize(), larger, 0.01);
    EXPECT_EQ(label->GetForegroundColour(), wxColour(0, 0, 255));
    label->SetCaptionBold(false);
    EXPECT_EQ(label->GetFont().GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_NEAR(label->GetFont().GetFractionalPointSize(), larger, 0.01);

    frame->SetFont(frame->GetFont().Scaled(2));
    label->SetCaptionHeight(12);
    EXPECT_NEAR(label->GetFont().GetFractionalPointSize(), base * 2, 0.01);
}

TEST_F(LabelTest, ABlankTextIsNoText) {
    label->SetLabel(wxString(' ', 256));
    EXPECT_EQ(label->GetLabel(), "");
    label->SetLabel(" a ");
    EXPECT_EQ(label->GetLabel(), " a ");
}

TEST_F(LabelTest, BlinksRedAndBlackOnItsOwnTimer) {
    label->SetCaption("first");
    label->Blink(true);
    EXPECT_TRUE(label->IsBlinking());
    EXPECT_TRUE(label->BlinkPhase());
    EXPECT_EQ(label->BlinkTimer().GetInterval(), StyledLabel::BLINK_INTERVAL_MS);

    label->SetLabel("scribbled");
    label->BlinkTimer().Notify();  // the first tick, a second after the start
    EXPECT_EQ(label->TextColor(), kRed);
    EXPECT_EQ(label->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(label->GetLabel(), "first");
    label->BlinkTimer().Notify();
    EXPECT_EQ(label->TextColor(), kBlack);

    // A new caption while blinking is what the ticks write from then on.
    label->SetCaption("second");
    label->SetLabel("   ");
    label->BlinkTimer().Notify();
    EXPECT_EQ(label->GetLabel(), "second");

    // On again restarts at phase TRUE with one timer.
    label->Blink(true);
    EXPECT_TRUE(label->BlinkPhase());
    EXPECT_TRUE(label->IsBlinking());

    label->Blink(false);
    EXPECT_FALSE(label->IsBlinking());
    EXPECT_EQ(label->GetLabel(), "second");
}

TEST_F(LabelTest, BlinkPicksUpTextSetAroundTheCaption) {
    label->Blink(false);  // never blinked: nothing changes
    EXPECT_EQ(label->GetLabel(), "LabelZ");
    label->SetLabel("raw text");
    label->Blink(true);
    EXPECT_EQ(label->Caption(), "raw text");
    label->Blink(false);
}

// Blue, red and black keep their meaning on a dark desktop theme, in a shade
// that can be read there.
TEST_F(LabelTest, ColoursStayReadableOnADarkFace) {
    const wxColour dark(0x35, 0x35, 0x35);  // Adwaita-dark's window background
    label->SetBackgroundColour(dark);
    for (const wxColour& colour : {kBlue, kRed, kBlack}) {
        label->SetCaptionColor(colour);
        EXPECT_EQ(label->TextColor(), colour);
        EXPECT_EQ(label->GetBackgroundColour(), dark);
        const wxColour shown = label->GetForegroundColour();
        EXPECT_GE(test::ContrastRatio(shown, dark), 4.5) << colour.GetAsString(wxC2S_HTML_SYNTAX);
        if (colour == kBlue) {
            EXPECT_GT(shown.Blue(), std::max(shown.Red(), shown.Green()));
        } else if (colour == kRed) {
            EXPECT_GT(shown.Red(), std::max(shown.Green(), shown.Blue()));
        }
    }
    // The blinking red and black too.
    label->Blink(true);
    for (int tick = 0; tick < 2; ++tick) {
        label->BlinkTimer().Notify();
        EXPECT_GE(test::ContrastRatio(label->GetForegroundColour(), dark), 4.5) << tick;
    }
    label->Blink(false);
    // Back on the (light) theme of the test display the colours are pure again.
    label->SetCaptionColor(kRed);
    wxSysColourChangedEvent changed;
    changed.SetEventObject(label);
    label->ProcessWindowEvent(changed);
    EXPECT_EQ(label->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    EXPECT_EQ(label->GetForegroundColour(), wxColour(255, 0, 0));
}

}  // namespace
}  // namespace halvane
