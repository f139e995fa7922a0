// Transform estimators of image preparation: the two-point similarity, the least-squares
// similarity and the exact three-point affine (Cramer's rule), and the point transform.
// A transform is {m00, m01, m10, m11, tx, ty}: (x, y) -> (m00 x + m01 y + tx, m10 x + m11 y + ty).
#include <cmath>

#include "dfr_kit.h"

namespace {

// Keeps a slope's divisor at least 1e-6 in magnitude without changing its sign; exactly 0 becomes
// -1e-6.
float nonZeroDx(float d)
{
    if (std::fabs(d) < 1e-6f)
        return d > 0.0f ? 1e-6f : -1e-6f;
    return d;
}

// Fits u = m00 x + m01 y + tx, v = -m01 x + m00 y + ty in closed form from sums taken in one pass.
// For pts (0,0), (2,0) and ref (1,1), (5,1): a = 10, b = 4, c = 2, k = -0.25, giving m00 = 2, m01
// = 0 and tx = ty = 1.
void leastSquaresSimilarity(int n, const float (*ref)[2], const float (*pts)[2], float out[6])
{
    float sx = 0, sy = 0, su = 0, sv = 0, a = 0, b = 0, c = 0;
    for (int k = 0; k < n; ++k) {
        const float x = pts[k][0], y = pts[k][1], u = ref[k][0], v = ref[k][1];
        sx += x;
        sy += y;
        su += u;
        sv += v;
        a += u * x + v * y;
        b += x * x + y * y;
        c += v * x - u * y;
    }
    const float fn = static_cast<float>(n);
    // The divisor is minus n times the summed squared distance of pts from their mean, so the
    // points must not all coincide.
    const float k = 1.0f / (sx * sx + sy * sy - fn * b);
    const float m00 = (sv * sy + su * sx - fn * a) * k;
    const float m01 = (su * sy - sv * sx + fn * c) * k;
    out[0] = m00;
    out[1] = m01;
    out[2] = -m01;
    out[3] = m00;
    out[4] = (sx * a - sy * c - su * b) * k;
    out[5] = (sy * a + sx * c - sv * b) * k;
}

} // namespace

// Maps the q points towards the r points: scale from the two lengths, rotation from the two
// slopes, shift from the midpoints. The q points must differ, since their distance is a divisor.
extern "C" void VEZFR_Affine_CalcTwoPointAlignParam(float out[6], float r0x, float r0y, float r1x, float r1y, float q0x,
                                                    float q0y, float q1x, float q1y)
{
    if (out == nullptr)
        return;
    const float dqx = q0x - q1x, dqy = q0y - q1y, drx = r0x - r1x, dry = r0y - r1y;
    const float cqx = (q0x + q1x) / 2, cqy = (q0y + q1y) / 2, crx = (r0x + r1x) / 2, cry = (r0y + r1y) / 2;
    const float kq = dqy / nonZeroDx(dqx), kr = dry / nonZeroDx(drx);
    const float s = std::sqrt((drx * drx + dry * dry) / (dqx * dqx + dqy * dqy));
    // Tangent of the angle between the two directions. For q (0,0), (2,0) and r (0,0), (2,2), kq =
    // 0 and kr = 1 give t = 1, hence a = b = 1. The cosine below is taken as positive, so the
    // rotation stays within a quarter turn.
    const float t = (kr - kq) / (kq * kr + 1.0f);
    const float c = std::sqrt(1.0f / (t * t + 1.0f));
    const float a = s * c, b = s * c * t;
    out[0] = a;
    out[1] = -b;
    out[2] = b;
    out[3] = a;
    // Chosen so that the midpoint of q lands on the midpoint of r.
    out[4] = crx - a * cqx + b * cqy;
    out[5] = cry - b * cqx - a * cqy;
}

// Solves m x = b for a row-major m. A determinant within 1e-6 of zero returns 1 and leaves x
// untouched.
extern "C" int VEZFR_Affine_Decomp(const float m[9], const float b[3], float x[3])
{
    const float c00 = m[4] * m[8] - m[5] * m[7], c01 = m[5] * m[6] - m[3] * m[8], c02 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det > -1e-6f && det < 1e-6f)
        return 1;
    // adjugate(m) = transposed cofactors.
    const float adj[9] = {c00, m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                          c01, m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                          c02, m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int r = 0; r < 3; ++r)
        x[r] = (adj[3 * r] * b[0] + adj[3 * r + 1] * b[1] + adj[3 * r + 2] * b[2]) / det;
    return 0;
}

extern "C" void VEZFR_Affine_CalcMultiPointAlignParam(int n, const float (*ref)[2], const float (*pts)[2], float out[6],
                                                      int mode)
{
    if (ref == nullptr || pts == nullptr || out == nullptr || n < 1)
        return;
    if (n == 3 && mode == 0) {
        const float m[9] = {pts[0][0], pts[0][1], 1, pts[1][0], pts[1][1], 1, pts[2][0], pts[2][1], 1};
        const float bx[3] = {ref[0][0], ref[1][0], ref[2][0]}, by[3] = {ref[0][1], ref[1][1], ref[2][1]};
        float abc[3] = {}, def[3] = {};
        VEZFR_Affine_Decomp(m, bx, abc);
        // Both solves use the same m and so succeed or fail together; testing the second covers
        // the first. Collinear points fail here and fall through to the least-squares fit.
        if (VEZFR_Affine_Decomp(m, by, def) == 0) {
            const float t[6] = {abc[0], abc[1], def[0], def[1], abc[2], def[2]};
            for (int k = 0; k < 6; ++k)
                out[k] = t[k];
            return;
        }
    } else if (n == 3 && mode != 1) {
        // Three points with a mode other than 0 or 1 leave out unchanged; for other counts mode
        // has no effect.
        return;
    }
    leastSquaresSimilarity(n, ref, pts, out);
}

extern "C" void VEZFR_Affine_AffineTransPoints(const float m[6], int n, const float (*in)[2], float (*out)[2])
{
    if (m == nullptr || in == nullptr || out == nullptr)
        return;
    for (int k = 0; k < n; ++k) {
        // Both coordinates are read before either is written, so in and out may be the same array.
        const float x = in[k][0], y = in[k][1];
        out[k][0] = m[0] * x + m[1] * y + m[4];
        out[k][1] = m[2] * x + m[3] * y + m[5];
    }
}
