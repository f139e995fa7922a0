// The elementary-stream header readers (H.264, H.265, MPEG-4, JPEG, SVAC) on exactly sized
// copies of the input, so that a read past the end is caught; the first byte picks the reader.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "es_parsers.h"
#include "fuzz_input.h"

namespace {

// A copy of the data in a block of exactly its size (the H.265 readers rewrite theirs).
struct Exact {
    explicit Exact(std::span<const uint8_t> d) : size(d.size()), bytes(std::make_unique<uint8_t[]>(d.size()))
    {
        if (!d.empty())
            std::memcpy(bytes.get(), d.data(), d.size());
    }
    uint8_t* data() { return size == 0 ? nullptr : bytes.get(); }
    int32_t length() const { return static_cast<int32_t>(size); }
    size_t size;
    std::unique_ptr<uint8_t[]> bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzinput::Input in(data, size);
    const uint32_t reader = in.take8() % 5;
    const std::span<const uint8_t> rest = in.rest();
    switch (reader) {
    case 0: {
        VIDEO_INFO info{};
        Exact a(rest), b(rest), c(rest);
        (void)DSP_seek_video_info_avc(a.data(), a.length(), &info);
        (void)DSP_check_frame_head_avc(b.data(), b.length());
        (void)DSP_get_h264_slice_type_avc(c.data(), c.length());
        break;
    }
    case 1: {
        HEVC_SPS_INFO sps{};
        HEVC_PIC_SIZE pic{0, 0, &sps};
        Exact a(rest), b(rest), c(rest), d(rest);
        (void)OPENHEVC_GetPicSizeFromSPS_dsp(a.data(), a.length(), &pic);
        (void)OPENHEVC_GetPicSizeFromPPS_dsp(b.data(), b.length(), &pic);
        (void)OPENHEVC_GetFrameTypeFromSlice_dsp(c.data(), c.length());
        (void)OPENHEVC_GetNaluType_dsp(d.data(), d.length());
        break;
    }
    case 2: {
        VIDEO_INFO info{};
        Exact a(rest), b(rest);
        (void)DSP_seek_video_info_m4v(a.data(), a.length(), &info);
        (void)DSP_check_frame_head_m4v(b.data(), b.length());
        break;
    }
    case 3: {
        JPEG_SIZE jpeg{};
        Exact a(rest), b(rest);
        (void)DSP_JPEGDEC_Get_Image_Size(a.data(), a.length(), &jpeg);
        const int32_t at = DSP_search_quant_header(b.data(), b.length());
        // A table found lies whole in the data: the quality reader reads 52 bytes of it.
        if (at >= 0) {
            if (static_cast<size_t>(at) + 52 > b.size)
                std::abort();
            (void)DSP_JPEG_quality_calculate(b.data() + at);
        }
        break;
    }
    default: {
        int32_t frameClass = 0;
        SVAC_SEQ_INFO seq{};
        Exact a(rest), b(rest);
        (void)DSP_SVAC_GetFrameType(a.data(), a.length(), &frameClass);
        (void)DSP_SVAC_InterpretSequenceHdr(b.data(), b.length(), &seq);
        break;
    }
    }
    return 0;
}
