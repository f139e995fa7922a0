// The appearance-and-motion tracker toolkit: vector operations, affinities, the Kalman filter on
// target centres and the association helpers. A 2 x 2 inverse with determinant 0 is never
// divided: the update keeps the prediction and the motion affinity is 0. Size ratios of two
// zero sizes count as equal sizes; graph nodes outside the 65 of a layer are not touched.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "hms_trkcof.h"

namespace {

// Zero or negative dimensions give 0, so the loops built on this count run no iterations and leave
// their arrays untouched. The elements are read as one contiguous run without row padding.
int32_t count_of(int32_t width, int32_t height)
{
    return width > 0 && height > 0 ? width * height : 0;
}

// out (r x c) = a (r x k) b (k x c), row-major.
void matmul(const float* a, const float* b, float* out, int r, int k, int c)
{
    // Each element is written while later ones still need the inputs, so out must not overlap a or
    // b.
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            float s = 0.0f;
            for (int t = 0; t < k; ++t) {
                s += a[i * k + t] * b[t * c + j];
            }
            out[i * c + j] = s;
        }
    }
}

// Element (i, j) of an r x c matrix lands at (j, i) of a c x r one. The result needs its own
// buffer, because an in-place write would overwrite values not yet read.
void transpose(const float* a, float* out, int r, int c)
{
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            out[j * r + i] = a[i * c + j];
        }
    }
}

// The inverse of a 2 x 2 matrix; false when its determinant is 0.
bool inverse2(const float* m, float* out)
{
    const float det = m[0] * m[3] - m[1] * m[2];
    // An infinite or NaN determinant is refused as well as 0, and out is then left unwritten, so
    // callers must test the result before using it.
    if (det == 0.0f || !std::isfinite(det)) {
        return false;
    }
    // All four results read m after out[0] is written, so out must not be the same array as m.
    out[0] = m[3] / det;
    out[1] = -m[1] / det;
    out[2] = -m[2] / det;
    out[3] = m[0] / det;
    return true;
}

// Validates a matrix product before any element is read. Null pointers are reported ahead of sizes
// and sizes ahead of steps, so a call with several faults gets the first code in that order. Steps
// count elements, not bytes.
template <class T>
int32_t check_mul(const T* a, int64_t aStep, int64_t aW, int64_t aH, const T* b, int64_t bStep, int64_t bW, int64_t bH,
                  const T* c, int64_t cStep)
{
    if (a == nullptr || b == nullptr || c == nullptr) {
        return HMS_IPGM_ERR_NULL;
    }
    // The width of a must equal the height of b; the product is then aH rows of bW columns, which
    // is why cStep is compared with bW below.
    if (aW <= 0 || aH <= 0 || bW <= 0 || bH <= 0 || aW != bH) {
        return HMS_IPGM_ERR_SIZE;
    }
    if (aStep < aW || bStep < bW || cStep < bW) {
        return HMS_IPGM_ERR_STEP;
    }
    return HMS_IPGM_OK;
}

// Strided counterpart of matmul: row i of a matrix starts at i * step, so elements between the
// width and the step are skipped and keep their values in c. On an error code c is not written,
// and c must not overlap the inputs.
template <class T>
int32_t mul(const T* a, int64_t aStep, int64_t aW, int64_t aH, const T* b, int64_t bStep, int64_t bW, int64_t bH, T* c,
            int64_t cStep)
{
    const int32_t rc = check_mul(a, aStep, aW, aH, b, bStep, bW, bH, c, cStep);
    if (rc != HMS_IPGM_OK) {
        return rc;
    }
    for (int64_t i = 0; i < aH; ++i) {
        for (int64_t j = 0; j < bW; ++j) {
            T s = 0;
            for (int64_t t = 0; t < aW; ++t) {
                s += a[i * aStep + t] * b[t * bStep + j];
            }
            c[i * cStep + j] = s;
        }
    }
    return HMS_IPGM_OK;
}

