// Test support for the platform decoder stand-in: the B-frame fixture's access units, a
// started H.264 decoder, and a block of platform memory that frees itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plt_dec.h"
#include "plt_mem.h"

namespace pltdec_testing {

std::vector<uint8_t> readFixture(const std::string& name)
{
    std::ifstream in(std::string(VEZ_SOURCE_DIR) + "/framework/media/vdec/testdata/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The access units of the B-frame fixture, in decode order, with their display indexes.
std::vector<std::pair<std::vector<uint8_t>, uint32_t>> bFrameUnits()
{
    const std::vector<uint8_t> data = readFixture("h264_320x240_bf2.h264");
    std::ifstream list(std::string(VEZ_SOURCE_DIR) + "/framework/media/vdec/testdata/h264_320x240_bf2.packets");
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> units;
    size_t offset = 0, size = 0;
    uint32_t display = 0;
    while (list >> offset >> size >> display)
        units.push_back({std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                              data.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                         display});
    return units;
}

int32_t send(void* decoder, const std::vector<uint8_t>& unit, uint64_t stamp, int32_t timeoutMs = 0)
{
    PLT_DEC_STREAM stream{};
    stream.pAddr = unit.data();
    stream.len = static_cast<uint32_t>(unit.size());
    stream.timeStamp = stamp;
    stream.bEndOfFrame = 1;
    return plt_dec_sendStream(decoder, &stream, timeoutMs, 1);
}

void* videoDecoder(uint32_t streamBuffer, uint32_t keptPictures)
{
    void* decoder = nullptr;
    EXPECT_EQ(plt_dec_createHandle(&decoder, nullptr), 0);
    const PLT_DEC_CHN_ATTR attr{PLT_DEC_TYPE_H264, 320, 240, streamBuffer, 2, 30};
    EXPECT_EQ(plt_dec_createChn(decoder, &attr), 0);
    const PLT_DEC_POOL pool{0, keptPictures, 0, 2, 0};
    EXPECT_EQ(plt_dec_setPoolParam(decoder, 7, &pool, 0), 0);
    EXPECT_EQ(plt_dec_start(decoder), 0);
    return decoder;
}

// One block of the platform's memory for a test picture, given back when it goes.
class PlatformBlock {
public:
    explicit PlatformBlock(uint32_t bytes)
    {
        info_.size = bytes;
        info_.allocType = PLT_MEM_TYPE_POOL;
        info_.poolId = 1;
        info_.alignment = 128;
        if (plt_mem_alloc(&info_) != 0)
            info_ = PLT_MEM_INFO{};
    }
    ~PlatformBlock()
    {
        if (info_.pVirAddr != nullptr)
            plt_mem_free(&info_);
    }
    PlatformBlock(const PlatformBlock&) = delete;
    PlatformBlock& operator=(const PlatformBlock&) = delete;

    void* phys() const { return info_.pPhyAddr; }
    void* virt() const { return info_.pVirAddr; }

private:
    PLT_MEM_INFO info_{};
};

} // namespace pltdec_testing
