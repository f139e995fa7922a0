// Descriptor comparisons (see mot_descriptor_match.h) and the learned affinity's tables.
#include "mot_descriptor_match.h"

#include <cmath>

#include "mot_steps.h"

extern "C" {
const float mot_fc_bias = 2.566526f;
const float mot_fc_weight[64] = {
    0.208523f,  -0.134485f, 0.185929f,  0.169208f,  0.181067f,  -0.125245f, 0.179572f,  -0.136977f,
    -0.109700f, -0.141295f, -0.136294f, 0.174342f,  0.165633f,  -0.141079f, 0.170913f,  0.188159f,
    -0.150342f, 0.175185f,  -0.135942f, -0.120039f, -0.144798f, 0.201370f,  -0.153791f, 0.199405f,
    0.166979f,  0.187160f,  -0.137526f, -0.173582f, 0.196633f,  0.185106f,  0.177835f,  -0.191615f,
    -0.152814f, 0.173664f,  -0.133193f, -0.155230f, -0.148546f, 0.170326f,  0.181361f,  0.181930f,
    0.191113f,  0.176357f,  -0.153989f, -0.147978f, 0.188473f,  0.183407f,  0.157701f,  -0.140228f,
    -0.142533f, 0.170257f,  0.181864f,  -0.125417f, 0.171538f,  -0.132362f, 0.183824f,  -0.141402f,
    -0.122036f, -0.142647f, -0.129468f, -0.125491f, -0.125501f, -0.129169f, -0.108504f, 0.175650f,
};
}

namespace mot {

Rule match_rule(const Descriptor& a, const Descriptor& b)
{
    if (!a.usable() || !b.usable() || a.length != b.length)
        return Rule::none;
    if (a.type == 1 && b.type == 1)
        return Rule::histogram;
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
