// Windows always draws a window's scroll bars beside its contents.
#include "widgets/scroll_bars.h"

namespace halvane {

void KeepScrollBarsShown(wxWindow&) {}

}  // namespace halvane
