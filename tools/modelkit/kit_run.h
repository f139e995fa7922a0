// `vez_modelkit run`: runs a model blob on one input file through the engine interface and
// prints each output blob as a JSON line.
#pragma once

namespace modelkit {

// argv[0] is "run". Returns the process exit code.
int runCommand(int argc, char** argv);

} // namespace modelkit
