// The sample format of an H.264 stream's pictures and the reason that names it.
#include "decode_sample_format.h"

#include <array>
#include <string>

#include "decode_rtp.h"
#include "es_parsers.h"

namespace decode {
namespace {

constexpr uint32_t kChromaFormats = 4; // chroma_format_idc 0..3
constexpr uint32_t kLeastBits = 8;
constexpr uint32_t kMostBits = 14;
constexpr uint32_t kDepths = kMostBits - kLeastBits + 1;

std::string refusalText(uint32_t chroma, uint32_t bits, bool bypass)
{
    static constexpr const char* kChroma[kChromaFormats] = {"monochrome", "", "4:2:2 chroma", "4:4:4 chroma"};
    std::string text = kChroma[chroma];
    if (bits != kLeastBits)
        text += (text.empty() ? "" : ", ") + std::to_string(bits) + "-bit samples";
    if (bypass)
        return text + (text.empty() ? "" : ", ") +
               "lossless coding (transform bypass): the decoder takes 8-bit 4:2:0 " + "without it";
    return text + ": the decoder takes 8-bit 4:2:0";
}

// chromaPlusOne: chroma_format_idc + 1 (0 where none was told).
const char* refusalOf(uint32_t chromaPlusOne, uint32_t bits, bool bypass)
{
    if (chromaPlusOne == 0 || chromaPlusOne > kChromaFormats || bits < kLeastBits || bits > kMostBits)
        return nullptr;
    const uint32_t chroma = chromaPlusOne - 1u;
    if (chroma == 1 && bits == kLeastBits && !bypass)
        return nullptr;
    static const auto texts = [] {
        std::array<std::string, kChromaFormats * kDepths * 2> all;
        for (uint32_t c = 0; c < kChromaFormats; ++c)
            for (uint32_t d = 0; d < kDepths; ++d)
                for (uint32_t b = 0; b < 2; ++b)
                    all[(c * kDepths + d) * 2 + b] = refusalText(c, kLeastBits + d, b != 0);
        return all;
    }();
    return texts[(chroma * kDepths + (bits - kLeastBits)) * 2 + (bypass ? 1 : 0)].c_str();
}

} // namespace

void takeH264SampleFormat(DEC_GROUP_VIDEO_INFO& video, std::span<const uint8_t> sps)
{
    AVC_SAMPLE_FORMAT format{};
    if (DSP_seek_sample_format_avc(sps.data(), static_cast<int32_t>(sps.size()), &format) != 1)
        return;
    video.sample_chroma = static_cast<uint8_t>(format.chromaFormat + 1);
    video.sample_bits = format.lumaBits > format.chromaBits ? format.lumaBits : format.chromaBits;
    video.sample_bypass = format.transformBypass;
}

const char* sampleFormatRefusal(const DEC_GROUP_HEAD& group)
{
    if (group.video_type != rtp::kVideoH264)
        return nullptr;
    return refusalOf(group.info.video.sample_chroma, group.info.video.sample_bits, group.info.video.sample_bypass != 0);
}

const char* h264SampleFormatRefusal(std::span<const uint8_t> sps)
{
    DEC_GROUP_VIDEO_INFO video{};
    takeH264SampleFormat(video, sps);
    return refusalOf(video.sample_chroma, video.sample_bits, video.sample_bypass != 0);
}

} // namespace decode
