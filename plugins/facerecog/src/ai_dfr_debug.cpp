// The debug switches of the framework's recognition family (aiDebugInfoDfr), read on every use,
// and the picture dumps they switch on, written under the run folder's tmp.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "ai_api.h"
#include "ai_paths.h"
#include "dfr_ctrl.h"
#include "vezlog.h"
#include "write_all.h"

namespace dfr_plugin {

namespace {

/* Numbers the dump files of the process; every file written advances it. */
std::atomic<uint32_t> g_dumpCount{0};

uint32_t loadWord(const uint32_t& word)
{
    return std::atomic_ref<const uint32_t>(word).load(std::memory_order_acquire);
}

} // namespace

bool debugOn(uint32_t index)
{
    return loadWord(aiDebugInfoDfr.bAllOpen) != 0 ||
           (index < sizeof aiDebugInfoDfr.bOpen / sizeof aiDebugInfoDfr.bOpen[0] &&
            loadWord(aiDebugInfoDfr.bOpen[index]) != 0);
}

int32_t ai_dfr_debugWrite(const void* data, uint32_t len, uint32_t type, uint32_t w, uint32_t h)
{
    const uint32_t n = g_dumpCount.fetch_add(1);
    char name[96];
    if (type == kDumpPicture)
        std::snprintf(name, sizeof name, "/tmp/jpg%u.yuv", n);
    else if (type == kDumpRoi)
        std::snprintf(name, sizeof name, "/tmp/jpg%u_%u_%u.argb", n, w, h);
    else
        std::snprintf(name, sizeof name, "/tmp/model_data/jpg%u.dat", n);
    char path[PATH_MAX];
    /* A dump never follows a link or writes into a file that is there already. */
    const int fd = ai_dump_path(path, sizeof path, name) == nullptr
                       ? -1
                       : ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "open file failed");
        return -1;
    }
    const bool written = data == nullptr || vez::writeAll(fd, static_cast<const uint8_t*>(data), len);
    ::close(fd);
    return written ? 0 : -1;
}

} // namespace dfr_plugin
