// Which port system the serial operations use: the platform's own, or one that
// a test has put in place.
#include "serial/port_system.h"

#include <atomic>

namespace halvane {
namespace {

std::atomic<PortSystem*> g_current{nullptr};

}  // namespace

PortSystem& CurrentPortSystem() {
    PortSystem* current = g_current.load();
    return current != nullptr ? *current : DefaultPortSystem();
}

ScopedPortSystem::ScopedPortSystem(PortSystem& system) : previous_(g_current.exchange(&system)) {}

ScopedPortSystem::~ScopedPortSystem() {
    g_current.store(previous_);
}

}  // namespace halvane
