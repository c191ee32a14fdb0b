/*
 * Keeps what a download tells its host as a list of notes that a test can compare with an expected
 * one. The overrides for the course make a note and pass it to Add, which takes the mutex; the
 * readers take the same mutex and return copies, so a test may look while another thread still
 * adds. OneChunkCourse builds the expected list with the same Note makers.
 */
#include "tests/support/recording_host.h"

namespace halvane::test {

using Kind = RecordingHost::Note::Kind;

void RecordingHost::ShowMessage(const std::string& text) {
    std::lock_guard lock(mutex_);
    messages_.push_back(text);
}

// Callers must not hold mutex_: it is not recursive, and locking it twice on one thread would
// hang.
void RecordingHost::Add(const Note& note) {
    std::lock_guard lock(mutex_);
    notes_.push_back(note);
}

void RecordingHost::TargetBegan(int target, int selectedTargets) {
    Add(Note::Began(target, selectedTargets));
}

void RecordingHost::TargetStageBegan(int target, TargetStage stage) {
    Add(Note::Stage(target, stage));
}

void RecordingHost::ProgressMoved(int perMille) {
    Add(Note::Bar(perMille));
}

void RecordingHost::DownloadEnded(int result) {
    Add(Note::End(result));
}

std::vector<std::string> RecordingHost::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<RecordingHost::Note> RecordingHost::Notes() const {
    std::lock_guard lock(mutex_);
    return notes_;
}

std::vector<TargetStage> RecordingHost::Stages() const {
    std::lock_guard lock(mutex_);
    std::vector<TargetStage> stages;
    for (const Note& n : notes_) {
        if (n.kind == Kind::StageBegan) stages.push_back(static_cast<TargetStage>(n.detail));
    }
    return stages;
}

bool RecordingHost::Ended() const {
    std::lock_guard lock(mutex_);
    for (const Note& n : notes_) {
        if (n.kind == Kind::Ended) return true;
    }
    return false;
}

int RecordingHost::Result() const {
    std::lock_guard lock(mutex_);
    // Searched from the back, so the latest end counts when several downloads ran without a Clear
    // between them.
    for (auto n = notes_.rbegin(); n != notes_.rend(); ++n) {
        if (n->kind == Kind::Ended) return static_cast<int>(n->value);
    }
    return 1;
}

void RecordingHost::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    notes_.clear();
}

// GoogleTest finds this by its name and prints notes with it when a comparison fails.
void PrintTo(const RecordingHost::Note& note, std::ostream* out) {
    switch (note.kind) {
        case Kind::TargetBegan:
            *out << "{target " << note.value << " of " << note.detail << "}";
            break;
        case Kind::StageBegan:
            *out << "{target " << note.value
                 << (static_cast<TargetStage>(note.detail) == TargetStage::Erase ? " erase}"
                                                                                 : " write}");
            break;
        case Kind::BarMoved:
            *out << "{bar " << note.value << "}";
            break;
        case Kind::Ended:
            *out << "{end " << note.value << "}";
            break;
    }
}

std::vector<RecordingHost::Note> OneChunkCourse(const std::vector<int>& targets) {
    using Note = RecordingHost::Note;
    const int selected = static_cast<int>(targets.size());
    // The list of targets must not be empty, as the first Advance would divide by 0.
    ExpectedBar bar(selected);
    std::vector<Note> course = {bar.Advance(100)};
    for (const int t : targets) {
        // A braced list is evaluated from left to right, which the bar needs as each Advance adds
        // to the last. With two targets it goes 50, then 200, 450, 500, then 650, 900, 950.
        course.insert(course.end(), {Note::Began(t, selected), Note::Stage(t, TargetStage::Erase),
                                     bar.Advance(300), Note::Stage(t, TargetStage::Write),
                                     bar.Advance(500), bar.Advance(100)});
    }
    course.push_back(Note::End(0));
    return course;
}

}  // namespace halvane::test
