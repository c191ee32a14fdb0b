#include "settings/upgrade_settings.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/code_page.h"
#include "protocol/targets.h"
#include "res/string_table.h"
#include "settings/profile_file.h"

namespace halvane {
namespace {

constexpr const char* kMaker = "MERIDOXA";
constexpr const char* kProduct = "QZ305 Upgrade Tool";
constexpr const char* kVersion = "100";
constexpr std::int32_t kVersionNumber = 100;
constexpr const char* kIniEnding = ".ini";

// [TargetNum] Num: always the number of targets.
std::string TargetNumText() {
    return std::to_string(kTargetCount);
}

// What the settings file alone says of each target; names and file names come
// from the target table.
struct TargetDefaults {
    const char* ext;
    const char* check;
    const char* enabled;
};

constexpr std::array<TargetDefaults, kTargetCount> kTargetDefaults = {{
    {"mot", "0", "1"},
    {"mot", "1", "1"},
    {"mot", "0", "1"},
    {"mot", "0", "0"},
}};

// The record with the default file's values.
UpgradeSettings Defaults() {
    UpgradeSettings d;
    d.maker = kMaker;
    d.product = kProduct;
    d.versionText = kVersion;
    d.titleLabel = "Halvane";
    d.model = "QZ305";
    d.successText = "Upgrade has completed successfully.";
    d.errorText = "Upgrade has failed.";
    d.typeText = "1";
    d.queryModeText = "0";
    d.targetNumText = TargetNumText();
    d.timeoutText = "30000";
    d.fileReadSizeText = "512";
    for (std::size_t t = 0; t < d.targets.size(); ++t) {
        TargetSettings& target = d.targets[t];
        target.fileName = Target(static_cast<int>(t)).fileName;
        target.extName = kTargetDefaults[t].ext;
        target.checkData = kTargetDefaults[t].check;
        target.labelName = Target(static_cast<int>(t)).label;
        target.enabledText = kTargetDefaults[t].enabled;
    }
    return d;
}

// One key of the file and the text of the record it holds: a key of the record
// itself, or, numbered 1 to 4 after `name`, one of each target.
struct Key {
    const char* section;
    const char* name;
    std::string UpgradeSettings::*value = nullptr;
    std::string TargetSettings::*targetValue = nullptr;
};

constexpr Key kMakerKey{"Version", "Maker", &UpgradeSettings::maker};
constexpr Key kProductKey{"Version", "Product", &UpgradeSettings::product};
constexpr Key kVersionKey{"Version", "Version", &UpgradeSettings::versionText};
constexpr Key kLabelKey{"Title", "Label", &UpgradeSettings::titleLabel};
constexpr Key kModelKey{"Title", "Model", &UpgradeSettings::model};
constexpr Key kSuccessKey{"EndLabel", "Success", &UpgradeSettings::successText};
constexpr Key kErrorKey{"EndLabel", "Error", &UpgradeSettings::errorText};
constexpr Key kTypeKey{"mode", "Type", &UpgradeSettings::typeText};
constexpr Key kQueryModeKey{"DownLoadMode", "QueryMode", &UpgradeSettings::queryModeText};
constexpr Key kTargetNumKey{"TargetNum", "Num", &UpgradeSettings::targetNumText};
constexpr Key kTimeKey{"Timeout", "time1", &UpgradeSettings::timeoutText};
constexpr Key kFileReadSizeKey{"MotFile", "FileReadSize", &UpgradeSettings::fileReadSizeText};
constexpr Key kFileNameKey{"SourceName", "FileName", nullptr, &TargetSettings::fileName};
constexpr Key kExtKey{"ExtName", "ext", nullptr, &TargetSettings::extName};
constexpr Key kCheckKey{"CheckData", "check", nullptr, &TargetSettings::checkData};
constexpr Key kLabelNameKey{"CheckLabelName", "LabelName", nullptr, &TargetSettings::labelName};
constexpr Key kEnabledKey{"TargetEnabled", "target", nullptr, &TargetSettings::enabledText};

// A run of keys in a write order: the keys of the record one after the other,
// or the keys of the targets, target by target.
using KeyRun = std::vector<Key>;

// The order in which the default file is written, and so its layout.
const std::vector<KeyRun>& InFileOrder() {
    static const std::vector<KeyRun> order = {
        {kMakerKey, kProductKey, kVersionKey, kLabelKey, kModelKey, kSuccessKey, kErrorKey,
         kTypeKey, kQueryModeKey, kTargetNumKey},
        {kFileNameKey, kExtKey, kCheckKey, kLabelNameKey, kEnabledKey},
        {kTimeKey, kFileReadSizeKey},
    };
    return order;
}

// The order of a save; keys missing from the file are added in this order.
const std::vector<KeyRun>& InSaveOrder() {
    static const std::vector<KeyRun> order = {
        {kMakerKey, kProductKey, kVersionKey, kLabelKey, kModelKey, kTargetNumKey, kTypeKey,
         kTimeKey, kFileReadSizeKey, kQueryModeKey},
        {kCheckKey},
        {kSuccessKey, kErrorKey},
        {kFileNameKey, kExtKey, kLabelNameKey, kEnabledKey},
    };
    return order;
}

std::string Numbered(const char* stem, std::size_t t) {
    return stem + std::to_string(t + 1);
}

// Calls `visit(section, key, text)` for every key in `order`, with the text of
// `record` it holds.
template <typename Record, typename Visit>
void ForEachKey(const std::vector<KeyRun>& order, Record& record, Visit visit) {
    for (const KeyRun& run : order) {
        if (run.front().value != nullptr) {
            for (const Key& key : run) visit(key.section, std::string(key.name), record.*key.value);
            continue;
        }
        for (std::size_t t = 0; t < record.targets.size(); ++t) {
            for (const Key& key : run)
                visit(key.section, Numbered(key.name, t), record.targets[t].*key.targetValue);
        }
    }
}

// The record as it is written: the check keys from the check boxes.
UpgradeSettings InUse(const UpgradeSettings& s) {
    UpgradeSettings v = s;
    for (TargetSettings& target : v.targets) target.checkData = std::to_string(target.checked);
    return v;
}

// The writes of `record` in `order`.
ProfileDocument& SetAll(ProfileDocument& doc, const std::vector<KeyRun>& order,
                        const UpgradeSettings& record) {
    ForEachKey(order, record,
               [&doc](const char* section, const std::string& key, const std::string& value) {
                   doc.Set(section, key, value);
               });
    return doc;
}

// Applies the writes in order and replaces the file once, so it holds either all of
// them or none. A value that cannot be written keeps its old one. An existing file
// that cannot be read is left alone rather than replaced by the writes alone.
// With `identity`, the file must be the one it names, which then names the new
// file. Returns why the file was not written.
std::optional<std::string> ApplyToFile(const std::string& path, const std::vector<KeyRun>& order,
                                       const UpgradeSettings& record, FileIdentity* identity) {
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileReadStatus::Failed)
        return "it cannot be read (" + std::generic_category().message(file.error) + ")";
    ProfileDocument doc(file.text);
    const std::string text = SetAll(doc, order, record).Text();
    if (file.status == FileReadStatus::Ok && text == file.text) return std::nullopt;
    std::optional<FileIdentity> expected;
    if (identity != nullptr) expected = *identity;
    ReplaceOutcome outcome = ReplaceSettingsFile(path, text, expected);
    if (outcome.failure) return std::move(outcome.failure);
    if (identity != nullptr) *identity = outcome.identity;
    return std::nullopt;
}

bool EndsWithIni(const std::string& path) {
    const std::string_view ending = kIniEnding;
    return path.size() >= ending.size() &&
           std::string_view(path).substr(path.size() - ending.size()) == ending;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string SettingsPathBeside(const std::string& applicationFile) {
    const auto slash = applicationFile.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = applicationFile.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= nameAt) return applicationFile + kIniEnding;
    return applicationFile.substr(0, dot + 1) + "ini";
}

std::int32_t SettingsNumber(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + (text[i] - '0');
        if (n > kLimit) n = kLimit;
    }
    if (negative) return static_cast<std::int32_t>(-n);
    return static_cast<std::int32_t>(n == kLimit ? kLimit - 1 : n);
}

