// The log threshold tool: its command line and the file side of the rewrite. The properties
// file is found within the tool root one name at a time (tool_root_path.h): a symbolic link is
// followed within the root (an absolute one from the root itself), one that leads out of the
// root is refused, and only a regular file is read. The new text goes to a temporary file in the
// folder of the real file (the target of a symbolic link, which stays), with the owner and mode
// of the real file, and then replaces it, so an interrupted run never leaves a cut file. One run
// at a time: each holds a lock on the file from its reading to its replacing.
#include <cerrno>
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
#include "tool_root_path.h"

namespace {

constexpr const char* kLevelNames[] = {"OFF", "ERROR", "WARN", "INFO"};

constexpr char kUsage[] = "Usage: logthresh TYPE LEVEL\n"
                          "    TYPE   0 console and service log, 1 console, 2 service log\n"
                          "    LEVEL  0 OFF, 1 ERROR, 2 WARN, 3 INFO\n"
                          "Sets the thresholds in " LOG_PROPERTIES_PATH ".\n";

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

enum class Lookup { Found, Failed, LeavesRoot, NotRegular };

// The properties file, opened for reading and writing and locked. A run that held the lock
// before may have replaced the file meanwhile: then the lock is taken again on the file that
// now stands there.
class LockedFile {
public:
    explicit LockedFile(const char* logicalPath)
    {
        for (;;) {
            lookup_ = lookup(walk_.find(logicalPath, ToolRootWalk::LastLink::Follow));
            if (lookup_ != Lookup::Found)
                return;
            // Not blocking: something else may have been put in the file's place since.
            fd_ = ::openat(walk_.folder(), walk_.name().c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) {
                lookup_ = Lookup::Failed;
                return;
            }
            if (::fstat(fd_, &held_) != 0 || !S_ISREG(held_.st_mode)) {
                lookup_ = Lookup::NotRegular;
                return;
            }
            int locked;
            while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
            }
            struct stat named {};
            if (locked == 0 && ::fstatat(walk_.folder(), walk_.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held_.st_dev == named.st_dev && held_.st_ino == named.st_ino)
                return;
            ::close(fd_);
            fd_ = -1;
            if (locked != 0) {
                lookup_ = Lookup::Failed;
                return;
            }
        }
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_); // lets the next run go on
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    Lookup lookup() const { return lookup_; }
    int fd() const { return fd_; }
    const struct stat& status() const { return held_; }
    int folder() const { return walk_.folder(); }
    const std::string& name() const { return walk_.name(); }

private:
    static Lookup lookup(ToolLookup found)
    {
        switch (found) {
        case ToolLookup::Found:
            return Lookup::Found;
        case ToolLookup::NotRegular:
            return Lookup::NotRegular;
        case ToolLookup::LeavesRoot:
            return Lookup::LeavesRoot;
        case ToolLookup::Missing:
        case ToolLookup::Failed:
            break;
        }
        return Lookup::Failed;
    }

    ToolRootWalk walk_;
    Lookup lookup_ = Lookup::Failed;
    int fd_ = -1;
    struct stat held_ {};
};

// Writes text to a fresh file beside the locked one, with its owner and mode, and renames it
// over that file: 0, or the error number.
int replaceFile(const LockedFile& file, const std::string& text)
{
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = file.name() + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        fd = ::openat(file.folder(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    const struct stat& held = file.status();
    struct stat made {};
    int error = 0;
    if (::fstat(fd, &made) != 0 ||
        ((made.st_uid != held.st_uid || made.st_gid != held.st_gid) && ::fchown(fd, held.st_uid, held.st_gid) != 0) ||
        ::fchmod(fd, held.st_mode & 07777) != 0)
        error = errno;
    size_t done = 0;
    while (error == 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n == 0)
            error = EIO;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::renameat(file.folder(), temp.c_str(), file.folder(), file.name().c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlinkat(file.folder(), temp.c_str(), 0);
    return error;
}

// A decimal number and nothing else (an optional minus sign, then digits).
bool decimalWord(const char* word, int& value)
{
    const char* digits = word[0] == '-' ? word + 1 : word;
    if (digits[0] == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
        return false;
    errno = 0;
    const long parsed = std::strtol(word, nullptr, 10);
    if (errno != 0 || parsed < -1000000 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

} // namespace

extern "C" int set_log_threshold(const char* level, const char* key)
{
    if (level == nullptr || key == nullptr) {
        std::printf("param error %p %p error.\n", static_cast<const void*>(key), static_cast<const void*>(level));
        return -1;
    }
    const LockedFile file(LOG_PROPERTIES_PATH);
    if (file.lookup() == Lookup::LeavesRoot)
        std::printf("%s: a link leads out of %s\n", LOG_PROPERTIES_PATH, tool_host_root(LOG_PROPERTIES_PATH));
    else if (file.lookup() == Lookup::NotRegular)
        std::printf("%s is not a regular file\n", LOG_PROPERTIES_PATH);
    std::string text;
    if (file.lookup() != Lookup::Found || !readAll(file.fd(), text)) {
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
    if (const int error = replaceFile(file, rewritten); error != 0) {
        std::printf("write file error %s: %s\n", LOG_PROPERTIES_PATH, std::strerror(error));
        return -1;
    }
    return 0;
}

extern "C" int logthresh_main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("%s", kUsage);
        return 0;
    }
    if (argc != 3) {
        std::printf("argc %d error.\n", argc);
        std::fputs(kUsage, stderr);
        return -1;
    }
    int type = 0;
    int level = 0;
    if (!decimalWord(argv[2], level) || level < 0 || level > 3) {
        std::printf("vezlogLevel %s error.\n", argv[2]);
        std::fputs(kUsage, stderr);
        return -1;
    }
    if (!decimalWord(argv[1], type)) {
        std::printf("vezlogType %s error.\n", argv[1]);
        std::fputs(kUsage, stderr);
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
    std::fputs(kUsage, stderr);
    return -1;
}
