/*
 * Writes the simulator's log and reads it back. Json gathers members as text in body_, and
 * EventLog::Write splices the elapsed milliseconds in front of them and puts the result out as one
 * line. ParseLogEvent goes the other way: it drives a Reader along one line and sorts the values
 * into a LogEvent by key. The two directions are a matched pair, so a new escape, value type or
 * key has to be added on both sides or the lines that use it are refused on reading.
 */
#include "sim/event_log.h"

#include "sim/output_files.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvane::sim {

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and
        // print as ffffffc3.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c >= 0x7F) {
                    // An escape is six characters and a terminator, which fits in the eight.
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// An empty body_ means no member yet, so the comma goes before every member except the first. Keys
// are not checked for repeats.
void Json::Key(std::string_view key) {
    if (!body_.empty()) body_ += ',';
    body_ += JsonQuote(key);
    body_ += ':';
}

Json& Json::Str(std::string_view key, std::string_view value) {
    Key(key);
    body_ += JsonQuote(value);
    return *this;
}

Json& Json::Num(std::string_view key, long long value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

// An empty path leaves file_ null, the state that Enabled reports and Write tests.
EventLog::EventLog(const std::string& path, Clock::time_point start) : start_(start) {
    if (path.empty()) return;
    try {
        file_ = CreateReplacing(path);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("the log file: ") + e.what());
    }
}

void EventLog::Write(Clock::time_point at, const Json& event) {
    if (!file_) return;
    // The cast truncates, so an event 1.9 ms after the start is logged as 1.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
    const std::string body = event.Text();
    // The event's own opening brace is dropped and replaced: {"event":"reply"} at 12 ms becomes
    // {"ms":12,"event":"reply"}. A body of two characters is the empty object {}, which needs no
    // comma because only its closing brace is left.
    std::fprintf(file_.get(), "{\"ms\":%lld%s%s\n", ms, body.size() > 2 ? "," : "",
                 body.substr(1).c_str());
    std::fflush(file_.get());
}

}  // namespace halvane::sim

namespace halvane::sim {
namespace {

// Reads the flat objects Json writes: string and integer values only.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Moves on only when the character matches, so a caller can try one and then look for another
    // at the same place.
    bool Take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    bool AtEnd() const { return pos_ == text_.size(); }
    bool AtString() const { return pos_ < text_.size() && text_[pos_] == '"'; }

    // Undoes JsonQuote. After a failure pos_ stays wherever the scan stopped, so the caller has to
    // give up on the line, as ParseLogEvent does.
    std::optional<std::string> String() {
        if (!Take('"')) return std::nullopt;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return std::nullopt;
            switch (text_[pos_++]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    // All four digits must be there before the loop, which reads them without a
                    // bounds check of its own.
                    if (pos_ + 4 > text_.size()) return std::nullopt;
                    unsigned value = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = text_[pos_++];
                        const int digit = h >= '0' && h <= '9'   ? h - '0'
                                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                 : -1;
                        if (digit < 0) return std::nullopt;
                        value = value * 16 + static_cast<unsigned>(digit);
                    }
                    if (value > 0xFF) return std::nullopt;
                    out += static_cast<char>(value);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before the closing quote, as in a line cut short.
        return std::nullopt;
    }

    std::optional<long long> Number() {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        const std::size_t digits = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        // A lone minus has no digits and is refused. Eighteen digits at most keep std::stoll
        // within long long, so it cannot throw here.
        if (pos_ == digits || pos_ - digits > 18) return std::nullopt;
        return std::stoll(std::string(text_.substr(start, pos_ - start)));
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Takes the members in whatever order they come; when a key is repeated the last value stays. The
// first thing that does not fit ends the parse with nothing, so a half-filled event never reaches
// the caller.
std::optional<LogEvent> ParseLogEvent(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Reader in(line);
    if (!in.Take('{')) return std::nullopt;
    LogEvent event;
    bool sawMs = false;
    bool sawKind = false;
    bool first = true;
    while (!in.Take('}')) {
        // A trailing comma is refused too: after it String finds the brace instead of a quote.
        if (!first && !in.Take(',')) return std::nullopt;
        first = false;
        const std::optional<std::string> key = in.String();
        if (!key || !in.Take(':')) return std::nullopt;
        // The value's first character decides which set of keys is tried, so "ms" with a string or
        // "event" with a number counts as an unknown key.
        if (in.AtString()) {
            std::optional<std::string> value = in.String();
            if (!value) return std::nullopt;
            std::string* field = *key == "event"     ? &event.kind
                                 : *key == "port"    ? &event.port
                                 : *key == "device"  ? &event.device
                                 : *key == "command" ? &event.command
                                 : *key == "fault"   ? &event.fault
                                 : *key == "byte"    ? &event.byte
                                 : *key == "while"   ? &event.during
                                 : *key == "stage"   ? &event.stage
                                 : *key == "text"    ? &event.text
                                 : *key == "result"  ? &event.result
                                 : *key == "error"   ? &event.error
                                                     : nullptr;
            if (field == nullptr) return std::nullopt;
            sawKind = sawKind || field == &event.kind;
            *field = std::move(*value);
            continue;
        }
        const std::optional<long long> value = in.Number();
        if (!value) return std::nullopt;
        if (*key == "ms") {
            event.ms = *value;
            sawMs = true;
        } else if (*key == "baud") {
            event.baud = *value;
        } else if (*key == "part") {
            event.part = static_cast<int>(*value);
        } else if (*key == "target") {
            event.target = static_cast<int>(*value);
        } else if (*key == "bytes") {
            event.bytes = *value;
        } else if (*key == "records") {
            event.records = *value;
        } else if (*key == "address") {
            event.address = *value;
        } else {
            return std::nullopt;
        }
    }
    // Text after the closing brace spoils the line, and "ms" and "event" are the two members it
    // must have.
    if (!in.AtEnd() || !sawMs || !sawKind) return std::nullopt;
    return event;
}

}  // namespace halvane::sim
