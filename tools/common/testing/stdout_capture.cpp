// Standard output capture through a temporary file put in place of descriptor 1.
#include "stdout_capture.h"

#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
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
    std::string all;
    const long size = std::ftell(file_);
    (void)size;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
        all.append(buffer, n);
    std::fseek(file_, 0, SEEK_END);
    return all;
}

std::string StdoutCapture::finish()
{
    if (!done_) {
        final_ = text();
        ::dup2(saved_, 1);
        ::close(saved_);
        std::fclose(file_);
        done_ = true;
    }
    return final_;
}
