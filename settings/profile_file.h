// Reading and writing profile (INI) files the way Windows programs do, so that a
// settings file carried between machines reads the same on both. A change to one
// value leaves every other byte of the file as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"

namespace halvane {

// One profile file held as its lines. Section and key names match without regard
// to case, blanks around names and values are ignored, a value in a matching pair
// of quotes is read without them, and the first matching section and key win.
class ProfileDocument {
public:
    ProfileDocument() = default;
    explicit ProfileDocument(std::string_view text);

    // The value, or nothing when the section or the key is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;

    // Replaces the value in place, or adds the key at the end of its section, or
    // the section at the end of the file. False, and nothing changed, when the
    // value or a name would add or break lines.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        std::string body;  // without its line end
        std::string end;   // "\r\n", "\n", "\r" or "" for a last line without one
        Kind kind = Kind::Other;
        std::string name;  // section or key name, blanks removed
        std::size_t valueBegin = 0;
        std::size_t valueEnd = 0;
    };

    static Line Classify(std::string body, std::string end);
    // Index of the first matching section header, or lines_.size().
    std::size_t FindSection(std::string_view section) const;

    std::string bom_;
    std::vector<Line> lines_;
    std::string newline_ = "\n";
};

// How a value is written so that reading it back gives the same text: in double
// quotes when blanks at its ends or a pair of quotes around it would be lost.
std::string EncodeProfileValue(std::string_view value);

// True when the value can stand on one line of a profile file.
bool IsProfileValueWritable(std::string_view value);

// The document of a file: empty when the file is missing; nothing when it exists but
// cannot be read (a write must then not replace it).
std::optional<ProfileDocument> LoadProfile(const std::string& path);

// A missing or unreadable file reads as missing keys.
std::optional<std::string> GetProfileString(const std::string& path, std::string_view section,
                                            std::string_view key);

// One value written whole or not at all. False when it was refused or not written.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace halvane
