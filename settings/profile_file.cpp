/*
 * Edits INI text as a list of lines, so that changing one value leaves the other lines as they
 * were. The ProfileDocument constructor cuts the text into bodies and line ends, and Classify
 * marks each line as section, key or other and notes where a value lies. Get searches those marks,
 * Set rewrites or adds lines and classifies them anew, and Text joins everything again.
 * WriteProfileString goes through reading, Set and Text in that order before it hands the result
 * to ReplaceSettingsFile; a file that exists but cannot be read stops it first.
 */
#include "settings/profile_file.h"

namespace halvane {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// Folds A to Z only and ignores the locale, so the bytes of other letters must match exactly.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view Unquote(std::string_view v) {
    // Takes off one pair at most, and only when both ends are the same character: a lone quote, or
    // a value that opens with " and ends with ', stays as it is.
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// A last line may end without a line end or in a lone CR, which the reader does
// not take for one: whatever is added after it needs a real one first. A lone CR
// gets its LF, so that a value ending in CR keeps it.
void CompleteLineEnd(std::string& end, const std::string& newline) {
    if (end.empty()) end = newline;
    if (end == "\r") end = "\r\n";
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// A name that reads back as itself from the line it is written on.
bool IsWritableName(std::string_view name, std::string_view forbidden) {
    // Get compares names that Classify has trimmed, so a name with blanks at its ends could be
    // written but not found again.
    return !name.empty() && !HasLineBreak(name) && Trim(name).size() == name.size() &&
           name.find_first_of(forbidden) == std::string_view::npos;
}

}  // namespace

ProfileDocument::ProfileDocument(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // The mark is held apart because a first line such as "[A]" would otherwise not start with its
    // bracket and would not count as a section. Text puts it back.
    if (text.substr(0, kBom.size()) == kBom) {
        bom_ = kBom;
        text.remove_prefix(kBom.size());
    }
    bool newlineSeen = false;
    while (!text.empty()) {
        // For "a=1\r\nb=2" the first pass yields body "a=1" with end "\r\n", the second "b=2" with
        // an empty end. Empty text yields no lines.
        const auto nl = text.find('\n');
        std::string_view body = nl == std::string_view::npos ? text : text.substr(0, nl);
        std::string end = nl == std::string_view::npos ? "" : "\n";
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!body.empty() && body.back() == '\r') {
            body.remove_suffix(1);
            end.insert(end.begin(), '\r');
        }
        // The first complete line end sets the style for lines that Set adds; without one it stays
        // "\n".
        if (!newlineSeen && (end == "\r\n" || end == "\n")) {
            newline_ = end;
            newlineSeen = true;
        }
        lines_.push_back(Classify(std::string(body), std::move(end)));
    }
}

ProfileDocument::Line ProfileDocument::Classify(std::string body, std::string end) {
    Line line;
    line.body = std::move(body);
    line.end = std::move(end);
    const std::string& b = line.body;
    std::size_t p = 0;
    while (p < b.size() && IsBlank(b[p])) ++p;
    if (p == b.size() || b[p] == ';') return line;
    if (b[p] == '[') {
        // Whatever follows the bracket is ignored for the name but stays in the body. A header
        // without a closing bracket remains an ordinary line.
        const auto close = b.find(']', p + 1);
        if (close == std::string::npos) return line;
        line.kind = Kind::Section;
        line.name = Trim(std::string_view(b).substr(p + 1, close - p - 1));
        return line;
    }
    // The first equals sign splits the line, so "a=b=c" is the key "a" with the value "b=c".
    const auto eq = b.find('=', p);
    if (eq == std::string::npos) return line;
    const std::string_view name = Trim(std::string_view(b).substr(p, eq - p));
    if (name.empty()) return line;
    line.kind = Kind::Key;
    line.name = name;
    // The value is kept as offsets into the body, so that Set can swap it without touching the
    // blanks around it. In "Port = COM3 " the sign is at 5, the value begins at 7 and ends before
    // 11.
    std::size_t vb = eq + 1;
    while (vb < b.size() && IsBlank(b[vb])) ++vb;
    std::size_t ve = b.size();
    while (ve > vb && IsBlank(b[ve - 1])) --ve;
    line.valueBegin = vb;
    line.valueEnd = ve;
    return line;
}

