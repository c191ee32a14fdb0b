#include "history/sent_ids.h"

#include "platform/whole_file.h"
#include "settings/settings_file.h"

namespace halvane {
namespace {

constexpr std::string_view kServerLine = "sent to ";

}  // namespace

std::string SentIdsPath(const std::string& historyPath) {
    return historyPath.empty() ? std::string() : historyPath + ".sent";
}

std::set<std::string> ReadSentIds(const std::string& path, const std::string& server) {
    std::set<std::string> ids;
    const FileContents file = ReadWholeFile(path);
    if (file.status != FileReadStatus::Ok) return ids;
    const std::string& text = file.text;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A line without its end was cut short: not an id.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != std::string(kServerLine) + server) return {};
            first = false;
        } else if (!line.empty()) {
            ids.insert(std::move(line));
        }
    }
    return ids;
}

std::optional<std::string> WriteSentIds(const std::string& path, const std::string& server,
                                        const std::set<std::string>& ids) {
    std::string text = std::string(kServerLine) + server + "\n";
    for (const std::string& id : ids) text += id + "\n";
    ReplaceOutcome outcome = ReplaceSettingsFile(path, text, std::nullopt);
    if (outcome.failure)
        return "the note of records sent, " + path + ", was not written: " + *outcome.failure;
    return std::nullopt;
}

}  // namespace halvane
