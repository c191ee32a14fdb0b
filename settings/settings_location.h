// The platform side of finding the settings file; one file per platform.
// ApplicationFilePath and FallbackSettingsPath (upgrade_settings.h) live there too.
#pragma once

#include <string>

namespace halvane {

// True when a file or folder of that path exists.
bool SettingsPathExists(const std::string& path);

// The folder part of a path ("." when there is none).
std::string SettingsFolderOf(const std::string& path);

// A command-line argument as a path: absolute as given, otherwise relative to the
// application file's folder.
std::string ResolveSettingsArgument(const std::string& argument,
                                    const std::string& applicationFile);

// Creates each missing folder of the path, private to the user as the
// configuration folders are.
void MakeSettingsFolders(const std::string& folder);

}  // namespace halvane
