// Several simulated instruments at once, for the demo and for tests of many
// ports: COMn, COMn+1, ... each with its own line, serial number and files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace halvane::sim {

// The options of instrument `index` (0-based) out of several: the serial number
// (the identity's third field) counted up by `index` when it is a number, else
// given the suffix "-<index + 1>" (the first keeps the configured one); the flash
// files in <flashDir>/COMn/; the log at <log>-COMn (before the extension).
Options InstrumentOptions(const Options& o, int index, int com);

// The first of `count` consecutive COM numbers free in the port folder of `o`
// (o.com when it is set); throws std::runtime_error when there is no such run.
int FreeComRun(const Options& o, int count);

// The serial number of instrument `index` (0-based), as InstrumentOptions counts it.
std::string CountedSerial(const std::string& serial, int index);

// Starts `count` simulators on consecutive free numbers (from o.com when it is
// set, else the lowest run of `count` free numbers in the port folder). With a
// count of 1 this is Simulator(o). Throws like Simulator, and
// std::invalid_argument for a count outside 1..256 or a link with more than one.
std::vector<std::unique_ptr<Simulator>> StartInstruments(const Options& o, int count);

}  // namespace halvane::sim
