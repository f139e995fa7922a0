// fwfetch: a test program that runs one download from its command line:
//   fwfetch ftp NAME SERVER          (into the working folder)
//   fwfetch tftp NAME SERVER DIR [OFFSET LENGTH]
// and exits with the download's result.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_download.h"
#include "tool_env.h"

namespace {

constexpr const char* kUsage = "usage: fwfetch ftp NAME SERVER | tftp NAME SERVER DIR [OFFSET LENGTH]\n";

// A byte count: a number (decimal, or 0x hexadecimal) of 32 bits and nothing else; no sign.
bool byteCount(const char* text, uint32_t* out)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    if (argc == 4 && std::strcmp(argv[1], "ftp") == 0)
        return ftp_download(argv[2], argv[3], nullptr);
    if ((argc == 5 || argc == 7) && std::strcmp(argv[1], "tftp") == 0) {
        uint32_t offset = 0, length = 0;
        if (argc == 7 && (!byteCount(argv[5], &offset) || !byteCount(argv[6], &length))) {
            std::fprintf(stderr, "fwfetch: OFFSET and LENGTH are numbers of 0..4294967295: %s %s\n%s", argv[5], argv[6],
                         kUsage);
            return 2;
        }
        return tftp_download(argv[2], argv[3], argv[4], offset, length);
    }
    std::fputs(kUsage, stderr);
    return 2;
}
