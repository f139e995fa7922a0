// NEON golden vectors for the fixed-point layers, independent of the layer code: applies the
// intrinsics in the layers' order to seeded inputs and prints inputs and results.
// Build and run (armhf, under qemu-arm):
//   arm-linux-gnueabihf-g++ -O2 -mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard -static \
//     engine_layers/tests/probe/neon_golden_probe.cpp -o /tmp/neon_golden_probe
//   qemu-arm /tmp/neon_golden_probe > engine_layers/tests/fixtures/neon_golden.txt
// Lines:
//   LN <eps bits> <f_out> <k bits> <n> <in...> | <S bits> <Q bits> <r bits> | <out...>
//   NB <m_in> <s_in> <d> <m_out> <s_out> <a x8> <b x8> | <out x8>
#include <arm_neon.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The fixed seed makes the output repeatable. All random inputs draw from this one sequence, so
// adding, removing or reordering a draw changes every vector after it and the fixture must be
// regenerated.
uint32_t g_seed = 20261214;
uint32_t next()
{
    g_seed = g_seed * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat after short periods, so the lowest eight are
    // dropped.
    return g_seed >> 8;
}
int16_t randomS16(int range)
{
    // Covers -range to range inclusive: for 5, the remainder by 11 is 0 to 10, giving -5 to 5. The
    // cast to int before subtracting allows negative results. With 32767, the value -32768 does
    // not occur.
    return static_cast<int16_t>(static_cast<int>(next() % (2 * range + 1)) - range);
}

uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Adds strictly from lane 0 to lane 3. Float addition is not associative, so adding in pairs could
// change the last bit of a golden value.
float laneSum(float32x4_t acc)
{
    return ((vgetq_lane_f32(acc, 0) + vgetq_lane_f32(acc, 1)) + vgetq_lane_f32(acc, 2)) + vgetq_lane_f32(acc, 3);
}

// Subtracts the row's mean, divides by sqrt(variance + eps) and scales to fixed point. n must be 1
// to 64, the size of x. Whole blocks of four go through NEON and the rest through scalar code: n =
// 13 gives 12 and 1.
void layerNormRow(const int16_t* in, int n, float eps, int fOut, float factor)
{
    float x[64];
    const float32x4_t one = vdupq_n_f32(1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const int16x4_t q = vld1_s16(in + i);
        vst1q_f32(x + i, vmulq_f32(vcvtq_f32_s32(vmovl_s16(q)), one));
    }
    for (; i < n; ++i)
        x[i] = static_cast<float>(in[i]);
    const float inv = 1.0f / static_cast<float>(n);
    const int blocks = n / 4 * 4;

    float32x4_t acc = vdupq_n_f32(0.0f);
    for (i = 0; i < blocks; i += 4)
        acc = vaddq_f32(acc, vld1q_f32(x + i));
    float s = laneSum(acc);
    for (i = blocks; i < n; ++i)
        s = s + x[i];
    // The mean is kept negated, so later steps add it. The five-element row sums to 1623, giving m
    // = -324.6.
    const float m = -s * inv;

    const float32x4_t mv = vdupq_n_f32(m);
    acc = vdupq_n_f32(0.0f);
    for (i = 0; i < blocks; i += 4) {
        const float32x4_t t = vaddq_f32(vld1q_f32(x + i), mv);
        acc = vmlaq_f32(acc, t, t);
    }
    float q = laneSum(acc);
    for (i = blocks; i < n; ++i) {
        const float t = m + x[i];
        q = t * t + q;
    }
    const float v = q * inv;
    // For a constant row v is about 0, and eps keeps r finite: 1e-5 gives about 316.
    const float r = 1.0f / sqrtf(eps + v);

    const float32x4_t rv = vdupq_n_f32(r);
    const float32x4_t mr = vdupq_n_f32(m * r);
    for (i = 0; i < blocks; i += 4)
        vst1q_f32(x + i, vmlaq_f32(mr, vld1q_f32(x + i), rv));
    // The tail computes (x + m) * r, while the blocks compute x * r + m * r. The two can round
    // differently, so an element's position may affect its last bit.
    for (i = blocks; i < n; ++i)
        x[i] = (x[i] + m) * r;

    const float k = static_cast<float>(std::pow(2.0, fOut) * static_cast<double>(factor));
    std::printf("LN %08x %d %08x %d", bits(eps), fOut, bits(k), n);
    for (i = 0; i < n; ++i)
        std::printf(" %d", in[i]);
    std::printf(" | %08x %08x %08x |", bits(s), bits(q), bits(r));
    for (i = 0; i < n; ++i) {
        const float y = x[i] * k;
        // Clamps before the cast, as converting a float beyond the int range is undefined. The
        // cast cuts towards zero: 1.9 becomes 1 and -1.9 becomes -1.
        const int out = y < -32768.0f ? -32768 : (y > 32767.0f ? 32767 : static_cast<int>(y));
        std::printf(" %d", out);
    }
    std::printf("\n");
}

