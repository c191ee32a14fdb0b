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
constexpr const char* kTargetNum = "4";
constexpr const char* kIniEnding = ".ini";

// What the settings file alone says of each target; names and file names come
// from the target table.
struct TargetDefaults {
    const char* ext;
    const char* check;
    const char* enabled;
};

constexpr TargetDefaults kTargetDefaults[kTargetCount] = {
    {"mot", "0", "1"},
    {"mot", "1", "1"},
    {"mot", "0", "1"},
    {"mot", "0", "0"},
};

// Every value of the file, as text.
struct FileValues {
    std::string maker = kMaker;
    std::string product = kProduct;
    std::string version = kVersion;
    std::string label = "Halvane";
    std::string model = "QZ305";
    std::string success = "Upgrade has completed successfully.";
    std::string error = "Upgrade has failed.";
    std::string type = "1";
    std::string queryMode = "0";
    std::string num = kTargetNum;
    std::string time1 = "30000";
    std::string fileReadSize = "512";
    std::array<std::string, 4> fileName, ext, check, labelName, target;

    FileValues() {
        for (int t = 0; t < 4; ++t) {
            fileName[t] = Target(t).fileName;
            ext[t] = kTargetDefaults[t].ext;
            check[t] = kTargetDefaults[t].check;
            labelName[t] = Target(t).label;
            target[t] = kTargetDefaults[t].enabled;
        }
    }
};

struct Entry {
    const char* section;
    std::string key;
    const std::string* value;
};

std::string Numbered(const char* stem, int t) {
    return stem + std::to_string(t + 1);
}

// The order in which the default file is written, and so its layout.
std::vector<Entry> InFileOrder(const FileValues& v) {
    std::vector<Entry> e = {
        {"Version", "Maker", &v.maker},
        {"Version", "Product", &v.product},
        {"Version", "Version", &v.version},
        {"Title", "Label", &v.label},
        {"Title", "Model", &v.model},
        {"EndLabel", "Success", &v.success},
        {"EndLabel", "Error", &v.error},
        {"mode", "Type", &v.type},
        {"DownLoadMode", "QueryMode", &v.queryMode},
        {"TargetNum", "Num", &v.num},
    };
    for (int t = 0; t < 4; ++t) {
        e.push_back({"SourceName", Numbered("FileName", t), &v.fileName[t]});
        e.push_back({"ExtName", Numbered("ext", t), &v.ext[t]});
        e.push_back({"CheckData", Numbered("check", t), &v.check[t]});
        e.push_back({"CheckLabelName", Numbered("LabelName", t), &v.labelName[t]});
        e.push_back({"TargetEnabled", Numbered("target", t), &v.target[t]});
    }
    e.push_back({"Timeout", "time1", &v.time1});
    e.push_back({"MotFile", "FileReadSize", &v.fileReadSize});
    return e;
}

// The order of a save; keys missing from the file are added in this order.
std::vector<Entry> InSaveOrder(const FileValues& v) {
    std::vector<Entry> e = {
        {"Version", "Maker", &v.maker},
        {"Version", "Product", &v.product},
        {"Version", "Version", &v.version},
        {"Title", "Label", &v.label},
        {"Title", "Model", &v.model},
        {"TargetNum", "Num", &v.num},
        {"mode", "Type", &v.type},
        {"Timeout", "time1", &v.time1},
        {"MotFile", "FileReadSize", &v.fileReadSize},
        {"DownLoadMode", "QueryMode", &v.queryMode},
    };
    for (int t = 0; t < 4; ++t) e.push_back({"CheckData", Numbered("check", t), &v.check[t]});
    e.push_back({"EndLabel", "Success", &v.success});
    e.push_back({"EndLabel", "Error", &v.error});
    for (int t = 0; t < 4; ++t) {
        e.push_back({"SourceName", Numbered("FileName", t), &v.fileName[t]});
        e.push_back({"ExtName", Numbered("ext", t), &v.ext[t]});
        e.push_back({"CheckLabelName", Numbered("LabelName", t), &v.labelName[t]});
        e.push_back({"TargetEnabled", Numbered("target", t), &v.target[t]});
    }
    return e;
}

bool IsLoaded(const UpgradeSettings& s) {
    return s.targetCount == 4 && s.fileName.size() >= 4 && s.extName.size() >= 4 &&
           s.labelName.size() >= 4 && s.targetEnabled.size() >= 4;
}

FileValues InUse(const UpgradeSettings& s) {
    FileValues v;
    v.maker = s.maker;
    v.product = s.product;
    v.version = s.versionText;
    v.label = s.titleLabel;
    v.model = s.model;
    v.success = s.successText;
    v.error = s.errorText;
    v.type = s.typeText;
    v.queryMode = s.queryModeText;
    v.num = s.targetNumText;
    v.time1 = s.timeoutText;
    v.fileReadSize = s.fileReadSizeText;
    for (int t = 0; t < 4; ++t) {
        v.fileName[t] = s.fileName[t];
        v.ext[t] = s.extName[t];
        v.check[t] = std::to_string(s.checked[t]);
        v.labelName[t] = s.labelName[t];
        v.target[t] = s.targetEnabled[t];
    }
    return v;
}