// Source and destination types may differ, and each element is cast on the way. With w = 3 and h =
// 2, the source element in row 1, column 2 goes from src[step + 2] to dst[2 * dstStep + 1].
template <class S, class D>
int32_t transpose_m(const S* src, int64_t step, int64_t w, int64_t h, D* dst, int64_t dstStep)
{
    if (src == nullptr || dst == nullptr) {
        return HMS_IPGM_ERR_NULL;
    }
    if (w <= 0 || h <= 0) {
        return HMS_IPGM_ERR_SIZE;
    }
    // A destination row holds one source column, that is h elements, so dstStep is measured
    // against h and not w.
    if (step < w || dstStep < h) {
        return HMS_IPGM_ERR_STEP;
    }
    for (int64_t i = 0; i < h; ++i) {
        for (int64_t j = 0; j < w; ++j) {
            dst[j * dstStep + i] = static_cast<D>(src[i * step + j]);
        }
    }
    return HMS_IPGM_OK;
}

// Builds a square matrix with v on the diagonal and zeros written explicitly elsewhere, so the
// destination needs no clearing first. The stated destination width and height must both equal n;
// a larger matrix is rejected, not partly filled.
template <class T>
int32_t diag(const T* v, int64_t n, T* dst, int64_t dstStep, int64_t dstW, int64_t dstH)
{
    if (v == nullptr || dst == nullptr) {
        return HMS_IPGM_ERR_NULL;
    }
    if (n <= 0 || dstW != n || dstH != n) {
        return HMS_IPGM_ERR_SIZE;
    }
    if (dstStep < n) {
        return HMS_IPGM_ERR_STEP;
    }
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            dst[i * dstStep + j] = i == j ? v[i] : T{0};
        }
    }
    return HMS_IPGM_OK;
}

// Reads the n diagonal elements of a strided square matrix into a packed vector; consecutive ones
// lie step + 1 elements apart.
template <class T>
int32_t diag_extract(const T* src, int64_t step, int64_t n, T* out)
{
    if (src == nullptr || out == nullptr) {
        return HMS_IPGM_ERR_NULL;
    }
    if (n <= 0) {
        return HMS_IPGM_ERR_SIZE;
    }
    if (step < n) {
        return HMS_IPGM_ERR_STEP;
    }
    for (int64_t i = 0; i < n; ++i) {
        out[i] = src[i * step + i];
    }
    return HMS_IPGM_OK;
}

// Shared body of the strided add and subtract functions; op receives the element of a first, which
// matters for subtraction. Each output depends only on the inputs at the same position, so c may
// be a or b itself when the steps are equal too.
template <class T, class Op>
int32_t elementwise(const T* a, int64_t aStep, const T* b, int64_t bStep, T* c, int64_t cStep, int64_t w, int64_t h,
                    Op op)
{
    if (a == nullptr || b == nullptr || c == nullptr) {
        return HMS_IPGM_ERR_NULL;
    }
    if (w <= 0 || h <= 0) {
        return HMS_IPGM_ERR_SIZE;
    }
    if (aStep < w || bStep < w || cStep < w) {
        return HMS_IPGM_ERR_STEP;
    }
    for (int64_t i = 0; i < h; ++i) {
        for (int64_t j = 0; j < w; ++j) {
            c[i * cStep + j] = op(a[i * aStep + j], b[i * bStep + j]);
        }
    }
    return HMS_IPGM_OK;
}

// Drops the oldest entry by moving the others one place towards the front. The last slot is not
// cleared: with 3 entries of 4 bytes, bytes 4 to 11 move to 0 to 7 and bytes 8 to 11 keep their
// old content until the caller writes the new entry there. With one entry or none nothing moves.
void left_shift(uint8_t* history, int32_t entries, size_t size)
{
    if (history != nullptr && entries > 1) {
        // Source and destination overlap whenever there are more than two entries, which memmove
        // allows and memcpy does not.
        std::memmove(history, history + size, size * static_cast<size_t>(entries - 1));
    }
}

// The overlap of box `index` with each box listed in `others` (boxes of x, y, w, h, four floats
// apart): intersection over union, 0 without overlap.
void calc_overlap(const float* boxes, int32_t index, const int32_t* others, int32_t count, float* out)
{
    for (int32_t i = 0; i < count; ++i) {
        // The values in others are box numbers, multiplied by 4 to reach the first float of a box;
        // out is indexed by position in others, not by box number.
        out[i] = HMS_Trkcof_overlap_similarity(boxes + 4 * index, boxes + 4 * others[i]);
    }
}

