// Captures what the process writes to standard output (file descriptor 1) while it lives.
#pragma once

#include <cstdio>
#include <string>

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written so far (stdio flushed first).
    std::string text();
    // Ends the capture; text() stays available.
    std::string finish();

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
    std::string final_;
    bool done_ = false;
};
