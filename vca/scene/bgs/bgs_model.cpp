// The background model: a single Gaussian per pixel on the luminance and a mixture of three
// Gaussians on the retinex-filtered image, both in 16-bit fixed point (value x 128), with the
// per-pixel sensitivity map of kind 2 and the foreground step of every frame.
#include <algorithm>
#include <cstring>

#include "hmsbgs_internal.h"

namespace {

// A component must weigh more than this to match. One that starts at kWeightNew and is not matched
// decays below it after roughly 460 frames and then no longer explains a pixel.
constexpr int32_t kWeightMatch = 10000;
// Added on a match after the decay. At weight 20000 the decay takes 30 and the gain returns 95;
// near 64200 the two balance, so a steady component levels off there.
constexpr int32_t kWeightGain = 95;
// A factor out of 65536: 20000 becomes 19970 in one frame.
constexpr int32_t kWeightDecay = 65440;
constexpr int32_t kWeightNew = 20000;
constexpr int32_t kChangeStep = 50;
// One jump from rest adds kChangeStep, giving 50, and quiet frames take off 1 each, so the count
// drops below this limit on the 41st quiet frame.
constexpr int32_t kSettled = 10;

// Reads with raw 0, so level keys arrive as table values ready for the arithmetic.
int32_t param(const HMSBGS_HANDLE* h, uint32_t key)
{
    int32_t v = 0;
    HMSBGS_CFG_get_param(h->cfg.params, key, &v, 0);
    return v;
}

// Moves the variance by A/128 of its distance to d squared. With var 18432 (144 in grey levels
// squared), d 4 and A 5 the change is 5 x (16 - 144) = -640, giving 17792. The upper bound also
// keeps the result within 16 bits.
int32_t update_variance(int32_t var, int32_t d, int32_t A, int32_t floor)
{
    const int64_t v = static_cast<int64_t>(var) + static_cast<int64_t>(A) * (static_cast<int64_t>(d) * d - (var >> 7));
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, floor), HMSBGS_VAR_MAX));
}

// Saturates at 65535; wrapping would make an old background component look new and turn its pixels
// into foreground.
uint16_t add_age(uint16_t age, int32_t step)
{
    return static_cast<uint16_t>(std::min<int64_t>(static_cast<int64_t>(age) + step, 65535));
}

// Kind 2 runs with fixed settings, written into the store at the start of every frame.
void overwrite_kind2(uint32_t* params)
{
    // The first four are levels, so 3, 1, 0 and 1 read back as 9, 4, 2 and 1. Values a caller
    // stores under these nine keys last only until the next frame of kind 2.
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_MATCH, 3);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_AGE_STEP, 1);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_MIN_BLOB, 0);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_FILTERED, 1);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_DIFF, 5);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_DILATE5, 4);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_DILATE3, 4);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_LEARN, 1);
    HMSBGS_CFG_set_param(params, HMSBGS_KEY_VAR_FLOOR, 272);
}

} // namespace

extern "C" {

// Per pixel this is 6 bytes of luminance Gaussian, 28 of mixture, 4 of plane4, and 1 each for
// filtered, Z, S and T, 42 in all. The constant covers the two 1024-byte tables, the record and
// padding. VEZHMSBGS_GetMemSize repeats the formula, so the two must change together.
uint32_t HMSBGS_BGS_get_mem(int32_t width, int32_t height)
{
    return static_cast<uint32_t>(42 * width * height + 3552);
}

// Any kind other than 2 is treated as 1. The result is null if a single piece does not fit; the
// memory remains the caller's.
HMSBGS_MODEL* HMSBGS_BGS_create(TRK_COM_BUF* buf, int32_t kind, int32_t width, int32_t height)
{
    const int32_t n = width * height;
    auto* m = static_cast<HMSBGS_MODEL*>(HMS_COM_alloc_buffer(buf, sizeof(HMSBGS_MODEL)));
    if (m == nullptr) {
        return nullptr;
    }
    m->kind = kind == 2 ? 2 : 1;
    m->lum =
        static_cast<HMSBGS_LUM_GAUSS*>(HMS_COM_alloc_buffer(buf, n * static_cast<int32_t>(sizeof(HMSBGS_LUM_GAUSS))));
    m->flt = static_cast<HMSBGS_FLT_MIX*>(HMS_COM_alloc_buffer(buf, n * static_cast<int32_t>(sizeof(HMSBGS_FLT_MIX))));
    m->plane4 = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, 4 * n));
    m->filtered = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, n));
    m->table1 = static_cast<int32_t*>(HMS_COM_alloc_buffer(buf, 256 * 4));
    m->table2 = static_cast<int32_t*>(HMS_COM_alloc_buffer(buf, 256 * 4));
    m->Z = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, n));
    m->S = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, n));
    m->T = static_cast<uint8_t*>(HMS_COM_alloc_buffer(buf, n));
    if (m->lum == nullptr || m->flt == nullptr || m->plane4 == nullptr || m->filtered == nullptr ||
        m->table1 == nullptr || m->table2 == nullptr || m->Z == nullptr || m->S == nullptr || m->T == nullptr) {
        return nullptr;
    }
    HMSBGS_COM_init_table_val(m->table1, m->table2, m->kind == 2 ? 560 : 1000, 255);
    return m;
}