bool LocateSettingsFile(UpgradeSettings& settings, const std::optional<std::string>& argument,
                        const std::string& applicationFile, UserId user) {
    if (argument) {
        const std::string path = SettingsArgumentPath(*argument, applicationFile);
        if (EndsWithIni(path) && SettingsPathExists(path)) {
            settings.iniPath = path;
            return true;
        }
        settings.iniPath.clear();
        return false;
    }

    // Beside a copy of the user's own; beside an installed program only a file
    // that root keeps for everyone, never one that a start as root created.
    const std::string beside = SettingsPathBeside(applicationFile);
    const bool ownCopy = IsOwnProgramFolder(SettingsFolderOf(applicationFile), user);
    if (SettingsPathExists(beside) && (ownCopy || IsTrustedSharedFile(beside))) {
        settings.iniPath = beside;
        return true;
    }
    if (ownCopy && !SettingsPathExists(beside)) {
        WriteDefaultSettings(beside);
        if (SettingsPathExists(beside)) {
            settings.iniPath = beside;
            return true;
        }
    }

    const std::string fallback = FallbackSettingsPath();
    settings.iniPath = fallback;
    if (!SettingsPathExists(fallback)) {
        MakePrivateFolders(SettingsFolderOf(fallback));
        WriteDefaultSettings(fallback);
    }
    return true;
}

