// Correlation-filter tracker: its areas trained and searched through the shared engine, and the
// transforms under this build's names.
#include "ccsk_internal.h"

namespace vez::ccsk {

namespace {

// The picture borrows the caller's planes, so they must stay valid through the engine call; sizes
// keep their low 16 bits.
trk::cn::Picture picture_of(const CCSK_IMAGE& image)
{
    return {image.colourLayout, image.colour, image.grey, uint16_t(image.width), uint16_t(image.height)};
}

} // namespace

void CCSK_FFT_2D(const float* realIn, float* complexOut, const float* twiddles, float* work)
{
    trk::cn::fft2d(realIn, complexOut, twiddles, work);
}

// The channels run one after another, which is why they can share a single work buffer.
void CCSK_FFT_3D(const float* const* inputs, float* const* outputs, const float* twiddles, float* work, int count)
{
    for (int c = 0; c < count; ++c)
        trk::cn::fft2d(inputs[c], outputs[c], twiddles, work);
}

void CCSK_IFFT_2D(const float* twiddles, float* data, float* work)
{
    trk::cn::ifft2d(twiddles, data, work);
}

void CCSK_area_train(const CCSK_IMAGE& image, int, int index, int mode, Handle& h)
{
    Area& area = h.obj.area[index];
    const Param& param = h.obj.param;
    const int width = uint16_t(image.width), height = uint16_t(image.height);
    const bool update = mode == kTrainUpdate;
    // An update is skipped, leaving filter and quality as they were, unless the padded window lies
    // a pixel inside the frame: width 640 and pw 64 allow cx 33 to 606.
    if (update && !(area.cx - area.pw / 2 >= 1 && area.cy - area.ph / 2 >= 1 && area.cx + area.pw / 2 < width - 1 &&
                    area.cy + area.ph / 2 < height - 1))
        return;
    const trk::cn::TrainRule rule{update, param.appearanceRate, param.filterRate, param.label, param.alignSigns == 1};
    const bool bothValid = h.obj.area[0].valid == 1 && h.obj.area[1].valid == 1;
    const float peak = trk::cn::train(picture_of(image), area.cx - area.pw / 2, area.cy - area.ph / 2, area.pw, area.ph,
                                      h.filter[index], h.tables, rule, bothValid, *static_cast<Scratch*>(h.scratch));
    // Quality stays that of the new-model training, so later scores are measured against the same
    // reference peak.
    if (!update)
        area.quality = peak;
}

// The peak comes back raw; the caller normalises it by the area's quality, as CCSK_cal_scale does.
Peak CCSK_area_search(const CCSK_IMAGE& image, int index, int x0, int y0, Handle& h)
{
    const Area& area = h.obj.area[index];
    return trk::cn::search(picture_of(image), x0, y0, area.pw, area.ph, h.filter[index], h.tables,
                           *static_cast<Scratch*>(h.scratch));
}

// Works from the area's current centre and padded size, so a resize must come first.
bool fit_window(const Area& a, int width, int height, int& left, int& top)
{
    return trk::cn::fit_window(a.cx, a.cy, a.pw, a.ph, width, height, height - 1, left, top);
}

} // namespace vez::ccsk
