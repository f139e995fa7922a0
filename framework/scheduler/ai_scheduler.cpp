// Start-up of the DSP core: checks and loads the firmware image, starts core 0, and makes the
// IPC mutex.
#include "ai_scheduler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "dsp_image.h"
#include "dsp_ipc_client.h"
#include "dsputil_mem.h"
#include "nvt_ipc.h"
#include "plt_mem.h"
#include "vendor_dsp.h"
#include "vezlog.h"

namespace aisched {
namespace {

constexpr const char* kSource = "ai_scheduler";
constexpr uint32_t kDspCore = 0;
// Only the first 512 bytes of this buffer take file data, namely the header; sections are read
// straight to their load addresses.
constexpr uint32_t kTempBufferSize = 4u << 20;
constexpr uint32_t kTempBufferAlignment = 128;
constexpr const char* kTempBufferName = "dspBin1Tmp";

// The image file, opened read-only; closed when it goes.
class ImageFile {
public:
    explicit ImageFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~ImageFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had gone to
    // another file.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool seek(uint64_t offset) const { return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }

    // Reads until the span is full or the file ends; the number of bytes read, -1 on error.
    int64_t read(std::span<uint8_t> into) const
    {
        // One read call may return fewer bytes than asked, so the loop adds up until the span is
        // full. For 512 bytes wanted from a 511-byte file it gets 511, then 0, and returns 511;
        // callers compare the count with what they wanted.
        size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
            // A signal arrived before any byte was read; done is unchanged, so the same stretch is
            // asked for again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        return static_cast<int64_t>(done);
    }

    int64_t size() const
    {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

private:
    int fd_;
};

// A buffer of the memory service, freed when it goes.
class PoolBuffer {
public:
    PoolBuffer() = default;
    ~PoolBuffer()
    {
        if (virt_ != nullptr)
            DspVcaFreeMem(phys_, virt_);
    }
    PoolBuffer(const PoolBuffer&) = delete;
    PoolBuffer& operator=(const PoolBuffer&) = delete;

    // size_ is set only on success, so bytes() stays empty after a failure. Call it once per
    // object: a second success would overwrite the pointers, and the first block could no longer
    // be freed.
    int32_t allocate(uint32_t size, uint32_t alignment, const char* name)
    {
        const int32_t ret = DspVcaAllocMem(&phys_, &virt_, size, alignment, 1, name);
        if (ret == 0)
            size_ = size;
        return ret;
    }
    void flush() const { DspVcaFlushCache(phys_, virt_, size_); }
    uintptr_t phys() const { return reinterpret_cast<uintptr_t>(phys_); }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(virt_), size_}; }

private:
    void* phys_ = nullptr;
    void* virt_ = nullptr;
    uint32_t size_ = 0;
};

// A mapping of physical memory, unmapped when it goes unless kept.
class PhysMapping {
public:
    PhysMapping(uint32_t phys, uint32_t size) : phys_(phys), size_(size), virt_(plt_mem_map(0, phys, size)) {}
    ~PhysMapping()
    {
        if (virt_ != nullptr)
            plt_mem_unmap(virt_, size_);
    }
    PhysMapping(const PhysMapping&) = delete;
    PhysMapping& operator=(const PhysMapping&) = delete;

    // Must be checked before bytes() or flush() is used, because size_ is set even when the
    // mapping failed.
    bool isMapped() const { return virt_ != nullptr; }
    void* virt() const { return virt_; }
    std::span<uint8_t> bytes() const { return {static_cast<uint8_t*>(virt_), size_}; }
    void flush() const { DspVcaFlushCache(reinterpret_cast<void*>(uintptr_t{phys_}), virt_, size_); }
    // Leaves the memory mapped for the life of the process.
    void keep() { virt_ = nullptr; }

private:
    uint32_t phys_;
    uint32_t size_;
    void* virt_;
};

// Step 1: opens the drivers; tells whether core 0 already runs.
bool openDrivers(bool& running)
{
    int32_t ret = nvt_ipc_init();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "nvt_ipc_init error 0x%x.", static_cast<unsigned>(ret));
        return false;
    }
    ret = vendor_dsp_init();
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "vendor_dsp_init error 0x%x.", static_cast<unsigned>(ret));
        return false;
    }
    int32_t isRunning = 0;
    ret = vendor_dsp_is_running(kDspCore, &isRunning);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:vendor_dsp_is_running error 0x%x.", static_cast<unsigned>(ret));
        return false;
    }
    running = isRunning != 0;
    return true;
}

