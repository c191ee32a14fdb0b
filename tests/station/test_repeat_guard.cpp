// The repeat guard's choice between ALREADY DONE and an upgrade.
#include <gtest/gtest.h>

#include "station/repeat_guard.h"

namespace halvane {
namespace {

// The tests build history records by hand and ask UpgradedWith whether one shows that this unit
// already has these images. Target and Upgrade make the records, and a table pairs each with the
// images now at hand and the answer wanted.
HistoryTarget Target(int target, const std::string& sha) {
    HistoryTarget t;
    t.target = target;
    t.sha256 = sha;
    return t;
}

// A result of 0 stands for success, so a failed upgrade has to pass its own code.
HistoryRecord Upgrade(const std::string& serial, std::vector<HistoryTarget> targets,
                      int result = 0) {
    HistoryRecord r;
    r.serialNumber = serial;
    r.targets = std::move(targets);
    r.result = result;
    return r;
}

TEST(RepeatGuard, TakesOnlyASuccessOfThisUnitWithTheseImages) {
    const GuardImages images{.targets = {Target(1, "aa"), Target(2, "bb")}, .packageSha256 = {}};
    // The target hash cc matches no image in the table, so the match in the package case can come
    // from the package hash alone.
    HistoryRecord fromPackage = Upgrade("7", {Target(1, "cc")});
    fromPackage.package = HistoryPackage{.name = "p", .version = "1", .sha256 = "ff", .key = {}};
    GuardImages packaged = images;
    packaged.packageSha256 = "ff";
    struct Case {
        const char* name;
        HistoryRecord record;
        GuardImages images;
        bool done;
    };
    // The last two rows compare empty with empty: an unknown serial number or hash must not count
    // as equal.
    const std::vector<Case> cases = {
        {"the same targets in another order", Upgrade("7", {Target(2, "bb"), Target(1, "aa")}),
         images, true},
        {"another unit", Upgrade("8", {Target(1, "aa"), Target(2, "bb")}), images, false},
        {"a failed upgrade", Upgrade("7", {Target(1, "aa"), Target(2, "bb")}, -4), images, false},
        {"another image", Upgrade("7", {Target(1, "aa"), Target(2, "bc")}), images, false},
        {"fewer targets", Upgrade("7", {Target(1, "aa")}), images, false},
        {"the same package", fromPackage, packaged, true},
        {"a package, loose images now", fromPackage, images, false},
        {"no serial number", Upgrade("", {Target(1, "aa"), Target(2, "bb")}), images, false},
        {"an image not hashed", Upgrade("7", {Target(1, "")}),
         GuardImages{.targets = {Target(1, "")}, .packageSha256 = {}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The unit at hand is 7, except where the record has no serial number; there both sides
        // are empty.
        const std::string serial = c.record.serialNumber.empty() ? "" : "7";
        EXPECT_EQ(UpgradedWith(c.record, serial, c.images), c.done);
    }
}

}  // namespace
}  // namespace halvane
