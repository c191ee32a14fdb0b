// The profile-file reader and writer: any text reads without harm, writes back
// unchanged, and setting one key leaves every other key as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/profile_file.h"

namespace {

using halvane::ProfileDocument;

[[noreturn]] void Fail(const char* what) {
    // The message goes out before abort, which ends the run on this input.
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only and ignores the locale; other bytes must match exactly.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Every (section, key) pair the text seems to hold, found by a rough scan of its
// own, each once; the reader decides what each one really reads as.
std::vector<std::pair<std::string, std::string>> Probes(std::string_view text) {
    // A set, so a key repeated with the same spelling is probed once; spellings that differ in
    // case stay separate probes.
    std::set<std::pair<std::string, std::string>> probes;
    std::string section;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        // A last line without a newline takes all that is left, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Trimmed again once the carriage return is gone, as blanks may stand before it.
        if (!line.empty() && line.back() == '\r') line = Trim(line.substr(0, line.size() - 1));
        if (line.empty()) continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            // A header without a closing bracket leaves the section before it in force.
            if (close != std::string_view::npos) section = Trim(line.substr(1, close - 1));
            continue;
        }
        const auto eq = line.find('=');
        // Split at the first equals sign: "a=b=c" gives the key "a". Odd keys, even empty ones,
        // are kept, since the check only compares what the reader says before and after.
        if (eq != std::string_view::npos) probes.emplace(section, Trim(line.substr(0, eq)));
    }
    return {probes.begin(), probes.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The section, key and value are drawn first, with limits of 24, 24 and 300 characters, and
    // the file's text is whatever remains.
    const std::string section = in.ConsumeRandomLengthString(24);
    const std::string key = in.ConsumeRandomLengthString(24);
    const std::string value = in.ConsumeRandomLengthString(300);
    const std::string text = in.ConsumeRemainingBytesAsString();

    const ProfileDocument before(text);
    if (before.Text() != text) Fail("reading and writing back changed the text");

    const auto probes = Probes(text);
    std::vector<std::optional<std::string>> old;
    old.reserve(probes.size());
    // Read before the write, in the order of probes, so that old[i] belongs to probes[i] below. A
    // key the reader does not find is kept as nothing.
    for (const auto& [s, k] : probes) old.push_back(before.Get(s, k));

    ProfileDocument changed = before;
    const bool set = changed.Set(section, key, value);
    const std::string written = changed.Text();
    if (!set) {
        // Set may refuse any input here, but then it must leave the text untouched.
        if (written != text) Fail("a refused write changed the text");
        return 0;
    }
    if (halvane::IsProfileValueWritable(value) != true) Fail("an unwritable value was written");

    // Read anew from the written text, so that the checks cover what a later reader of the file
    // would see and not the state left in changed.
    const ProfileDocument after(written);
    if (after.Get(section, key) != value) Fail("the value written does not read back");
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& [s, k] = probes[i];
        // The key just set is skipped in any ASCII spelling, as its value was meant to change.
        if (SameName(s, section) && SameName(k, key)) continue;
        // Comparing optionals also catches a key that appeared or vanished, not only a changed
        // value.
        if (after.Get(s, k) != old[i]) Fail("another key changed");
    }
    // Writing the same value again changes nothing.
    ProfileDocument again = after;
    if (!again.Set(section, key, value) || again.Text() != written)
        Fail("writing the same value twice changed the file");
    return 0;
}
