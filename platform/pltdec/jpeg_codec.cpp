// libjpeg behind the picture decoder and the JPEG encoder. libjpeg reports errors through
// a callback that must not return; it jumps back to the call that started the work. The
// guarded sections hold no objects with destructors.
#include "jpeg_codec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "plt_video.h"

namespace pltdec {

namespace {

struct ErrorManager {
    // Must stay the first member: the callbacks cast the err pointer, which points here, back to
    // the whole ErrorManager.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    uint32_t currentRow = 0; // the row of blocks being read
    int64_t endAtRow = -1;   // where the data ran out, -1 when it did not
};

[[noreturn]] void jumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void dropMessage(j_common_ptr /*info*/) {}

// libjpeg fills a picture whose data end too early with grey and goes on with a warning:
// where that happened is kept.
void noteWarning(j_common_ptr info, int level)
{
    // A negative level is a warning, the others are trace output. Only the first end of data is
    // kept, since libjpeg can report it again for later rows.
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF && manager->endAtRow < 0)
        manager->endAtRow = manager->currentRow;
}

// jpeg_std_error fills in the whole table, so the replacements must follow it. This has to run
// before the create call, which can itself report an error through err.
void installErrorManager(ErrorManager& manager, j_common_ptr info)
{
    info->err = jpeg_std_error(&manager.pub);
    manager.pub.error_exit = jumpOnError;
    manager.pub.output_message = dropMessage;
    manager.pub.emit_message = noteWarning;
}

// Runs work; false when libjpeg gave up inside it.
template <class Work>
bool guarded(ErrorManager& manager, Work&& work)
{
    // setjmp returns 0 at first and 1 after jumpOnError. The work runs inside this call because
    // the jump is only valid while the function that called setjmp has not returned.
    if (setjmp(manager.jump) != 0)
        return false;
    work();
    return true;
}

// Samples of one component as the decoder gives them: rows of width bytes.
struct ComponentPlane {
    uint8_t* samples = nullptr; // rows of width bytes, in the caller's JpegSamples
    std::vector<JSAMPROW> rows;
    uint32_t width = 0;     // allocated samples per row
    uint32_t usedWidth = 0; // samples that belong to the picture
    uint32_t usedHeight = 0;
    uint32_t hFactor = 1;
    uint32_t vFactor = 1;
};

// Where resampled samples go: dstWidth x dstHeight samples, each covering stepX x stepY
// picture pixels, pixelStep bytes apart in rows of rowBytes.
struct SampleGrid {
    uint8_t* first;
    uint32_t dstWidth;
    uint32_t dstHeight;
    uint32_t stepX;
    uint32_t stepY;
    uint32_t pixelStep;
    uint32_t rowBytes;
};

// Resamples a component onto a grid, averaging the component samples that cover the same
// area (or repeating the one that covers a smaller one).
void resample(const ComponentPlane& src, uint32_t maxH, uint32_t maxV, const SampleGrid& grid)
{
    // Gives the half-open run of component samples under one grid cell, rounding outwards. With
    // factor 1 of maximum 2 and step 1, index 5 gives 2 to 3, one sample shared with index 4; with
    // factor 1 of maximum 1 and step 2 it gives 10 to 12, two samples to average.
    const auto span = [](uint32_t index, uint32_t step, uint32_t factor, uint32_t maxFactor, uint32_t limit) {
        uint32_t first = index * step * factor / maxFactor;
        uint32_t last = ((index + 1) * step * factor + maxFactor - 1) / maxFactor;
        // Cells beyond the used samples repeat the last one. limit must be at least 1; the run
        // then holds at least one sample, so count is never 0.
        first = std::min(first, limit - 1);
        last = std::clamp(last, first + 1, limit);
        return std::pair{first, last};
    };
    for (uint32_t y = 0; y < grid.dstHeight; ++y) {
        const auto [y0, y1] = span(y, grid.stepY, src.vFactor, maxV, src.usedHeight);
        uint8_t* row = grid.first + static_cast<size_t>(y) * grid.rowBytes;
        for (uint32_t x = 0; x < grid.dstWidth; ++x) {
            const auto [x0, x1] = span(x, grid.stepX, src.hFactor, maxH, src.usedWidth);
            uint32_t sum = 0;
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    sum += src.samples[static_cast<size_t>(sy) * src.width + sx];
            const uint32_t count = (y1 - y0) * (x1 - x0);
            // Adding half of count rounds to the nearest value: samples 10 and 13 give (23 + 1) /
            // 2 = 12.
            row[static_cast<size_t>(x) * grid.pixelStep] = static_cast<uint8_t>((sum + count / 2) / count);
        }
    }
}

// info.err points into errors once installErrorManager has run, so the object must stay where it
// is. created keeps the destructor from destroying a struct that was never set up.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;

    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

struct Compressor {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    bool created = false;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;

    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(output);
    }
};

