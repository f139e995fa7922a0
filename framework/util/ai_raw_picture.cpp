// Raw pictures of the PCIe road: the platform encoder's raw channel copies the picture it holds
// into physical memory the caller names. The encoder belongs to the platform's video units, so
// this call lives with the image services rather than with the memory service.
#include "dsputil_mem.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "plt_enc.h"
#include "vezlog.h"

namespace {

constexpr const char* kSource = "ai_util";
constexpr uint32_t kEncHandleBlockBytes = 1024;

} // namespace

extern "C" {

int32_t ai_util_getPcieRawData(void* encHandle, void* pPhyAddr, uint32_t size, uint64_t* pTimeStamp)
{
    if (pPhyAddr == nullptr || size == 0 || pTimeStamp == nullptr) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "pPhyAddr %p size %d pTimeStamp %p error", pPhyAddr, static_cast<int>(size),
               static_cast<void*>(pTimeStamp));
        return -1;
    }
    const int32_t handleSize = plt_enc_getHandleSize();
    if (handleSize < 0 || static_cast<uint32_t>(handleSize) > kEncHandleBlockBytes) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_getHandleSize() error %d", static_cast<int>(handleSize));
        return -1;
    }
    alignas(8) std::array<unsigned char, kEncHandleBlockBytes> handleBlock{};
    std::memcpy(handleBlock.data(), &encHandle, sizeof encHandle);

    PLT_ENC_RAW_FRAME frame{};
    frame.phyAddr = static_cast<unsigned>(reinterpret_cast<uintptr_t>(pPhyAddr));
    PLT_ENC_RAW_REQ request{};
    request.size = size;
    request.pFrame = &frame;
    const int32_t ret = plt_enc_getRaw(handleBlock.data(), &request);
    if (ret != 0) {
        AI_LOG(VEZLOG_LEVEL_ERROR, kSource, "plt_enc_getRaw failed, s32Ret = %d", static_cast<int>(ret));
        return -1;
    }
    *pTimeStamp = frame.timeStamp / 1000;
    return 0;
}

} // extern "C"
