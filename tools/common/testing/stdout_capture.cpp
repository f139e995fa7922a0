// Output capture through a temporary file put in place of the descriptor.
#include "stdout_capture.h"

#include <unistd.h>

// Points a descriptor at a temporary file and keeps a duplicate of the original to put back.
// Working below stdio, it also catches raw writes and the output of child processes.
StdoutCapture::StdoutCapture(int fd) : fd_(fd)
{
    std::fflush(stdout);
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
}

StdoutCapture::~StdoutCapture()
{
    finish();
}

std::string StdoutCapture::text()
{
    if (done_)
        return final_;
    std::fflush(stdout);
    std::fflush(stderr);
    std::string all;
    const long size = std::ftell(file_);
    (void)size;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
        all.append(buffer, n);
    // The descriptor shares its offset with file_, so it goes back to the end for later writes to
    // append.
    std::fseek(file_, 0, SEEK_END);
    return all;
}

std::string StdoutCapture::finish()
{
    if (!done_) {
        // text() must run before done_ is set, since from then on it answers final_.
        final_ = text();
        ::dup2(saved_, fd_);
        ::close(saved_);
        std::fclose(file_);
        done_ = true;
    }
    return final_;
}
