/*
 * Builds JSON objects as text and appends them to the log, one per line. Fields keep the order of
 * the calls, and Write joins the time to the front of the finished text.
 */
#include "tools/sim/event_log.h"

#include "tools/sim/output_files.h"

#include <stdexcept>

namespace halvane::sim {

std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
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

void Json::Key(std::string_view key) {
    // Any text already there means an earlier field, which needs a comma after it.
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
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
    const std::string body = event.Text();
    // The event's own opening brace is cut off: {"event":"start"} at 5 ms becomes
    // {"ms":5,"event":"start"}. An empty object has only its two braces and gets no comma.
    std::fprintf(file_.get(), "{\"ms\":%lld%s%s\n", ms, body.size() > 2 ? "," : "",
                 body.substr(1).c_str());
    std::fflush(file_.get());
}

}  // namespace halvane::sim
