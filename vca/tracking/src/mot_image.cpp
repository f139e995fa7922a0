// Frame images of the tracker: the luma copy, the BT.601 colour image, and the five-level grey
// pyramid of the current and the previous frame, taken from the caller's pre-built images
// where it offers them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mot_steps.h"
#include "track_engine_image.h"

namespace {

// Saturates instead of wrapping, since the conversion below can leave the byte range: luma 255
// with neutral chroma comes out as 278 and becomes 255.
uint8_t clamp_byte(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Integer BT.601 conversion of one pixel into blue, green, red.
void yuv_to_bgr(int32_t y, int32_t u, int32_t v, uint8_t* bgr)
{
    // Fixed point with 8 fraction bits; the 128 added before each shift rounds to nearest. Luma
    // 235 with neutral chroma gives c = 65262, and (65262 + 128) >> 8 = 255.
    const int32_t c = 298 * (y - 16), d = u - 128, e = v - 128;
    bgr[0] = clamp_byte((c + 516 * d + 128) >> 8);
    bgr[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
    bgr[2] = clamp_byte((c + 409 * e + 128) >> 8);
}

} // namespace

// Converts the frame into 3 bytes per pixel (blue, green, red) for both image kinds.
extern "C" void MOT_convert_colour(const VCA_MOT_IMAGE* frame, uint8_t* out)
{
    const VCA_MOT_IMAGE& image = *frame;
    const int32_t w = image.width, h = image.height;
    const uint8_t* luma = image.plane[0];
    // Kind 1 keeps both chroma values interleaved in plane 1, in rows of w bytes. Other kinds are
    // read as two separate planes of half width. In both, one chroma row serves two luma rows.
    if (image.kind == 1) {
        const uint8_t* uv = image.plane[1];
        for (int32_t r = 0; r < h; ++r) {
            const uint8_t* uvRow = uv + static_cast<size_t>(r >> 1) * w;
            for (int32_t c = 0; c < w; ++c) {
                // Clearing the low bit finds the start of the pair shared by two columns: columns
                // 6 and 7 both read bytes 6 and 7. The minimum keeps the second read inside the
                // row when the width is odd.
                const int32_t ui = c & ~1, vi = std::min(ui + 1, w - 1);
                yuv_to_bgr(luma[static_cast<size_t>(r) * w + c], uvRow[ui], uvRow[vi],
                           out + (static_cast<size_t>(r) * w + c) * 3);
            }
        }
        return;
    }
    // Rounded up, so a width of 5 has 3 chroma samples per row.
    const int32_t cw = (w + 1) / 2;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* uRow = image.plane[1] + static_cast<size_t>(r >> 1) * cw;
        const uint8_t* vRow = image.plane[2] + static_cast<size_t>(r >> 1) * cw;
        for (int32_t c = 0; c < w; ++c)
            yuv_to_bgr(luma[static_cast<size_t>(r) * w + c], uRow[c >> 1], vRow[c >> 1],
                       out + (static_cast<size_t>(r) * w + c) * 3);
    }
}

extern "C" void MOT_pyr_down_roi2(const uint8_t* src, int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch,
                                  uint8_t* dst)
{
    vez::trk::pyr_down_roi2(src, width, height, srcPitch, dstPitch, dst);
}

// Both images are tightly packed: the source pitch is the width and the target pitch is half of
// it, rounded down, which matches the level widths of the memory plan.
extern "C" void MOT_pyr_down(const uint8_t* src, int32_t width, int32_t height, uint8_t* dst)
{
    MOT_pyr_down_roi2(src, width, height, width, width >> 1, dst);
}

// Turns the last call's current images into the previous ones, then installs the new frame. That
// order matters throughout: filling a current buffer first would destroy the image that has to
// become the previous one.
extern "C" int32_t MOT_gene_inner_img(const VCA_MOT_IMAGE* image, VCA_MOT_HANDLE* handle)
{
    MOT_INNER_IMG& img = handle->img;
    const MOT_PARAM_THR& thr = handle->thr;
    const VCA_MOT_PREBUILT_IMG& pre = handle->prebuilt;
    const bool matched = pre.imageId == image->timeMs;
    // A caller's image is used when its set carries this frame's time and the part is marked
    // valid. Otherwise the result is null and the code falls back on the tracker's own buffers.
    auto prebuilt = [&](int index) -> const uint8_t* {
        return matched && pre.part[index].valid == 1 ? pre.part[index].image : nullptr;
    };
    const size_t lumaBytes = static_cast<size_t>(img.width) * img.height;

    if (thr.colourDescriptor == 1) {
        if (const uint8_t* p = prebuilt(VCA_MOT_PREBUILT_PREV_LUMA)) {
            img.lumaPrev = p;
        } else if (img.lumaPrevOwn != nullptr) {
            // On the first frame there may be no current luma yet, so nothing is copied although
            // the previous pointer is still set. The second test avoids a memcpy of a buffer onto
            // itself.
            if (img.luma != nullptr && img.luma != img.lumaPrevOwn)
                std::memcpy(img.lumaPrevOwn, img.luma, lumaBytes);
            img.lumaPrev = img.lumaPrevOwn;
        }
        if (const uint8_t* p = prebuilt(VCA_MOT_PREBUILT_PREV_COLOUR)) {
            img.colourPrev = p;
        } else if (img.colourPrevOwn != nullptr && img.colour != nullptr) {
            // Has to run before MOT_convert_colour below, which overwrites img.colour with the new
            // frame.
            std::memcpy(img.colourPrevOwn, img.colour, lumaBytes * 3);
            img.colourPrev = img.colourPrevOwn;
        }
        // When the caller supplies the previous luma, or there is no own buffer, the frame's plane
        // is borrowed. Otherwise it is copied, so the pixels are still there when the next call
        // needs them as the previous image.
        if (prebuilt(VCA_MOT_PREBUILT_PREV_LUMA) != nullptr || img.lumaOwn == nullptr) {
            img.luma = image->plane[0];
        } else {
            std::memcpy(img.lumaOwn, image->plane[0], lumaBytes);
            img.luma = img.lumaOwn;
        }
        img.kind = image->kind;
        if (img.colour != nullptr)
            MOT_convert_colour(image, img.colour);
    }
    img.kind = image->kind;
    img.chroma[0] = image->plane[1];
    img.chroma[1] = image->plane[2];

    if (thr.buildPyramid == 1) {
        // A width of zero marks the end of the pyramid, so small frames use fewer levels.
        for (int k = 0; k < MOT_PYR_LEVELS && img.pyr[k].width != 0; ++k) {
            MOT_PYR_LEVEL& level = img.pyr[k];
            const size_t bytes = static_cast<size_t>(level.width) * level.height;
            const uint8_t* givenPrev = nullptr;
            const uint8_t* givenCur = nullptr;
            // Level 0 can take a previous image from the caller, levels 1 to 3 a previous and a
            // current one, level 4 neither. The index sums need the level constants to be
            // consecutive: k = 3 reads the LEVEL1 constant plus 2.
            if (k == 0) {
                givenPrev = prebuilt(VCA_MOT_PREBUILT_PREV_LUMA);
            } else if (k <= 3) {
                givenPrev = prebuilt(VCA_MOT_PREBUILT_PREV_LEVEL1 + k - 1);
                givenCur = prebuilt(VCA_MOT_PREBUILT_CUR_LEVEL1 + k - 1);
            }
            if (givenPrev != nullptr) {
                level.prev = givenPrev;
            } else if (level.prevOwn != nullptr) {
                // Same rule as for the luma: save the old level before the code below replaces it.
                if (level.cur != nullptr && level.cur != level.prevOwn)
                    std::memcpy(level.prevOwn, level.cur, bytes);
                level.prev = level.prevOwn;
            }
            if (k == 0) {
                if (givenPrev != nullptr || level.curOwn == nullptr) {
                    level.cur = image->plane[0];
                } else {
                    std::memcpy(level.curOwn, image->plane[0], bytes);
                    level.cur = level.curOwn;
                }
                // With the colour descriptor off, the branch above has not set img.luma, so it
                // shares the image of level 0.
                if (img.lumaOwn != nullptr && thr.colourDescriptor == 0)
                    img.luma = level.cur;
            } else if (givenCur != nullptr) {
                level.cur = givenCur;
            } else {
                // Halves the level above, whose current image was set in the preceding pass; the
                // levels must therefore be built in ascending order.
                const MOT_PYR_LEVEL& above = img.pyr[k - 1];
                MOT_pyr_down(above.cur, above.width, above.height, level.curOwn);
                level.cur = level.curOwn;
            }
        }
    }
    // The caller's planes are borrowed, not copied.
    handle->planes[0] = image->plane[0];
    handle->planes[1] = image->plane[1];
    handle->planes[2] = image->plane[2];
    return VCA_MOT_OK;
}
