// The ways a real instrument fails the host, switched on one by one with
// --fault NAME[=VALUE].
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::sim {

// The menu's commands: a silent fault names one of them.
inline constexpr std::string_view kMenuCommands = "1937846a";

// The replies of the dialogue, by the stage of the host that awaits them.
enum class Stage { Menu, Identity, Erase, EraseResult, Ready, WriteResult, RecordError };
inline constexpr int kStageCount = 7;

// "menu", "identity", "erase", "erase-result", "ready", "write-result", "record-error".
const char* StageName(Stage stage);

struct Faults {
    std::set<char> silent;  // commands ignored altogether
    std::array<int, kStageCount> delayMs{-1, -1, -1, -1, -1, -1, -1};  // -1: none
    std::array<int, kStageCount> splitMs{-1, -1, -1, -1, -1, -1, -1};  // -1: none
    std::set<Stage> wrongPhrase;                                       // Menu, Erase or Ready
    bool eraseNoComplete = false;
    bool writeNoComplete = false;
    bool noWriteResult = false;
    std::optional<long long> hangupAfter;  // bytes of image data
    bool hangupDuringErase = false;        // the line goes half-way through an erase
    int backlog = 0;                       // bytes waiting before the host connects
    int trickleMs = -1;  // every reply one byte at a time, this far apart; -1: none
    bool noise = false;  // "1" is answered with line noise instead of the banner
};

inline constexpr int kMaxBacklog = 4096;
inline constexpr int kMaxTrickleMs = 1000;

// Adds one fault given as NAME or NAME=VALUE. Returns an empty string, or what is
// wrong with it, naming the fault.
std::string AddFault(const std::string& text, Faults& faults);

// Parses every text; throws std::invalid_argument with the first problem.
Faults ParseFaults(const std::vector<std::string>& texts);

// The list of faults for --help.
std::string FaultHelp();

}  // namespace halvane::sim