// Seeds both models from the current frame, so the working and filtered planes must be ready
// first. Component 0 starts with weight and age 32767, above the match weight and the age limit,
// and therefore counts as background at once. The other two have weight 0 and cannot match.
void HMSBGS_BGS_init(HMSBGS_MODEL* m, const HMSBGS_IMG* img)
{
    const int32_t n = img->width * img->height;
    for (int32_t i = 0; i < n; ++i) {
        m->lum[i] = HMSBGS_LUM_GAUSS{static_cast<int16_t>(img->work[i] * 128), HMSBGS_VAR_MAX, 0};
        HMSBGS_FLT_MIX& x = m->flt[i];
        std::memset(&x, 0, sizeof(x));
        x.mean[0] = static_cast<int16_t>(m->filtered[i] * 128);
        x.var[0] = HMSBGS_VAR_MAX;
        x.weight[0] = 0x7FFF;
        x.age[0] = 0x7FFF;
        x.last = m->filtered[i];
    }
}

// Sets the means alone; variances and ages keep their values.
void HMSBGS_BGS_lum_mog_init(HMSBGS_LUM_GAUSS* model, const uint8_t* in, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        model[i].mean = static_cast<int16_t>(in[i] * 128);
    }
}

// Returns 0 for background and 1 for foreground. With K 9 and a variance of 512 (4 after the
// shift) the limit is 36, so a difference of 5 matches and 6 does not. The background pixel is the
// mean before this frame's update.
uint8_t HMSBGS_update_lum_mog(HMSBGS_LUM_GAUSS* g, uint8_t v, const HMSBGS_LUM_ARGS* a, uint8_t* bg)
{
    const int32_t mean = g->mean >> 7;
    const int32_t d = v - mean;
    *bg = static_cast<uint8_t>(mean);
    // Counts misses in a row, since a match sets it back to 0.
    g->age = static_cast<uint16_t>(g->age + 1);
    if (d * d < a->K * (g->var >> 7)) {
        g->var = static_cast<int16_t>(update_variance(g->var, d, a->A, a->floor));
        // The mean is scaled by 128, so adding the plain difference moves it 1/128 of the way to
        // the new value.
        g->mean = static_cast<int16_t>(g->mean + d);
        g->age = 0;
        return 0;
    }
    // After 2001 misses in a row the Gaussian is replaced by the present value. This frame still
    // reports foreground; the same value matches from the next frame on.
    if (g->age > HMSBGS_AGE_LIMIT) {
        g->mean = static_cast<int16_t>(v * 128);
        g->var = HMSBGS_VAR_MAX;
        g->age = 0;
    }
    return 1;
}

void HMSBGS_BGS_lum_mog_process(HMSBGS_LUM_GAUSS* model, const uint8_t* in, uint8_t* fg, uint8_t* bg, int32_t n,
                                const HMSBGS_LUM_ARGS* a)
{
    for (int32_t i = 0; i < n; ++i) {
        fg[i] = HMSBGS_update_lum_mog(&model[i], in[i], a, &bg[i]);
    }
}

void HMSBGS_BGS_lum_mog_process_ARM(HMSBGS_LUM_GAUSS* model, const uint8_t* in, uint8_t* fg, uint8_t* bg, int32_t n,
                                    const HMSBGS_LUM_ARGS* a)
{
    // Blocks of eight pixels, each by the one-pixel rule: the model records interleave their
    // fields, so the block walk keeps the plain form's arithmetic exactly.
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int32_t k = 0; k < 8; ++k) {
            fg[i + k] = HMSBGS_update_lum_mog(&model[i + k], in[i + k], a, &bg[i + k]);
        }
    }
    // The plain form takes the pixels left over: with n 20 the blocks cover 16 and this call
    // covers 4.
    HMSBGS_BGS_lum_mog_process(model + i, in + i, fg + i, bg + i, n - i, a);
}

