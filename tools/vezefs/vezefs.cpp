// The decrypt tool: options, the plain-input check, key selection and the block loop.
#include "vezefs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wbaes.h"

namespace {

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

// The output may name the input itself, through a link or a second name: the same file.
bool sameFile(int in, int out)
{
    struct stat a {
    }, b{};
    return ::fstat(in, &a) == 0 && ::fstat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Empties an output that is a plain file; a device or pipe is written as it is.
bool emptyFile(int out)
{
    struct stat st {};
    if (::fstat(out, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || ::ftruncate(out, 0) == 0;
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

// The output while it is written. A failed run never leaves an output that looks whole: a file
// this run created is removed again, one that was there is left empty. It is opened for writing
// only: a pipe or FIFO whose reader leaves then ends the run (SIGPIPE, or EPIPE where the signal
// is ignored), as no read end of the tool's own keeps it open.
class Output {
public:
    explicit Output(const char* path) : path_(path)
    {
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        created_ = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST)
            fd_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    ~Output()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    int fd() const { return fd_; }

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

    // Makes a plain file's bytes durable and closes it: 0, or the negated error number.
    int finish()
    {
        struct stat st {};
        int error = 0;
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd_) != 0)
            error = errno;
        if (::close(fd_) != 0 && error == 0)
            error = errno == EINTR ? EIO : errno;
        fd_ = -1;
        return -error;
    }

    // After a failure: says so and takes back what was written.
    void discard(int error)
    {
        std::printf("VEZEFS: out[%s] not written: %s\n", path_, std::strerror(error));
        if (created_) {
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
    const char* path_;
    int fd_ = -1;
    bool created_ = false;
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
            std::printf("Write BUF_LEN[%d] data to out file error.\n", static_cast<int>(written));
            out.discard(error);
            return written < 0 ? static_cast<int>(written) : -EIO;
        }
        n = readBlock(in, plain);
    } while (n > 0);
    if (n < 0) {
        const int error = errno;
        std::printf("Read BUF_LEN[%d] data from in file error.\n", static_cast<int>(n));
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
        std::printf("Read BUF_LEN[%d] data from in file error.\n", static_cast<int>(n));
        return -2;
    }
    if (isPlain(first, n)) {
        std::printf("VEZEFS: in[%s] is already plain LZMA, out[%s] not written.\n", inPath, outPath);
        return 0;
    }
    if (keyId == 0) {
        std::printf("VEZEFS: KID input err.\n");
        return -22;
    }
    if (wbaes_select_key(keyId) != 0) {
        std::printf("VEZEFS: KID match failed.\n");
        return -2;
    }
    auto* plain = static_cast<unsigned char*>(std::calloc(1, BUF_LEN));
    auto* clear = static_cast<unsigned char*>(std::calloc(1, BUF_LEN));
    if (plain == nullptr || clear == nullptr) {
        std::printf("malloc failed, out of memory.\n");
        std::free(plain);
        std::free(clear);
        return -12;
    }
    std::memcpy(plain, first, static_cast<size_t>(n));
    Output out(outPath);
    int result;
    if (out.fd() < 0) {
        std::printf("VEZEFS:open in[%s,%d]/out[%s,%d] failed.\n", inPath, in, outPath, out.fd());
        result = -2;
    } else if (sameFile(in, out.fd())) {
        std::printf("VEZEFS: out[%s] is the in file [%s], not written.\n", outPath, inPath);
        result = -22;
    } else if (!emptyFile(out.fd())) {
        std::printf("VEZEFS: cannot empty out[%s]: %s\n", outPath, std::strerror(errno));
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
        std::printf("VEZEFS:fin/fout NULL is faild.\n");
        return -14;
    }
    struct stat st {};
    if (argc >= 3 && argc <= 5 && ::stat(inPath, &st) != 0)
        std::printf("VEZEFS: cannot read in[%s]: %s\n", inPath, std::strerror(errno));
    if (argc < 3 || argc > 5 || ::stat(inPath, &st) != 0) {
        usage();
        return -22;
    }

    // The input is opened and read once: a pipe or a FIFO cannot be read a second time.
    const int in = ::open(inPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::printf("VEZEFS:open in[%s,%d] failed.\n", inPath, in);
        return -2;
    }
    const int result = decryptInput(in, inPath, outPath, keyId);
    ::close(in);
    return result;
}
