// Check boxes and progress bars as large as the text beside them: a large
// desktop font or a high resolution makes the boxes and the bar larger too,
// not only the captions. One implementation per platform.
#pragma once

#include <wx/window.h>

namespace halvane {

// Sizes the check boxes' indicators and the progress bars' thickness after
// `window`'s font; called once `window`'s controls exist, before they are laid
// out.
void FitIndicatorsToFont(wxWindow& window);

}  // namespace halvane
