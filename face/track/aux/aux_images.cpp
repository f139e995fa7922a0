// Inner images of the auxiliary steps: the previous and current grey and colour frames, the
// pyramid levels, and the rectangle moved by a tracked displacement.
#include "aux_internal.h"
#include "track_engine_image.h"

#include <cstring>

using namespace fdmot;

namespace {

// A supplied picture counts only for the frame it was made for: the frame number must equal the
// current counter and valid must be exactly 1. A null answer tells the caller to fall back on the
// handle's own buffers. The part index is not checked here, so callers keep it in range.
const uint8_t* given_part(const FD_MOT_GIVEN_IMAGES* given, const FD_MOT_FIELDS& f, int part)
{
    if (given == nullptr || given->frameNo != f.clock.frameCounter || given->part[part].valid != 1)
        return nullptr;
    return given->part[part].image;
}

} // namespace

extern "C" void MOT_pyr_down(const uint8_t* grey, int32_t width, int32_t height, uint8_t* out)
{
    // Rows are taken as packed, and the output row is half the width rounded down, so a width of 5
    // gives rows of 2.
    vez::trk::pyr_down_roi2(grey, width, height, width, width >> 1, out);
}

extern "C" void MOT_pyr_down_roi2(const uint8_t* image, int32_t roiWidth, int32_t roiHeight, int32_t inStride,
                                  int32_t outStride, uint8_t* out)
{
    vez::trk::pyr_down_roi2(image, roiWidth, roiHeight, inStride, outStride, out);
}

extern "C" uint32_t MOT_cal_rect(const FD_MOT_RECT* rect, float dx, float dy, int32_t width, int32_t height,
                                 float scale, FD_MOT_RECT* out)
{
    // The input is copied before out is written, so both may be the same rectangle. When the shift
    // is refused, out keeps its old content.
    const int32_t box[4] = {rect->x, rect->y, rect->w, rect->h};
    const float motion[2] = {dx, dy};
    int32_t moved[4];
    if (!vez::trk::shift_rect(box, motion, width, height, scale, moved))
        return 0;
    *out = {moved[0], moved[1], moved[2], moved[3]};
    return 1;
}

extern "C" uint32_t MOT_gene_inner_img(FD_MOT_HANDLE* h, const FD_MOT_GIVEN_IMAGES* given, const FD_MOT_THRESHOLDS* thr,
                                       const uint8_t** grey, LK_PYRAMID* pyramid, CCSK_IMAGE colour[2])
{
    if (h == nullptr || thr == nullptr || grey == nullptr || pyramid == nullptr || colour == nullptr)
        return FD_MOT_ERR_NULL;
    // Call this once per frame: it moves the stored current pictures into the previous ones, and a
    // second call would make both the same frame.
    FD_MOT_FIELDS& f = F(h);
    const int32_t W = f.currentW, H = f.currentH;
    const size_t pixels = size_t(W) * size_t(H);
    const uint8_t* curGrey = f.frame.grey;
    const uint8_t* prevGrey = f.greyPrev;
    const uint8_t* curColour = f.frame.colour;
    const uint8_t* prevColour = f.colourPrev;
    if (thr->colourImages != 0) {
        if (const uint8_t* p = given_part(given, f, FD_MOT_GIVEN_PREV_GREY)) {
            prevGrey = p;
        } else if (f.greyPrev != nullptr && f.greyCur != nullptr) {
            // This must come before the new frame is copied into greyCur below, or the previous
            // picture would be lost.
            std::memcpy(f.greyPrev, f.greyCur, pixels);
        }
        if (const uint8_t* p = given_part(given, f, FD_MOT_GIVEN_PREV_COLOUR)) {
            prevColour = p;
        } else if (f.colourPrev != nullptr && f.colourCur != nullptr) {
            std::memcpy(f.colourPrev, f.colourCur, pixels * 3);
        }
        if (f.greyCur != nullptr && f.frame.grey != nullptr) {
            std::memcpy(f.greyCur, f.frame.grey, pixels);
            curGrey = f.greyCur;
        }
        if (f.colourCur != nullptr && f.frame.colour != nullptr) {
            std::memcpy(f.colourCur, f.frame.colour, pixels * 3);
            curColour = f.colourCur;
        }
    }
    *pyramid = {};
    pyramid->width = W;
    pyramid->height = H;
    pyramid->prevLevel[0] = prevGrey;
    pyramid->curLevel[0] = curGrey;
    pyramid->levelScale[0] = 1.0f;
    pyramid->levelSize[0][0] = W;
    pyramid->levelSize[0][1] = H;
    // Levels are built from fine to coarse and end at the first one without both buffers. Buffer
    // index l - 1 belongs to level l, since level 0 is the full frame.
    if (thr->pyramidImages != 0)
        for (int l = 1; l < VEZ_TRACK_LK_LEVELS && f.pyramid[0][l - 1] != nullptr && f.pyramid[1][l - 1] != nullptr;
             ++l) {
            const int32_t lw = W >> l, lh = H >> l;
            const size_t bytes = size_t(lw) * size_t(lh);
            uint8_t* prevOwn = f.pyramid[0][l - 1];
            uint8_t* curOwn = f.pyramid[1][l - 1];
            // Supplied pictures exist for levels 1 to 3 only; the bound keeps the part index from
            // running into other parts.
            const uint8_t* prev = l <= 3 ? given_part(given, f, FD_MOT_GIVEN_PREV_LEVEL1 + l - 1) : nullptr;
            if (prev == nullptr) {
                // The old current level is saved here because the halving below writes over it.
                std::memcpy(prevOwn, curOwn, bytes);
                prev = prevOwn;
            }
            const uint8_t* cur = l <= 3 ? given_part(given, f, FD_MOT_GIVEN_CUR_LEVEL1 + l - 1) : nullptr;
            if (cur == nullptr) {
                // Each level is halved from the one above, which may be a supplied picture.
                // Without it the loop ends, and this level and the coarser ones stay empty.
                const uint8_t* above = pyramid->curLevel[l - 1];
                if (above == nullptr)
                    break;
                MOT_pyr_down(above, W >> (l - 1), H >> (l - 1), curOwn);
                cur = curOwn;
            }
            pyramid->prevLevel[l] = prev;
            pyramid->curLevel[l] = cur;
            // Level 2, for example, gets 1 / 4 = 0.25.
            pyramid->levelScale[l] = 1.0f / float(1 << l);
            pyramid->levelSize[l][0] = lw;
            pyramid->levelSize[l][1] = lh;
        }
    colour[0] = {1, prevColour, prevGrey, uint32_t(W), uint32_t(H)};
    colour[1] = {1, curColour, curGrey, uint32_t(W), uint32_t(H)};
    *grey = curGrey;
    // Success does not promise pictures: grey, like the entries of the pyramid and the colour
    // pair, is null when neither the frame nor the handle had one.
    return 1;
}