void WriteDefaultSettings(const std::string& iniPath) {
    ApplyToFile(iniPath, InFileOrder(), Defaults(), nullptr);
}

bool WriteSetting(const std::string& iniPath, const std::string& section, const std::string& key,
                  const std::string& value) {
    return !iniPath.empty() && WriteProfileString(iniPath, section, key, value);
}

bool IsSettingsFileValid(const UpgradeSettings& settings) {
    return settings.maker == kMaker && settings.product == kProduct &&
           settings.version == kVersionNumber;
}

void CheckStateFromText(const std::string& text, std::int32_t& state) {
    state = text == "0" ? 0 : 1;
}

std::optional<SettingsLoadError> LoadSettings(UpgradeSettings& settings,
                                              const std::optional<std::string>& argument,
                                              const std::string& applicationFile, UserId user) {
    settings = UpgradeSettings{};
    if (!LocateSettingsFile(settings, argument, applicationFile, user)) {
        const std::string path = SettingsArgumentPath(argument.value_or(""), applicationFile);
        std::string detail = EndsWithIni(path)
                                 ? Quoted(path) + " does not exist."
                                 : Quoted(path) +
                                       " is not a settings file: its name must end in "
                                       "\".ini\".";
        return SettingsLoadError{IDS_NO_SETTINGS_FILE, std::move(detail)};
    }
    const std::string path = settings.iniPath;
    // Reads the file once, so every value comes from the same contents, and notes
    // which file that was.
    const FileContents file = ReadWholeFile(path);
    const ProfileDocument doc =
        file.status == FileReadStatus::Ok ? ProfileDocument(file.text) : ProfileDocument{};
    const auto read = [&doc](const char* section, const std::string& key, std::string& value) {
        std::optional<std::string> found = doc.Get(section, key);
        if (found && !found->empty()) value = std::move(*found);
    };
    const auto fail = [&settings, &path](const std::string& section, const std::string& key,
                                         std::string value, const std::string& rule) {
        settings = UpgradeSettings{};
        settings.iniPath = path;
        return SettingsLoadError{IDS_SETTINGS_NOT_CORRECT, "In " + Quoted(path) + ", [" + section +
                                                               "] " + key + " is " + Quoted(value) +
                                                               "; " + rule};
    };

    // Every key the file is written with; the default where it has none, or an
    // empty value.
    settings = Defaults();
    settings.iniPath = path;
    settings.iniIdentity = file.identity;
    ForEachKey(InFileOrder(), settings, read);

    settings.version = SettingsNumber(settings.versionText);
    if (!IsSettingsFileValid(settings)) {
        if (settings.maker != kMaker) {
            return fail("Version", "Maker", settings.maker, "it must be " + Quoted(kMaker) + ".");
        }
        if (settings.product != kProduct) {
            return fail("Version", "Product", settings.product,
                        "it must be " + Quoted(kProduct) + ".");
        }
        return fail("Version", "Version", settings.versionText, "its number must be 100.");
    }

    // The number of targets is fixed: whatever the file says, it is written back.
    settings.targetNumText = TargetNumText();

    settings.manualDownload = settings.typeText.front() == '0' ? 0 : 1;
    settings.timeoutMs = SettingsNumber(settings.timeoutText);

    settings.fileReadSize = SettingsNumber(settings.fileReadSizeText);
    // The transfer reads and allocates pieces of this size: below 1 nothing can
    // be sent, a larger one is held to the largest (the text is kept as read).
    if (settings.fileReadSize < kMinFileReadSize) {
        return fail("MotFile", "FileReadSize", settings.fileReadSizeText,
                    "it must be a number of bytes, " + std::to_string(kMinFileReadSize) +
                        " or more (above " + std::to_string(kMaxFileReadSize) + " the chunks are " +
                        std::to_string(kMaxFileReadSize) + " bytes).");
    }
    settings.fileReadSize = std::min(settings.fileReadSize, kMaxFileReadSize);

    for (std::size_t t = 0; t < settings.targets.size(); ++t) {
        TargetSettings& target = settings.targets[t];
        if (target.enabledText == "0") target.checkData = "0";
        CheckStateFromText(target.checkData, target.checked);
        if (target.checked == 1) settings.selectedMask |= 1u << t;
    }

    settings.successLabel = SettingsText(settings.successText);
    settings.errorLabel = SettingsText(settings.errorText);
    settings.queryMode = SettingsNumber(settings.queryModeText);

    read("History", "Database", settings.historyDatabase);
    read("History", "SendDeadline", settings.historySendDeadline);
    settings.loaded = true;
    return std::nullopt;
}

