// Batch geometry of the detector: what a batch type with its frame counts means, the region
// check and its pixel form, the canvas size and the stitch mode with its pass count.
#include "frcnn_batch.h"

#include "frcnn_debug.h"
#include "float_to_int.h"
#include "objectfind_errors.h"

namespace {

// Validates a batch type with its two frame counts, then derives from them the canvas size and the
// stitch mode with its pass count. FASTER_RCNN_check_batch limits the combinations;
// DEZUVIROZ_OZUZ_get_proc_w_h and DEZUVIROZ_OZUZ_get_proc_mode then branch on the same types and
// area bounds, so a change in one has to be weighed against the other. The region path is
// separate: one method checks and trims the fractions, another turns them into even pixel values.
// Nothing is kept between calls.
constexpr const char* kSource = "faster_rcnn_lib";
// Both bounds are inclusive: 960x540 is 518400 and counts as small, 1280x720 is 921600 and falls
// between them, 1920x1080 is 2073600 and lies above both.
constexpr uint64_t kSmallArea = 520000;
constexpr uint64_t kLargeArea = 1999999;
constexpr float kUpperBound = 1.0000001f;
constexpr float kNearOne = 0.9999999f;

int refuse(int line, const char* function, int code)
{
    frcnn_error_line(kSource, line, function);
    return code;
}

bool isStitchCount(int p)
{
    return p == 2 || p == 4 || p == 6 || p == 8 || p == 12;
}

uint64_t areaOf(int w, int h)
{
    // Widened before multiplying, so a large width and height cannot wrap in 32 bits.
    return static_cast<uint64_t>(static_cast<uint32_t>(w)) * static_cast<uint32_t>(h);
}

// One pixel value of the region: even, scaled down by the region scale, even again.
float toPixels(int frameSize, float fraction, float scale)
{
    // Clearing the low bit keeps the value even before and after scaling: 1920 * 0.333 gives 639,
    // then 638; divided by 1.5 that is 425, then 424.
    const int32_t pixels = vez::truncToInt(static_cast<float>(frameSize) * fraction) & ~1;
    return static_cast<float>(vez::truncToInt(static_cast<float>(pixels) / scale) & ~1);
}

} // namespace

extern "C" int FASTER_RCNN_check_batch(int t, int n, int p)
{
    constexpr const char* fn = "FASTER_RCNN_check_batch";
    // Type 0 takes exactly p = 1; the other types need one of the stitch counts, so the cases
    // below can rely on p being at least 2.
    if (t == 0 ? p != 1 : !isStitchCount(p))
        return refuse(446, fn, FRCNN_ERR_BATCH);
    switch (t) {
    case 0:
        if (n < 1 || n > 12)
            return refuse(453, fn, FRCNN_ERR_BATCH);
        break;
    case 1:
        if (p > n)
            return refuse(447, fn, FRCNN_ERR_BATCH);
        if (n != 2 && n != 4 && n != 8 && n != 12)
            return refuse(455, fn, FRCNN_ERR_BATCH);
        break;
    case 2:
        // Since p is already a stitch count, n = 4 leaves only p = 2, and n = 8 leaves 2 or 4.
        if (p > n / 2)
            return refuse(448, fn, FRCNN_ERR_BATCH);
        if (n != 4 && n != 8)
            return refuse(456, fn, FRCNN_ERR_BATCH);
        break;
    case 3:
        if (p > n / 3)
            return refuse(449, fn, FRCNN_ERR_BATCH);
        if (n != 12)
            return refuse(457, fn, FRCNN_ERR_BATCH);
        break;
    case 4:
        if (n != 8)
            return refuse(458, fn, FRCNN_ERR_BATCH);
        break;
    default:
        break; // refused by the canvas and mode choosers
    }
    return VCA_LIB_OK;
}

extern "C" int FASTER_RCNN_check_roi(FRCNN_ROI* region)
{
    constexpr const char* fn = "FASTER_RCNN_check_roi";
    if (region == nullptr)
        return VCA_LIB_ERR_NULL;
    // A disabled region is accepted without looking at its other fields, which stay as they are.
    if (region->enable == 0)
        return VCA_LIB_OK;
    // Written as "not at most" so that a NaN is refused as well.
    if (!(region->x <= kUpperBound))
        return refuse(407, fn, VCA_LIB_ERR_REGION);
    if (!(region->y <= kUpperBound))
        return refuse(409, fn, VCA_LIB_ERR_REGION);
    if (!(region->w <= kUpperBound))
        return refuse(411, fn, VCA_LIB_ERR_REGION);
    if (!(region->h <= kUpperBound))
        return refuse(413, fn, VCA_LIB_ERR_REGION);
    if (!(region->scale >= 1.0f))
        return refuse(415, fn, VCA_LIB_ERR_PARAM);
    // A far edge at or past 1 is pulled back to it: x = 0.75 with w = 0.5 becomes w = 0.25. The
    // region is changed in place.
    if (region->x + region->w >= kNearOne)
        region->w = static_cast<float>(1.0 - static_cast<double>(region->x));
    if (region->y + region->h >= kNearOne)
        region->h = static_cast<float>(1.0 - static_cast<double>(region->y));
    return VCA_LIB_OK;
}

