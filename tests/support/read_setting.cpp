/*
 * Looks the value up anew on each call and folds the two cases GetProfileString keeps apart,
 * missing and empty, into the default.
 */
#include "tests/support/read_setting.h"

#include <optional>

#include "settings/profile_file.h"

namespace halvane::test {

std::string ReadSetting(const std::string& iniPath, const std::string& section,
                        const std::string& key, const std::string& defaultValue) {
    std::optional<std::string> value = GetProfileString(iniPath, section, key);
    return value && !value->empty() ? std::move(*value) : defaultValue;
}

}  // namespace halvane::test
