// Sending a bench's records to the shared database: every record of the local
// history that the database may not have yet, in one connection, each stored
// once however often it is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

#include "history/history.h"
#include "history/history_db.h"

namespace halvane {

// How a sending goes: within `deadline` (none: only the connection's own time
// limits), ended early by `stop`, and with `askServer` the server asked which
// records it holds, rather than the local note of them sent trusted alone.
struct HistorySendOptions {
    std::optional<std::chrono::milliseconds> deadline;
    std::stop_token stop;
    bool askServer = false;
};

struct HistorySync {
    std::size_t toSend = 0;   // records not noted as sent (or not held by the server) before this
    std::size_t stored = 0;   // new rows in the database
    std::size_t present = 0;  // sent before (the note was lost, or another copy sent them)
    std::size_t left = 0;     // not sent: they wait for the next try
    // Why some are left: the server named, never the password.
    std::optional<std::string> failure;
    bool historyUnreadable = false;  // the failure is the history file's, not the server's
    bool halted = false;             // the deadline passed or the sending was stopped
    // Records the server can never take, by id with its reason: every one set
    // aside so far, and how many of them this sending set aside.
    std::map<std::string, std::string> setAside;
    std::size_t newlySetAside = 0;
    std::string firstSetAside;  // the first of those new ones, with its time and reason
    // A note that did not reach the disk: only costs sending again.
    std::optional<std::string> noteFailure;
    std::string historyPath;
};

// Sends what the database lacks. Without `askServer` nothing is sent, and
// nothing connects, when every record is noted as sent. A database that is
// not usable, a server that cannot be reached, refuses or does not finish in
// time, and a history that cannot be read are failures. A record the server
// will never take (its data refused) is set aside, the others not held back.
HistorySync SendUnsentHistory(const HistoryDatabase& database,
                              const std::string& historyPath = HistoryFilePath(),
                              const HistorySendOptions& options = {});

// The one warning when records are left for later (the server, why, and when
// they will go), were set aside by this sending, or the note of them sent was
// not written; nothing when all went.
std::optional<std::string> HistorySyncWarning(const HistoryDatabase& database,
                                              const HistorySync& sync);

}  // namespace halvane
