// The upload role of the connect plugin: an algorithm package arrives in chunks, goes to the
// host process's unpack function or to "/home/app/alg.tar.gz", and the role waits until the
// device's installer reports completion with "/home/app/alg_finish".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ai_net_internal.h"
#include "ai_net_roles.h"
#include "ai_paths.h"
#include "vezlog.h"
#include "vpr_sys.h"
#include "vpr_types.h"

namespace ainet {

namespace {

constexpr const char* kPackagePath = "/home/app/alg.tar.gz";
constexpr const char* kTypeCfgPath = "/home/app/vcaType.cfg";
constexpr const char* kFinishPath = "/home/app/alg_finish";
constexpr uint32_t kAlignment = 128;
constexpr size_t kCfgRecordSize = 128;
constexpr uint32_t kFinishPollMs = 200;
constexpr size_t kPathMax = 512;

std::atomic<bool> g_uploadRunning{false};

std::string devicePath(const char* path)
{
    char out[kPathMax];
    return ai_device_path(out, sizeof out, path) != nullptr ? out : std::string();
}

// Writes bytes to a new temporary file beside path, then renames it into place; links are
// never followed.
bool writeFileAtomically(const char* devicePathText, const void* data, size_t length)
{
    const std::string path = devicePath(devicePathText);
    if (path.empty())
        return false;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "file open %s error failed", path.c_str());
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, bytes + written, length - written);
        if (n <= 0) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "wLen = %d, write file  failed!errno = %d:%s",
                      static_cast<int>(written), errno, std::strerror(errno));
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// The model path must end within its field, hold no control characters and fit the record
// as "modelpath=<path>\n".
bool modelPathUsable(const AI_TRANS_MODEL_PARAM& model)
{
    const size_t length = ::strnlen(model.modelPath, sizeof model.modelPath);
    if (length == sizeof model.modelPath)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(model.modelPath[i]) < 0x20 || model.modelPath[i] == 0x7F)
            return false;
    return length + std::strlen("modelpath=\n") < kCfgRecordSize;
}

// Bytes the held package buffer can take.
uint32_t g_packageCapacity = 0;

void freePackageBuffer()
{
    if (netFileMem.pVcaMemVirt != nullptr)
        DspVcaFreeMem(reinterpret_cast<void*>(static_cast<uintptr_t>(netFileMem.vcaMemPhy)), netFileMem.pVcaMemVirt);
    netFileMem = DSP_VCA_MEM{};
    g_packageCapacity = 0;
}

// A package buffer of at least size bytes; false when none can be had.
bool packageBuffer(uint32_t size)
{
    if (netFileMem.pVcaMemVirt != nullptr && g_packageCapacity >= size)
        return true;
    // A held buffer too small for this package belongs to the host process since it took it
    // over: it is left to it, and a new one is made.
    netFileMem = DSP_VCA_MEM{};
    void* phys = nullptr;
    void* virt = nullptr;
    if (DspVcaAllocMem(&phys, &virt, size, kAlignment, 1, "ModelMem") != 0) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "pcieFileMem %d alloc failed", size);
        g_packageCapacity = 0;
        return false;
    }
    netFileMem.pVcaMemVirt = static_cast<uint8_t*>(virt);
    netFileMem.vcaMemPhy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys));
    netFileMem.memSize = static_cast<int32_t>(size);
    g_packageCapacity = size;
    return true;
}

