// Correlation tracker operations that nothing in the face tracker calls: the new-model test,
// the scale trial, the expected width from a column profile and the debug line.
#include "ccsk_face.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace fd::ccsk;

namespace {

// A profile is 200 two-byte widths followed by 200 one-byte flags, 600 bytes in all.
constexpr int kProfileBins = 200;

// An area that is gone, or was cut by the frame border while the object moves fast.
bool area_needs_model(const CCSK_OBJ_STATE& s, const CCSK_AREA& a)
{
    if (a.valid != 1)
        return true;
    // The layout step lowers an area's ratio below the object's when the border limits its reach.
    // Hints of 3 and -3 add up to 6 and count as fast, 5 and 0 do not.
    return s.ratio > a.ratio && std::abs(s.hintX) + std::abs(s.hintY) > 5;
}

} // namespace

// Returns 1 when the candidate (x, y, width, height, an unread value, type) needs a fresh model.
// The order matters: a change to the wide type forces one, while any other type change returns 0
// before the areas and the distance are looked at.
extern "C" uint32_t CCSK_is_model(const int32_t candidate[6], const CCSK_OBJ_STATE* state)
{
    const CCSK_OBJ_STATE& s = *state;
    const uint32_t type = uint32_t(candidate[5]);
    if (s.state == 0)
        return 1;
    if (s.type != VEZ_TRACK_CCSK_WIDE_TYPE && type == VEZ_TRACK_CCSK_WIDE_TYPE)
        return 1;
    if (s.type != type)
        return 0;
    if (area_needs_model(s, s.area[0]) || area_needs_model(s, s.area[1]))
        return 1;
    const float dx = float(s.x + s.w / 2 - (candidate[0] + candidate[2] / 2));
    const float dy = float(s.y + s.h / 2 - (candidate[1] + candidate[3] / 2));
    // The centres may lie apart by up to the object's size: at 57.5, a distance of 57 keeps the
    // model and 58 replaces it.
    return std::sqrt(dx * dx + dy * dy) > s.size ? 1 : 0;
}

// Takes the change in distance between the two areas as a scale, then tests it by searching again
// with the stronger area at the new size. The size is kept only if that search does clearly
// better.
extern "C" void CCSK_cal_scale(const CCSK_IMAGE* image, uint32_t, void* handle)
{
    Handle& h = handle_of(handle);
    CCSK_OBJ_STATE& s = h.obj;
    if (s.separation == 0)
        return;
    float ratio = float(s.area[1].cx - s.area[0].cx) / float(s.separation);
    // A separation going from 100 to 101 is under 2% and is ignored; 100 to 105 is tried as 1.05.
    if (std::fabs(1.0f - ratio) < 0.02f)
        return;
    ratio = std::clamp(ratio, 0.7f, 1.3f);
    const float oldSize = s.size;
    s.size *= ratio;
    const uint32_t k = s.area[1].selfPeak > s.area[0].selfPeak ? 1 : 0;
    CCSK_AREA& a = s.area[k];
    // The copy must be taken before the resize below overwrites the patch and window, as a
    // rejected trial puts it back whole.
    const CCSK_AREA saved = a;
    const int width = uint16_t(image->width), height = uint16_t(image->height);
    CCSK_cal_area_rect(uint32_t(width), uint32_t(height), 2, k, &s);
    int left = 0, top = 0;
    if (a.windowW < 1 || !fit_window(a, width, height, left, top)) {
        a.valid = 0;
        a.conf = 0;
        s.lost = 1;
        s.size = oldSize;
        return;
    }
    const cn::Peak peak = cn::search(picture_of(*image), left, top, a.windowW, a.windowH, h.model[k], h.tables,
                                     *static_cast<cn::Scratch*>(h.scratch));
    // The new peak must beat the old confidence by 5%: after 600 it has to reach 630.
    if (1.05f * float(saved.conf) <= peak.value * 1000.0f / a.selfPeak) {
        s.separation = int(std::lround(float(s.separation) * ratio));
        s.scaleAccepted = 1;
        return;
    }
    a = saved;
    s.size = oldSize;
}

extern "C" void CCSK_cal_area_width(const CCSK_OBJ_STATE* state, const uint8_t* profile, uint32_t width, float* out)
{
    const CCSK_OBJ_STATE& s = *state;
    *out = 0.0f;
    if (profile == nullptr || width == 0)
        return;
    // The centre column is mapped to a bin, so column 160 of 320 gives bin 100. The 64-bit product
    // cannot overflow, and a centre outside the frame leaves the output at 0.
    const int64_t bin = int64_t(s.x + s.w / 2) * kProfileBins / int64_t(width);
    if (bin < 0 || bin >= kProfileBins || profile[kProfileBins * sizeof(int16_t) + bin] == 0)
        return;
    int16_t w;
    // Copied bytewise because the profile pointer need not be aligned for 16-bit reads.
    std::memcpy(&w, profile + bin * sizeof(int16_t), sizeof w);
    float factor = 1.0f;
    // Other kinds get a part of the stored width: from 100 the wide type gets 50 and the rest 40.
    if (s.kind != 48 && s.kind != 64)
        factor = (s.type == VEZ_TRACK_CCSK_WIDE_TYPE ? 0.25f : 0.2f) * 2.0f;
    *out = float(w) * factor;
}

extern "C" void CCSK_log(const CCSK_OBJ_STATE* state, int32_t frame, uint32_t index, uint32_t phase)
{
    FILE* f = std::fopen(".//CCSK.txt", "a+");
    if (f == nullptr)
        return;
    const CCSK_OBJ_STATE& s = *state;
    std::fprintf(f, "@%s@ FN[%8d] IDX[%u] S[%d] TP[%u] PW[%f] CNT[%d] IR[%f] ObjRect[%d %d %d %d]",
                 phase == 1 ? "Model" : "Track", frame, index, s.state, s.kind, double(s.size), s.counter,
                 double(s.extra), s.x, s.y, s.w, s.h);
    for (int k = 0; k < 2; ++k) {
        const CCSK_AREA& a = s.area[k];
        std::fprintf(f, " A%d(V[%u] Conf[%d %f] Rect[%d,%d,%d] Vel[%d,%d])", k, a.valid, a.conf, double(a.selfPeak),
                     a.cx, a.cy, a.patchW, a.motionX, a.motionY);
    }
    std::fputc('\n', f);
    std::fclose(f);
}
