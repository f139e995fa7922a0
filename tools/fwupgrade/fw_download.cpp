// What the two download clients share: their number settings, the rule for the name they
// fetch (one plain file name, which is also the local file's name) and the bound on what they
// write.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "fw_download.h"
#include "fw_factory.h"

extern "C" unsigned long long fw_number_setting(const char* name, unsigned long long low, unsigned long long high,
                                                unsigned long long fallback)
{
    const char* text = name != nullptr ? std::getenv(name) : nullptr;
    if (text == nullptr || text[0] < '0' || text[0] > '9')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return fallback;
    return value;
}

extern "C" int fw_port_setting(const char* name, int fallback)
{
    return static_cast<int>(fw_number_setting(name, 1, 65535, static_cast<unsigned long long>(fallback)));
}

extern "C" uint64_t fw_download_limit(void)
{
    return fw_number_setting(VEZ_DOWNLOAD_LIMIT_ENV, 1, UINT32_MAX, FW_DOWNLOAD_LIMIT_DEFAULT);
}

extern "C" int fw_download_check_name(const char* name)
{
    if (fw_entry_name_safe(name, FW_DOWNLOAD_NAME_LEN))
        return 0;
    std::printf("file name error!\n");
    return -22;
}

extern "C" int fw_download_check_size(uint64_t written, uint64_t more, uint64_t limit)
{
    if (more <= limit && written <= limit - more)
        return 0;
    std::printf("\ndownload larger than %llu bytes, given up\n", static_cast<unsigned long long>(limit));
    return -27;
}