std::size_t ProfileDocument::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].kind == Kind::Section && SameName(lines_[i].name, section)) return i;
    }
    return lines_.size();
}

std::optional<std::string> ProfileDocument::Get(std::string_view section,
                                                std::string_view key) const {
    // If the section is missing, the start lies past the last line and the loop does not run. The
    // search ends at the next header, so a later section of the same name is not looked at.
    for (std::size_t i = FindSection(section) + 1; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Kind::Section) break;
        if (line.kind == Kind::Key && SameName(line.name, key)) {
            const std::string_view raw = std::string_view(line.body).substr(
                line.valueBegin, line.valueEnd - line.valueBegin);
            return std::string(Unquote(raw));
        }
    }
    return std::nullopt;
}

bool ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    // These checks come before any change, so a refusal leaves the document untouched. A key
    // starting with a semicolon or a bracket would read back as a comment or a header.
    if (!IsProfileValueWritable(value) || !IsWritableName(section, "[]") ||
        !IsWritableName(key, "=") || key.front() == ';' || key.front() == '[') {
        return false;
    }
    const std::string newKeyLine = std::string(key) + "=" + EncodeProfileValue(value);

    const std::size_t s = FindSection(section);
    if (s == lines_.size()) {
        if (!lines_.empty()) {
            CompleteLineEnd(lines_.back().end, newline_);
            if (!Trim(lines_.back().body).empty()) lines_.push_back(Classify("", newline_));
        }
        lines_.push_back(Classify("[" + std::string(section) + "]", newline_));
        lines_.push_back(Classify(newKeyLine, newline_));
        return true;
    }

    std::size_t after = s;  // the new key goes after the section's last key
    for (std::size_t i = s + 1; i < lines_.size() && lines_[i].kind != Kind::Section; ++i) {
        Line& line = lines_[i];
        if (line.kind != Kind::Key) continue;
        if (SameName(line.name, key)) {
            const std::string_view raw = std::string_view(line.body).substr(
                line.valueBegin, line.valueEnd - line.valueBegin);
            // An equal value leaves the line alone, quotes included, which lets WriteProfileString
            // see that the file needs no writing.
            if (Unquote(raw) == value) return true;
            std::string body = line.body.substr(0, line.valueBegin) + EncodeProfileValue(value) +
                               line.body.substr(line.valueEnd);
            // The line is classified again because the offsets of the old value no longer fit the
            // new body.
            line = Classify(std::move(body), std::move(line.end));
            return true;
        }
        // Blank lines and comments after the last key stay below the new one. In a section without
        // keys, the new key comes right after the header.
        after = i;
    }
    CompleteLineEnd(lines_[after].end, newline_);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after) + 1,
                  Classify(newKeyLine, newline_));
    return true;
}

std::string ProfileDocument::Text() const {
    std::string text = bom_;
    for (const Line& line : lines_) text += line.body + line.end;
    return text;
}

std::string EncodeProfileValue(std::string_view value) {
    // Reading strips one pair of quotes, so a value that has its own pair gets a second: "x" is
    // written as ""x"" and comes back as "x".
    const bool quote =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    return quote ? "\"" + std::string(value) + "\"" : std::string(value);
}

bool IsProfileValueWritable(std::string_view value) {
    return !HasLineBreak(value);
}

std::optional<ProfileDocument> LoadProfile(const std::string& path) {
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileReadStatus::Failed) return std::nullopt;
    return ProfileDocument(file.text);
}

std::optional<std::string> GetProfileString(const std::string& path, std::string_view section,
                                            std::string_view key) {
    const std::optional<ProfileDocument> doc = LoadProfile(path);
    if (!doc) return std::nullopt;
    return doc->Get(section, key);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    const FileContents file = ReadWholeFile(path);
    if (file.status == FileReadStatus::Failed) return false;
    ProfileDocument doc(file.text);
    if (!doc.Set(section, key, value)) return false;
    const std::string text = doc.Text();
    if (file.status == FileReadStatus::Ok && text == file.text) return true;
    return !ReplaceSettingsFile(path, text, std::nullopt).failure;
}

}  // namespace halvane
