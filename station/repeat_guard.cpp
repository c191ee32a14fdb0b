#include "station/repeat_guard.h"

#include <algorithm>
#include <tuple>

#include "history/history_db_read.h"
#include "history/history_filter.h"

namespace halvane {
namespace {

using TargetKey = std::tuple<int, std::string>;

std::vector<TargetKey> Keys(const std::vector<HistoryTarget>& targets) {
    std::vector<TargetKey> keys;
    for (const HistoryTarget& t : targets) keys.emplace_back(t.target, t.sha256);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

GuardImages GuardImagesOf(const UpgradeOutcome& outcome,
                          const std::optional<HistoryPackage>& package) {
    GuardImages images;
    for (const UpgradeTargetRecord& t : outcome.targets) {
        HistoryTarget target;
        target.target = t.target;
        target.sha256 = t.sha256;
        images.targets.push_back(std::move(target));
    }
    if (package) images.packageSha256 = package->sha256;
    return images;
}

bool UpgradedWith(const HistoryRecord& record, const std::string& serialNumber,
                  const GuardImages& images) {
    if (serialNumber.empty() || record.serialNumber != serialNumber || record.result != 0)
        return false;
    if (images.packageSha256 && record.package && !images.packageSha256->empty() &&
        record.package->sha256 == *images.packageSha256)
        return true;
    // An image that could not be hashed matches nothing.
    const bool hashed =
        !images.targets.empty() && std::none_of(images.targets.begin(), images.targets.end(),
                                                [](const auto& t) { return t.sha256.empty(); });
    return hashed && Keys(record.targets) == Keys(images.targets);
}

GuardAnswer AlreadyUpgraded(const std::string& serialNumber, const GuardImages& images,
                            const std::string& historyPath, const HistoryDatabase& database,
                            std::chrono::milliseconds deadline) {
    GuardAnswer answer;
    const auto matches = [&](const std::vector<HistoryRecord>& records) {
        return std::any_of(records.begin(), records.end(), [&](const HistoryRecord& r) {
            return UpgradedWith(r, serialNumber, images);
        });
    };
    if (matches(ReadHistory(historyPath).contents.records)) {
        answer.alreadyDone = true;
        return answer;
    }
    if (!database.IsUsable() || serialNumber.empty()) return answer;
    HistoryLimits limits;
    limits.deadline = HistoryLimits::Clock::now() + deadline;
    const HistoryDatabaseRead read =
        ReadHistoryDatabase(database, HistoryFilter{.serial = serialNumber, .since = {}}, limits);
    if (read.failure) {
        answer.notice =
            "The plant database did not answer in time; this computer's history "
            "alone decided whether " +
            serialNumber + " was upgraded before (" + *read.failure + ").";
        return answer;
    }
    answer.alreadyDone = matches(read.records);
    return answer;
}

}  // namespace halvane