// 1 when the centre rectangles a and b (cx, cy, w, h) intersect, b's left and top edges limited
// to 0, and the intersection exceeds a tenth of the larger of the two areas.
int32_t check_rect_intersect(const float* a, const float* b)
{
    const float ax = a[0] - a[2] / 2, ay = a[1] - a[3] / 2;
    // Only b's corner is limited; its width and height stay as given. With cx = 2 and w = 10 the
    // left edge becomes 0 instead of -3, and the right edge used below is 10 instead of 7.
    const float bx = std::max(0.0f, b[0] - b[2] / 2), by = std::max(0.0f, b[1] - b[3] / 2);
    const float ow = std::min(ax + a[2], bx + b[2]) - std::max(ax, bx);
    const float oh = std::min(ay + a[3], by + b[3]) - std::max(ay, by);
    if (ow <= 0.0f || oh <= 0.0f) {
        return 0;
    }
    // A positive overlap needs positive widths and heights in both boxes, so the divisor is not 0
    // here. Two 10 x 10 boxes 8 apart horizontally share 20 of 100, giving 0.2 and the result 1;
    // at 9.5 apart they share 5, giving 0.05 and 0.
    return ow * oh / std::max(a[2] * a[3], b[2] * b[3]) > 0.1f ? 1 : 0;
}

} // namespace

extern "C" {

// An empty input returns -FLT_MAX. The running value is the first argument of std::max, so a NaN
// element compares false and is passed over.
float HMS_Trkcof_max(const float* v, int32_t width, int32_t height)
{
    float m = -FLT_MAX;
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        m = std::max(m, v[i]);
    }
    return m;
}

// Mirror of the maximum: an empty input returns FLT_MAX, and NaN elements are passed over in the
// same way.
float HMS_Trkcof_min(const float* v, int32_t width, int32_t height)
{
    float m = FLT_MAX;
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        m = std::min(m, v[i]);
    }
    return m;
}

void HMS_Trkcof_max_3channels(const float* a, const float* b, const float* c, int32_t width, int32_t height, float* out)
{
    out[0] = HMS_Trkcof_max(a, width, height);
    out[1] = HMS_Trkcof_max(b, width, height);
    out[2] = HMS_Trkcof_max(c, width, height);
}

void HMS_Trkcof_mul(const float* v, float k, float* out, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        out[i] = v[i] * k;
    }
}

// Scales the three channels in place, so the caller's data is changed. Each minimum is taken after
// scaling, which matters for a negative factor: the smallest result then comes from the largest
// original value.
void HMS_Trkcof_mul_and_min_3channels(float* a, float* b, float* c, const float* k, int32_t width, int32_t height,
                                      float* minimum)
{
    float* channels[3] = {a, b, c};
    for (int ch = 0; ch < 3; ++ch) {
        HMS_Trkcof_mul(channels[ch], k[ch], channels[ch], width, height);
        minimum[ch] = HMS_Trkcof_min(channels[ch], width, height);
    }
}

// Weighted sum a * first + b * second. Elements are handled independently, so out may be either
// input.
void HMS_Trkcof_mul_add(const float* first, float a, const float* second, float b, float* out, int32_t width,
                        int32_t height)
{
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        out[i] = a * first[i] + b * second[i];
    }
}

void HMS_Trkcof_add(const float* a, const float* b, float* out, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        out[i] = a[i] + b[i];
    }
}

void HMS_Trkcof_sub(const float* a, const float* b, float* out, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        out[i] = a[i] - b[i];
    }
}

void HMS_Trkcof_vdot(const float* a, const float* b, float* out, int32_t width, int32_t height)
{
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        out[i] = a[i] * b[i];
    }
}

float HMS_Trkcof_dot(const float* a, const float* b, int32_t width, int32_t height)
{
    float s = 0.0f;
    for (int32_t i = 0; i < count_of(width, height); ++i) {
        s += a[i] * b[i];
    }
    return s;
}

float HMS_Trkcof_norm(const float* v, int32_t width, int32_t height)
{
    return std::sqrt(HMS_Trkcof_dot(v, v, width, height));
}

float HMS_Trkcof_find_max_value(const float* v, int32_t n)
{
    return HMS_Trkcof_max(v, n, 1);
}