// Ranks the three components by weight, lets the first match in that order decide, and replaces
// the weakest if none matches. Returns 1 for foreground. A matched component counts as background
// once its age has reached HMSBGS_AGE_LIMIT.
uint8_t HMSBGS_update_flt_mog(HMSBGS_FLT_MIX* mix, uint8_t f, int32_t t, int32_t A, int32_t G, int32_t floor,
                              int32_t kind)
{
    int strong = 0;
    int weak = 0;
    for (int c = 1; c < 3; ++c) {
        if (mix->weight[c] > mix->weight[strong]) {
            strong = c;
        }
        if (mix->weight[c] <= mix->weight[weak]) {
            weak = c;
        }
    }
    if (weak == strong) {
        weak = 2;
    }
    // The indices 0, 1 and 2 add up to 3, so strong 0 and weak 2 leave 1.
    const int middle = 3 - strong - weak;
    for (int c = 0; c < 3; ++c) {
        mix->weight[c] = static_cast<uint16_t>((static_cast<uint32_t>(mix->weight[c]) * kWeightDecay) >> 16);
    }
    // Kept from before the update, because the jump test below must not depend on whether this
    // frame changed the strongest component.
    const int32_t strongVar = mix->var[strong];

    uint8_t result = 1;
    bool matched = false;
    for (int c : {strong, middle, weak}) {
        const int32_t d = f - (mix->mean[c] >> 7);
        if (d * d < t * (mix->var[c] >> 7) && mix->weight[c] > kWeightMatch) {
            mix->var[c] = static_cast<int16_t>(update_variance(mix->var[c], d, A, floor));
            mix->mean[c] = static_cast<int16_t>(mix->mean[c] + d);
            mix->weight[c] = static_cast<uint16_t>(std::min<int32_t>(mix->weight[c] + kWeightGain, 65535));
            // Uses the age before this frame's step. A new component starts at 1, so with a step
            // of 12 it needs 167 steps to reach 2005 and become background.
            result = mix->age[c] < HMSBGS_AGE_LIMIT ? 1 : 0;
            matched = true;
            break;
        }
    }

    // Compares with the previous frame's value, not with a mean, so it measures flicker and motion
    // rather than distance from the background.
    const int32_t step = f - mix->last;
    if (step * step > t * (strongVar >> 7)) {
        mix->change = static_cast<uint16_t>(std::min<int32_t>(mix->change + kChangeStep, 65535));
    } else if (mix->change > 0) {
        mix->change = static_cast<uint16_t>(mix->change - 1);
    }
    mix->last = f;

    mix->age[strong] = add_age(mix->age[strong], G);
    mix->age[middle] = add_age(mix->age[middle], G);
    if (matched) {
        mix->age[weak] = add_age(mix->age[weak], G);
    } else {
        // The start weight lies above kWeightMatch, so the new component can match in the next
        // frame, while its age of 1 keeps the pixel foreground.
        mix->mean[weak] = static_cast<int16_t>(f * 128);
        mix->var[weak] = HMSBGS_VAR_MAX;
        mix->age[weak] = 1;
        mix->weight[weak] = kWeightNew;
        result = 1;
    }
    // For kind 2 a pixel without recent jumps is background even when no component matched it.
    if (kind == 2 && mix->change < kSettled) {
        return 0;
    }
    return result;
}

void HMSBGS_BGS_flt_mog_process(HMSBGS_MODEL* m, uint8_t* fg, int32_t n, int32_t K, int32_t A, int32_t G, int32_t floor)
{
    for (int32_t i = 0; i < n; ++i) {
        const int32_t t = m->kind == 2 ? m->T[i] : K;
        fg[i] = HMSBGS_update_flt_mog(&m->flt[i], m->filtered[i], t, A, G, floor, m->kind);
    }
}