// Takes the larger of a and b per lane, then rescales it twice. With factors 3 and 5, shifts 2 and
// 3 and d = 1, a maximum of 10 gives 30, 8, 16, 80 and finally 10.
void neighborLanes(const int16_t* a, const int16_t* b, int mIn, int sIn, int d, int mOut, int sOut)
{
    int16x8_t x = vmaxq_s16(vld1q_s16(a), vld1q_s16(b));
    // Keeps the low 16 bits, so a large product wraps: 300 * 200 = 60000 becomes -5536.
    x = vmulq_s16(x, vdupq_n_s16(static_cast<int16_t>(mIn)));
    // A negative count shifts right with rounding, so sIn = 2 turns 30 into 8. A negative sIn
    // shifts left instead.
    x = vrshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(-sIn)));
    // The left shift saturates: 1000 with d = 6 gives 32767. The right shift rounds down: -5 with
    // d = -2 gives -2.
    x = d >= 0 ? vqshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(d)))
               : vshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(d)));
    x = vmulq_s16(x, vdupq_n_s16(static_cast<int16_t>(mOut)));
    x = vrshlq_s16(x, vdupq_n_s16(static_cast<int16_t>(-sOut)));
    int16_t out[8];
    vst1q_s16(out, x);
    std::printf("NB %d %d %d %d %d", mIn, sIn, d, mOut, sOut);
    for (int i = 0; i < 8; ++i)
        std::printf(" %d", a[i]);
    for (int i = 0; i < 8; ++i)
        std::printf(" %d", b[i]);
    std::printf(" |");
    for (int i = 0; i < 8; ++i)
        std::printf(" %d", out[i]);
    std::printf("\n");
}

} // namespace

int main()
{
    // LayerNorm rows: the 5-element row, a constant row, short and long rows, several scales.
    const int16_t five[5] = {100, -250, 3000, 7, -1234};
    layerNormRow(five, 5, 1e-5f, 10, 1.0f);
    const int16_t constant[7] = {42, 42, 42, 42, 42, 42, 42};
    layerNormRow(constant, 7, 1e-5f, 12, 1.0f);
    const int lengths[] = {1, 3, 4, 8, 13, 16, 31, 64};
    const float epsilons[] = {1e-5f, 1e-6f, 3e-7f};
    // 24 is the least common multiple of 8 and 3, so each length meets each pairing of value range
    // and epsilon once.
    for (int t = 0; t < 24; ++t) {
        int16_t row[64];
        const int n = lengths[t % 8];
        const int range = t % 3 == 0 ? 32767 : (t % 3 == 1 ? 300 : 5);
        for (int i = 0; i < n; ++i)
            row[i] = randomS16(range);
        layerNormRow(row, n, epsilons[t % 3], 8 + t % 6, 0.75f + static_cast<float>(t % 4) * 0.125f);
    }
    // NeighborEltwise lanes.
    struct Q {
        int mIn, sIn, d, mOut, sOut;
    } const quants[] = {{1, 0, 0, 1, 0},  {1, 1, 0, 1, 0},  {3, 2, 1, 5, 3},  {7, 4, -2, 3, 1},    {1, 0, 6, 1, 0},
                        {2, -1, 0, 1, 0}, {11, 5, 3, 9, 6}, {1, 3, -3, 1, 2}, {300, 8, 2, 150, 7}, {-3, 2, 0, 2, 1}};
    for (int t = 0; t < 40; ++t) {
        int16_t a[8];
        int16_t b[8];
        // t % 2 and t % 10 move together, so the entries of quants at even positions get the full
        // range and those at odd positions get 2000. Each entry is used four times.
        const int range = t % 2 == 0 ? 32767 : 2000;
        for (int i = 0; i < 8; ++i) {
            a[i] = randomS16(range);
            b[i] = randomS16(range);
        }
        const Q& q = quants[t % 10];
        neighborLanes(a, b, q.mIn, q.sIn, q.d, q.mOut, q.sOut);
    }
    return 0;
}
