// The two lines that close a download, as the window shows them, the command
// line prints them and the history keeps them.
#pragma once

#include <string>

#include "settings/upgrade_settings.h"

namespace halvane {

struct DownloadEndText {
    std::string notice;   // "Normal termination." or "Abnormal termination."
    std::string message;  // the settings' success text, or their error text with the result
};

// Result 0: "Normal termination." and the success text; any other result:
// "Abnormal termination." and the error text followed by the result in
// parentheses, "Upgrade has failed. (-9)".
DownloadEndText DownloadEndTextFor(int result, const UpgradeSettings& settings);

// What a result code means and what the technician does about it, in one line
// each, for every front end; both empty for success and for a number that is
// no result.
struct ResultExplanation {
    std::string meaning;
    std::string advice;
};
ResultExplanation ExplainResult(int result);

}  // namespace halvane