// Fills S with the factor for this frame's thresholds. Larger factors mean less sensitivity: with
// K 9, the default 77 gives threshold 10, 156 gives 21, 163 gives 22, 64 gives 9 and 10 gives 1.
void HMSBGS_BGS_get_flt_sens_factor(HMSBGS_HANDLE* h)
{
    HMSBGS_MODEL* m = h->model;
    const int32_t W = h->img.width;
    const int32_t H = h->img.height;
    const int32_t n = W * H;
    std::memset(m->S, 77, static_cast<size_t>(n));
    std::memset(m->Z, 0, static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        h->img.lumFg[i] = h->img.lumFg[i] != 0 ? 1 : 0;
    }
    // The handle's blob lists serve as scratch: the blob step of this frame refills them.
    HMSBGS_BLOB_LIST* lum = h->list1;
    HMSBGS_BLOB_LIST* diff = h->list2;
    HMSBGS_IMG_get_blob_list(h->img.lumFg, W, H, 0, lum, nullptr, h->scratch);
    HMSBGS_IMG_sort_blob_list(lum);
    // A blob spanning over 90% of the width or height, such as rx above 288 at width 640, makes
    // the whole plane less sensitive and skips the finer rules.
    if (lum->count > 0 && (2.0f * lum->blob[0].rx > 0.9f * W || 2.0f * lum->blob[0].ry > 0.9f * H)) {
        std::memset(m->S, 156, static_cast<size_t>(n));
        return;
    }
    HMSBGS_IMG_get_blob_list(h->img.diff, W, H, 0, diff, nullptr, h->scratch);
    // With more than 20 blobs of frame difference, the changed pixels become less sensitive.
    if (diff->count > 20) {
        for (int32_t i = 0; i < n; ++i) {
            if (h->img.diff[i]) {
                m->S[i] = 163;
            }
        }
    }
    if (lum->count >= 1 && lum->count <= 9) {
        for (uint32_t k = 0; k < lum->count; ++k) {
            const HMSBGS_BLOB& b = lum->blob[k];
            // One blob wider than a quarter or taller than half of the plane resets the whole map
            // to 64, wiping the 163 and 10 entries written before it.
            if (2 * b.rx > W / 4 || 2 * b.ry > H / 2) {
                std::memset(m->S, 64, static_cast<size_t>(n));
                break;
            }
            // The box is clipped to the plane so that the loops stay inside it; its foreground
            // pixels then get the most sensitive factor, replacing a 163.
            const int32_t x0 = std::max(b.cx - b.rx, 0);
            const int32_t x1 = std::min(b.cx + b.rx, W);
            const int32_t y0 = std::max(b.cy - b.ry, 0);
            const int32_t y1 = std::min(b.cy + b.ry, H);
            for (int32_t y = y0; y < y1; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    if (h->img.lumFg[y * W + x]) {
                        m->S[y * W + x] = 10;
                    }
                }
            }
        }
    }
}

// Needs this frame's luminance and difference masks, so it runs after both. A factor of 64 leaves
// K unchanged; the product is capped at 255 because T holds bytes.
void HMSBGS_BGS_flt_mog_pre_process(HMSBGS_HANDLE* h, int32_t K)
{
    HMSBGS_BGS_get_flt_sens_factor(h);
    HMSBGS_MODEL* m = h->model;
    const int32_t n = h->img.width * h->img.height;
    for (int32_t i = 0; i < n; ++i) {
        m->T[i] = static_cast<uint8_t>(std::min((K * m->S[i] + 2) >> 6, 255));
    }
}

void HMSBGS_BGS_get_fgmask(HMSBGS_HANDLE* h)
{
    HMSBGS_MODEL* m = h->model;
    HMSBGS_IMG& img = h->img;
    const int32_t W = img.width;
    const int32_t H = img.height;
    const int32_t n = W * H;
    // Comes before the reads below so that this frame already uses the fixed settings.
    if (m->kind == 2) {
        overwrite_kind2(h->cfg.params);
    }
    const int32_t K = param(h, HMSBGS_KEY_MATCH);
    int32_t A = param(h, HMSBGS_KEY_LEARN);
    int32_t G = param(h, HMSBGS_KEY_AGE_STEP);
    const int32_t F = param(h, HMSBGS_KEY_FILTERED);
    const int32_t V = param(h, HMSBGS_KEY_VAR_FLOOR);

    if (m->kind == 2) {
        HMSBGS_IMG_AVG_SMOOTH3x3_ARM(img.cur, img.work, W, H);
    } else {
        std::memcpy(img.work, img.cur, static_cast<size_t>(n));
    }
    HMSBGS_IMG_get_difference_mask_ARM(img.work, img.prev, img.diff, n, param(h, HMSBGS_KEY_DIFF));
    // Filtering comes before the INIT branch because HMSBGS_BGS_init seeds the mixture from the
    // filtered plane.
    if (F != 0) {
        HMSBGS_COM_retinex_filter_ARM(img.cur, m->filtered, W, H, m->table1, m->table2);
    }
    if (h->state == HMSBGS_STATE_INIT) {
        HMSBGS_BGS_init(m, &img);
    } else if (h->state == HMSBGS_STATE_LEARN) {
        A = 16;
        // The age step shrinks as learning goes on: 32767 at counter 1 and 655 at counter 99.
        // Components therefore pass the age limit within a few frames instead of the many needed
        // later.
        G = static_cast<int32_t>(65535u / (m->frameCounter + 1));
        std::memset(m->T, 9, static_cast<size_t>(n));
    }
    const HMSBGS_LUM_ARGS lumArgs = {K, A, V};
    HMSBGS_BGS_lum_mog_process_ARM(m->lum, img.work, img.lumFg, img.bg, n, &lumArgs);
    if (F != 0) {
        if (m->kind == 2) {
            HMSBGS_BGS_flt_mog_pre_process(h, K);
        }
        HMSBGS_BGS_flt_mog_process(m, img.fltFg, n, K, A, G, V);
    }
    HMSBGS_IMG_POST_process(h);
}

