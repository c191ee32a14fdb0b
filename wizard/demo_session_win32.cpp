// The demo on Windows: its simulated instrument serves Linux pseudo-terminals,
// so there is none to set up here.
#include <stdexcept>

#include "sim/simulator.h"
#include "sim/unit_plugger.h"
#include "wizard/demo_session.h"

namespace halvane {

// No instrument is ever made here; the session's members still need their end.
struct sim::Simulator::Impl {};
sim::Simulator::~Simulator() = default;
sim::UnitPlugger::~UnitPlugger() = default;

DemoSession::DemoSession(Kind) {
    throw std::runtime_error("the simulated instrument of the demo runs on Linux only.");
}

DemoSession::~DemoSession() = default;

std::string DemoSession::PortName() const {
    return {};
}

void DemoSession::StopInstrument() {}

void DemoSession::CleanUp() {}

}  // namespace halvane