std::optional<std::string> SaveSettings(UpgradeSettings& settings) {
    if (settings.iniPath.empty() || !settings.loaded) return std::nullopt;
    const std::optional<std::string> failure =
        ApplyToFile(settings.iniPath, InSaveOrder(), InUse(settings), &settings.iniIdentity);
    if (!failure) return std::nullopt;
    return "The settings could not be saved in " + Quoted(settings.iniPath) + ": " + *failure + ".";
}

std::string FileReadSizeNote(const UpgradeSettings& settings) {
    if (!settings.loaded || SettingsNumber(settings.fileReadSizeText) == settings.fileReadSize)
        return {};
    return "FileReadSize " + settings.fileReadSizeText +
           " is larger than the largest chunk: " + std::to_string(settings.fileReadSize) +
           " bytes are sent at a time.";
}

std::string FormatSettingsText(const UpgradeSettings& settings) {
    if (!settings.loaded) return {};
    ProfileDocument doc;
    return SetAll(doc, InFileOrder(), InUse(settings)).Text();
}

UpgradeRequest CheckedTargetsRequest(const UpgradeSettings& settings) {
    UpgradeRequest request;
    request.limits = {.timeoutMs = settings.timeoutMs, .chunkSize = settings.fileReadSize};
    for (std::size_t t = 0; t < settings.targets.size(); ++t) {
        if (settings.targets[t].checked == 1) request.fileNames[t] = settings.targets[t].fileName;
    }
    request.targetMask = settings.selectedMask;
    return request;
}

}  // namespace halvane