// The counter advances only in INIT and LEARN, so it stands still during RUN.
int32_t HMSBGS_BGS_process(HMSBGS_HANDLE* h)
{
    HMSBGS_BGS_get_fgmask(h);
    if (h->state == HMSBGS_STATE_INIT || h->state == HMSBGS_STATE_LEARN) {
        h->model->frameCounter += 1;
    }
    return HMS_OK;
}

// Counts each pixel's grey values in 16 bins and writes the centre of the fullest one: 200 falls
// in bin 12, whose centre is 8 + 16 x 12 = 200. On a tie the lower bin wins.
void HMSBGS_BGS_init_update(uint8_t* hist, const uint8_t* in, uint8_t* start, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* bins = hist + static_cast<size_t>(i) * 32;
        // 16 bins of 16-bit counts in the 32 bytes of the pixel.
        uint16_t counts[16];
        std::memcpy(counts, bins, sizeof(counts));
        counts[in[i] / 16] = static_cast<uint16_t>(counts[in[i] / 16] + 1);
        std::memcpy(bins, counts, sizeof(counts));
        int best = 0;
        for (int b = 1; b < 16; ++b) {
            if (counts[b] > counts[best]) {
                best = b;
            }
        }
        start[i] = static_cast<uint8_t>(8 + 16 * best);
    }
}

// Combines the two foreground masks into the final one. The filtered mask is widened and then cut
// by the luminance mask, so both models must agree before a last widening; without the filtered
// model the luminance mask is used alone.
void HMSBGS_IMG_POST_process(HMSBGS_HANDLE* h)
{
    HMSBGS_IMG& img = h->img;
    const int32_t W = img.width;
    const int32_t H = img.height;
    const int32_t n = W * H;
    // Allocating from a copy leaves the handle's own record unmoved, so the whole scratch block is
    // available again next time.
    TRK_COM_BUF scratch = h->scratch;
    auto* S = static_cast<uint8_t*>(HMSBGS_COM_alloc_buffer_no_clean(&scratch, n));
    if (S == nullptr) {
        return;
    }
    const int32_t t5 = param(h, HMSBGS_KEY_DILATE5);
    const int32_t t3 = param(h, HMSBGS_KEY_DILATE3);
    const bool filtered = param(h, HMSBGS_KEY_FILTERED) != 0;
    auto land = [n](uint8_t* a, const uint8_t* b) {
        for (int32_t i = 0; i < n; ++i) {
            a[i] = static_cast<uint8_t>(a[i] & b[i]);
        }
    };
    if (h->model->kind == 2) {
        if (filtered) {
            HMSBGS_COM_dilation_5x5_ARM(img.fltFg, S, W, H, t5);
            land(S, img.lumFg);
            HMSBGS_COM_dilation_5x5_ARM(S, img.fin, W, H, 2 * t5);
        } else {
            HMSBGS_COM_dilation_3x3(img.lumFg, img.fin, W, H, t3);
        }
        HMSBGS_MASK_IMG_AVG_SMOOTH3x3_ARM(img.fin, S, W, H);
        // The smoothing writes to a second plane, so its result is copied back to where callers
        // expect the mask.
        std::memcpy(img.fin, S, static_cast<size_t>(n));
    } else if (filtered) {
        HMSBGS_COM_dilation_5x5_ARM(img.fltFg, S, W, H, t5);
        HMSBGS_COM_dilation_5x5_ARM(S, img.fltFg, W, H, t5);
        // The AND works in place, so it runs on a copy and fltFg keeps the widened filtered mask.
        std::memcpy(S, img.fltFg, static_cast<size_t>(n));
        land(S, img.lumFg);
        HMSBGS_COM_dilation_3x3(S, img.fin, W, H, t3);
    } else {
        HMSBGS_COM_dilation_3x3(img.lumFg, img.fin, W, H, t3);
    }
    // Takes the finished mask and this frame's difference mask, so it has to follow the steps
    // above.
    HMSBGS_IMG_PRE_update_still_score_ARM(img.fin, img.diff, img.still, n);
}

} // extern "C"
