#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"Halvane: upgrade the firmware of a QZ305 instrument over a serial link",
                 "halvane-cli"};
    app.set_version_flag("--version", HALVANE_VERSION);
    app.require_subcommand(1);

    int status = halvane::cli::kExitOk;
    halvane::cli::AddPortsCommand(app, status);
    halvane::cli::AddSettingsCommand(app, status);
    halvane::cli::AddUpgradeCommands(app, status);
    halvane::cli::AddHistoryCommand(app, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return halvane::cli::kExitUsage;
    }
    return status;
}
