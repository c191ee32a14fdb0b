// The history file on the disk. One implementation per platform.
#pragma once

#include <optional>
#include <string>

namespace halvane {

// The user's state folder joined with halvane/history.jsonl; $HALVANE_HISTORY
// when that names a file. Never a relative path, which would put the records
// wherever the program was started: empty when there is no state folder.
std::string DefaultHistoryPath();

// Why DefaultHistoryPath() is empty, naming the variables that decide it.
std::string HistoryPlaceMissing();

// Who runs the program, by name; empty when unknown.
std::string HistoryUserName();

// The computer's name, which tells the benches apart; empty when unknown.
std::string HistoryHostName();

// Appends `line` (ending in a line end) with one write under an exclusive lock,
// so that lines of several processes never mix. Missing folders are made
// private to the user; a link that is not the user's own is not followed, and
// the file itself is never a link. Says why not, worded for the user.
std::optional<std::string> AppendHistoryLine(const std::string& path, const std::string& line);

}  // namespace halvane
