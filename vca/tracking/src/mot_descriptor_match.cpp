// Descriptor comparisons (see mot_descriptor_match.h) and the learned affinity's tables.
#include "mot_descriptor_match.h"

#include <cmath>

#include "mot_steps.h"
#include "track_engine_fc.h"

extern "C" {
// match_rule decides whether two descriptors may be compared and similarity computes the value.
// Call similarity only for a pair whose rule is not none: it reads b over a's length, and type 2
// indexes the 64 weights, without checking either.
const float mot_fc_bias = TRK_FC_BIAS;
const float mot_fc_weight[64] = {TRK_FC_WEIGHTS};
}

namespace mot {

Rule match_rule(const Descriptor& a, const Descriptor& b)
{
    if (!a.usable() || !b.usable() || a.length != b.length)
        return Rule::none;
    if (a.type == 1 && b.type == 1)
        return Rule::histogram;
    // Types 2 and 3 may be mixed. The earlier descriptor's type then picks the formula, so
    // swapping a and b can change the result.
    if ((a.type == 2 || a.type == 3) && (b.type == 2 || b.type == 3))
        return Rule::feature;
    return Rule::none;
}

float similarity(const Descriptor& a, const Descriptor& b)
{
    const int32_t n = a.length;
    if (a.type == 1) {
        float sum = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            sum += std::sqrt(a.data[i] * b.data[i]);
        const float s = sum * sum;
        return s < 0.0f ? 0.0f : s;
    }
    if (a.type == 2) {
        float s = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            s += std::fabs(a.data[i] - b.data[i]) * mot_fc_weight[i];
        // A logistic function maps the weighted distance plus bias into the range 0 to 1.
        return 1.0f / (1.0f + std::pow(2.71828f, -(s + mot_fc_bias)));
    }
    float dot = 0.0f, aa = 0.0f, bb = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        dot += a.data[i] * b.data[i];
        aa += a.data[i] * a.data[i];
        bb += b.data[i] * b.data[i];
    }
    return dot / std::sqrt(aa * bb);
}

} // namespace mot
