/*
 * Places an NV12 picture in memory the service reaches by physical address and offers it to
 * AI_inputData with its request. PlatformPicture owns the memory, sendPictureRequest wraps it in a
 * packet and a one-type parameter record, and sendInput repeats the offer while there is no room.
 * PictureRun then sorts the failures into refused pictures and a stalled run. Check ok() before
 * sending, because packet() computes addresses without testing the pointers.
 */
#include "host_platform_picture.h"

#include <cstring>

#include <cstdio>

#include "dsputil_mem.h"
#include "host_codes.h"
#include "host_results.h"

namespace samplehost {

PlatformPicture::PlatformPicture(const Nv12Picture& p) : width_(p.width), height_(p.height), size_(p.bytes.size())
{
    // Both pointers are cleared on failure, so ok() is false and the destructor frees nothing.
    if (DspVcaAllocMem(&phy_, &vir_, static_cast<uint32_t>(size_), 128, 1, "samplehostYuv") != 0) {
        phy_ = vir_ = nullptr;
        return;
    }
    std::memcpy(vir_, p.bytes.data(), size_);
}

PlatformPicture::~PlatformPicture()
{
    if (vir_ != nullptr)
        DspVcaFreeMem(phy_, vir_);
}

AI_INPUT_DATA_PACKET PlatformPicture::packet(uint32_t number) const
{
    AI_INPUT_DATA_PACKET p{};
    p.dataFormat = AI_VCA_YUV_SEMIPLANAR_UV_420;
    const size_t luma = size_t{width_} * height_;
    for (int plane = 0; plane < 3; ++plane) {
        // NV12 has two planes: the interleaved chroma starts right after the luma, and entries 1
        // and 2 both point there. For 1920x1080 that offset is 2073600 bytes; rows are unpadded,
        // hence stride equals width.
        const size_t at = plane == 0 ? 0 : luma;
        p.pDataPhy[plane] = static_cast<uint8_t*>(phy_) + at;
        p.pDataVir[plane] = static_cast<uint8_t*>(vir_) + at;
    }
    p.dataLen = static_cast<uint32_t>(size_);
    p.width = width_;
    p.height = height_;
    p.stride = width_;
    p.frameNum = number;
    p.ddrId = ai_util_getMemDdrId();
    return p;
}

int32_t sendInput(void* handle, AI_INPUT_DATA_INFO& info, Patience patience)
{
    return offerWhileFull(
        [&] {
            const int32_t code = AI_inputData(handle, &info);
            return Offered{code, noRoom(static_cast<uint32_t>(code))};
        },
        patience);
}

void PictureRun::refuse(uint32_t type, uint32_t number, uint32_t code, const std::string& why)
{
    // The sink's error line stands in for the result that will not come.
    ResultSink::instance().refusedPicture(type, number, code);
    countRefusal(code, why);
}

void PictureRun::countRefusal(uint32_t code, const std::string& why)
{
    ++refused;
    std::fprintf(stderr, "samplehost: %s: the picture was refused (%s)\n", why.c_str(), codeText(code).c_str());
}

bool PictureRun::inputRefused(uint32_t type, uint32_t number, int32_t ret, const std::string& what)
{
    const auto code = static_cast<uint32_t>(ret);
    if (noRoom(code)) {
        failure = "AI_inputData refused " + what + " (" + codeText(code) + ")";
        return false;
    }
    refuse(type, number, code, what);
    return true;
}

std::string refusedPicturesText(size_t refused, size_t pictures)
{
    return std::to_string(refused) + " of the " + std::to_string(pictures) +
           " pictures were refused (their lines tell why)";
}

int32_t sendPictureRequest(void* handle, const PlatformPicture& picture, uint32_t number, uint32_t type, void* block,
                           uint32_t blockLen, Patience patience)
{
    AI_INPUT_DATA_PACKET packet = picture.packet(number);
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaTypeNum = 1;
    param.aiVcaType[0] = type;
    param.aiVcaParam[0].pConfigParam = block;
    param.aiVcaParam[0].configParamLen = blockLen;
    // The number travels with the request so that the result can name its picture, as
    // readPictureClass reads it back.
    param.privDataLen = sizeof number;
    std::memcpy(param.privData, &number, sizeof number);
    param.dataLen = packet.dataLen;
    AI_INPUT_DATA_INFO info{};
    info.dataType = AI_ANALYZE_VIDEO_PIC;
    info.pDataPacket = &packet;
    info.pParam = &param;
    return sendInput(handle, info, patience);
}

} // namespace samplehost
