// The settings record: every value of the settings file as the text that was read
// (written back unchanged), the numbers derived from it and the target selection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/targets.h"
#include "protocol/upgrade_request.h"
#include "settings/settings_file.h"
#include "settings/settings_location.h"

namespace halvane {

// One target's settings: its keys' text as read (written back unchanged, but
// the check key, which the check box gives), and what the window shows of it.
struct TargetSettings {
    std::string fileName;      // [SourceName] FileNameN
    std::string extName;       // [ExtName] extN
    std::string checkData;     // [CheckData] checkN; "0" for a target not offered
    std::string labelName;     // [CheckLabelName] LabelNameN
    std::string enabledText;   // [TargetEnabled] targetN: "0" when it is not offered
    std::int32_t checked = 0;  // the check box, 0 or 1
    std::string displayPath;   // text of the path field

    bool Offered() const { return enabledText != "0"; }
};

struct UpgradeSettings {
    std::string iniPath;  // the settings file in use; empty when none
    // Set by a load that succeeded; a save and the settings text need one.
    bool loaded = false;
    std::array<TargetSettings, kTargetCount> targets;
    std::int32_t manualDownload = 0;
    std::string maker;
    std::string product;
    std::string versionText;
    std::string targetNumText;
    std::string titleLabel;
    std::string model;
    std::string typeText;
    std::string queryModeText;
    std::string timeoutText;
    std::string fileReadSizeText;
    std::string successText;
    std::string errorText;
    std::string successLabel;
    std::string errorLabel;
    std::int32_t version = 0;
    std::int32_t queryMode = 0;
    std::int32_t timeoutMs = 0;
    std::int32_t fileReadSize = 0;
    std::uint32_t selectedMask = 0;
    // [History] Database: the shared history database's connection string, as
    // read (never written back); empty when none.
    std::string historyDatabase;
    // [History] SendDeadline: the seconds the end of a run may spend sending
    // the history, as read; empty when not set.
    std::string historySendDeadline;
    FileIdentity iniIdentity;  // the file that was read; a save must find it still there
};

// Why loading stopped: the number of the text to show (137 or 138) and, where
// there is one, a line that says more (which key, which value).
struct SettingsLoadError {
    int stringId = 0;
    std::string detail;
};

// The chunk sizes that the transfer can work with. A larger FileReadSize is
// taken as the largest: each chunk is one write that must leave the port within
// time1, and its buffer is allocated for each target.
inline constexpr std::int32_t kMinFileReadSize = 1;
inline constexpr std::int32_t kMaxFileReadSize = 65536;

// What the settings ask to send, as the window sends it: their limits, and the
// files of the checked targets (no port).
UpgradeRequest CheckedTargetsRequest(const UpgradeSettings& settings);

// The note on a FileReadSize that is larger than the chunks the transfer uses;
// empty when the value is used as it is.
std::string FileReadSizeNote(const UpgradeSettings& settings);

// The settings file beside an application file: its name cut after the last '.'
// with "ini" appended, or ".ini" appended to a name without one.
std::string SettingsPathBeside(const std::string& applicationFile);

// A value read as a number the way C's atol reads it: leading white space, an
// optional sign and the digits up to the first other character; 0 without digits.
// Held to the 32-bit range.
std::int32_t SettingsNumber(const std::string& text);

// The file that a settings argument names: an absolute path as it is, a relative
// one in the application's folder.
std::string SettingsArgumentPath(const std::string& argument, const std::string& applicationFile);

// Finds or creates the settings file and sets iniPath. `argument` is the first
// command-line argument, if any (see SettingsArgumentPath), that must exist and
// end in ".ini". Without it the file beside `applicationFile` is used when the
// folder is `user`'s own copy (created with the defaults when missing) or when
// root alone may write it; otherwise the fallback file, created when missing.
bool LocateSettingsFile(UpgradeSettings& settings, const std::optional<std::string>& argument,
                        const std::string& applicationFile, UserId user = CurrentUser());
void WriteDefaultSettings(const std::string& iniPath);
// False when the value was refused (a line break) or the file could not be written.
bool WriteSetting(const std::string& iniPath, const std::string& section, const std::string& key,
                  const std::string& value);
bool IsSettingsFileValid(const UpgradeSettings& settings);
void CheckStateFromText(const std::string& text, std::int32_t& state);

// Loads every setting. Empty on success.
std::optional<SettingsLoadError> LoadSettings(UpgradeSettings& settings,
                                              const std::optional<std::string>& argument,
                                              const std::string& applicationFile,
                                              UserId user = CurrentUser());
// Writes the record back in one replacement of the file; does nothing for a record
// that was not loaded. Refuses when the path no longer names the file that was
// loaded. Returns a message naming the file and why when it was not saved.
std::optional<std::string> SaveSettings(UpgradeSettings& settings);

// The settings in use as INI text: every section and key in the default file's
// order, the check keys from the check boxes. Empty for a record that was not loaded.
std::string FormatSettingsText(const UpgradeSettings& settings);

}  // namespace halvane
