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

// The block loop over open files; returns the tool's result.
int decryptFile(int in, int out, unsigned char* plain, unsigned char* clear)
{
    for (;;) {
        const ssize_t n = ::read(in, plain, BUF_LEN);
        if (n == 0)
            return 0;
        if (n < 0) {
            std::printf("Read BUF_LEN[%d] data from in file error.\n", static_cast<int>(n));
            return static_cast<int>(n);
        }
        std::memset(plain + n, 0, BUF_LEN - n);
        uint32_t outLen = BUF_LEN;
        const int result = wbaes_decrypt(plain, BUF_LEN, clear, &outLen);
        if (result != 0)
            return result;
        const ssize_t written = ::write(out, clear, BUF_LEN);
        if (written <= 0) {
            std::printf("Write BUF_LEN[%d] data to out file error.\n", static_cast<int>(written));
            return static_cast<int>(written);
        }
    }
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

    unsigned char first[BUF_LEN] = {};
    const int probe = ::open(inPath, O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
        std::printf("VEZEFS:open in[%s,%d] failed.\n", inPath, probe);
        return -2;
    }
    const ssize_t n = ::read(probe, first, BUF_LEN);
    ::close(probe);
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
    const int in = ::open(inPath, O_RDONLY | O_CLOEXEC);
    const int out = ::open(outPath, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int result;
    if (in < 0 || out < 0) {
        std::printf("VEZEFS:open in[%s,%d]/out[%s,%d] failed.\n", inPath, in, outPath, out);
        result = -2;
    } else if (sameFile(in, out)) {
        std::printf("VEZEFS: out[%s] is the in file [%s], not written.\n", outPath, inPath);
        result = -22;
    } else if (!emptyFile(out)) {
        std::printf("VEZEFS: cannot empty out[%s]: %s\n", outPath, std::strerror(errno));
        result = -2;
    } else {
        result = decryptFile(in, out, plain, clear);
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    std::free(plain);
    std::free(clear);
    return result;
}
