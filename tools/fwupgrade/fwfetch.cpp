// fwfetch: a test program that runs one download from its command line:
//   fwfetch ftp NAME SERVER          (into the working folder)
//   fwfetch tftp NAME SERVER DIR [OFFSET LENGTH]
// and exits with the download's result.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fw_download.h"
#include "tool_env.h"

int main(int argc, char** argv)
{
    tool_keep_standard_descriptors();
    if (argc >= 4 && std::strcmp(argv[1], "ftp") == 0)
        return ftp_download(argv[2], argv[3], nullptr);
    if (argc >= 5 && std::strcmp(argv[1], "tftp") == 0) {
        const uint32_t offset = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)) : 0;
        const uint32_t length = argc > 6 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 0)) : 0;
        return tftp_download(argv[2], argv[3], argv[4], offset, length);
    }
    std::fprintf(stderr, "usage: fwfetch ftp NAME SERVER | tftp NAME SERVER DIR [OFFSET LENGTH]\n");
    return 2;
}
