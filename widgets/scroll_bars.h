// Scroll bars that are always there: where the desktop draws them only while
// the pointer moves over a window (GTK's overlay scroll bars), a wide list
// looks as if it ended at the window's edge. One implementation per platform.
#pragma once

#include <wx/window.h>

namespace halvane {

// `window`'s scroll bars drawn beside its contents whenever it can scroll.
void KeepScrollBarsShown(wxWindow& window);

}  // namespace halvane
