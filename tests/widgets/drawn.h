// What a window looks like, in pixels: rendered off screen as GTK draws it
// now, or read back from the display as it was last painted; and the measures
// the tests take of them.
#pragma once

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/window.h>

#include <vector>

namespace halvane::test {

// `window` drawn by GTK onto a transparent picture (with alpha): its state
// now, whatever the display has painted so far.
wxImage Rendered(wxWindow& window);

// What the display shows where `window` is: what has really been painted.
wxImage OnScreen(wxWindow& window);

// The first run of drawn (not transparent) columns at or after `fromX`, with
// the rows drawn in it; empty when nothing is drawn there.
wxRect DrawnRun(const wxImage& image, int fromX = 0);

// The sum of the pixel's red, green and blue (0 to 765).
int Brightness(const wxImage& image, int x, int y);

// The columns of `image` that are a vertical line across at least nine tenths
// of its height, darker than its most common colour: a header's separators.
std::vector<int> VerticalLines(const wxImage& image);

}  // namespace halvane::test
