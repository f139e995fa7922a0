// The memory service's raw-picture call over the platform encoder's raw channel: a decoded
// picture reaches a handle block and physical memory, its time stamp in milliseconds.
#include <gtest/gtest.h>

#include <cstring>

#include "dsputil_mem.h"
#include "plt_enc.h"
#include "plt_func.h"
#include "pltdec_fixture.h"

namespace {

using namespace pltdec_testing;

TEST(PltEncoder, RawChannelHandsPicturesToAHandleBlockAndPhysicalMemory)
{
    ai_util_setMemDdrId(0, 1);
    ai_util_setCpuId(0);
    const auto units = bFrameUnits();
    void* decoder = videoDecoder(0x25200, 4);
    void* encoder = nullptr;
    ASSERT_EQ(plt_enc_createHandle(&encoder, nullptr), 0);
    PLT_ENC_CHN_ATTR raw{};
    raw.width = 320;
    raw.height = 240;
    ASSERT_EQ(plt_enc_createRawChn(encoder, &raw), 0);
    ASSERT_EQ(plt_enc_start(encoder), 0);
    ASSERT_EQ(plt_func_bindPath(decoder, PLT_MODULE_DEC, encoder, PLT_MODULE_ENC, 0), 0);
    for (const auto& [unit, display] : units)
        ASSERT_EQ(send(decoder, unit, 5000u + 1000u * display, 1000), 0);

    void* phys = nullptr;
    void* virt = nullptr;
    const uint32_t bytes = 320 * 240 * 3 / 2;
    ASSERT_EQ(DspVcaAllocMem(&phys, &virt, bytes, 128, 0, "raw"), 0);
    uint32_t handleBlock[256] = {};
    std::memcpy(handleBlock, &encoder, sizeof encoder);
    PLT_ENC_RAW_FRAME frame{};
    frame.phyAddr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(phys));
    PLT_ENC_RAW_REQ request{};
    request.size = bytes - 1;
    request.pFrame = &frame;
    EXPECT_EQ(plt_enc_getRaw(handleBlock, &request), PLT_ERR_TOO_LARGE) << "the picture stays for a larger buffer";
    request.size = bytes;
    ASSERT_EQ(plt_enc_getRaw(handleBlock, &request), 0);
    EXPECT_EQ(frame.timeStamp, 5000u);
    EXPECT_EQ(frame.width, 320u);

    // The memory service's PCIe call reaches the same channel: microseconds come back as ms.
    uint64_t stamp = 0;
    ASSERT_EQ(ai_util_getPcieRawData(encoder, phys, bytes, &stamp), 0);
    EXPECT_EQ(stamp, 6u);
    EXPECT_GT(static_cast<const uint8_t*>(virt)[0], 0);

    DspVcaFreeMem(phys, virt);
    EXPECT_EQ(plt_dec_destoryHandle(&decoder), 0);
    EXPECT_EQ(plt_enc_destoryHandle(&encoder), 0);
    uint32_t emptyBlock[256] = {};
    EXPECT_EQ(plt_enc_getRaw(emptyBlock, &request), PLT_ERR_BAD_PARAM);
}

} // namespace
