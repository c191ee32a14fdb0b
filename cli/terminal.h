// The terminal that standard output goes to: its width, so that live lines never
// wrap (a wrapped line throws the redrawing off), and whether it can redraw at
// all. One file per platform.
#pragma once

namespace halvane::cli {

// Columns of the terminal on standard output; 0 when unknown.
int TerminalColumns();

// Whether standard output is a terminal that takes the escape sequences the
// progress bar and the live lines are drawn with (switched on where the console
// needs it); otherwise plain lines are printed.
bool LiveTerminal();

}  // namespace halvane::cli
