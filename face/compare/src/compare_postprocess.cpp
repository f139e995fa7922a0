// Mapping a dot product to a score: the piecewise-linear table of the compare model, the
// three-stage form and the logistic function by table and directly.
#include <algorithm>
#include <cmath>

#include "face_compare.h"

namespace {

float limit01(float v)
{
    if (v > 1.0f)
        return 1.0f;
    if (v < 0.0f)
        return 0.0f;
    return v;
}

} // namespace

extern "C" uint32_t Multi_linear_sim_postprocess(int32_t d, const float* C, const float* A, const float* B,
                                                 uint32_t segments, float norm, float* out)
{
    if (C == nullptr || A == nullptr || B == nullptr || out == nullptr || segments == 0)
        return 0;
    const float x = static_cast<float>(d) * norm;
    const float t = (x - C[0]) / C[1];
    // Truncation toward zero; a position before the first or past the last segment (or not a
    // number) takes that end segment, and the float is limited before it becomes an integer.
    uint32_t i = 0;
    if (t >= static_cast<float>(segments - 1))
        i = segments - 1;
    else if (t >= 1.0f)
        i = std::min(static_cast<uint32_t>(t), segments - 1);
    *out = limit01(B[i] + static_cast<float>(d) * A[i]);
    return 1;
}

extern "C" int ZF_Cmp_Sim_Postprocess(int n, const int32_t* dots, uint32_t form, uint32_t segments, const float* C,
                                      const float* A, const float* B, float norm, float* out)
{
    if (dots == nullptr || C == nullptr || A == nullptr || B == nullptr || out == nullptr || n <= 0 || form >= 2)
        return n;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            Multi_linear_sim_postprocess(dots[i + j], C, A, B, segments, norm, &out[i + j]);
    for (; i < n; ++i)
        Multi_linear_sim_postprocess(dots[i], C, A, B, segments, norm, &out[i]);
    return n;
}

extern "C" uint32_t Three_stage_sim_postprocess(int32_t d, const float* T, const float* A, const float* B, float norm,
                                                float* out)
{
    if (T == nullptr || A == nullptr || B == nullptr || out == nullptr)
        return 0;
    const float x = static_cast<float>(d) * norm;
    float v;
    if (x <= T[0])
        v = fr_sigmoid_lut(B[0] + x * A[0]);
    else if (x <= T[1])
        v = B[1] + x * A[1];
    else if (x <= T[2])
        v = B[2] + x * A[2];
    else
        v = x;
    *out = limit01(v);
    return 1;
}

extern "C" float fr_sigmoid_lut(float x)
{
    const float t = (x + 10.0f) * 50.0f;
    if (!(t >= 0.0f))
        return 0.0f;
    if (t > 799.0f)
        return 1.0f;
    const auto i = static_cast<uint32_t>(t);
    const float w = t - static_cast<float>(i);
    return FR_CONST_SIGMOID_LUT[i] + w * (FR_CONST_SIGMOID_LUT[i + 1] - FR_CONST_SIGMOID_LUT[i]);
}

extern "C" float fr_sigmoid_direct(float x)
{
    return 1.0f / (1.0f + std::exp(-x));
}
