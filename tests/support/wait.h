// Waits for a condition, never for a fixed time: a test goes on as soon as what
// it waits for has happened, and fails after the limit when it never does.
#pragma once

#include <chrono>
#include <thread>

namespace halvane::test {

// Asks `done` every `poll` until it holds or `limit` has passed; returns its
// last answer. `done` may do work of its own each time (read, pump events).
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit,
               std::chrono::microseconds poll = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace halvane::test
