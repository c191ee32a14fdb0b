// Windows draws a check box's box at the system's resolution and fills a
// progress bar's whole rectangle: the bar is kept at least as tall as half a
// line of the window's font.
#include <wx/gauge.h>

#include "widgets/indicator_size.h"

namespace halvane {

void FitIndicatorsToFont(wxWindow& window) {
    const int bar = (window.GetCharHeight() + 1) / 2;
    for (wxWindow* child : window.GetChildren()) {
        if (auto* gauge = dynamic_cast<wxGauge*>(child)) gauge->SetMinSize(wxSize(-1, bar));
    }
}

}  // namespace halvane
