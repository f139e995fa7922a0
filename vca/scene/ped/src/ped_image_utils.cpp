// Exported picture utilities of the engine's library: BT.601 colour conversions, cut-outs,
// chroma (de)interleaving, pitch removal, dilations, a complete foreground preparation and a
// region resize of NV12 pictures. The engine's own path does not call them.
#include <algorithm>
#include <cstring>

#include "ped_engine.h"
#include "ped_library.h"

namespace {

// The conversion below can leave the byte range at both ends: luma 0 with neutral chroma gives -19
// and becomes 0, luma 255 gives 278 and becomes 255.
uint8_t clamp8(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

// Pitches and format are not looked at, so a caller must supply pitches that fit its rows. Zero
// sizes are refused here, which lets the callers divide and index without testing again.
bool image_ok(const VCA_IMAGE* img)
{
    return img && img->luma && img->chroma && img->width > 0 && img->height > 0;
}

} // namespace

extern "C" {

// Input is packed I420: width * height luma bytes, then the U and V planes of (width / 2) *
// (height / 2) bytes each. Output is three bytes per pixel in the order blue, green, red.
int PED_IMP_yuv_to_rgb(const uint8_t* i420, int width, int height, uint8_t* bgr)
{
    if (!i420 || !bgr || width <= 0 || height <= 0)
        return PED_ERR_NULL;
    const uint8_t* u = i420 + size_t(width) * height;
    const uint8_t* v = u + size_t(width / 2) * (height / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Halved sizes round down, so an odd last column or row has no chroma sample of its
            // own and takes the one before it: at width 5, x = 4 gives column 2, limited to 1.
            const size_t ci = size_t(std::min(y / 2, height / 2 - 1)) * (width / 2) + std::min(x / 2, width / 2 - 1);
            const int c = 298 * (i420[size_t(y) * width + x] - 16);
            // A picture one pixel wide or high has no chroma planes; 128 stands for no colour and
            // makes d and e 0, and ci is not used.
            const int d = (width >= 2 && height >= 2 ? u[ci] : 128) - 128;
            const int e = (width >= 2 && height >= 2 ? v[ci] : 128) - 128;
            uint8_t* p = bgr + (size_t(y) * width + x) * 3;
            // Factors are scaled by 256, and adding 128 before the shift rounds. Luma 235 with
            // neutral chroma gives (298 * 219 + 128) >> 8 = 255 in all three channels.
            p[0] = clamp8((c + 516 * d + 128) >> 8);
            p[1] = clamp8((c - 100 * d - 208 * e + 128) >> 8);
            p[2] = clamp8((c + 409 * e + 128) >> 8);
        }
    return PED_OK;
}

// Works in 2 x 2 blocks: each pixel gets its own luma, and each whole block one U and one V, the
// mean over its pixels.
int PED_IMP_rgb_to_yuv(const uint8_t* bgr, int width, int height, uint8_t* i420)
{
    if (!bgr || !i420 || width <= 0 || height <= 0)
        return PED_ERR_NULL;
    uint8_t* u = i420 + size_t(width) * height;
    uint8_t* v = u + size_t(width / 2) * (height / 2);
    // The condition amounts to by < height, so an odd last row or column still forms a partial
    // block and gets its luma.
    for (int by = 0; by + 1 < height + 1; by += 2)
        for (int bx = 0; bx + 1 < width + 1; bx += 2) {
            int su = 0, sv = 0, n = 0;
            for (int y = by; y < std::min(by + 2, height); ++y)
                for (int x = bx; x < std::min(bx + 2, width); ++x) {
                    const uint8_t* p = bgr + (size_t(y) * width + x) * 3;
                    const int b = p[0], g = p[1], r = p[2];
                    // White gives (220 * 255 + 128) >> 8 = 219, plus 16 = 235, so the sum fits a
                    // byte without clamping.
                    i420[size_t(y) * width + x] = uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                    su += (((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128) & 0xFF;
                    sv += (((112 * r - 94 * g - 18 * b + 128) >> 8) + 128) & 0xFF;
                    ++n;
                }
            // A partial block at an odd edge has no place in the rounded-down chroma planes, so
            // its means are dropped. At width 5, block column 2 fails 2 < 2.
            if (by / 2 < height / 2 && bx / 2 < width / 2) {
                u[size_t(by / 2) * (width / 2) + bx / 2] = uint8_t(su / n);
                v[size_t(by / 2) * (width / 2) + bx / 2] = uint8_t(sv / n);
            }
        }
    return PED_OK;
}

// The cut-out is written without padding, width bytes per row. The rectangle is not compared with
// the plane, so the caller must keep it inside; a height of 0 copies nothing.
int PED_IMP_img_cut(const uint8_t* src, uint8_t* dst, int stride, int /*reserved*/, int x, int y, int width, int height)
{
    if (!src || !dst)
        return PED_ERR_NULL;
    for (int r = 0; r < height; ++r)
        std::memcpy(dst + size_t(r) * width, src + size_t(y + r) * stride + x, size_t(width));
    return PED_OK;
}

int PED_frame_roi2(const uint8_t* src, uint8_t* dst, int stride, int reserved, const PED_ROI* roi)
{
    if (!roi)
        return PED_ERR_NULL;
    return PED_IMP_img_cut(src, dst, stride, reserved, roi->x, roi->y, roi->width, roi->height);
}

// n counts interleaved bytes, not pairs: n = 8 reads four U and four V samples. An odd last byte
// of dst is left as it was.
void PED_IMP_uvplane_to_uv12(const uint8_t* u, const uint8_t* v, uint8_t* dst, int n)
{
    for (int i = 0; i < n / 2; ++i) {
        dst[2 * i] = u[i];
        dst[2 * i + 1] = v[i];
    }
}

void PED_IMP_uv12_to_uvplane(const uint8_t* src, uint8_t* u, uint8_t* v, int n)
{
    for (int i = 0; i < n / 2; ++i) {
        u[i] = src[2 * i];
        v[i] = src[2 * i + 1];
    }
}

// The resize takes the row width as its stride, so padded rows have to be closed up with this
// before they are passed to it.
void PED_IMP_pitch_to_unpitch(const uint8_t* src, uint8_t* dst, int width, int rows, int pitch)
{
    for (int r = 0; r < rows; ++r)
        std::memcpy(dst + size_t(r) * width, src + size_t(r) * pitch, size_t(width));
}

// Turns NV12 with pitches into packed I420. The chroma goes through scratch because it must lose
// its padding before it is split; dst needs room for the luma plus w * (h / 2) bytes.
int PED_IMP_data_convert(const VCA_IMAGE* image, uint8_t* dst, uint8_t* scratch, int scratch_size)
{
    if (!image_ok(image) || !dst || !scratch)
        return PED_ERR_NULL;
    const int w = image->width, h = image->height;
    const size_t chroma = size_t(w) * (h / 2);
    // The comparison is made in signed 64 bits, so a negative scratch_size is refused instead of
    // turning into a huge one.
    if (int64_t(chroma) > scratch_size)
        return PED_ERR_SIZE;
    PED_IMP_pitch_to_unpitch(image->luma, dst, w, h, int(image->lumaPitch));
    PED_IMP_pitch_to_unpitch(image->chroma, scratch, w, h / 2, int(image->chromaPitch));
    uint8_t* u = dst + size_t(w) * h;
    PED_IMP_uv12_to_uvplane(scratch, u, u + chroma / 2, int(chroma));
    return PED_OK;
}

// Sets a pixel to 1 when the sum of its 3 x 3 neighbourhood exceeds the threshold. The sum adds
// values, so on a 0/1 mask threshold 4 asks for five set pixels. The one-pixel border stays 0.
void PED_IMP_dilation_3x3(uint8_t* out, const uint8_t* in, int width, int height, int threshold)
{
    if (!out || !in || width <= 0 || height <= 0)
        return;
    // Clearing comes before any reading, so out and in must be different buffers.
    std::memset(out, 0, size_t(width) * height);
    for (int y = 1; y + 1 < height; ++y)
        for (int x = 1; x + 1 < width; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += in[size_t(y + dy) * width + x + dx];
            out[size_t(y) * width + x] = sum > threshold;
        }
}

// Unlike the 3 x 3 version, this keeps the source value and only adds bit 0, so 128 turns into 129
// where the sum is exceeded. The two-pixel border of out is not written.
void PED_IMP_dilation_5x5(uint8_t* out, const uint8_t* in, int width, int height, int threshold)
{
    if (!out || !in)
        return;
    for (int y = 2; y + 2 < height; ++y)
        for (int x = 2; x + 2 < width; ++x) {
            int sum = 0;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += in[size_t(y + dy) * width + x + dx];
            out[size_t(y) * width + x] = uint8_t(in[size_t(y) * width + x] | (sum > threshold));
        }
}

// Runs unpadding, resize to the work size, a luma copy and, from mode 2 on, a synthetic
// foreground. The caller's width and height must equal what adjust_resolution gives for the image.
int PED_IMP_FG_Process(const VCA_IMAGE* image, VCA_IMAGE* out_image, uint8_t* i420, uint8_t* out_luma, int width,
                       int height, int mode, PED_FG_RECORD* foreground, uint8_t* scratch, int scratch_size)
{
    if (!image_ok(image) || !out_image || !out_image->luma || !i420 || !out_luma || !foreground)
        return PED_ERR_NULL;
    uint32_t w = 0, h = 0;
    ped::adjust_resolution(image->width, image->height, w, h);
    if (int(w) != width || int(h) != height)
        return PED_ERR_IMAGE;
    int rc = PED_IMP_data_convert(image, i420, scratch, scratch_size);
    if (rc != PED_OK)
        return rc;
    // Kept aside and put back after the header copy, so that out_image goes on pointing at its own
    // buffer.
    uint8_t* luma = out_image->luma;
    std::memcpy(out_image, image, offsetof(VCA_IMAGE, width)); // the header words
    out_image->width = uint16_t(w);
    out_image->height = uint16_t(h);
    out_image->format = image->format;
    out_image->luma = luma;
    rc = PED_IMP_img_resize(i420, luma, image->width, image->height, width, height, 1);
    if (rc != PED_OK)
        return rc;
    std::memcpy(out_luma, luma, size_t(w) * h);
    // In lower modes, or without a data buffer, the record keeps its former contents, valid flag
    // included.
    if (mode >= 2 && foreground->data) {
        foreground->width = uint16_t(w);
        foreground->height = uint16_t(h);
        // Marks everything but a one-pixel frame as foreground: a 4 x 3 picture gets two set
        // pixels.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                foreground->data[size_t(y) * width + x] = (x > 0 && y > 0 && x < width - 1 && y < height - 1);
        foreground->valid = 1;
    }
    return PED_OK;
}

// tmp must hold rw * rh bytes. tmp_chroma holds four planes in a row, source U and V, then resized
// U and V: a 64 x 32 region going to 32 x 32 takes 2 * 512 + 2 * 256 = 1536 bytes.
int PED_IMP_roi_resize_pitch_NV12(const VCA_IMAGE* src, VCA_IMAGE* dst, const PED_ROI* roi, uint8_t* tmp,
                                  uint8_t* tmp_chroma)
{
    if (!image_ok(src) || !image_ok(dst) || !roi || !tmp || !tmp_chroma)
        return PED_ERR_NULL;
    // One chroma pair covers 2 x 2 luma pixels, so the region is rounded down to even values; x =
    // 5 and width = 7 become 4 and 6.
    const int rw = roi->width & ~1, rh = roi->height & ~1, rx = roi->x & ~1, ry = roi->y & ~1;
    if (rw <= 0 || rh <= 0 || rx < 0 || ry < 0 || rx + rw > src->width || ry + rh > src->height)
        return PED_ERR_SIZE;
    const int dw = dst->width, dh = dst->height;
    PED_IMP_img_cut(src->luma, tmp, int(src->lumaPitch), 0, rx, ry, rw, rh);
    PED_IMP_img_resize(tmp, dst->luma, rw, rh, dw, dh, 1);
    // chroma: the region's interleaved rows, split, each resized to half the destination size
    const int cw = rw / 2, ch = rh / 2, dcw = dw / 2, dch = dh / 2;
    uint8_t* u = tmp_chroma;
    uint8_t* v = u + size_t(cw) * ch;
    uint8_t* du = v + size_t(cw) * ch;
    uint8_t* dv = du + size_t(dcw) * dch;
    // A chroma row has one byte per luma column, so rx serves as the byte offset unhalved; being
    // even, it lands on a U byte.
    for (int r = 0; r < ch; ++r)
        PED_IMP_uv12_to_uvplane(src->chroma + size_t(ry / 2 + r) * src->chromaPitch + rx, u + size_t(r) * cw,
                                v + size_t(r) * cw, rw);
    if (dcw > 0 && dch > 0) {
        PED_IMP_img_resize(u, du, cw, ch, dcw, dch, 1);
        PED_IMP_img_resize(v, dv, cw, ch, dcw, dch, 1);
        for (int r = 0; r < dch; ++r)
            PED_IMP_uvplane_to_uv12(du + size_t(r) * dcw, dv + size_t(r) * dcw,
                                    dst->chroma + size_t(r) * dst->chromaPitch, 2 * dcw);
    }
    return PED_OK;
}

} // extern "C"
