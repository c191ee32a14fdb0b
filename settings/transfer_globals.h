// The process-wide copies of the response time limit and the chunk size, set by
// loading the settings and read by the transfer.
#pragma once

#include <cstdint>

namespace halvane {

inline std::int32_t g_timeoutMs = 0;
inline std::int32_t g_fileReadSize = 0;

}  // namespace halvane
