/*
 * Encodes a planar or semi-planar YUV picture into a JPEG file and decodes a JPEG held in memory
 * into NV12, both through libjpeg one scan line at a time. The two directions share one error
 * path: a fatal libjpeg error formats its message and jumps back into the function that began the
 * work, which destroys the codec object and returns the text. An empty string means success.
 * Neither direction converts to RGB.
 */
#include "host_jpeg.h"

#include "ai_decode.h"
#include "dsp_vca_frame_layout.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace samplehost {
namespace {

// The handler gets only a pointer to mgr and casts it back to ErrorExit, so mgr has to stay the
// first member.
struct ErrorExit {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorExit*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // libjpeg does not expect error_exit to return, so control leaves by this jump to the setjmp
    // of the running call.
    std::longjmp(err->jump, 1);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

std::string writeJpeg(const std::string& path, const PlanarPicture& p, int quality)
{
    if (p.y == nullptr || p.u == nullptr || p.v == nullptr || p.width == 0 || p.height == 0 || p.stride < p.width)
        return "no picture to write";
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return "cannot write " + path;

    jpeg_compress_struct cinfo{};
    ErrorExit err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    // One scan line of interleaved Y, Cb, Cr; chroma is taken from the 2 x 2 block it covers.
    std::vector<JSAMPLE> line(static_cast<size_t>(p.width) * 3);
    // Set before the codec object is created, so that an error in creation lands here too;
    // destroying the zeroed object is then harmless.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return std::string("JPEG encoding failed: ") + err.message;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file.get());
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    // The defaults depend on in_color_space, so it is set before them, and the quality after them,
    // or they would overwrite it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The fallback suits planar chroma only; interleaved chroma takes a full row of bytes and
    // needs its stride given.
    const uint32_t chromaStride = p.chromaStride != 0 ? p.chromaStride : p.stride / 2;
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint32_t row = cinfo.next_scanline;
        // With chromaShiftY 1, luma rows 4 and 5 both read chroma row 2; with 0, row 5 reads
        // chroma row 5.
        const size_t chromaRow = static_cast<size_t>(row >> p.chromaShiftY) * chromaStride;
        const uint8_t* y = p.y + static_cast<size_t>(row) * p.stride;
        const uint8_t* u = p.u + chromaRow;
        const uint8_t* v = p.v + chromaRow;
        for (uint32_t x = 0; x < p.width; ++x) {
            line[3 * x] = y[x];
            line[3 * x + 1] = u[static_cast<size_t>(x / 2) * p.chromaStep];
            line[3 * x + 2] = v[static_cast<size_t>(x / 2) * p.chromaStep];
        }
        if (p.videoRange)
            for (uint32_t x = 0; x < p.width; ++x) {
                line[3 * x] = dsp_vca_fullRangeLuma(line[3 * x]);
                line[3 * x + 1] = dsp_vca_fullRangeChroma(line[3 * x + 1]);
                line[3 * x + 2] = dsp_vca_fullRangeChroma(line[3 * x + 2]);
            }
        JSAMPROW rows[1] = {line.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return {};
}

std::string readJpegNv12(std::span<const uint8_t> jpeg, Nv12Picture& out, uint32_t* refusal)
{
    jpeg_decompress_struct cinfo{};
    ErrorExit err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onError;
    std::vector<JSAMPLE> line;
    std::vector<uint16_t> sums; // chroma of each 2 x 2 block: the sum of its four samples
    // Ends every failed decode, at whatever stage: the codec object is released before the code
    // and text are handed back.
    const auto refuse = [&](uint32_t code, std::string why) {
        jpeg_destroy_decompress(&cinfo);
        if (refusal != nullptr)
            *refusal = code;
        return why;
    };
    if (setjmp(err.jump) != 0)
        return refuse(AI_DECODE_ERR_DATA_FORMAT, std::string("JPEG decoding failed: ") + err.message);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.num_components != 3 && cinfo.num_components != 1)
        return refuse(AI_DECODE_ERR_TYPE_NOT_SUPPORT,
                      "JPEG picture with " + std::to_string(cinfo.num_components) + " components");
    const bool grey = cinfo.num_components == 1;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    const uint32_t step = grey ? 1 : 3;
    // Rounds down to even: 641 x 481 becomes 640 x 480, and a side of 8193 still passes the limit
    // below.
    const uint32_t w = cinfo.output_width & ~1u;
    const uint32_t h = cinfo.output_height & ~1u;
    if (w == 0 || h == 0)
        return refuse(AI_DECODE_ERR_DATA_FORMAT, "JPEG picture smaller than 2 x 2");
    if (w > kMaxNv12Side || h > kMaxNv12Side)
        return refuse(AI_DECODE_ERR_OVER_MAX_SUPPORT, "JPEG picture of " + std::to_string(cinfo.output_width) + " x " +
                                                          std::to_string(cinfo.output_height) + " is larger than " +
                                                          std::to_string(kMaxNv12Side) + " on a side");
    // An error from here on leaves out partly filled, so it counts only when the returned string
    // is empty.
    out.width = w;
    out.height = h;
    // The fill of 128 is neutral chroma, which a grey picture keeps.
    out.bytes.assign(static_cast<size_t>(w) * h * 3 / 2, 128);
    // Sized by the undiminished width, since libjpeg writes the odd last column too.
    line.resize(static_cast<size_t>(cinfo.output_width) * step);
    sums.assign(w, 0);
    uint8_t* chroma = out.bytes.data() + static_cast<size_t>(w) * h;
    while (cinfo.output_scanline < cinfo.output_height) {
        const uint32_t row = cinfo.output_scanline;
        JSAMPROW rows[1] = {line.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        // An odd last row is read and discarded, because finishing before all rows are read is an
        // error in libjpeg.
        if (row >= h)
            continue;
        uint8_t* y = out.bytes.data() + static_cast<size_t>(row) * w;
        for (uint32_t x = 0; x < w; ++x)
            y[x] = line[step * x];
        if (grey)
            continue;
        for (uint32_t x = 0; x < w; ++x) {
            // Cb gathers at even places and Cr at odd ones, already in NV12 order: x = 4 and x = 5
            // both add to sums[4] and sums[5].
            sums[x & ~1u] = static_cast<uint16_t>(sums[x & ~1u] + line[3 * x + 1]);
            sums[x | 1u] = static_cast<uint16_t>(sums[x | 1u] + line[3 * x + 2]);
        }
        if (row % 2 == 1) {
            uint8_t* uv = chroma + static_cast<size_t>(row / 2) * w;
            for (uint32_t x = 0; x < w; ++x)
                uv[x] = static_cast<uint8_t>((sums[x] + 2) / 4);
            std::fill(sums.begin(), sums.end(), 0);
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return {};
}

} // namespace samplehost