// Writes 1 where a value is strictly above the threshold and 0 elsewhere; a value equal to the
// threshold gives 0. The flags are the exact 0 and 1 that HMS_Trkcof_grap_set tests for.
void HMS_Trkcof_find_big(const float* v, float threshold, int32_t* out, int32_t n)
{
    for (int32_t i = 0; i < n; ++i) {
        out[i] = threshold < v[i] ? 1 : 0;
    }
}

int32_t HMS_Trkcof_find_noz_num(const int32_t* v, int32_t n)
{
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        // The comparison adds 1 for a nonzero element whatever its value, so -3 counts once.
        count += v[i] != 0;
    }
    return count;
}

void HMS_Trkcof_vector_reversal(int32_t* v, int32_t n)
{
    if (n > 1) {
        std::reverse(v, v + n);
    }
}

int32_t HMS_Trkcof_is_have(const int32_t* list, int32_t count, int32_t key)
{
    for (int32_t i = 0; i < count; ++i) {
        if (list[i] == key) {
            return 1;
        }
    }
    return 0;
}

// Cosine of the angle between the two vectors: {1, 0} against {1, 1} gives 1 / 1.414, about 0.71.
// The small constant keeps the divisor above 0, so an all-zero vector gives 0 instead of NaN.
float HMS_Trkcof_color_similarity(const float* h1, const float* h2, int32_t n)
{
    return HMS_Trkcof_dot(h1, h2, n, 1) / (1.1920929e-7f + HMS_Trkcof_norm(h1, n, 1) * HMS_Trkcof_norm(h2, n, 1));
}

// Gaussian score of the distance between prediction and observation, weighted by the inverse of
// the 2 x 2 matrix S. There is no normalising factor, so an exact match scores 1 for any
// invertible S. With S = diag(4, 4) and an offset of (2, 0), m is 2 * 0.25 * 2 = 1 and the result
// is exp(-0.5), about 0.61.
float HMS_Trkcof_motion_affinity(const float* predicted, const float* observed, const float* S)
{
    float inv[4];
    if (!inverse2(S, inv)) {
        return 0.0f;
    }
    const float dx = observed[0] - predicted[0];
    const float dy = observed[1] - predicted[1];
    const float m = dx * (inv[0] * dx + inv[1] * dy) + dy * (inv[2] * dx + inv[3] * dy);
    return std::exp(-0.5f * m);
}

// Compares sizes by relative difference, so scaling both boxes equally leaves the score unchanged.
// For 10 x 20 against 30 x 20 the terms are 20 / 40 = 0.5 and 0, giving exp(-0.75), about 0.47;
// equal sizes give 1.
float HMS_Trkcof_shape_similarity(float w1, float h1, float w2, float h2)
{
    auto term = [](float a, float b) { return a + b == 0.0f ? 0.0f : std::fabs(a - b) / (a + b); };
    return std::exp(-1.5f * (term(w1, w2) + term(h1, h2)));
}

// Boxes are given by left, top, width and height, unlike the centre form of the rectangle check.
// Two 10 x 10 boxes shifted by 5 in x share 50, so the result is 50 / (100 + 100 - 50), about
// 0.33. Boxes that only touch have an overlap of 0 and return early, which also keeps empty boxes
// away from the division.
float HMS_Trkcof_overlap_similarity(const float* a, const float* b)
{
    const float ow = std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]);
    const float oh = std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]);
    if (ow <= 0.0f || oh <= 0.0f) {
        return 0.0f;
    }
    const float inter = ow * oh;
    return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}

void HMS_Trkcof_calc_overlap(const float* boxes, int32_t index, const int32_t* others, int32_t count, float* out)
{
    calc_overlap(boxes, index, others, count, out);
}

// Compares one float, at offset 3 of each 22-float observation, as smaller over larger: 40 and 50
// give 0.8 in either order. As in the overlap helper, out follows the order of others.
void HMS_Trkcof_calc_shape(const float* observations, int32_t index, const int32_t* others, int32_t count, float* out)
{
    const float h = observations[22 * index + 3];
    for (int32_t i = 0; i < count; ++i) {
        const float hi = observations[22 * others[i] + 3];
        const float larger = std::max(h, hi);
        out[i] = larger == 0.0f ? 1.0f : std::min(h, hi) / larger;
    }
}

int32_t HMS_Trkcof_check_rect_intersect(const float* a, const float* b)
{
    return check_rect_intersect(a, b);
}

