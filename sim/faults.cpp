/*
 * Turns the texts of --fault into a Faults structure. ParseFaults hands them in order to AddFault,
 * which splits each at its equals sign, picks a branch by name and stores the checked value.
 * Problems travel as message strings, with an empty string for success, until ParseFaults makes an
 * exception of the first one. Repeated faults add to the sets but overwrite single values, so the
 * order of the texts can matter.
 */
#include "sim/faults.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace halvane::sim {
namespace {

// Indexed by the value of Stage, so the order must follow the enum. The delay and split tables use
// the same index.
constexpr const char* kStageNames[kStageCount] = {
    "menu", "identity", "erase", "erase-result", "ready", "write-result", "record-error"};

std::optional<Stage> StageFromName(const std::string& name) {
    for (int i = 0; i < kStageCount; ++i) {
        if (name == kStageNames[i]) return static_cast<Stage>(i);
    }
    return std::nullopt;
}

// Digits only, checked first because strtoll alone would also accept leading blanks, a sign or
// trailing text such as "5x".
std::optional<long long> Number(const std::string& text, long long low, long long high) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // strtoll reports overflow through errno but never clears it, so an older error would look
    // like one of its own.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high) return std::nullopt;
    return v;
}

// VALUE of delay and split: MS for every reply, or STAGE:MS for one.
std::string SetTiming(const std::string& name, const std::string& value,
                      std::array<int, kStageCount>& table) {
    // "erase:200" sets one entry and "200" sets all seven. Order counts: delay=200 followed by
    // delay=erase:500 leaves 500 for erase and 200 for the rest, while the other way round gives
    // 200 everywhere.
    const std::size_t colon = value.find(':');
    const std::string ms = colon == std::string::npos ? value : value.substr(colon + 1);
    // Zero is not the same as the default of -1: a split of 0 still makes Line::Reply send two
    // parts, just without a pause between them.
    const std::optional<long long> n = Number(ms, 0, 600000);
    if (!n) return name + ": give milliseconds from 0 to 600000, e.g. " + name + "=200";
    if (colon == std::string::npos) {
        table.fill(static_cast<int>(*n));
        return {};
    }
    const std::optional<Stage> stage = StageFromName(value.substr(0, colon));
    if (!stage) {
        return name + ": unknown stage \"" + value.substr(0, colon) +
               "\" (menu, identity, erase, erase-result, ready, write-result, record-error)";
    }
    table[static_cast<int>(*stage)] = static_cast<int>(*n);
    return {};
}

}  // namespace

// Indexes the table directly, so the stage must be one of the enumerators. The string is a literal
// and needs no freeing.
const char* StageName(Stage stage) {
    return kStageNames[static_cast<int>(stage)];
}