// Receives the package; true when all modelMemSize bytes arrived.
bool receivePackage(const NetConn& conn, uint32_t modelMemSize, uint32_t* received)
{
    uint32_t r = 0;
    while (r < modelMemSize) {
        if (!conn.waitReadable())
            return false;
        NetHead head{};
        if (!conn.readHead(&head, kTransferMs, "VPR_Recvn failed"))
            return false;
        const uint32_t body = head.bodyLength();
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "socketFd %d recvDataLen %d recvModelLen %d", conn.fd(), body, r);
        if (body > AI_NET_MODEL_CHUNK_MAX) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "data too long iRemainLen %u", body);
            return false;
        }
        if (head.netCmd != AI_TRANS_NET_CMD_LOAD_MODEL_DATA) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "struSrvCmd.iNetCmd[%8x] error", head.netCmd);
            if (!conn.skip(body))
                return false;
            continue;
        }
        if (body > modelMemSize - r) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "chunk of %u passes modelMemSize %u at %u", body, modelMemSize, r);
            return false;
        }
        if (!packageBuffer(modelMemSize))
            return false;
        if (!conn.recvAll(netFileMem.pVcaMemVirt + r, body, VPR_INFINITE)) {
            AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "VPR_Recvn_WithErr failed errno =%d:%s", errno,
                      std::strerror(errno));
            return false;
        }
        r += body;
        *received = r;
        AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "recvModelLen %d modelLen %d", r, modelMemSize);
    }
    return true;
}

void storePackage(const NetConn& conn, uint32_t modelMemSize)
{
    netFileMem.memSize = static_cast<int32_t>(modelMemSize);
    const uint8_t* bytes = netFileMem.pVcaMemVirt;
    int32_t ret = -1;
    if (pFuncNetUnpackModel != nullptr)
        ret = pFuncNetUnpackModel(&netFileMem);
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "socketFd %d modelMemSize %d ret 0x%x", conn.fd(), modelMemSize,
              static_cast<unsigned>(ret));
    if (ret == 0) {
        // The host process took the package over; netFileMem stays as it left it.
        if (netFileMem.pVcaMemVirt == nullptr)
            g_packageCapacity = 0;
        return;
    }
    writeFileAtomically(kPackagePath, bytes, modelMemSize);
    freePackageBuffer();
}

void waitForInstaller(const AI_TRANS_MODEL_PARAM& model, uint32_t received)
{
    // The path was checked to end within its field and to fit the record with its line end.
    char record[kCfgRecordSize] = {};
    const std::string line = std::string("modelpath=") + model.modelPath + "\n";
    std::memcpy(record, line.data(), line.size() < sizeof record ? line.size() : sizeof record);
    if (!writeFileAtomically(kTypeCfgPath, record, sizeof record)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "file open error failed");
        return;
    }
    AI_TRANS_CHIP_STATUS_INFO* chip = chipStatus();
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "waiting vcaType ok bAlgResReady:%d !!!",
              chip != nullptr ? static_cast<int>(chip->bAlgResReady) : 0);
    setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bAlgResReady, 0);
    const std::string finish = devicePath(kFinishPath);
    struct stat st {};
    while (::stat(finish.c_str(), &st) != 0)
        VPR_Sleep(kFinishPollMs);
    setChipWord(&AI_TRANS_CHIP_STATUS_INFO::bAlgResReady, 1);
    AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "AlgResReady");
    ::unlink(finish.c_str());
    AI_LOG_FN(VEZLOG_LEVEL_INFO, kSource, "recvModelLen %d bufSize %d modelLen %d", received, 0, model.modelMemSize);
}

} // namespace

void ai_net_progAlgData(const NetConn& conn, const uint8_t* body, uint32_t bodyLength)
{
    AI_TRANS_MODEL_PARAM model;
    if (body == nullptr || bodyLength < sizeof model) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    std::memcpy(&model, body, sizeof model);
    if (!modelPathUsable(model)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "param error");
        return;
    }
    bool expected = false;
    if (!g_uploadRunning.compare_exchange_strong(expected, true)) {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "upload refused: another one runs");
        return;
    }
    if (conn.sendRet(0, AI_TRANS_RET_OK)) {
        uint32_t received = 0;
        if (model.modelMemSize != 0 && receivePackage(conn, model.modelMemSize, &received))
            storePackage(conn, model.modelMemSize);
        waitForInstaller(model, received);
    } else {
        AI_LOG_FN(VEZLOG_LEVEL_ERROR, kSource, "ai_net_sendRet error");
    }
    g_uploadRunning = false;
}

} // namespace ainet
