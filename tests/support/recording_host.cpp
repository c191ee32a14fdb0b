#include "tests/support/recording_host.h"

namespace halvane::test {

void RecordingHost::ShowMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
}

void RecordingHost::SendNotification(std::uint32_t message, std::int64_t wParam,
                                     std::int64_t lParam) {
    std::lock_guard lock(mutex_);
    notes_.push_back({message, wParam, lParam});
}

std::vector<std::string> RecordingHost::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<RecordingHost::Note> RecordingHost::Notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

std::vector<std::int64_t> RecordingHost::Stages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> stages;
    for (const Note& n : notes_) {
        if (n.message == WM_DOWNLOAD_PROGRESS && n.wParam != PROGRESS_ADVANCE)
            stages.push_back(n.wParam);
    }
    return stages;
}

bool RecordingHost::Ended() const {
    std::lock_guard lock(mutex_);
    for (const Note& n : notes_) {
        if (n.message == WM_DOWNLOAD_END) return true;
    }
    return false;
}

int RecordingHost::Result() const {
    std::lock_guard lock(mutex_);
    for (auto n = notes_.rbegin(); n != notes_.rend(); ++n) {
        if (n->message == WM_DOWNLOAD_END) return static_cast<int>(n->wParam);
    }
    return 1;
}

void RecordingHost::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    notes_.clear();
}

void PrintTo(const RecordingHost::Note& note, std::ostream* out) {
    *out << "{" << (note.message == WM_DOWNLOAD_END ? "END" : "PROGRESS") << ", " << note.wParam
         << ", " << note.lParam << "}";
}

}  // namespace halvane::test
