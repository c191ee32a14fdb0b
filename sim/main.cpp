// qz305-sim: a simulated QZ305 bootloader on a pseudo-terminal, offered as a COM
// port (or several, with --count). Prints "COMn <device>" for each once it is
// ready and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>

#include <CLI/CLI.hpp>

#include "sim/faults.h"
#include "sim/instruments.h"
#include "sim/unit_plugger.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Kept apart from kExitFailed so that a script can tell a wrong command line (2) from an
// instrument that could not start or run (1).
constexpr int kExitUsage = 2;

constexpr const char* kDialogue =
    "\nCommands (one character, no line end):\n"
    "  1        the menu banner, \"QZ305 Bootloader Menu\"\n"
    "  9        the identity: manufacturer,model,serial,version CR LF\n"
    "  7 / 3    erase the boot / target area, then \"complete\" after --erase-ms\n"
    "  8 4 6 a  \"Please send a mot file\" for target 0 1 2 3, then S-records;\n"
    "           the termination record is answered with \"complete\"\n"
    "Anything else is ignored.\n\n";

// --units: plugs the units in turn; ends when every unit has been unplugged,
// or at a signal.
int RunUnits(const halvane::sim::Options& o, const halvane::sim::PlugOptions& plug, int ports,
             const sigset_t& signals) {
    try {
        // The callback flushes after each line because stdout is fully buffered when it goes to a
        // pipe: a program waiting to read the port's line would otherwise see nothing until the
        // buffer filled or the simulator ended.
        halvane::sim::UnitPlugger plugger(o, plug, ports, [](const std::string& line) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        });
        // The signals are blocked by main, so one that arrives during the 100 ms wait stays
        // pending, and the sigtimedwait with a zero timeout picks it up right after. Leaving the
        // loop that way counts as a normal end, and the plugger is destroyed before kExitOk is
        // returned.
        while (!plugger.WaitDone(std::chrono::milliseconds(100))) {
            const timespec none{0, 0};
            if (sigtimedwait(&signals, nullptr, &none) > 0) break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz305-sim: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A simulated QZ305 bootloader on a pseudo-terminal, offered as a COM port.",
                 "qz305-sim"};
    app.set_version_flag("--version", HALVANE_VERSION);
    halvane::sim::Options o;
    CLI::Option* dir =
        app.add_option(
               "--port-dir", o.portDir,
               "Folder for the link COMn (default: $HALVANE_PORT_DIR, else the user's port folder)")
            ->type_name("DIR");
    CLI::Option* com =
        app.add_option("--com", o.com, "N of COMN (default: the lowest number free in the folder)")
            ->type_name("N")
            ->check(CLI::Range(1, 256));
    // A link path takes the place of both the folder and the number, so CLI11 refuses it together
    // with --port-dir or --com.
    app.add_option("--link", o.link, "Make the link at PATH instead of in a port folder")
        ->type_name("PATH")
        ->excludes(dir)
        ->excludes(com);
    app.add_option("--baud", o.baud, "Line speed, 8N1, both ways; 0 = unpaced")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(0, 4000000));
    app.add_option("--packet", o.packet, "Most bytes that reach the host at once")
        ->type_name("BYTES")
        ->capture_default_str()
        ->check(CLI::Range(1, 4096));
    app.add_option("--identity", o.identity, "Reply to \"9\" (CR LF is added)")
        ->type_name("TEXT")
        ->capture_default_str();
    app.add_option("--erase-ms", o.eraseMs, "Time an erase takes")
        ->type_name("MS")
        ->capture_default_str()
        ->check(CLI::Range(0, 600000));
    app.add_option("--flash-dir", o.flashDir,
                   "Write target-T.mot (as received) and target-T.bin (the flash) after each image")
        ->type_name("DIR");
    app.add_option("--log", o.logPath, "Write every command received and reply sent as JSON lines")
        ->type_name("FILE");
    // A CLI11 check returns an error text, and an empty one accepts the value, so AddFault's
    // result is passed straight on. The Faults filled here is thrown away; the texts kept in
    // o.faults are parsed again when a Simulator is built.
    app.add_option("--fault", o.faults, "Fail like a real instrument (list below); repeatable")
        ->type_name("NAME[=VALUE]")
        ->check([](const std::string& text) {
            halvane::sim::Faults f;
            return halvane::sim::AddFault(text, f);
        });
    app.add_flag("--once", o.once, "End when the host closes the port after a dialogue");
    // With --units this is the number of ports, not of units: --count 2 --units 5 calls RunUnits
    // with ports 2 and plug.units 5.
    int count = 1;
    app.add_option("--count", count,
                   "Offer N instruments on COMn, COMn+1, ... with serial numbers counted up, "
                   "flash files in FLASH-DIR/COMn and logs at LOG-COMn")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 256));
    halvane::sim::PlugOptions plug;
    CLI::Option* units =
        app.add_option("--units", plug.units,
                       "Plug N units in turn into each port, as on a production line: each "
                       "unplugged a moment after the host let go of it, then the next")
            ->type_name("N")
            ->check(CLI::Range(1, 100000));
    app.add_option("--return", plug.returns,
                   "Unit K comes back: plugged again right after it was unplugged; repeatable")
        ->type_name("K")
        ->needs(units);
    std::vector<std::string> unitFaults;
    app.add_option("--unit-fault", unitFaults,
                   "A fault of unit K alone, e.g. 3:erase-no-complete; repeatable")
        ->type_name("K:NAME[=VALUE]")
        ->needs(units)
        ->check([](const std::string& text) -> std::string {
            const auto colon = text.find(':');
            halvane::sim::Faults f;
            // The colon must stand at index 1 to 6, so K has one to six digits and the std::stoi
            // after parsing gets at most 999999, which an int holds. In "3:erase-no-complete" the
            // colon is at 1 and "erase-no-complete" goes on to AddFault; ":x" and "1234567:x" are
            // turned down. The lambda takes unsigned char because isdigit is undefined for
            // negative values.
            const bool number =
                colon != std::string::npos && colon > 0 && colon < 7 &&
                std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                            [](unsigned char c) { return std::isdigit(c) != 0; });
            if (!number) return "expected K:NAME[=VALUE], K the unit's number";
            return halvane::sim::AddFault(text.substr(colon + 1), f);
        });
    app.add_option("--unplug-ms", plug.unplugMs,
                   "How long a unit stays plugged after the host let go of it")
        ->type_name("MS")
        ->capture_default_str()
        ->needs(units)
        ->check(CLI::Range(0, 3600000));
    app.add_option("--plug-ms", plug.plugMs, "The pause before the next unit is plugged in")
        ->type_name("MS")
        ->capture_default_str()
        ->needs(units)
        ->check(CLI::Range(0, 3600000));
    app.footer(std::string(kDialogue) + halvane::sim::FaultHelp());

    try {
        // CLI11 reports help and version as exceptions derived from ParseError, so they must be
        // caught before it; their exit code is 0. For a real parse error app.exit prints the
        // message, and its own code is dropped in favour of kExitUsage.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    // Signals are taken in the loop below, never by the dialogue's thread.
    sigset_t signals;
    // Blocked before any other thread exists, because a new thread inherits the mask of the one
    // that starts it. If this came after the instruments were started, a signal could reach one of
    // their threads and end the process by its default action, without running destructors.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (*units) {
        for (const std::string& text : unitFaults) {
            // The check on --unit-fault has already made sure of the colon and the digits, so
            // neither find nor stoi can fail here.
            const auto colon = text.find(':');
            plug.unitFaults.emplace_back(std::stoi(text.substr(0, colon)), text.substr(colon + 1));
        }
        return RunUnits(o, plug, count, signals);
    }
    try {
        const auto instruments = halvane::sim::StartInstruments(o, count);
        for (const auto& sim : instruments) {
            std::printf("%s %s\n", sim->ComName().c_str(), sim->DevicePath().c_str());
        }
        std::fflush(stdout);
        const auto finished = [&instruments] {
            for (const auto& sim : instruments) {
                if (!sim->Finished()) return false;
            }
            return true;
        };
        const timespec step{0, 100'000'000};
        // sigtimedwait is also the loop's sleep: after 100 ms without a signal it returns -1 and
        // Finished is asked again, while a signal ends the wait at once. With several instruments
        // the run goes on until the last one has finished.
        while (!finished()) {
            const int sig = sigtimedwait(&signals, nullptr, &step);
            if (sig > 0) break;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz305-sim: %s\n", e.what());
        return kExitFailed;
    }
    return kExitOk;
}