// The flag faults are set before their stray value is noticed, so after a non-empty return the
// structure may already be changed and should be dropped, as ParseFaults does by throwing.
std::string AddFault(const std::string& text, Faults& faults) {
    const std::size_t eq = text.find('=');
    // Without an equals sign eq is npos and the whole text is the name. Only the first sign
    // splits; later ones belong to the value.
    const std::string name = text.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? text.substr(eq + 1) : std::string();
    // Only asks whether there was an equals sign. "delay=" passes here with an empty value and is
    // refused by the check of its own branch.
    const auto needsValue = [&](const char* what) -> std::string {
        return hasValue ? std::string() : name + " needs a value: " + name + "=" + what;
    };
    const auto noValue = [&]() -> std::string {
        return hasValue ? name + " takes no value" : std::string();
    };

    if (name == "silent") {
        if (auto e = needsValue("CMD"); !e.empty()) return e;
        // The comparison is case-sensitive: "a" is a command, "A" is not.
        if (value.size() != 1 || kMenuCommands.find(value[0]) == std::string_view::npos) {
            return "silent: give one command character of 1 9 3 7 4 8 6 a";
        }
        faults.silent.insert(value[0]);
        return {};
    }
    if (name == "delay" || name == "split") {
        if (auto e = needsValue("[STAGE:]MS"); !e.empty()) return e;
        // Both faults share one syntax and differ only in the table they fill.
        return SetTiming(name, value, name == "delay" ? faults.delayMs : faults.splitMs);
    }
    if (name == "wrong-phrase") {
        if (auto e = needsValue("STAGE"); !e.empty()) return e;
        const std::optional<Stage> stage = StageFromName(value);
        if (!stage || (*stage != Stage::Menu && *stage != Stage::Erase && *stage != Stage::Ready)) {
            return "wrong-phrase: the stage is menu, erase or ready (for the results use "
                   "erase-no-complete or write-no-complete)";
        }
        faults.wrongPhrase.insert(*stage);
        return {};
    }
    if (name == "erase-no-complete") {
        faults.eraseNoComplete = true;
        return noValue();
    }
    if (name == "write-no-complete") {
        faults.writeNoComplete = true;
        return noValue();
    }
    if (name == "no-write-result") {
        faults.noWriteResult = true;
        return noValue();
    }
    if (name == "hangup-after") {
        if (auto e = needsValue("BYTES"); !e.empty()) return e;
        // Zero is a real setting here; that no hang-up is wanted shows by the optional being
        // empty.
        const std::optional<long long> n = Number(value, 0, 1LL << 40);
        if (!n) return "hangup-after: give a number of bytes, 0 or more";
        faults.hangupAfter = *n;
        return {};
    }
    if (name == "hangup-during") {
        if (auto e = needsValue("erase"); !e.empty()) return e;
        if (value != "erase") return "hangup-during: the only stage is erase";
        faults.hangupDuringErase = true;
        return {};
    }
    if (name == "backlog") {
        if (auto e = needsValue("BYTES"); !e.empty()) return e;
        // The upper limit also keeps the later cast to int from losing digits.
        const std::optional<long long> n = Number(value, 1, kMaxBacklog);
        if (!n) return "backlog: give a number of bytes from 1 to " + std::to_string(kMaxBacklog);
        faults.backlog = static_cast<int>(*n);
        return {};
    }
    if (name == "trickle") {
        // A native port at 9600 baud: about 1 ms a byte.
        const std::optional<long long> n =
            hasValue ? Number(value, 1, kMaxTrickleMs) : std::optional<long long>(1);
        // The value may be left out here: "trickle" alone means 1 ms, but "trickle=" has an empty
        // value and is refused.
        if (!n) return "trickle: give milliseconds from 1 to " + std::to_string(kMaxTrickleMs);
        faults.trickleMs = static_cast<int>(*n);
        return {};
    }
    if (name == "noise") {
        faults.noise = true;
        return noValue();
    }
    return "unknown fault \"" + name + "\" (see --help for the list)";
}

Faults ParseFaults(const std::vector<std::string>& texts) {
    Faults faults;
    for (const std::string& t : texts) {
        // Stops at the first bad text and puts the option in front of the message, as in "--fault
        // silent=x: silent: give one command character ...".
        if (const std::string e = AddFault(t, faults); !e.empty()) {
            throw std::invalid_argument("--fault " + t + ": " + e);
        }
    }
    return faults;
}

// The limits 4096 and 1000, the command characters and the stage names are written out by hand, so
// a change to kMaxBacklog, kMaxTrickleMs, kMenuCommands or kStageNames has to be repeated here.
std::string FaultHelp() {
    return "Faults (--fault NAME[=VALUE], repeatable):\n"
           "  silent=CMD           no answer at all to command CMD (1 9 3 7 4 8 6 a)\n"
           "  delay=[STAGE:]MS     hold replies (or one stage's) back MS ms before the first "
           "byte\n"
           "  split=[STAGE:]MS     send replies (or one stage's) in two writes MS ms apart,\n"
           "                       cut in the middle of the phrase the host looks for\n"
           "  wrong-phrase=STAGE   answer without the phrase (STAGE: menu, erase or ready)\n"
           "  erase-no-complete    end the erase with a failure line, no \"complete\"\n"
           "  write-no-complete    answer the image with a failure line, no \"complete\"\n"
           "  no-write-result      no answer to the image's last record; keep waiting for "
           "records\n"
           "  hangup-after=BYTES   close the line, as a pulled cable, after BYTES bytes of "
           "image\n"
           "                       data (0: as soon as the image has been asked for)\n"
           "  hangup-during=erase  close the line, as a pulled cable, half-way through the\n"
           "                       first erase: after \"Erase ... area\", never \"complete\"\n"
           "  backlog=BYTES        BYTES (1-4096) of old output waiting before the host "
           "connects\n"
           "  trickle[=MS]         send every reply one byte at a time, MS ms (1-1000, default\n"
           "                       1) apart, as a native port does\n"
           "  noise                answer \"1\" with line noise (control characters and bytes\n"
           "                       from 0x80 up, as a line at the wrong speed), no banner\n"
           "STAGE: menu, identity, erase, erase-result, ready, write-result, record-error\n";
}

}  // namespace halvane::sim
