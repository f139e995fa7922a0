// Runs a built tool program as its own process (under the cross build's emulator), with the
// environment of the test (so VEZ_TOOL_ROOT passes on), and collects its output and status.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramRun {
    int status = -1; // exit status, or 128 + signal
    std::string out; // standard output
    std::string err; // standard error
};

// argv[0] is the path to run (it is also the program's argument 0); cwd: folder to run in
// (empty: the test's own); input: standard input.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& cwd = {},
                       const std::string& input = {});
// Waits for a child process to end, for at most `limitSeconds`: its status as above, or -1 when
// it was still running then (it is killed).
int wait_child(pid_t child, int limitSeconds);
