// One value of a settings file as it stands on disk, for tests that check what
// was saved.
#pragma once

#include <string>

namespace halvane::test {

// The value, or `defaultValue` when the key is missing or empty.
std::string ReadSetting(const std::string& iniPath, const std::string& section,
                        const std::string& key, const std::string& defaultValue);

}  // namespace halvane::test