void HMS_Trkcof_rgb2hsv(const uint8_t* R, const uint8_t* G, const uint8_t* B, uint8_t* H, uint8_t* S, uint8_t* V,
                        int32_t width, int32_t rows)
{
    for (int32_t i = 0; i < count_of(width, rows); ++i) {
        const float r = R[i], g = G[i], b = B[i];
        const float M = std::max({r, g, b});
        const float m = std::min({r, g, b});
        float h = 0.0f, s = 0.0f;
        // Three equal channels have no hue, and skipping them avoids dividing by M - m = 0.
        if (M != m) {
            float A = 0.0f;
            if (M == r) {
                A = (g - b) / (M - m);
                // When red is the largest and blue exceeds green, the quotient is negative; adding
                // 6 brings it back into the range 0 to 6. For r = 200, g = 0, b = 100 it goes from
                // -0.5 to 5.5.
                if (A < 0) {
                    A += 6.0f;
                }
            } else if (M == g) {
                A = (b - r) / (M - m) + 2.0f;
            } else {
                A = (r - g) / (M - m) + 4.0f;
            }
            h = A / 6.0f;
            s = 1.0f - m / M;
        }
        H[i] = static_cast<uint8_t>(h);
        S[i] = static_cast<uint8_t>(s);
        V[i] = static_cast<uint8_t>(M / 255.0f);
    }
}

// Advances a four-element state: x becomes F x and the covariance P becomes F P Ft + Q. xOut must
// not be x, since the product is written directly into it; POut may be P, because F P is held in a
// local first, but must not be Q.
void HMS_Trkcof_kf_predict(const float* x, const float* P, const float* F, const float* Q, float* xOut, float* POut)
{
    float Ft[16], FP[16];
    matmul(F, x, xOut, 4, 4, 1);
    transpose(F, Ft, 4, 4);
    matmul(F, P, FP, 4, 4, 4);
    matmul(FP, Ft, POut, 4, 4, 4);
    for (int i = 0; i < 16; ++i) {
        POut[i] += Q[i];
    }
}

// Corrects a prediction with the two-element measurement z, where H (2 x 4) maps state to
// measurement and R (2 x 2) is the measurement noise. In one dimension, with P = 4 and R = 4, the
// gain is 4 / 8 = 0.5: a measurement 10 ahead moves the state by 5 and P falls to 2. xOut may be
// xPred and POut may be PPred, as the products are complete before either is written.
void HMS_Trkcof_kf_update(const float* xPred, const float* PPred, const float* z, const float* H, const float* R,
                          float* xOut, float* POut)
{
    float Hx[2], Ht[8], PHt[8], S[4], Sinv[4], K[8], KH[16], KHP[16];
    matmul(H, xPred, Hx, 2, 4, 1);
    const float y[2] = {z[0] - Hx[0], z[1] - Hx[1]};
    transpose(H, Ht, 2, 4);
    // P Ht is kept because it serves twice: H times it, plus R, gives S, and multiplied by the
    // inverse of S it gives the gain K.
    matmul(PPred, Ht, PHt, 4, 4, 2);
    matmul(H, PHt, S, 2, 4, 2);
    for (int i = 0; i < 4; ++i) {
        S[i] += R[i];
    }
    if (!inverse2(S, Sinv)) {
        std::memmove(xOut, xPred, 4 * sizeof(float)); // nothing to weigh the measurement by
        std::memmove(POut, PPred, 16 * sizeof(float));
        return;
    }
    matmul(PHt, Sinv, K, 4, 2, 2);
    float Ky[4];
    matmul(K, y, Ky, 4, 2, 1);
    matmul(K, H, KH, 4, 2, 4);
    matmul(KH, PPred, KHP, 4, 4, 4);
    for (int i = 0; i < 4; ++i) {
        xOut[i] = xPred[i] + Ky[i];
    }
    // This is P - K H P, the short form of the covariance update; it relies on K being the gain
    // computed above from the same P and S.
    for (int i = 0; i < 16; ++i) {
        POut[i] = PPred[i] - KHP[i];
    }
}

