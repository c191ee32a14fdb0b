/*
 * Asks the terminal driver for the width and isatty whether standard output is a terminal.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/terminal.h"

namespace halvane::cli {

int TerminalColumns() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool LiveTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

}  // namespace halvane::cli
