/*
 * Registers the commands, parses the command line and returns the status variable that every
 * command was given. Help and version requests leave through the parser's own exit. When parsing
 * fails, the parsed options cannot be relied on, so the raw arguments are searched for a command
 * that writes events and for --json; if both are there, the refusal is also written as JSON.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/json_events.h"
#include "cli/station_output.h"

namespace {

// identify, check, upgrade, station or package verify with --json: a program
// reads standard output. The command, else nothing.
std::string_view WantsEvents(int argc, char** argv) {
    std::vector<std::string_view> words;  // the commands, and the values of options
    for (int i = 1; i < argc; ++i) {
        // An option's value counts as a word too: "upgrade --x y --json" gives "upgrade" and "y".
        // Just the first word is compared, and the second after "package".
        if (argv[i][0] != '-') words.emplace_back(argv[i]);
    }
    if (words.empty()) return {};
    std::string_view command = words.front();
    if (command == "package")
        command = words.size() > 1 && words[1] == "verify" ? "package verify" : "";
    if (command != "identify" && command != "check" && command != "upgrade" &&
        command != "station" && command != "package verify")
        return {};
    // There is at least one word here, so argv + 1 is within the array. The argument has to be
    // exactly --json.
    const bool json = std::any_of(argv + 1, argv + argc,
                                  [](const char* a) { return std::string_view(a) == "--json"; });
    return json ? command : std::string_view();
}

}  // namespace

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
    halvane::cli::AddPackageCommand(app, status);
    halvane::cli::AddStationCommand(app, status);

    try {
        // CLI11 derives the help and version exceptions from ParseError, so they are caught first;
        // otherwise asking for help would end with the usage status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for the text it prints; its return value is dropped, as every usage error ends
        // with kExitUsage.
        app.exit(e);
        if (const std::string_view command = WantsEvents(argc, argv); !command.empty()) {
            // The parser has told the person already: the program gets the
            // same refusal as a message and the summary.
            std::ostream told(nullptr);
            // A stream without a buffer discards what Message writes for people, while the JSON
            // lines still reach standard output.
            halvane::cli::JsonEvents events(std::cout, told);
            events.Message({}, e.what());
            if (command == "station") {
                events.Whole(halvane::cli::StationSummary({}, halvane::cli::kExitUsage));
            } else {
                events.Summary(halvane::cli::kExitUsage);
            }
        }
        return halvane::cli::kExitUsage;
    }
    return status;
}