// Applies the writes in order and replaces the file once, so it holds either all of
// them or none. A value that cannot be written keeps its old one. An existing file
// that cannot be read is left alone rather than replaced by the writes alone.
// With `identity`, the file must be the one it names, which then names the new
// file. Returns why the file was not written.
std::optional<std::string> ApplyToFile(const std::string& path, const std::vector<Entry>& entries,
                                       FileIdentity* identity) {
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileReadStatus::Failed)
        return "it cannot be read (" + std::generic_category().message(file.error) + ")";
    ProfileDocument doc(file.text);
    for (const Entry& e : entries) doc.Set(e.section, e.key, *e.value);
    const std::string text = doc.Text();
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
    const FileValues defaults;
    ApplyToFile(iniPath, InFileOrder(defaults), nullptr);
}

std::string ReadSetting(const std::string& iniPath, const std::string& section,
                        const std::string& key, const std::string& defaultValue) {
    std::optional<std::string> value = GetProfileString(iniPath, section, key);
    return value && !value->empty() ? std::move(*value) : defaultValue;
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
    settings.iniIdentity = file.identity;
    const ProfileDocument doc =
        file.status == FileReadStatus::Ok ? ProfileDocument(file.text) : ProfileDocument{};
    const auto read = [&doc](const char* section, const std::string& key, const std::string& def) {
        std::optional<std::string> value = doc.Get(section, key);
        return value && !value->empty() ? std::move(*value) : def;
    };
    const auto fail = [&settings, &path](const std::string& section, const std::string& key,
                                         std::string value, const std::string& rule) {
        settings = UpgradeSettings{};
        settings.iniPath = path;
        return SettingsLoadError{IDS_SETTINGS_NOT_CORRECT, "In " + Quoted(path) + ", [" + section +
                                                               "] " + key + " is " + Quoted(value) +
                                                               "; " + rule};
    };

    const FileValues def;
    settings.maker = read("Version", "Maker", def.maker);
    settings.product = read("Version", "Product", def.product);
    settings.versionText = read("Version", "Version", def.version);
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

    settings.titleLabel = read("Title", "Label", def.label);
    settings.model = read("Title", "Model", def.model);

    settings.targetNumText = read("TargetNum", "Num", def.num);
    if (settings.targetNumText != kTargetNum) settings.targetNumText = kTargetNum;
    settings.targetCount = SettingsNumber(settings.targetNumText);

    settings.typeText = read("mode", "Type", def.type);
    settings.manualDownload = settings.typeText.front() == '0' ? 0 : 1;

    settings.timeoutText = read("Timeout", "time1", def.time1);
    settings.timeoutMs = SettingsNumber(settings.timeoutText);

    settings.fileReadSizeText = read("MotFile", "FileReadSize", def.fileReadSize);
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

    const auto count = static_cast<std::size_t>(settings.targetCount);
    settings.fileName.resize(count);
    settings.extName.resize(count);
    settings.checkData.resize(count);
    settings.labelName.resize(count);
    settings.targetEnabled.resize(count);
    for (std::size_t t = 0; t < count; ++t) {
        const int n = static_cast<int>(t);
        settings.fileName[t] = read("SourceName", Numbered("FileName", n), def.fileName[t]);
        settings.extName[t] = read("ExtName", Numbered("ext", n), def.ext[t]);
        settings.checkData[t] = read("CheckData", Numbered("check", n), def.check[t]);
        settings.labelName[t] = read("CheckLabelName", Numbered("LabelName", n), def.labelName[t]);
        settings.targetEnabled[t] = read("TargetEnabled", Numbered("target", n), def.target[t]);
        if (settings.targetEnabled[t] == "0") settings.checkData[t] = "0";
        CheckStateFromText(settings.checkData[t], settings.checked[t]);
        if (settings.checked[t] == 1) settings.selectedMask |= 1u << t;
    }

    settings.successText = read("EndLabel", "Success", def.success);
    settings.successLabel = SettingsText(settings.successText);
    settings.errorText = read("EndLabel", "Error", def.error);
    settings.errorLabel = SettingsText(settings.errorText);

    settings.queryModeText = read("DownLoadMode", "QueryMode", def.queryMode);
    settings.queryMode = SettingsNumber(settings.queryModeText);

    settings.historyDatabase = read("History", "Database", "");
    settings.historySendDeadline = read("History", "SendDeadline", "");
    return std::nullopt;
}

std::optional<std::string> SaveSettings(UpgradeSettings& settings) {
    if (settings.iniPath.empty() || !IsLoaded(settings)) return std::nullopt;
    const FileValues values = InUse(settings);
    const std::optional<std::string> failure =
        ApplyToFile(settings.iniPath, InSaveOrder(values), &settings.iniIdentity);
    if (!failure) return std::nullopt;
    return "The settings could not be saved in " + Quoted(settings.iniPath) + ": " + *failure + ".";
}

std::string FileReadSizeNote(const UpgradeSettings& settings) {
    if (!IsLoaded(settings) || SettingsNumber(settings.fileReadSizeText) == settings.fileReadSize)
        return {};
    return "FileReadSize " + settings.fileReadSizeText +
           " is larger than the largest chunk: " + std::to_string(settings.fileReadSize) +
           " bytes are sent at a time.";
}

std::string FormatSettingsText(const UpgradeSettings& settings) {
    if (!IsLoaded(settings)) return {};
    const FileValues values = InUse(settings);
    ProfileDocument doc;
    for (const Entry& e : InFileOrder(values)) doc.Set(e.section, e.key, *e.value);
    return doc.Text();
}

}  // namespace halvane
