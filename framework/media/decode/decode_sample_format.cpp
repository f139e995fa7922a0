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

std::string refusalText(uint32_t chroma, uint32_t bits)
{
    // The empty 4:2:0 entry makes the text start with the depth: chroma 1 at 10 bits gives "10-bit
    // samples: ...", while chroma 2 gives "4:2:2 chroma, 10-bit samples: ...".
    static constexpr const char* kChroma[kChromaFormats] = {"monochrome", "", "4:2:2 chroma", "4:4:4 chroma"};
    std::string text = kChroma[chroma];
    if (bits != kLeastBits)
        text += (text.empty() ? "" : ", ") + std::to_string(bits) + "-bit samples";
    return text + ": the decoder takes 8-bit 4:2:0";
}

// chromaPlusOne: chroma_format_idc + 1 (0 where none was told); bypass: lossless blocks that
// bypass the transform.
const char* refusalOf(uint32_t chromaPlusOne, uint32_t bits, uint32_t bypass)
{
    // These bounds also keep the table index below in range; a chroma_format_idc of 3 arrives as
    // 4, the highest value let through.
    if (chromaPlusOne == 0 || chromaPlusOne > kChromaFormats || bits < kLeastBits || bits > kMostBits)
        return nullptr;
    const uint32_t chroma = chromaPlusOne - 1u;
    // Bypass is named only for 8-bit 4:2:0; with another format, the format itself is the reason
    // given.
    if (chroma == 1 && bits == kLeastBits)
        return bypass != 0 ? "H.264 with lossless transform bypass is not decoded" : nullptr;
    // Built once, on the first refusal, and constant afterwards, so the pointers handed out stay
    // valid across calls.
    static const auto texts = [] {
        std::array<std::string, kChromaFormats * kDepths> all;
        for (uint32_t c = 0; c < kChromaFormats; ++c)
            for (uint32_t d = 0; d < kDepths; ++d)
                all[c * kDepths + d] = refusalText(c, kLeastBits + d);
        return all;
    }();
    // One row of 7 depths per chroma format: 4:4:4 at 10 bits is 3 * 7 + 2 = 23.
    return texts[chroma * kDepths + (bits - kLeastBits)].c_str();
}

} // namespace

void takeH264SampleFormat(DEC_GROUP_VIDEO_INFO& video, std::span<const uint8_t> sps)
{
    AVC_SAMPLE_FORMAT format{};
    if (DSP_seek_sample_format_avc(sps.data(), static_cast<int32_t>(sps.size()), &format) != 1)
        return;
    video.sample_chroma = static_cast<uint8_t>(format.chromaFormat + 1);
    // The deeper of the two decides, so 8-bit luma with 10-bit chroma counts as 10 bits.
    video.sample_bits = format.lumaBits > format.chromaBits ? format.lumaBits : format.chromaBits;
    video.sample_bypass = format.transformBypass;
}

const char* sampleFormatRefusal(const DEC_GROUP_HEAD& group)
{
    if (group.video_type != rtp::kVideoH264)
        return nullptr;
    const DEC_GROUP_VIDEO_INFO& video = group.info.video;
    return refusalOf(video.sample_chroma, video.sample_bits, video.sample_bypass);
}

const char* h264SampleFormatRefusal(std::span<const uint8_t> sps)
{
    // Zeroed so that an unreadable set leaves sample_chroma at 0, which yields null.
    DEC_GROUP_VIDEO_INFO video{};
    takeH264SampleFormat(video, sps);
    return refusalOf(video.sample_chroma, video.sample_bits, video.sample_bypass);
}

} // namespace decode
