// Correlation-filter tracker: the operations it offers beside model and track (new-model test,
// scale update, expected width from a row table, debug log line).
#include "ccsk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vez::ccsk {

namespace {

constexpr int32_t kWideSubType = 0x21400000;
constexpr int kWidthRows = 200;

// Beyond an invalid area, both conditions must hold: a predicted motion of (3, -3) sums to 6 and
// passes, (5, 0) does not.
bool needs_model_for(const Area& a, float areaFactor)
{
    if (a.valid != 1)
        return true;
    return areaFactor > a.scaleFactor && std::abs(a.predDx) + std::abs(a.predDy) > 5;
}

} // namespace

int CCSK_is_model(const CCSK_OBJ& box, const ObjState& s)
{
    if (s.lastOk == 0)
        return 1;
    // A subtype change settles the answer here: a box of the wide subtype gets a new model, any
    // other returns 0 without a look at areas or distance.
    if (box.subType != s.subType)
        return box.subType == kWideSubType ? 1 : 0;
    if (needs_model_for(s.area[0], s.areaFactor))
        return 1;
    if (needs_model_for(s.area[1], s.areaFactor))
        return 1;
    const float dx = float(s.x + s.w / 2 - (box.x + box.w / 2)), dy = float(s.y + s.h / 2 - (box.y + box.h / 2));
    return std::sqrt(dx * dx + dy * dy) > s.baseSize ? 1 : 0;
}

void CCSK_cal_scale(const CCSK_IMAGE& image, int, Handle& h)
{
    ObjState& s = h.obj;
    if (s.areaDistance == 0 || s.area[0].valid != 1 || s.area[1].valid != 1)
        return;
    float ratio = float(s.area[1].cx - s.area[0].cx) / float(s.areaDistance);
    if (ratio > 0.98f && ratio < 1.02f)
        return;
    // One call changes the size by at most 30 percent: centres 60 apart against a stored 40 give
    // 1.5, cut to 1.3.
    ratio = std::clamp(ratio, 0.7f, 1.3f);
    const float oldBase = s.baseSize;
    s.baseSize *= ratio;
    // Only the area with the lower training quality is resized for the trial; a tie takes area 0.
    const int index = s.area[0].quality <= s.area[1].quality ? 0 : 1;
    Area& a = s.area[index];
    const Area saved = a;
    // Doubling the truncated half keeps the side even: baseSize 40 and factor 0.3 give 12, so a
    // side of 24.
    a.qw = a.qh = 2 * int(s.baseSize * a.scaleFactor + 0.501f);
    a.pw = a.ph = int(float(a.qw) * (1.0f + s.param.padding) + 0.001f);
    int left = 0, top = 0;
    const int width = uint16_t(image.width), height = uint16_t(image.height);
    if (a.pw < 1 || !fit_window(a, width, height, left, top)) {
        a.valid = 0;
        a.score = 0;
        s.borderLost = 1;
        return;
    }
    // The filter data stay as trained: the trial only searches.
    const Peak peak = CCSK_area_search(image, index, left, top, h);
    // Same scale as the stored score: a peak of 0.4 against a training quality of 0.5 gives 800.
    const float score = a.quality > 0.0f ? peak.value * 1000.0f / a.quality : 0.0f;
    if (score >= 1.05f * float(saved.score)) {
        s.areaDistance = int(float(s.areaDistance) * ratio + (s.areaDistance >= 0 ? 0.5f : -0.5f));
        return;
    }
    // The area and the base size go back together, because the trial sides were derived from the
    // new base size.
    a = saved;
    s.baseSize = oldBase;
}

int CCSK_cal_area_width(const ObjState& s, const uint8_t* table, int height, float* out)
{
    if (table == nullptr || out == nullptr || height <= 0)
        return 0;
    const uint8_t* present = table + kWidthRows * sizeof(int16_t);
    // Centre row 540 of a 1080-line frame reads table row 100; the clamp covers centres outside
    // the frame.
    const int row = std::clamp((s.y + s.h / 2) * kWidthRows / height, 0, kWidthRows - 1);
    int found = -1;
    // The object's own row comes first, then the rows below it; rows above count only if none was
    // present, so a far lower row beats a near upper one.
    for (int r = row; r < kWidthRows && found < 0; ++r)
        if (present[r])
            found = r;
    for (int r = row - 1; r >= 0 && found < 0; --r)
        if (present[r])
            found = r;
    if (found < 0)
        return 0;
    int16_t w;
    std::memcpy(&w, table + found * sizeof(int16_t), sizeof w);
    float width = float(w);
    if (s.classCode == 48 || s.classCode == 64)
        width *= s.subType == kWideSubType ? 0.5f : 0.4f;
    *out = width;
    return 1;
}

// If the file cannot be opened, the line is dropped silently and the object state stays untouched.
void CCSK_log(const ObjState& s, int frameNo, int index, int mode)
{
    FILE* f = std::fopen(".//CCSK.txt", "a+");
    if (f == nullptr)
        return;
    const Area &a = s.area[0], &b = s.area[1];
    std::fprintf(f,
                 "@%s@ FN[%8d] IDX[%d] S[%d] TP[%d] PW[%f] CNT[%d] IR[%f] ObjRect[%d %d %d %d] A0(V[%d] Conf[%d %f] "
                 "Rect[%d,%d,%d] Vel[%d,%d]), A0(V[%d] Conf[%d %f] Rect[%d,%d,%d] Vel[%d,%d])\n",
                 mode == 1 ? "Model" : "Track", frameNo, index, s.lastOk, s.classCode, double(s.baseSize), s.trackCount,
                 double(s.intervalRatio), s.x, s.y, s.w, s.h, a.valid, a.score, double(a.quality), a.cx, a.cy, a.qw,
                 a.predDx, a.predDy, b.valid, b.score, double(b.quality), b.cx, b.cy, b.qw, b.predDx, b.predDy);
    std::fclose(f);
}

} // namespace vez::ccsk
