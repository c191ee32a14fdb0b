// The plant's record: the shared database's records of every bench.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/history.h"
#include "history/history_db.h"
#include "history/history_filter.h"

namespace halvane {

struct HistoryDatabaseRead {
    std::vector<HistoryRecord> records;  // oldest first; `host` names the bench
    // The server could not be reached or refused: worded for the user, the
    // server named, never the password.
    std::optional<std::string> failure;
};

// The records that match, as the server filters them. A database without the
// table yet has no records. Nothing is waited for beyond `limits`.
HistoryDatabaseRead ReadHistoryDatabase(const HistoryDatabase& database,
                                        const HistoryFilter& filter = {},
                                        HistoryLimits limits = {});

}  // namespace halvane
