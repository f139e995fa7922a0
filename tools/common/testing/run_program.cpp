// Runs a tool program in a child process, under the emulator named at build time.
#include "run_program.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tool_sandbox.h"

namespace {

// Starts a command or a function in a forked child with its output sent to temporary files, and
// reads the files back once the child has ended. Files rather than pipes let the parent wait first
// and read afterwards: a child with much output never blocks on a full pipe. run_program and
// wait_child share the bounded wait, while run_in_child waits without a limit. An end by signal
// becomes 128 plus its number, so SIGKILL gives 137.
std::vector<std::string> emulatorWords()
{
    std::vector<std::string> words;
#ifdef VEZ_TOOL_EMULATOR
    std::istringstream in(VEZ_TOOL_EMULATOR);
    for (std::string word; in >> word;)
        words.push_back(word);
#endif
    return words;
}

std::string readAll(std::FILE* file)
{
    std::string all;
    // The child wrote through a duplicate of this descriptor, which shares its offset, so reading
    // has to go back to the start first.
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        all.append(buffer, n);
    return all;
}

// Waits for the child's end; past the limit (seconds, 0: none) it is killed first.
bool waitWithin(pid_t pid, int limitSeconds, int* status, bool* timedOut)
{
    if (limitSeconds <= 0)
        return ::waitpid(pid, status, 0) == pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        const pid_t ended = ::waitpid(pid, status, WNOHANG);
        // With WNOHANG, 0 means the child still runs; its pid means it ended and was reaped, and
        // -1 is an error, answered as false.
        if (ended != 0)
            return ended == pid;
        if (std::chrono::steady_clock::now() >= deadline) {
            *timedOut = true;
            ::kill(pid, SIGKILL);
            // The second wait blocks until the killed child is reaped, so it doesn't stay behind
            // as a zombie.
            return ::waitpid(pid, status, 0) == pid;
        }
        const timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input,
                       int limitSeconds, const std::vector<int>& closed)
{
    std::vector<std::string> words = emulatorWords();
    words.insert(words.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers lead into the strings of words, so words must not change between here and the
    // exec.
    for (auto& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);

    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Rewinding also flushes the buffered input to the file and sets the shared offset to 0, where
    // the child starts reading.
    std::rewind(in);
    std::fflush(stdout);
    std::fflush(stderr);
    ProgramRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::fileno(in), 0);
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        // The folder changes in the child only, and before the exec, so a relative program path
        // containing a slash is resolved from cwd. Status 126 marks a failure here, 127 a failed
        // exec.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // Closing comes after the redirections, which would otherwise open these descriptors
        // again.
        for (const int fd : closed)
            ::close(fd);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    // When the fork or the wait fails, run.status keeps its initial -1.
    if (pid > 0 && waitWithin(pid, limitSeconds, &status, &run.timedOut))
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readAll(out);
    run.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    return run;
}

int wait_child(pid_t child, int limitSeconds)
{
    int status = 0;
    bool timedOut = false;
    if (!waitWithin(child, limitSeconds, &status, &timedOut) || timedOut)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProgramRun run_in_child(const std::function<int()>& body, long long fileSizeLimit)
{
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Text still buffered at the fork would be copied into the child, whose own flush below would
    // then put it into the captured output.
    std::fflush(stdout);
    std::fflush(stderr);
    ProgramRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(err), 2);
        if (fileSizeLimit >= 0) {
            // The limit also holds for the two capture files, so output beyond it is missing from
            // run.out and run.err.
            const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            std::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(126);
        }
        const int result = body();
        // _exit skips the stdio flush and the exit handlers inherited from the test process, so
        // the output must be flushed by hand.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(result & 0xFF);
    }
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readAll(out);
    run.err = readAll(err);
    std::fclose(out);
    std::fclose(err);
    return run;
}
