// What the two download clients share: their number settings (a value that is set and not
// taken is said on standard error), the rule for the name they fetch (one plain file name
// without control characters, which is also the local file's name) and the bound on what they
// write.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "fw_download.h"
#include "fw_package.h"
#include "fw_tempfile.h"
#include "tool_env.h"

extern "C" unsigned long long fw_number_setting(const char* name, unsigned long long low, unsigned long long high,
                                                unsigned long long fallback)
{
    const char* text = name != nullptr ? std::getenv(name) : nullptr;
    if (text == nullptr || text[0] == '\0')
        return fallback;
    // Digits only: strtoull would also take a sign, blanks and wrap a negative number.
    unsigned long long value = 0;
    bool taken = false;
    if (text[0] >= '0' && text[0] <= '9') {
        char* end = nullptr;
        errno = 0;
        value = std::strtoull(text, &end, 10);
        taken = errno == 0 && *end == '\0' && value >= low && value <= high;
    }
    if (!taken) {
        std::fprintf(stderr, "%s=%.40s is not a number in %llu..%llu: the default %llu is used\n", name, text, low,
                     high, fallback);
        return fallback;
    }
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

extern "C" unsigned fw_ftp_time_limit(void)
{
    return static_cast<unsigned>(fw_number_setting(VEZ_FTP_TIME_LIMIT_ENV, 1, 86400, FTP_TIME_LIMIT_DEFAULT));
}

extern "C" int fw_text_plain(const char* text)
{
    if (text == nullptr)
        return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return 0;
    }
    return 1;
}

extern "C" int fw_download_check_name(const char* name)
{
    // A control character (a line end above all) would end the command that carries the name.
    if (fw_entry_name_safe(name, FW_DOWNLOAD_NAME_LEN) && fw_text_plain(name))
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

extern "C" void fw_download_discard(FW_TEMP_FILE* local, const char* path, int cut)
{
    fw_temp_discard(local);
    if (cut)
        std::printf("file[%s] not written to its end, removed\n", path);
}
