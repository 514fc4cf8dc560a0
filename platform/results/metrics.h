// A run's figures in the Prometheus text exposition format, for the node
// exporter's textfile collector (SPINDLEX_METRICS; docs/fleet.md): one
// gauge per figure, in base units (seconds, bytes per second, a ratio),
// labelled with the drive's device, model and serial number. A figure the
// run did not measure is left out.
#pragma once

#include <string>

#include "results.h"

namespace results {

std::string MetricsText(const RunResults& run);

// The file each run's metrics replace from now on; "": none. The platform
// sets it at start.
void WriteMetricsTo(const std::string& file);
const std::string& MetricsFile();

}  // namespace results
