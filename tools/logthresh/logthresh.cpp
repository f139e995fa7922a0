// The log threshold tool: its command line and the file side of the rewrite. The new text
// goes to a temporary file in the same folder as the real file (the target of a symbolic link,
// which stays) that then replaces it, so an interrupted run never leaves a cut file. One run at
// a time: each holds a lock on the file from its reading to its replacing.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logthresh.h"
#include "tool_env.h"

namespace {

constexpr const char* kLevelNames[] = {"OFF", "ERROR", "WARN", "INFO"};

bool readAll(int fd, std::string& text)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
}

// The real file behind `path` (through any symbolic links), opened for reading and writing
// and locked. A run that held the lock before may have replaced the file meanwhile: then the
// lock is taken again on the file that now stands there.
class LockedFile {
public:
    explicit LockedFile(const char* path)
    {
        for (;;) {
            char real[PATH_MAX];
            if (::realpath(path, real) == nullptr)
                return;
            fd_ = ::open(real, O_RDWR | O_CLOEXEC);
            if (fd_ < 0)
                return;
            int locked;
            while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            struct stat held {};
            struct stat named {};
            if (locked == 0 && ::fstat(fd_, &held) == 0 && ::stat(real, &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                target_ = real;
                mode_ = held.st_mode;
                return;
            }
            ::close(fd_);
            fd_ = -1;
            if (locked != 0)
                return;
        }
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_); // lets the next run go on
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return fd_; }
    const std::string& target() const { return target_; }
    mode_t mode() const { return mode_; }

private:
    int fd_ = -1;
    std::string target_;
    mode_t mode_ = 0;
};

// Writes text to a fresh file beside path and renames it over path.
bool replaceFile(const char* path, const std::string& text, mode_t mode)
{
    std::string temp = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode & 07777) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0 && errno != EINTR)
            ok = false;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

} // namespace

extern "C" int set_log_threshold(const char* level, const char* key)
{
    if (level == nullptr || key == nullptr) {
        std::printf("param error %p %p error.\n", static_cast<const void*>(key), static_cast<const void*>(level));
        return -1;
    }
    char path[PATH_MAX];
    if (tool_host_path(path, sizeof path, LOG_PROPERTIES_PATH) == nullptr) {
        std::printf("open file error %s\n", LOG_PROPERTIES_PATH);
        return -1;
    }
    const LockedFile file(path);
    std::string text;
    if (file.fd() < 0 || !readAll(file.fd(), text)) {
        std::printf("open file error %s\n", LOG_PROPERTIES_PATH);
        return -1;
    }
    std::string rewritten;
    switch (rewrite_threshold(text, key, level, rewritten)) {
    case ThresholdRewrite::TooManyLines:
        std::printf("over LOG_READ_MAX_LEN.\n");
        return -1;
    case ThresholdRewrite::NotFound:
        std::printf("cannot find\n");
        return -1;
    case ThresholdRewrite::Rewritten:
        break;
    }
    if (!replaceFile(file.target().c_str(), rewritten, file.mode())) {
        std::printf("write file error %s\n", LOG_PROPERTIES_PATH);
        return -1;
    }
    return 0;
}

extern "C" int logthresh_main(int argc, char** argv)
{
    if (argc != 3) {
        std::printf("argc %d error.\n", argc);
        return -1;
    }
    const int type = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const int level = static_cast<int>(std::strtol(argv[2], nullptr, 10));
    if (level < 0 || level > 3) {
        std::printf("vezlogLevel %d error.\n", level);
        return -1;
    }
    const char* name = kLevelNames[level];
    if (type == 0 || type == 1) {
        const int result = set_log_threshold(name, LOG_STDOUT_THRESHOLD_KEY);
        if (result != 0) {
            std::printf("setVezlogStdoutLevel error 0x%x.\n", static_cast<unsigned>(result));
            return -1;
        }
        std::printf("setVezlogStdoutLevel %s success.\n", name);
        if (type == 1)
            return 0;
    }
    if (type == 0 || type == 2) {
        const int result = set_log_threshold(name, LOG_DSP_AI_THRESHOLD_KEY);
        if (result != 0) {
            std::printf("setVezlogLogoutLevel error 0x%x.\n", static_cast<unsigned>(result));
            return -1;
        }
        std::printf("setVezlogLogoutLevel %s success.\n", name);
        return 0;
    }
    std::printf("vezlogType %d error.\n", type);
    return -1;
}
