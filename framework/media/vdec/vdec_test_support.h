// Fixtures and helpers of the decode-channel tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "dsputil_mem.h"
#include "vdec_wrap.h"

namespace vdectest {

// Loads stream fixtures with their expected checksums and brings the library up for a test. Units
// come back in the order they are to be fed, sums in display order, and displayIndex links the
// two. md5Hex gives a decoded frame the same textual form as the expected sums.
inline std::string fixturePath(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/framework/media/vdec/testdata/" + name;
}

inline std::vector<uint8_t> readFixture(const std::string& name)
{
    // A missing file gives an empty vector, not an error, so tests should check for content.
    std::ifstream in(fixturePath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One access unit of a stream fixture, in decode order.
struct AccessUnit {
    std::vector<uint8_t> bytes;
    uint32_t displayIndex;
};

// Splits "<name>.h26x" by its "<name>.packets" list.
inline std::vector<AccessUnit> readAccessUnits(const std::string& stream, const std::string& packets)
{
    const std::vector<uint8_t> data = readFixture(stream);
    std::ifstream list(fixturePath(packets));
    std::vector<AccessUnit> units;
    size_t offset = 0;
    size_t size = 0;
    uint32_t display = 0;
    while (list >> offset >> size >> display) {
        // An entry reaching past the data ends the list, so a cut-off stream gives fewer units.
        if (offset + size > data.size())
            break;
        units.push_back({std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                              data.begin() + static_cast<std::ptrdiff_t>(offset + size)),
                         display});
    }
    return units;
}

// The md5 sums of ffmpeg's own decode, in display order.
inline std::vector<std::string> readFrameMd5(const std::string& name)
{
    std::ifstream in(fixturePath(name));
    std::vector<std::string> sums;
    std::string line;
    while (std::getline(in, line)) {
        // The sum is the last comma-separated field, less its leading spaces; lines without a
        // comma are skipped.
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            sums.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
    }
    return sums;
}

inline std::string md5Hex(const uint8_t* data, size_t size)
{
    uint8_t digest[16];
    av_md5_sum(digest, data, size);
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        // High half first: 0x0f becomes "0f".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

inline vDecodeParam videoParam(uint32_t type, uint32_t w, uint32_t h, uint32_t dstW, uint32_t dstH,
                               uint32_t srcRate = 30)
{
    vDecodeParam p{};
    p.videoType = type;
    p.width = w;
    p.height = h;
    p.dstWidth = dstW;
    p.dstHeight = dstH;
    p.srcFrmRate = srcRate;
    return p;
}

// The ids start-up sets: DDR 0, pool 1, DSP pool 7, main CPU; the library initialised.
inline void startLibrary()
{
    ai_util_setMemDdrId(0, 1);
    ai_util_setMemDspPoolId(7);
    ai_util_setCpuId(0);
    DspVideoDecodeInit();
    // Zero restores the default total, which DspVideoDecodeInit leaves alone when an earlier test
    // has already started the library.
    DspVideoDecodeSetAbility(0);
}

} // namespace vdectest
