#include "settings/end_text.h"

#include "res/string_table.h"

namespace halvane {

DownloadEndText DownloadEndTextFor(int result, const UpgradeSettings& settings) {
    if (result == 0)
        return {LoadStringResource(IDS_NORMAL_TERMINATION), settings.successLabel};
    return {LoadStringResource(IDS_ABNORMAL_TERMINATION),
            settings.errorLabel + " (" + std::to_string(result) + ")"};
}

}  // namespace halvane
