// Kernels, mask helpers and score mapping of the comparison, on the device's NEON path and on
// the portable path of the native build.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "face_compare.h"

namespace {

std::vector<int8_t> randomValues(std::mt19937& rng, size_t n)
{
    // The range includes both ends, so -128 can occur. Values are drawn as int because the
    // standard distribution does not support 8-bit types.
    std::uniform_int_distribution<int> value(-128, 127);
    std::vector<int8_t> v(n);
    for (auto& x : v)
        x = static_cast<int8_t>(value(rng));
    return v;
}

// The plain C kernel serves as the yardstick because it reads exactly n values, while the NEON
// forms round n up to a multiple of 8.
int32_t reference(int n, const int8_t* a, const int8_t* b)
{
    int32_t d = 0;
    EXPECT_EQ(ZF_Cmp_Dot_C(n, a, b, &d), 1u);
    return d;
}

// Compares the single, matrix-vector and matrix-matrix kernels with the plain sum on the same
// data, at lengths where rounding up changes nothing.
TEST(CompareKernel, EightBitKernelsEqualThePlainSumAtMultiplesOfEight)
{
    std::mt19937 rng(7);
    // Lengths 8, 24 and 1016 make 1, 3 and 127 blocks, so the odd last block is exercised as well
    // as the paired loop.
    for (int n : {8, 16, 24, 256, 512, 1016, 1024, 2032}) {
        SCOPED_TRACE(n);
        // Both strides exceed the longest length and differ from each other, so a kernel that
        // packs its rows or mixes up the strides reads other values and fails.
        constexpr int rows = 5, stride = 2048 + 24, vectors = 3, vstride = 2048 + 40;
        auto a = randomValues(rng, size_t{rows} * stride);
        auto b = randomValues(rng, size_t{vectors} * vstride);
        // The extreme case: each product is 16,384 and eight of them sum to 131,072, which only a
        // 32-bit sum can hold.
        if (n == 8) {
            std::fill(a.begin(), a.begin() + 8, -128);
            std::fill(b.begin(), b.begin() + 8, -128);
        }
        int32_t dot = 0;
        ASSERT_EQ(ZF_Cmp_Dot_Neon(n, a.data(), b.data(), &dot), 1u);
        EXPECT_EQ(dot, reference(n, a.data(), b.data()));

        int32_t gemv[rows];
        ASSERT_EQ(ZF_Cmp_SGEMV_Neon_v2(n, a.data(), stride, rows, b.data(), gemv), 1u);
        int32_t gemm[rows * vectors];
        ASSERT_EQ(ZF_Cmp_SGEMM_Neon_v2(n, a.data(), stride, rows, b.data(), vstride, vectors, gemm), 1u);
        // The matrix-matrix output holds all rows of vector 0, then all of vector 1, and so on;
        // the first group must equal the matrix-vector result.
        for (int j = 0; j < vectors; ++j)
            for (int i = 0; i < rows; ++i) {
                const int32_t want = reference(n, a.data() + i * stride, b.data() + j * vstride);
                if (j == 0) {
                    EXPECT_EQ(gemv[i], want) << "row " << i;
                }
                EXPECT_EQ(gemm[j * rows + i], want) << "row " << i << " vector " << j;
            }
    }
}

TEST(CompareKernel, NeonFormsTakeTheLengthRoundedUpToEight)
{
    std::mt19937 rng(11);
    // 32 values leave room for the 16 that the kernel reads when asked for 13.
    const auto a = randomValues(rng, 32), b = randomValues(rng, 32);
    int32_t dot = 0;
    ZF_Cmp_Dot_Neon(13, a.data(), b.data(), &dot);
    EXPECT_EQ(dot, reference(16, a.data(), b.data()));
    // Guards the check above: if values 13 to 15 happened to add nothing, equality with the
    // 16-value sum would prove nothing.
    EXPECT_NE(reference(13, a.data(), b.data()), reference(16, a.data(), b.data()));
}

// The 16-bit forms sum products already cut to 16 bits, so they are compared with a sum that cuts
// the same way, not with the true dot product.
TEST(CompareKernel, SixteenBitFormsKeepTheLowSixteenBitsOfEveryProduct)
{
    std::mt19937 rng(13);
    constexpr int n = 64, rows = 3, stride = 72, vectors = 2, vstride = 80;
    auto a = randomValues(rng, size_t{rows} * stride);
    std::vector<int16_t> b(size_t{vectors} * vstride);
    std::uniform_int_distribution<int> wide(-32768, 32767);
    for (auto& x : b)
        x = static_cast<int16_t>(wide(rng));
    a[0] = 127, b[0] = 1000; // 127,000 keeps -4,072
    // The full product fits an int, at most 128 x 32,768 = 4,194,304, so only the casts drop bits.
    // The 64 cut products cannot overflow the sum either.
    auto want = [&](int i, int j) {
        int32_t sum = 0;
        for (int k = 0; k < n; ++k)
            sum += static_cast<int16_t>(static_cast<uint16_t>(a[i * stride + k] * b[j * vstride + k]));
        return sum;
    };
    int32_t gemv[rows], gemm[rows * vectors];
    ASSERT_EQ(ZF_Cmp_SGEMV_Neon(n, a.data(), stride, rows, b.data(), gemv), 1u);
    ASSERT_EQ(ZF_Cmp_SGEMM_Neon(n, a.data(), stride, rows, b.data(), vstride, vectors, gemm), 1u);
    for (int j = 0; j < vectors; ++j)
        for (int i = 0; i < rows; ++i) {
            if (j == 0) {
                EXPECT_EQ(gemv[i], want(i, 0));
            }
            EXPECT_EQ(gemm[j * rows + i], want(i, j));
        }
    // The uncut sum of the first row must differ from the kernel's result, or the data would not
    // show the cut at all.
    int32_t full = 0;
    for (int k = 0; k < n; ++k)
        full += a[k] * b[k];
    EXPECT_NE(gemv[0], full) << "a product beyond 16 bits is cut";
}

TEST(CompareKernel, Count1FindsTheLongestRunAmongTheUnionBits)
{
    // In {5, 5} bit 1 is outside the union and is skipped, so bits 0 and 2 form a run of 2. In {5,
    // 15} bit 1 belongs to the union but is not common, so it splits them into two runs of 1 and
    // the lower start, 0, wins.
    const struct {
        uint32_t common, unionMask, start, run;
    } cases[] = {{1, 15, 0, 1}, {3, 15, 0, 2},    {15, 15, 0, 4},   {6, 15, 1, 2},    {12, 15, 2, 2}, {5, 15, 0, 1},
                 {5, 5, 0, 2},  {129, 129, 0, 2}, {129, 255, 0, 1}, {240, 255, 4, 4}, {4, 14, 2, 1},  {0, 15, 0, 0}};
    for (const auto& c : cases) {
        // 99 is no possible answer, so an output left unwritten shows up, above all in the {0, 15}
        // case, which must write two zeros.
        uint32_t start = 99, run = 99;
        Count_1(c.common, c.unionMask, &start, &run);
        EXPECT_EQ(start, c.start) << c.common << "/" << c.unionMask;
        EXPECT_EQ(run, c.run) << c.common << "/" << c.unionMask;
    }
}

TEST(CompareKernel, PatchStylesCountsAndLengths)
{
    EXPECT_EQ(GET_Patch_Style('S'), 1u);
    EXPECT_EQ(GET_Patch_Style('T'), 3u);
    EXPECT_EQ(GET_Patch_Style('F'), 15u);
    // Letters are matched by case; a lower-case 's' falls to the default and gets no patches.
    EXPECT_EQ(GET_Patch_Style('s'), 0u);
    EXPECT_EQ(Count_1_num(0xb5), 5u);
    const uint32_t lengths[8] = {256, 512, 768, 1024, 1280, 1536, 1792, 2032};
    // Starts at 1 so that the zero for k = 0 is seen to be written.
    uint32_t out = 1;
    Get_Len(lengths, 0, 0, 0, &out);
    EXPECT_EQ(out, 0u);
    // k counts from 1, so four patches read lengths[3].
    Get_Len(lengths, 0, 0, 4, &out);
    EXPECT_EQ(out, 1024u);
}

TEST(CompareKernel, SigmoidTableEndsAndAccuracy)
{
    // -10.5 gives position -25, below the table, and 6.1 gives 805, above it; both take the fixed
    // end values.
    EXPECT_EQ(fr_sigmoid_lut(-10.5f), 0.0f);
    EXPECT_EQ(fr_sigmoid_lut(6.1f), 1.0f);
    EXPECT_EQ(fr_sigmoid_lut(0.0f), 0.5f);
    // NaN fails the t >= 0 comparison and so returns 0 before any conversion to an index.
    EXPECT_EQ(fr_sigmoid_lut(NAN), 0.0f);
    // Position 799.5 lies past 799, so the result is 1 rather than a blend of the last two
    // entries.
    EXPECT_EQ(fr_sigmoid_lut(5.99f), 1.0f);
    // Entry i stands for x = i / 50 - 10, so entry 0 is x = -10 and entry 799 is x = 5.98.
    EXPECT_NEAR(FR_CONST_SIGMOID_LUT[0], 0.0000454f, 1e-7f);
    EXPECT_NEAR(FR_CONST_SIGMOID_LUT[799], 0.99748f, 1e-5f);
    EXPECT_EQ(FR_CONST_SIGMOID_LUT[800], 1.0f);
    // Across the table (entries 0..799, x up to 5.98); above it the value is 1.
    for (float x = -10.0f; x <= 5.98f; x += 0.01f)
        ASSERT_NEAR(fr_sigmoid_lut(x), fr_sigmoid_direct(x), 1e-3f) << x;
}

TEST(CompareKernel, TableMappingLimitsSegmentsAndScores)
{
    // C holds the start and the width, so the four segments begin at -100, -50, 0 and 50. A d of
    // 10 gives t = 2.2 and picks segment 2.
    const float C[2] = {-100.0f, 50.0f};
    const float A[4] = {0.0f, 0.0f, 0.01f, 0.0f};
    const float B[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const struct {
        int32_t d;
        float norm, score;
    } cases[] = {
        {-1000, 1.0f, 0.1f},   // before the first segment: the first
        {-60, 1.0f, 0.1f},     // t = 0.8
        {-50, 1.0f, 0.2f},     // t = 1
        {10, 1.0f, 0.4f},      // segment 2: 0.3 + 10 x 0.01
        {-10, 1.0f, 0.2f},     // t = 1.8: segment 1
        {1000000, 1.0f, 0.4f}, // past the last segment: the last
        {5, 8.0f, 0.35f},      // x = 40 picks segment 2 by d x norm, the value takes d
        {80, 1.0f, 0.4f},      // segment 3
    };
    for (const auto& c : cases) {
        float out = -1;
        ASSERT_EQ(Multi_linear_sim_postprocess(c.d, C, A, B, 4, c.norm, &out), 1u);
        EXPECT_FLOAT_EQ(out, c.score) << c.d;
    }
    // Both limits are reached from segment 2: 1 + 0.4 is cut to 1, and -3 + 0.4 is raised to 0.
    const float big[4] = {1.0f, 1.0f, 1.0f, 1.0f}, negative[4] = {-3.0f, -3.0f, -3.0f, -3.0f};
    float out = 0.5f;
    Multi_linear_sim_postprocess(40, C, A, big, 4, 1.0f, &out);
    EXPECT_EQ(out, 1.0f);
    Multi_linear_sim_postprocess(40, C, A, negative, 4, 1.0f, &out);
    EXPECT_EQ(out, 0.0f);
    // Dividing 5 by a zero width gives infinity, which takes the last segment by comparison and is
    // never converted to an integer.
    const float zeroWidth[2] = {0.0f, 0.0f};
    EXPECT_EQ(Multi_linear_sim_postprocess(5, zeroWidth, A, B, 4, 1.0f, &out), 1u) << "no undefined conversion";

    // Eleven products cover one block of eight and three left over.
    int32_t dots[11];
    float many[11], one = 0;
    for (int i = 0; i < 11; ++i)
        dots[i] = -120 + 25 * i;
    EXPECT_EQ(ZF_Cmp_Sim_Postprocess(11, dots, 1, 4, C, A, B, 1.0f, many), 11);
    for (int i = 0; i < 11; ++i) {
        Multi_linear_sim_postprocess(dots[i], C, A, B, 4, 1.0f, &one);
        EXPECT_EQ(many[i], one) << i;
    }
    // A refused call returns n just as a successful one does, so the untouched 7s are the only
    // sign that form 2 and the null C were turned away.
    float untouched[2] = {7.0f, 7.0f};
    EXPECT_EQ(ZF_Cmp_Sim_Postprocess(2, dots, 2, 4, C, A, B, 1.0f, untouched), 2);
    EXPECT_EQ(ZF_Cmp_Sim_Postprocess(2, dots, 0, 4, nullptr, A, B, 1.0f, untouched), 2);
    EXPECT_EQ(untouched[0], 7.0f);
}

TEST(CompareKernel, ThreeStageMapping)
{
    // T holds the upper ends of the three stages. At -3 the first stage applies the logistic table
    // to 0 - 3 x 1, while 5 and 15 take straight lines: 0.5 + 0.05 and 0.3 + 0.3.
    const float T[3] = {0.0f, 10.0f, 20.0f}, A[3] = {1.0f, 0.01f, 0.02f}, B[3] = {0.0f, 0.5f, 0.3f};
    float out = -1;
    Three_stage_sim_postprocess(-3, T, A, B, 1.0f, &out);
    EXPECT_NEAR(out, fr_sigmoid_direct(-3.0f), 1e-3f);
    Three_stage_sim_postprocess(5, T, A, B, 1.0f, &out);
    EXPECT_FLOAT_EQ(out, 0.55f);
    Three_stage_sim_postprocess(15, T, A, B, 1.0f, &out);
    EXPECT_FLOAT_EQ(out, 0.6f);
    Three_stage_sim_postprocess(21, T, A, B, 1.0f, &out);
    EXPECT_EQ(out, 1.0f) << "past the last stage: x itself, limited";
}

} // namespace
