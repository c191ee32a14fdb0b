/*
 * Takes the terminal's width from the visible part of the Windows console.
 */
#include <windows.h>

#include "tools/cli/terminal.h"

namespace halvane::cli {

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    // Both edges are inclusive: 0 to 119 makes 120 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace halvane::cli