// Fills one node's row in a graph of N x N tables, one per layer. Column k stands for flag k - 1,
// because column 0 holds the number of links. With flagsA {1, 1, 0} and flagsB {1, 0, 0}, column 1
// is set, columns 2 and 3 are 0 and column 0 is 1. Flags past N - 1 are ignored, and columns
// beyond count keep their old content.
void HMS_Trkcof_grap_set(int32_t* graph, int32_t layer, int32_t node, const int32_t* flagsA, const int32_t* flagsB,
                         int32_t count)
{
    constexpr int32_t N = HMS_TRKCOF_GRAPH_NODES;
    if (graph == nullptr || layer < 0 || node < 0 || node >= N) {
        return;
    }
    // Widening layer first makes the whole offset size_t arithmetic, so a high layer does not
    // overflow 32 bits.
    int32_t* row = graph + (static_cast<size_t>(layer) * N + node) * N;
    int32_t links = 0;
    for (int32_t k = 1; k <= count && k < N; ++k) {
        row[k] = flagsA[k - 1] == 1 && flagsB[k - 1] == 1 ? 1 : 0;
        links += row[k];
    }
    row[0] = links;
}

// Walks from a node down towards layer 0 for as long as the link is unambiguous, relying on the
// counts and columns written by HMS_Trkcof_grap_set. path needs room for layer + 1 entries.
// Starting at layer 2, node 5, whose only link is 3, and finding two links at node 3, it returns
// {3, 5} with length 2. Invalid arguments give length 0.
void HMS_Trkcof_search_assocation(const int32_t* graph, int32_t layer, int32_t node, int32_t* path, int32_t* length)
{
    constexpr int32_t N = HMS_TRKCOF_GRAPH_NODES;
    int32_t n = 0;
    *length = 0;
    if (graph == nullptr || layer < 0 || node < 0 || node >= N) {
        return;
    }
    path[n++] = node;
    while (layer > 0) {
        const int32_t* row = graph + (static_cast<size_t>(layer) * N + node) * N;
        // No link means the chain ends here, and several mean it can't be decided; both stop the
        // walk with the nodes gathered so far.
        if (row[0] != 1) {
            break;
        }
        int32_t next = -1;
        for (int32_t k = 1; k < N && next < 0; ++k) {
            if (row[k]) {
                next = k;
            }
        }
        if (next < 0) {
            break;
        }
        // next lies between 1 and N - 1, so the row of the following layer is addressed within its
        // table without another check.
        node = next;
        --layer;
        path[n++] = node;
    }
    // Nodes were collected from the newest layer backwards; reversing puts the earliest first and
    // the starting node last.
    HMS_Trkcof_vector_reversal(path, n);
    *length = n;
}

// Right-aligns a path in out, followed by a and b, with zeros in front. path[0] is left out. With
// path {9, 4, 7}, a = 1, b = 2 and n = 6 the result is {0, 0, 4, 7, 1, 2}. Paths of up to n - 1
// nodes fit.
void HMS_Trkcof_return_ass_idx(const int32_t* path, int32_t count, int32_t a, int32_t b, int32_t* out, int32_t n)
{
    std::fill(out, out + n, 0);
    // Without room for both a and b, out stays all zero.
    if (n < 2) {
        return;
    }
    out[n - 2] = a;
    out[n - 1] = b;
    for (int32_t i = 1; i < count && n - 2 - (count - i) >= 0; ++i) {
        out[n - 2 - (count - i)] = path[i];
    }
}

// Lists each (column, row) pair whose column flag is set and whose score is strictly above the
// threshold, in row order. No one-to-one choice is made: a column can appear with several rows, so
// pairs must have room for 2 * width * rows values.
void HMS_Trkcof_ass_to_idx(const float* scores, const int32_t* flags, int32_t width, int32_t rows, float threshold,
                           int32_t* pairs, int32_t* count)
{
    int32_t n = 0;
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t k = 0; k < width; ++k) {
            if (flags[k] && scores[i * width + k] > threshold) {
                pairs[2 * n] = k;
                pairs[2 * n + 1] = i;
                ++n;
            }
        }
    }
    *count = n;
}

// The counter holds the last label issued and is raised before being returned, so one starting at
// 0 yields 1 first. It is not synchronised between threads.
int32_t HMS_Trkcof_gen_label(int32_t* counter)
{
    return ++*counter;
}

void HMS_Trkcof_score_left_shift(uint8_t* history, int32_t entries)
{
    left_shift(history, entries, 4);
}