// A copy of one plane padded to paddedWidth x paddedHeight by repeating its edges.
std::vector<uint8_t> paddedPlane(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t paddedWidth,
                                 uint32_t paddedHeight)
{
    // Source rows are packed at width bytes. Width and height must be at least 1, or the - 1 below
    // would wrap. A plane 18 wide padded to 32 repeats byte 17 in columns 18 to 31.
    std::vector<uint8_t> out(static_cast<size_t>(paddedWidth) * paddedHeight);
    for (uint32_t y = 0; y < paddedHeight; ++y) {
        const uint8_t* src = plane + static_cast<size_t>(std::min(y, height - 1)) * width;
        uint8_t* dst = out.data() + static_cast<size_t>(y) * paddedWidth;
        std::memcpy(dst, src, width);
        std::fill(dst + width, dst + paddedWidth, src[width - 1]);
    }
    return out;
}

} // namespace

// libjpeg runs in three guarded stages, header, start and rows, with the checks and allocations
// between them. out is written only after the last stage succeeds, while samples may already have
// changed on failure.
int32_t decodeJpeg(std::span<const uint8_t> data, uint32_t maxWidth, uint32_t maxHeight, Picture422& out,
                   JpegSamples& samples)
{
    if (data.size() < 4)
        return PLT_ERR_STREAM;
    Decompressor d;
    installErrorManager(d.errors, reinterpret_cast<j_common_ptr>(&d.info));
    int headerResult = 0;
    if (!guarded(d.errors,
                 [&] {
                     jpeg_create_decompress(&d.info);
                     d.created = true;
                     jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
                     headerResult = jpeg_read_header(&d.info, TRUE);
                 }) ||
        headerResult != JPEG_HEADER_OK)
        return PLT_ERR_STREAM;

    const uint32_t width = d.info.image_width;
    const uint32_t height = d.info.image_height;
    if (width == 0 || height == 0)
        return PLT_ERR_STREAM;
    // Checked before the planes are allocated, so the limits also bound the memory a header can
    // ask for.
    if (width > maxWidth || height > maxHeight)
        return PLT_ERR_TOO_LARGE;
    const bool ycc = d.info.jpeg_color_space == JCS_YCbCr && d.info.num_components == 3;
    const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE && d.info.num_components == 1;
    if (!ycc && !grey)
        return PLT_ERR_NOT_SUPPORTED;

    // Raw output skips libjpeg's own upsampling and colour conversion, leaving each component at
    // its coded size for resample. It must be set after the header is read and before
    // decompression starts.
    d.info.raw_data_out = TRUE;
    d.info.out_color_space = d.info.jpeg_color_space;
    if (!guarded(d.errors, [&] { jpeg_start_decompress(&d.info); }))
        return PLT_ERR_STREAM;

    const uint32_t maxH = static_cast<uint32_t>(d.info.max_h_samp_factor);
    const uint32_t maxV = static_cast<uint32_t>(d.info.max_v_samp_factor);
    const uint32_t iMcuRows = d.info.total_iMCU_rows;
    std::vector<ComponentPlane> planes(static_cast<size_t>(d.info.num_components));
    if (samples.components.size() < planes.size())
        samples.components.resize(planes.size());
    for (size_t c = 0; c < planes.size(); ++c) {
        const jpeg_component_info& comp = d.info.comp_info[c];
        ComponentPlane& plane = planes[c];
        plane.hFactor = static_cast<uint32_t>(comp.h_samp_factor);
        plane.vFactor = static_cast<uint32_t>(comp.v_samp_factor);
        // libjpeg writes whole blocks, so rows are allocated to block width while usedWidth marks
        // the real samples. A 100 x 50 picture with chroma halved both ways has chroma rows of 7 *
        // 8 = 56 samples, 50 of them used.
        plane.width = comp.width_in_blocks * DCTSIZE;
        plane.usedWidth = std::max<uint32_t>(1, comp.downsampled_width);
        plane.usedHeight = std::max<uint32_t>(1, comp.downsampled_height);
        const uint32_t rows = iMcuRows * plane.vFactor * DCTSIZE;
        std::vector<uint8_t>& component = samples.components[c];
        component.resize(static_cast<size_t>(plane.width) * rows);
        // Taken after the resize, which may move the buffer.
        plane.samples = component.data();
        plane.rows.resize(rows);
        for (uint32_t r = 0; r < rows; ++r)
            plane.rows[r] = plane.samples + static_cast<size_t>(r) * plane.width;
        plane.usedWidth = std::min(plane.usedWidth, plane.width);
        plane.usedHeight = std::min(plane.usedHeight, rows);
    }

    std::vector<JSAMPARRAY> batch(planes.size());
    if (!guarded(d.errors, [&] {
            for (uint32_t row = 0; row < iMcuRows && d.info.output_scanline < d.info.output_height; ++row) {
                d.errors.currentRow = row;
                for (size_t c = 0; c < planes.size(); ++c)
                    batch[c] = planes[c].rows.data() + static_cast<size_t>(row) * planes[c].vFactor * DCTSIZE;
                jpeg_read_raw_data(&d.info, batch.data(), maxV * DCTSIZE);
            }
            jpeg_finish_decompress(&d.info);
        }))
        return PLT_ERR_STREAM;
    // currentRow stays 0 until the second row of blocks starts, so this also covers data that end
    // within the first one. A later cut keeps the picture and returns 0.
    if (d.errors.endAtRow == 0)
        return PLT_ERR_STREAM; // no coded data at all: not a picture
    if (d.errors.endAtRow > 0)
        std::fprintf(stderr, "pltdec: JPEG picture cut short: %u of %u rows of blocks decoded, the rest grey\n",
                     static_cast<unsigned>(d.errors.endAtRow), static_cast<unsigned>(iMcuRows));

    out.width = roundUpEven(width);
    out.height = roundUpEven(height);
    out.picWidth = width;
    out.picHeight = height;
    out.bytes.resize(static_cast<size_t>(yuv422Bytes(out.width, out.height)));
    // A full luma plane comes first, then rows of interleaved chroma pairs, as many rows as luma
    // has.
    const size_t luma = static_cast<size_t>(out.width) * out.height;
    uint8_t* const chroma = out.bytes.data() + luma;
    resample(planes[0], maxH, maxV, {out.bytes.data(), out.width, out.height, 1, 1, 1, out.width});
    if (grey) {
        std::fill(out.bytes.begin() + static_cast<std::ptrdiff_t>(luma), out.bytes.end(), 128);
    } else {
        // A chroma sample covers 2 x 1 pixels and lands on every second byte, the first chroma
        // component on even bytes and the second on odd ones.
        resample(planes[1], maxH, maxV, {chroma, out.width / 2, out.height, 2, 1, 2, out.width});
        resample(planes[2], maxH, maxV, {chroma + 1, out.width / 2, out.height, 2, 1, 2, out.width});
    }
    return 0;
}

