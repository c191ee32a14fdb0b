// What the command line says when an instrument cannot be reached.
#pragma once

#include <string>

namespace halvane {
struct UpgradeOutcome;
}

namespace halvane::cli {

// The reason a connection failed, with what to do where we know it.
std::string ConnectionFailureText(int messageId, const UpgradeOutcome& outcome);

}  // namespace halvane::cli
