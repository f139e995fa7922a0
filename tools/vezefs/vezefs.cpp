// The decrypt tool: options, the plain-input check, key selection and the block loop.
#include "vezefs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tool_tempfile.h"
#include "wbaes.h"

namespace {

// The temporary an output file is written under (tool_tempfile.h).
constexpr char kTempPrefix[] = ".vezefs-tmp.";
constexpr char kUsage[] = "\nUsage: vezefs [option] file file\n\n    -k         CRYPT key\n    -h         help\n\n";
static_assert(sizeof kUsage - 1 == 81);

void usage()
{
    std::fputs(kUsage, stderr);
}

// The identifier used without -k: the setting, else the built-in default.
int defaultKeyId()
{
    const char* text = std::getenv(VEZEFS_KEY_ID_ENV);
    int keyId = VEZEFS_DEFAULT_KEY_ID;
    if (text != nullptr && std::sscanf(text, "%d", &keyId) != 1)
        keyId = 0;
    return keyId;
}

bool isPlain(const unsigned char* block, ssize_t n)
{
    return n >= 2 && block[0] == 0x5D && block[1] == 0x00;
}

// Reads up to BUF_LEN bytes, going on after a short read (a pipe hands over what it holds at
// the time): fewer than BUF_LEN only at the end of the input; -1 when a read fails.
ssize_t readBlock(int in, unsigned char* block)
{
    size_t got = 0;
    while (got < BUF_LEN) {
        const ssize_t n = ::read(in, block + got, BUF_LEN - got);
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR)
            return -1;
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The output while it is written. A plain file (one that is there, also behind a symbolic link,
// or a new one) is written under a temporary name in its folder and renamed over its name once
// whole, with the mode and owner of the file it replaces (a new one gets 0644 less the umask): a
// failed run leaves the old file as it was, or no file. Anything else (a device, a pipe or FIFO,
// /dev/stdout on one) is written as it is, opened for writing only: a pipe or FIFO whose reader
// leaves then ends the run (SIGPIPE, or EPIPE where the signal is ignored), as no read end of the
// tool's own keeps it open; a failed run empties what it wrote there.
class Output {
public:
    explicit Output(const char* path) : path_(path)
    {
        struct stat st {};
        const bool missing = ::lstat(path, &st) != 0 && errno == ENOENT;
        std::string real;
        if (missing) {
            real = path;
        } else if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(path, resolved) != nullptr)
                real = resolved;
        }
        if (!real.empty() && openBeside(real, missing))
            return;
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created_ = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST)
            fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    ~Output()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (temp_.folder >= 0)
            tool_temp_discard(&temp_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int fd() const { return fd_; }

    // Whether the output is the file `in` is open on (the same name, a link or a second name).
    bool isFile(int in) const
    {
        struct stat a {
        }, b{};
        if (::fstat(in, &a) != 0)
            return false;
        const bool there =
            temp_.folder >= 0 ? ::fstatat(temp_.folder, temp_.target, &b, 0) == 0 : ::fstat(fd_, &b) == 0;
        return there && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    // Empties what the output held before: only a plain file written as it is has anything.
    bool empty() const
    {
        struct stat st {};
        if (temp_.folder >= 0)
            return true;
        if (::fstat(fd_, &st) != 0)
            return false;
        return !S_ISREG(st.st_mode) || ::ftruncate(fd_, 0) == 0;
    }

    // Writes the whole block, going on after a short write: BUF_LEN, or the result of the
    // write that failed (0 or less).
    ssize_t writeBlock(const unsigned char* block) const
    {
        size_t done = 0;
        while (done < BUF_LEN) {
            const ssize_t n = ::write(fd_, block + done, BUF_LEN - done);
            if (n == 0)
                errno = EIO;
            if (n <= 0 && !(n < 0 && errno == EINTR))
                return n;
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        return BUF_LEN;
    }

    // Makes a plain file's bytes durable, closes it and puts it in place: 0, or the negated
    // error number.
    int finish()
    {
        struct stat st {};
        int error = 0;
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0)
            error = errno;
        if (error == 0 && temp_.folder >= 0)
            keepModeAndOwner();
        if (::close(fd_) != 0 && error == 0)
            error = errno == EINTR ? EIO : errno;
        fd_ = -1;
        if (error == 0 && temp_.folder >= 0 && tool_temp_commit(&temp_) != 0)
            error = errno;
        return -error;
    }

    // After a failure: says so and takes back what was written.
    void discard(int error)
    {
        std::fprintf(stderr, "VEZEFS: out[%s] not written: %s\n", path_, std::strerror(error));
        if (temp_.folder >= 0) {
            tool_temp_discard(&temp_);
        } else if (created_) {
            ::unlink(path_);
        } else if (fd_ >= 0) {
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
                (void)!::ftruncate(fd_, 0);
        } else {
            (void)!::truncate(path_, 0);
        }
    }

private:
    // Opens the temporary beside the plain file `real` (its resolved path when it is there):
    // false when its folder cannot be opened or the temporary not made there.
    bool openBeside(const std::string& real, bool missing)
    {
        const size_t slash = real.rfind('/');
        const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : real.substr(0, slash);
        const std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
        const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || name.empty()) {
            if (folder >= 0)
                ::close(folder);
            return false;
        }
        fd_ = tool_temp_create(&temp_, folder, name.c_str(), kTempPrefix, 0);
        ::close(folder);
        if (fd_ < 0)
            return false;
        replacing_ = !missing && ::fstatat(temp_.folder, temp_.target, &old_, 0) == 0;
        return true;
    }

    void keepModeAndOwner() const
    {
        if (replacing_) {
            // An owner that is not ours to give (no root) leaves the new file the writer's.
            [[maybe_unused]] const int owned = ::fchown(fd_, old_.st_uid, old_.st_gid);
            ::fchmod(fd_, old_.st_mode & 07777);
            return;
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0644 & ~mask);
    }

    const char* path_;
    int fd_ = -1;
    bool created_ = false;
    TOOL_TEMP_FILE temp_{-1, {}, {}};
    bool replacing_ = false;
    struct stat old_ {};
};

// The block loop over open files, from the first block (`n` bytes in `plain`) that was read
// already; returns the tool's result.
int decryptFile(int in, Output& out, unsigned char* plain, ssize_t n, unsigned char* clear)
{
    do {
        std::memset(plain + n, 0, BUF_LEN - n);
        uint32_t outLen = BUF_LEN;
        const int result = wbaes_decrypt(plain, BUF_LEN, clear, &outLen);
        if (result != 0) {
            out.discard(EINVAL);
            return result;
        }
        const ssize_t written = out.writeBlock(clear);
        if (written != BUF_LEN) {
            const int error = errno;
            std::fprintf(stderr, "Write BUF_LEN[%d] data to out file error.\n", static_cast<int>(written));
            out.discard(error);
            return written < 0 ? static_cast<int>(written) : -EIO;
        }
        n = readBlock(in, plain);
    } while (n > 0);
    if (n < 0) {
        const int error = errno;
        std::fprintf(stderr, "Read BUF_LEN[%d] data from in file error.\n", static_cast<int>(n));
        out.discard(error);
        return static_cast<int>(n);
    }
    const int closed = out.finish();
    if (closed != 0) {
        out.discard(-closed);
        return closed;
    }
    return 0;
}

// Everything after the input is open: the plain-input check, the key, then the blocks.
int decryptInput(int in, const char* inPath, const char* outPath, int keyId)
{
    unsigned char first[BUF_LEN] = {};
    const ssize_t n = readBlock(in, first);
    if (n <= 0) {
        std::fprintf(stderr, "Read BUF_LEN[%d] data from in file error.\n", static_cast<int>(n));
        return -2;
    }
    if (isPlain(first, n)) {
        std::fprintf(stderr, "VEZEFS: in[%s] is already plain LZMA, out[%s] not written.\n", inPath, outPath);
        return 0;
    }
    if (keyId == 0) {
        std::fprintf(stderr, "VEZEFS: KID input err.\n");
        return -22;
    }
    if (wbaes_select_key(keyId) != 0) {
        std::fprintf(stderr, "VEZEFS: KID match failed.\n");
        return -2;
    }
    auto* plain = static_cast<unsigned char*>(std::calloc(1, BUF_LEN));
    auto* clear = static_cast<unsigned char*>(std::calloc(1, BUF_LEN));
    if (plain == nullptr || clear == nullptr) {
        std::fprintf(stderr, "malloc failed, out of memory.\n");
        std::free(plain);
        std::free(clear);
        return -12;
    }
    std::memcpy(plain, first, static_cast<size_t>(n));
    Output out(outPath);
    int result;
    if (out.fd() < 0) {
        std::fprintf(stderr, "VEZEFS:open in[%s,%d]/out[%s,%d] failed.\n", inPath, in, outPath, out.fd());
        result = -2;
    } else if (out.isFile(in)) {
        std::fprintf(stderr, "VEZEFS: out[%s] is the in file [%s], not written.\n", outPath, inPath);
        result = -22;
    } else if (!out.empty()) {
        std::fprintf(stderr, "VEZEFS: cannot empty out[%s]: %s\n", outPath, std::strerror(errno));
        result = -2;
    } else {
        result = decryptFile(in, out, plain, n, clear);
    }
    std::free(plain);
    std::free(clear);
    return result;
}

} // namespace

extern "C" int vezefs_main(int argc, char** argv)
{
    int keyId = defaultKeyId();
    bool stopped = false;
    optind = 0; // a fresh scan on every call
    int option;
    while (!stopped && (option = ::getopt(argc, argv, "k:h")) != -1) {
        if (option == 'k') {
            if (std::sscanf(optarg, "%d", &keyId) != 1)
                keyId = 0;
        } else {
            usage();
            stopped = true;
        }
    }
    const char* inPath = !stopped && optind < argc ? argv[optind] : nullptr;
    const char* outPath = !stopped && optind + 1 < argc ? argv[optind + 1] : nullptr;
    if (inPath == nullptr || outPath == nullptr) {
        if (!stopped)
            usage(); // -h has shown it already
        std::fprintf(stderr, "VEZEFS:fin/fout NULL is faild.\n");
        return -14;
    }
    struct stat st {};
    if (argc >= 3 && argc <= 5 && ::stat(inPath, &st) != 0)
        std::fprintf(stderr, "VEZEFS: cannot read in[%s]: %s\n", inPath, std::strerror(errno));
    if (argc < 3 || argc > 5 || ::stat(inPath, &st) != 0) {
        usage();
        return -22;
    }

    // The input is opened and read once: a pipe or a FIFO cannot be read a second time.
    const int in = ::open(inPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "VEZEFS:open in[%s,%d] failed.\n", inPath, in);
        return -2;
    }
    const int result = decryptInput(in, inPath, outPath, keyId);
    ::close(in);
    return result;
}
