// The settings file on the disk: read with a note of which file it was
// (platform/whole_file.h), and replaced without ever writing through another
// user's link or over a file that was swapped in since. One implementation per
// platform.
#pragma once

#include <optional>
#include <string>

#include "platform/whole_file.h"

namespace halvane {

// Writes `text` as the file that `path` names: a private temporary file beside
// it, given the old file's mode (and owner, where allowed), flushed and renamed
// over it; where no file can be made in that folder but the file itself can be
// written, in place, flushed. A link is followed only when it and the file it
// leads to belong to the user or to root. With `expected`, the path must still
// name the file that was read (or still none). Says why nothing was written,
// worded for the user. Temporary files of earlier saves that were killed are
// removed.
struct ReplaceOutcome {
    std::optional<std::string> failure;  // nothing: written
    FileIdentity identity;               // of the file written
};
ReplaceOutcome ReplaceSettingsFile(const std::string& path, const std::string& text,
                                   const std::optional<FileIdentity>& expected);

}  // namespace halvane
