// Remote mode of the sample host: a remote host drives the service through the connect
// plugin in ./AI_lib.
#pragma once

#include <cstdio>

#include "host_options.h"

namespace samplehost {

// Starts the service, opens one processing channel and one connect channel, and serves until
// SIGINT or SIGTERM. Returns the exit code; problems go to standard error.
int runRemote(const HostOptions& opts);

} // namespace samplehost
