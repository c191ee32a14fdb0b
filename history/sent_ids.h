// Which records a bench has sent to the shared database: a small file beside
// the history, "history.jsonl.sent", naming the server and then one id a line.
// It is only a note to save work: a record it leaves out is sent again, and the
// database keeps one row per id. Beside it, "history.jsonl.aside" names the
// records that server can never take, each with the reason it gave, so that
// they are reported once and no longer fail every sending.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace halvane {

std::string SentIdsPath(const std::string& historyPath);
std::string SetAsidePath(const std::string& historyPath);

// The ids noted as sent to `server`; none when the file is missing, cannot be
// read or names another server (whose ids say nothing of this one).
std::set<std::string> ReadSentIds(const std::string& path, const std::string& server);

// Replaces the file whole (a private new file renamed into place), so that a
// crash leaves the old note or the new one. Says why not, worded for the user.
std::optional<std::string> WriteSentIds(const std::string& path, const std::string& server,
                                        const std::set<std::string>& ids);

// The records set aside for `server`: each id with the server's reason. As
// ReadSentIds when the file is missing or names another server.
std::map<std::string, std::string> ReadSetAside(const std::string& path, const std::string& server);

// As WriteSentIds, for the records set aside.
std::optional<std::string> WriteSetAside(const std::string& path, const std::string& server,
                                         const std::map<std::string, std::string>& records);

}  // namespace halvane
