// Where the service's own prints go. The service logs through its log client into the file the
// log properties name; its media libraries print their diagnostics on standard output. The
// sample host's standard output carries the JSON lines only, so those prints join the service
// log file, or standard error when the properties name none.
#pragma once

#include <string>

namespace samplehost {

// The file of the service log appender ("dsp_ai") in the properties text; empty when none.
std::string serviceLogFileOf(const std::string& properties);

// Points standard output (the service's prints) at the service log file that the log
// properties the service reads name (under AI_HOME_ROOT when it is set), else at standard
// error. Returns the file it chose, empty for standard error.
std::string routeServicePrints();

} // namespace samplehost
