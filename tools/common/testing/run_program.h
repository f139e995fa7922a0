// Runs a built tool program as its own process (under the cross build's emulator), with the
// environment of the test (so VEZ_TOOL_ROOT passes on), and collects its output and status.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramRun {
    int status = -1;       // exit status, or 128 + signal
    std::string out;       // standard output
    std::string err;       // standard error
    bool timedOut = false; // still running at the limit: ended with SIGKILL
};

// argv[0] is the path to run (it is also the program's argument 0); cwd: folder to run in
// (empty: the test's own); input: standard input; limitSeconds: how long the program may run
// before it is ended (0: no limit), generous, as a bound on a program that hangs; closed:
// standard descriptors (0, 1, 2) the program starts with closed, as a daemon may start it.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& cwd = {}, const std::string& input = {},
                       int limitSeconds = 0, const std::vector<int>& closed = {});

// Runs `body` in a child process (fork) and collects what it writes and its result, as an exit
// status (result & 0xFF). With fileSizeLimit >= 0 no file of the child may grow past that many
// bytes, as on a file system that fills there: writes beyond fail (EFBIG; SIGXFSZ is ignored).
ProgramRun run_in_child(const std::function<int()>& body, long long fileSizeLimit = -1);

// Waits for a child process to end, for at most `limitSeconds`: its status as above, or -1 when
// it was still running then (it is killed).
int wait_child(pid_t child, int limitSeconds);