extern "C" void DEZUVIROZ_OZUZ_adjust_roi(const FRCNN_RECT_F* region, int frameWidth, int frameHeight,
                                          FRCNN_RECT_F* out, float scale)
{
    if (region == nullptr || out == nullptr)
        return;
    out->x = toPixels(frameWidth, region->x, scale);
    out->y = toPixels(frameHeight, region->y, scale);
    out->w = toPixels(frameWidth, region->w, scale);
    out->h = toPixels(frameHeight, region->h, scale);
}

extern "C" int DEZUVIROZ_OZUZ_get_proc_w_h(int w, int h, int* canvasWidth, int* canvasHeight, int t, int p, int n)
{
    if (canvasWidth == nullptr || canvasHeight == nullptr)
        return refuse(112, "DEZUVIROZ_OZUZ_get_proc_w_h", VCA_LIB_ERR_NULL);
    const uint64_t area = areaOf(w, h);
    int cw = w;
    int ch = h;
    switch (t) {
    case 0:
        break;
    case 1:
    case 4:
        // One picture fills the canvas in these cases. Otherwise 640x360 (230400, small) becomes
        // 1280x720 for n = 8 but 1280x360 for n = 4.
        if (p >= n || n == 12 || area > kLargeArea)
            break;
        cw = 2 * w;
        if (area <= kSmallArea && n == 8)
            ch = 2 * h;
        break;
    case 2:
        if (!(p >= n / 2 || area > kLargeArea))
            cw = 2 * w;
        break;
    case 3:
        if (p >= n / 3 || area > kLargeArea)
            break;
        cw = 2 * w;
        if (area <= kSmallArea)
            ch = 2 * h;
        break;
    default:
        // Returns before the outputs are written, so the caller's canvas values stay untouched.
        return FRCNN_ERR_BATCH_TYPE;
    }
    *canvasWidth = cw;
    *canvasHeight = ch;
    return VCA_LIB_OK;
}

extern "C" int DEZUVIROZ_OZUZ_get_proc_mode(int* mode, int* passes, int t, int p, int w, int h, int n, int s)
{
    if (mode == nullptr)
        return VCA_LIB_ERR_NULL;
    if (passes == nullptr)
        return refuse(244, "DEZUVIROZ_OZUZ_get_proc_mode", VCA_LIB_ERR_NULL);
    const uint64_t area = areaOf(w, h);
    auto set = [&](int m, int count) {
        *mode = m;
        *passes = count;
        return VCA_LIB_OK;
    };
    switch (t) {
    case 0:
        return set(FRCNN_MODE_SINGLE, 1);
    case 1:
        if (p >= n)
            return set(FRCNN_MODE_SINGLE, p);
        if (s == 1 || n == 12)
            return set(FRCNN_MODE_SINGLE, n);
        // For a batch that passed the check, n is 4 or 8 here, so both area bands give the split
        // mode with 2 or 4 passes.
        if (area <= kSmallArea)
            return n <= 1 ? set(FRCNN_MODE_NO_SPLIT, n) : set(FRCNN_MODE_SPLIT, n / 2);
        if (area <= kLargeArea)
            return n <= 3 ? set(FRCNN_MODE_NO_SPLIT, n) : set(FRCNN_MODE_SPLIT, n / 2);
        return set(FRCNN_MODE_NO_SPLIT, n);
    case 2:
        // For a checked batch with n = 4 this is met at once, as p is 2; only n = 8 with p = 2
        // goes further.
        if (p >= n / 2)
            return set(FRCNN_MODE_SINGLE, p);
        if (s == 1)
            return set(FRCNN_MODE_SINGLE, n / 2);
        return area <= kLargeArea ? set(FRCNN_MODE_SPLIT, n / 4) : set(FRCNN_MODE_NO_SPLIT, n / 2);
    case 3:
        if (p >= n / 3)
            return set(FRCNN_MODE_SINGLE, p);
        if (s == 1)
            return set(FRCNN_MODE_SINGLE, n / 3);
        return area <= kLargeArea ? set(FRCNN_MODE_SPLIT, n / 6) : set(FRCNN_MODE_NO_SPLIT, n / 3);
    case 4:
        // Half of n, plus the other half divided by four and rounded up: n = 8 gives 4 + (4 + 3) /
        // 4 = 5 passes.
        return set(FRCNN_MODE_QUADRANT, n / 2 + (n - n / 2 + 3) / 4);
    default:
        return FRCNN_ERR_BATCH_TYPE;
    }
}