// Step 5 for one section: from its file offset straight into its load address.
bool loadSection(const ImageFile& file, const DspSection& section, size_t index)
{
    // An empty section needs no seek, mapping or read; its file offset and address are not used
    // here.
    if (section.size == 0)
        return true;
    if (!file.seek(section.fileOffset)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:seek%d %lu", static_cast<int>(index),
               static_cast<unsigned long>(section.fileOffset));
        return false;
    }
    PhysMapping target(section.loadAddress, section.size);
    if (!target.isMapped()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:map section%d (TargetAddr=0x%X,Size=%d)", static_cast<int>(index),
               section.loadAddress, static_cast<int>(section.size));
        return false;
    }
    const int64_t got = file.read(target.bytes());
    // A short count means the file ended early, for instance because it shrank after its size was
    // checked; -1 is a read error. Both stop the start-up.
    if (got != static_cast<int64_t>(section.size)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:read size =%d", static_cast<int>(got));
        return false;
    }
    // Must come while target is still mapped and before vendor_dsp_open, so that the core finds
    // the section in memory and not just in the CPU's cache.
    target.flush();
    return true;
}

// Steps 2 to 5: loads the image into DSP memory and starts core 0.
bool bootDsp()
{
    // Maps the whole DSP range, of which loadSection later maps pieces of its own. A failure
    // return below unmaps it through the destructor; only a started core makes it stay.
    PhysMapping dspRange(AI_SCHEDULER_DSP_BASE, AI_SCHEDULER_DSP_SIZE);
    if (!dspRange.isMapped()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_mem_map failed %p", dspRange.virt());
        return false;
    }
    dspRange.flush();

    PoolBuffer temp;
    const int32_t ret = temp.allocate(kTempBufferSize, kTempBufferAlignment, kTempBufferName);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "DspVcaAllocMem dspTemMemRange error 0x%x", static_cast<unsigned>(ret));
        return false;
    }
    temp.flush();

    ImageFile file(AI_SCHEDULER_DSP_IMAGE);
    if (!file.isOpen()) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:open file %s fail errno=%d", AI_SCHEDULER_DSP_IMAGE, errno);
        return false;
    }
    if (!file.seek(0)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:seek");
        return false;
    }
    const auto headerBytes = temp.bytes().first<kDspHeaderReadSize>();
    const int64_t got = file.read(headerBytes);
    if (got != static_cast<int64_t>(kDspHeaderReadSize)) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:read header =%d", static_cast<int>(got));
        return false;
    }
    temp.flush();

    const DspImageHeader header = parseDspImageHeader(headerBytes);
    const int64_t fileSize = file.size();
    if (fileSize < 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:stat file %s fail errno=%d", AI_SCHEDULER_DSP_IMAGE, errno);
        return false;
    }
    // Nothing may be loaded before this passes: loadSection maps and writes whatever address the
    // header names. The buffer's physical address goes in so the check can tell whether the header
    // lies inside the boot loader's target.
    if (!checkDspImageHeader(header, temp.phys(), static_cast<uint64_t>(fileSize)))
        return false;

    // If a later section fails, the earlier ones are already in DSP memory, but the core is not
    // started and the next start-up begins again with the first.
    for (size_t i = 0; i < kDspSectionCount; ++i) {
        if (!loadSection(file, header.sections[i], i))
            return false;
    }

    // The core is given three load addresses; ProgExt and DataExt are loaded but not passed on.
    const VENDOR_DSP_OPEN_PARAM start{kDspCore, header.section(DspSectionId::BootLoader).loadAddress,
                                      header.section(DspSectionId::ProgInt).loadAddress,
                                      header.section(DspSectionId::DataInt).loadAddress};
    const int32_t started = vendor_dsp_open(&start);
    if (started != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "err:vendor_dsp_start error %d", static_cast<int>(started));
        return false;
    }
    dspRange.keep();
    AI_LOG(VEZLOG_LEVEL_INFO, kSource, "ai_schduler_loadDsp.");
    return true;
}

} // namespace
} // namespace aisched

// Gives 0 when the core runs and the mutex exists, otherwise -1; a driver's own error code reaches
// only the log. It may be called again: openDrivers then reports a running core, so the image is
// not read and the memory in use is not overwritten.
extern "C" int32_t ai_scheduler_init(void)
{
    using namespace aisched;
    constexpr int32_t kFailed = -1;

    bool running = false;
    bool ok = openDrivers(running);
    if (ok && running)
        AI_LOG(VEZLOG_LEVEL_INFO, kSource, "dsp is running...");
    else if (ok)
        ok = bootDsp();
    if (!ok) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "ai_schduler_initDsp error 0x%x.", static_cast<unsigned>(kFailed));
        return kFailed;
    }
    // Reached both after a fresh boot and with a core that already ran. createIpcMutex makes the
    // mutex once per process and repeats its first result on later calls.
    return createIpcMutex() ? 0 : kFailed;
}