int32_t encodeJpeg(const PlanarView& picture, uint32_t quality, std::vector<uint8_t>& out)
{
    // Sides below 2 are refused because the chroma planes are half as large and paddedPlane needs
    // at least one sample each way.
    if (picture.y == nullptr || picture.u == nullptr || picture.v == nullptr || picture.width < 2 ||
        picture.height < 2 || picture.width > JPEG_MAX_DIMENSION || picture.height > JPEG_MAX_DIMENSION)
        return PLT_ERR_BAD_PARAM;
    // With chroma halved both ways libjpeg takes 16 luma lines at a time. A height of 50 becomes
    // 65 & ~15 = 64, while the JPEG header still carries 50.
    const uint32_t paddedWidth = (picture.width + 15u) & ~15u;
    const uint32_t paddedHeight = (picture.height + 15u) & ~15u;
    const std::vector<uint8_t> y = paddedPlane(picture.y, picture.width, picture.height, paddedWidth, paddedHeight);
    const std::vector<uint8_t> u =
        paddedPlane(picture.u, picture.width / 2, picture.height / 2, paddedWidth / 2, paddedHeight / 2);
    const std::vector<uint8_t> v =
        paddedPlane(picture.v, picture.width / 2, picture.height / 2, paddedWidth / 2, paddedHeight / 2);
    std::vector<JSAMPROW> rows[3];
    rows[0].resize(paddedHeight);
    rows[1].resize(paddedHeight / 2);
    rows[2].resize(paddedHeight / 2);
    for (uint32_t r = 0; r < paddedHeight; ++r)
        rows[0][r] = const_cast<JSAMPROW>(y.data() + static_cast<size_t>(r) * paddedWidth);
    for (uint32_t r = 0; r < paddedHeight / 2; ++r) {
        rows[1][r] = const_cast<JSAMPROW>(u.data() + static_cast<size_t>(r) * (paddedWidth / 2));
        rows[2][r] = const_cast<JSAMPROW>(v.data() + static_cast<size_t>(r) * (paddedWidth / 2));
    }

    Compressor c;
    installErrorManager(c.errors, reinterpret_cast<j_common_ptr>(&c.info));
    JSAMPARRAY batch[3];
    if (!guarded(c.errors, [&] {
            jpeg_create_compress(&c.info);
            c.created = true;
            jpeg_mem_dest(&c.info, &c.output, &c.outputSize);
            c.info.image_width = picture.width;
            c.info.image_height = picture.height;
            c.info.input_components = 3;
            c.info.in_color_space = JCS_YCbCr;
            // The defaults depend on in_color_space and, like jpeg_set_colorspace, set the
            // sampling factors, so the factors below have to come last.
            jpeg_set_defaults(&c.info);
            jpeg_set_colorspace(&c.info, JCS_YCbCr);
            c.info.raw_data_in = TRUE;
            c.info.dct_method = JDCT_ISLOW;
            c.info.comp_info[0].h_samp_factor = 2;
            c.info.comp_info[0].v_samp_factor = 2;
            for (int i = 1; i < 3; ++i) {
                c.info.comp_info[i].h_samp_factor = 1;
                c.info.comp_info[i].v_samp_factor = 1;
            }
            // A quality of 0 becomes 1 and 250 becomes 100; TRUE holds the quantiser steps to the
            // baseline limit of 255.
            jpeg_set_quality(&c.info, static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)), TRUE);
            jpeg_start_compress(&c.info, TRUE);
            for (uint32_t row = 0; c.info.next_scanline < c.info.image_height; row += 16) {
                batch[0] = rows[0].data() + row;
                batch[1] = rows[1].data() + row / 2;
                batch[2] = rows[2].data() + row / 2;
                jpeg_write_raw_data(&c.info, batch, 16);
            }
            jpeg_finish_compress(&c.info);
        }))
        return PLT_ERR_STREAM;
    // output and outputSize get their final values in jpeg_finish_compress, and the bytes are
    // copied because the Compressor frees its buffer on return.
    out.assign(c.output, c.output + c.outputSize);
    return 0;
}

} // namespace pltdec
