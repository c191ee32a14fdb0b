/*
 * Reads and writes the two line-based notes kept beside the history file. Each begins with a fixed
 * head and the server's name, which NoteLines compares before it hands on any line, so entries
 * noted for one server are not taken for another's. Readers treat a note they cannot use as an
 * empty one, while writers return the reason for a failure.
 */
#include "history/sent_ids.h"

#include <vector>

#include "platform/whole_file.h"
#include "settings/settings_file.h"

namespace halvane {
namespace {

// The heads differ, so neither note can be read as the other. Changing one makes the notes already
// on disk count as empty.
constexpr std::string_view kServerLine = "sent to ";
constexpr std::string_view kAsideLine = "set aside for ";

// The lines after the first, which must name `server`; none otherwise.
std::vector<std::string> NoteLines(const std::string& path, std::string_view head,
                                   const std::string& server) {
    std::vector<std::string> lines;
    const FileContents file = ReadWholeFile(path);
    if (file.status != FileReadStatus::Ok) return lines;
    const std::string& text = file.text;
    std::size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A line without its end was cut short: not an id.
        if (end == std::string::npos) break;
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Accepts CRLF line ends too; a '\r' left in place would make the first line differ from
        // the expected one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            if (line != std::string(head) + server) return {};
            first = false;
        } else if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::optional<std::string> WriteNote(const std::string& path, const std::string& text,
                                     const std::string& what) {
    ReplaceOutcome outcome = ReplaceSettingsFile(path, text, std::nullopt);
    if (outcome.failure)
        return "the note of " + what + ", " + path + ", was not written: " + *outcome.failure;
    return std::nullopt;
}

}  // namespace

std::string SentIdsPath(const std::string& historyPath) {
    // No history path gives no note path, rather than a file named just ".sent".
    return historyPath.empty() ? std::string() : historyPath + ".sent";
}

std::string SetAsidePath(const std::string& historyPath) {
    return historyPath.empty() ? std::string() : historyPath + ".aside";
}

std::set<std::string> ReadSentIds(const std::string& path, const std::string& server) {
    std::set<std::string> ids;
    for (std::string& line : NoteLines(path, kServerLine, server)) ids.insert(std::move(line));
    return ids;
}

std::optional<std::string> WriteSentIds(const std::string& path, const std::string& server,
                                        const std::set<std::string>& ids) {
    std::string text = std::string(kServerLine) + server + "\n";
    // The last id needs its newline as well, since NoteLines drops a line without one.
    for (const std::string& id : ids) text += id + "\n";
    return WriteNote(path, text, "records sent");
}

std::map<std::string, std::string> ReadSetAside(const std::string& path,
                                                const std::string& server) {
    std::map<std::string, std::string> records;
    for (const std::string& line : NoteLines(path, kAsideLine, server)) {
        // The first tab ends the id and the rest is the reason; a line without a tab is skipped.
        // If an id is repeated, its later reason wins.
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        records[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return records;
}

std::optional<std::string> WriteSetAside(const std::string& path, const std::string& server,
                                         const std::map<std::string, std::string>& records) {
    std::string text = std::string(kAsideLine) + server + "\n";
    // One line each: an id or a reason cannot break the note.
    const auto oneLine = [](std::string value) {
        for (char& c : value) {
            // Tabs are replaced too, because the reader splits at the first one: a tab inside an
            // id would move part of it into the reason.
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        }
        return value;
    };
    for (const auto& [id, why] : records) text += oneLine(id) + "\t" + oneLine(why) + "\n";
    return WriteNote(path, text, "records set aside");
}

}  // namespace halvane
