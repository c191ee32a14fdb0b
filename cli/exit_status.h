// The exit statuses of halvane-cli.
#pragma once

namespace halvane::cli {

// Exit statuses of halvane-cli.
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 2,
    kExitSettings = 3,
    kExitConnect = 4,
    kExitIdentify = 5,
    kExitImage = 6,
    kExitSomeFailed = 7,  // several ports, or a station: at least one upgrade failed
    kExitSave = 8,        // the download succeeded but --save could not write the settings
    kExitHistory = 9,     // history: the history file cannot be read
    kExitDownload = 10,   // 10 + N for download result -N (1 to 10)
    // history sync, history --db: the history database cannot be reached, or
    // refused the connection or a record.
    kExitDatabase = 20,
    // history sync, history --db: no history database is set, or the one set
    // cannot be used (not a connection string, a password in the settings file).
    kExitNoDatabase = 21,
    // upgrade --package: the instrument is not one the package is for (another
    // model, or a bootloader older than it needs); nothing was erased. Download
    // result -11.
    kExitPackageMismatch = 22,
    // Ctrl-C, SIGTERM, SIGHUP or a closed console stopped the upgrade (also in
    // the midst of several ports), as a shell reports a program ended by SIGINT.
    kExitInterrupted = 130,
};

}  // namespace halvane::cli
