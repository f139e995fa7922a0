// Linked into every fuzz target: the product's console messages (printf to standard output)
// go to /dev/null (but with FUZZ_LOG set). At hundreds of thousands of inputs a minute they would fill the disk and
// slow the run; libFuzzer's own lines and the sanitizers' reports go to standard error and stay.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const bool g_quiet = [] {
    if (std::getenv("FUZZ_LOG") != nullptr) {
        std::setvbuf(stdout, nullptr, _IONBF, 0); // the messages are wanted, also those before an abort
        return false;
    }
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return false;
    dup2(null, STDOUT_FILENO);
    close(null);
    return true;
}();

} // namespace
