// Appearance similarity of a detection's feature vector to a track's stored vectors: the
// learned affinity (a logistic of weighted absolute differences) or the cosine.
#include "aux_internal.h"
#include "track_engine_fc.h"

#include <cmath>

extern "C" {
const float mot_fc_bias = TRK_FC_BIAS;
const float mot_fc_weight[64] = {TRK_FC_WEIGHTS};
}

namespace {

constexpr int32_t kLearned = 2;
constexpr int32_t kMinSide = 15;
constexpr int32_t kWeights = 64;

float learned(const float* t, const float* d, int32_t n)
{
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        s += std::fabs(t[i] - d[i]) * mot_fc_weight[i];
    return 1.0f / (1.0f + std::pow(2.71828f, -(s + mot_fc_bias)));
}

float cosine(const float* t, const float* d, int32_t n)
{
    double dot = 0, tt = 0, dd = 0;
    for (int32_t i = 0; i < n; ++i) {
        dot += double(t[i]) * d[i];
        tt += double(t[i]) * t[i];
        dd += double(d[i]) * d[i];
    }
    return tt > 0 && dd > 0 ? float(dot / std::sqrt(tt * dd)) : 0.0f;
}

} // namespace

extern "C" float MOT_appe_simi(const FD_MOT_APPEARANCE* features, int32_t count, int32_t length, const int32_t sizes[4],
                               float defaultValue)
{
    if (features == nullptr || sizes == nullptr || features->stored == nullptr || features->det == nullptr ||
        count <= 0)
        return defaultValue;
    // Vectors longer than their stride (or than the learned weights) cannot be compared.
    const int32_t limit = features->kind == kLearned ? kWeights : FD_MOT_FEATURE_STRIDE;
    if (length != features->detLength || length <= 0 || length > limit)
        return defaultValue;
    for (int k = 0; k < 4; ++k)
        if (sizes[k] <= kMinSide)
            return defaultValue;
    float best = -INFINITY;
    for (int32_t v = 0; v < count; ++v) {
        const float* t = features->stored + size_t(v) * FD_MOT_FEATURE_STRIDE;
        best = std::max(best, features->kind == kLearned ? learned(t, features->det, length)
                                                         : cosine(t, features->det, length));
    }
    return best;
}
