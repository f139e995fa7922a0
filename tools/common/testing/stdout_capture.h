// Captures what the process writes to standard output (file descriptor 1), or to another
// descriptor (2: standard error), while it lives.
#pragma once

#include <cstdio>
#include <string>

class StdoutCapture {
public:
    explicit StdoutCapture(int fd = 1);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far (stdio flushed first).
    std::string text();
    // Ends the capture; text() stays available.
    std::string finish();

private:
    int fd_ = 1;
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string final_;
    bool done_ = false;
};
