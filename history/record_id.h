// The ids of history records: the same record keeps its id in every copy, so
// that a record sent twice to the shared database is stored once.
#pragma once

#include <string>
#include <string_view>

namespace halvane {

// A random UUID (version 4), e.g. "0b5c9a4e-3f2d-4c1a-9e8b-7d6f5a4b3c2d"; empty
// when the system gives no random bytes (the record's line then gives it one).
std::string NewHistoryId();

// The id of a record written without one: a UUID (version 8) made from the
// SHA-256 of its line, so that each reading gives the same.
std::string DerivedHistoryId(std::string_view line);

}  // namespace halvane
