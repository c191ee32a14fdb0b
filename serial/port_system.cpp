// Which port system the serial operations use: the platform's own, or one that
// a test has put in place.
#include "serial/port_system.h"

#include <atomic>
#include <chrono>

namespace halvane {
namespace {

std::atomic<PortSystem*> g_current{nullptr};

}  // namespace

std::vector<int> PortSystem::PortNumbers() {
    std::vector<int> numbers(256);
    for (int n = 1; n <= 256; ++n) numbers[static_cast<std::size_t>(n - 1)] = n;
    return numbers;
}

std::int64_t PortSystem::Milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PortSystem& CurrentPortSystem() {
    PortSystem* current = g_current.load();
    return current != nullptr ? *current : DefaultPortSystem();
}

ScopedPortSystem::ScopedPortSystem(PortSystem& system) : previous_(g_current.exchange(&system)) {}

ScopedPortSystem::~ScopedPortSystem() {
    g_current.store(previous_);
}

}  // namespace halvane
