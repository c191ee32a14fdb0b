// The width of the terminal that standard output goes to, so that live lines
// never wrap (a wrapped line throws the redrawing off). One file per platform.
#pragma once

namespace halvane::cli {

// Columns of the terminal on standard output; 0 when unknown.
int TerminalColumns();

}  // namespace halvane::cli
