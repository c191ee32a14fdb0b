// Sending a bench's records to the shared database: every record of the local
// history that the database may not have yet, in one connection, each stored
// once however often it is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "history/history.h"
#include "history/history_db.h"

namespace halvane {

struct HistorySync {
    std::size_t toSend = 0;   // records not noted as sent before this
    std::size_t stored = 0;   // new rows in the database
    std::size_t present = 0;  // sent before (the note was lost, or another copy sent them)
    std::size_t left = 0;     // not sent: they wait for the next try
    // Why some are left: the server named, never the password.
    std::optional<std::string> failure;
    bool historyUnreadable = false;  // the failure is the history file's, not the server's
    // A note that did not reach the disk: only costs sending again.
    std::optional<std::string> noteFailure;
    std::string historyPath;
};

// Sends what the database lacks. Nothing is sent, and nothing connects, when
// every record is noted as sent. A database that is not usable, a server that
// cannot be reached or refuses, and a history that cannot be read are
// failures; a record the server refuses is left and named.
HistorySync SendUnsentHistory(const HistoryDatabase& database,
                              const std::string& historyPath = HistoryFilePath());

// The one warning when records are left for later (the server, why, and when
// they will go) or the note of them sent was not written; nothing when all went.
std::optional<std::string> HistorySyncWarning(const HistoryDatabase& database,
                                              const HistorySync& sync);

}  // namespace halvane