// The history must be packed in 88-byte entries; another spacing would move bytes across entry
// boundaries. The newest slot still has to be filled afterwards, as with the score and motion
// histories.
void HMS_Trkcof_state_left_shift(uint8_t* history, int32_t entries)
{
    left_shift(history, entries, 88);
}

void HMS_Trkcof_motion_left_shift(uint8_t* history, int32_t entries)
{
    left_shift(history, entries, 80);
}

int32_t HMS_IPGM_Mul_32f_C1R(const float* a, int64_t aStep, int64_t aW, int64_t aH, const float* b, int64_t bStep,
                             int64_t bW, int64_t bH, float* c, int64_t cStep)
{
    return mul(a, aStep, aW, aH, b, bStep, bW, bH, c, cStep);
}

int32_t HMS_IPGM_Mul_64f_C1R(const double* a, int64_t aStep, int64_t aW, int64_t aH, const double* b, int64_t bStep,
                             int64_t bW, int64_t bH, double* c, int64_t cStep)
{
    return mul(a, aStep, aW, aH, b, bStep, bW, bH, c, cStep);
}

int32_t HMS_IPGM_Transpose_32s_C1R(const int32_t* src, int64_t step, int64_t w, int64_t h, int32_t* dst,
                                   int64_t dstStep)
{
    return transpose_m(src, step, w, h, dst, dstStep);
}

int32_t HMS_IPGM_Transpose_32f_C1R(const float* src, int64_t step, int64_t w, int64_t h, float* dst, int64_t dstStep)
{
    return transpose_m(src, step, w, h, dst, dstStep);
}

int32_t HMS_IPGM_Transpose_64f_C1R(const double* src, int64_t step, int64_t w, int64_t h, double* dst, int64_t dstStep)
{
    return transpose_m(src, step, w, h, dst, dstStep);
}

// The only transpose here that changes type: each double is narrowed to float, so precision beyond
// a float's is lost.
int32_t HMS_IPGM_Transpose_64f32f_C1R(const double* src, int64_t step, int64_t w, int64_t h, float* dst,
                                      int64_t dstStep)
{
    return transpose_m(src, step, w, h, dst, dstStep);
}

int32_t HMS_IPGM_Diag_32f_C1R(const float* v, int64_t n, float* dst, int64_t dstStep, int64_t dstW, int64_t dstH)
{
    return diag(v, n, dst, dstStep, dstW, dstH);
}

int32_t HMS_IPGM_Diag_64f_C1R(const double* v, int64_t n, double* dst, int64_t dstStep, int64_t dstW, int64_t dstH)
{
    return diag(v, n, dst, dstStep, dstW, dstH);
}

int32_t HMS_IPGM_DiagExtract_32f_C1R(const float* src, int64_t step, int64_t n, float* out)
{
    return diag_extract(src, step, n, out);
}

int32_t HMS_IPGM_DiagExtract_64f_C1R(const double* src, int64_t step, int64_t n, double* out)
{
    return diag_extract(src, step, n, out);
}

int32_t HMS_IPGM_Add_32f_C1R(const float* a, int64_t aStep, const float* b, int64_t bStep, float* c, int64_t cStep,
                             int64_t w, int64_t h)
{
    return elementwise(a, aStep, b, bStep, c, cStep, w, h, [](float x, float y) { return x + y; });
}

int32_t HMS_IPGM_Add_64f_C1R(const double* a, int64_t aStep, const double* b, int64_t bStep, double* c, int64_t cStep,
                             int64_t w, int64_t h)
{
    return elementwise(a, aStep, b, bStep, c, cStep, w, h, [](double x, double y) { return x + y; });
}

int32_t HMS_IPGM_Sub_32f_C1R(const float* a, int64_t aStep, const float* b, int64_t bStep, float* c, int64_t cStep,
                             int64_t w, int64_t h)
{
    return elementwise(a, aStep, b, bStep, c, cStep, w, h, [](float x, float y) { return x - y; });
}

int32_t HMS_IPGM_Sub_64f_C1R(const double* a, int64_t aStep, const double* b, int64_t bStep, double* c, int64_t cStep,
                             int64_t w, int64_t h)
{
    return elementwise(a, aStep, b, bStep, c, cStep, w, h, [](double x, double y) { return x - y; });
}

} // extern "C"
