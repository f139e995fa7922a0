// LayerNorm, NeighborEltwise and TanH cores: parameter checks, the exact NEON arithmetic
// against the golden vectors of the standalone probe, saturation and rounding, scratch
// carving, buffer bounds, and TanH against numpy.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stdout_of.h"

#include "custnn_fixed_layers.h"

namespace {

// Both fixture files are looked up in the directory named by the environment, or in the working
// directory when it is not set.
std::string fixture(const char* name)
{
    const char* dir = std::getenv("VEZ_LAYER_G5_FIXTURES");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

// Rebuilds a float from its hexadecimal bit pattern, so 3f800000 gives 1.0. This avoids the
// rounding of a decimal text, which the bit-exact comparison could not tolerate. Text that is not
// hexadecimal makes std::stoul throw.
float fromBits(const std::string& hex)
{
    const uint32_t u = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// A LayerNorm block over one input of shape n x c x h x w, with scratch of the given size.
struct LayerNormRun {
    CUSTNN_LAYERNORM_PARAM p{};
    // The vectors back the data pointers in p, so a copied LayerNormRun would still refer to the
    // original's memory.
    std::vector<int16_t> in;
    std::vector<int16_t> out;
    std::vector<uint8_t> scratchBytes;

    // The output starts as 0x5555 so that a test can tell whether anything was written. The
    // scratch gets 32 spare bytes for the alignment below.
    LayerNormRun(uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t scratch = 1 << 16)
        : in(n * c * h * w), out(n * c * h * w, 0x5555), scratchBytes(scratch + 32)
    {
        p.epsilon = 1e-5f;
        p.outShift = 0;
        const uint32_t shape[4] = {n, c, h, w};
        std::memcpy(p.input.shape, shape, sizeof shape);
        std::memcpy(p.output.shape, shape, sizeof shape);
        // The first dimension carries the usable scratch size in bytes, without the padding.
        const uint32_t scratchShape[4] = {scratch, 1, 1, 1};
        std::memcpy(p.scratch.shape, scratchShape, sizeof scratchShape);
        p.input.data = in.data();
        p.output.data = out.data();
        // 32-byte aligned scratch, as the library hands it out.
        auto base = reinterpret_cast<uintptr_t>(scratchBytes.data());
        // Rounding up to a multiple of 32 makes the offsets of the carved blocks the same on every
        // run, which the scratch size test depends on.
        p.scratch.data = reinterpret_cast<void*>((base + 31) & ~uintptr_t{31});
        p.outFactor = 1.0f;
    }
};

TEST(LayerNorm, ParameterChecks)
{
    // Each row edits one field of a valid block. A null text means the value must be accepted, and
    // a shortened text matches only the start of the message.
    struct Case {
        const char* what;
        void (*edit)(CUSTNN_LAYERNORM_PARAM&);
        int32_t code;
        const char* text;
    } cases[] = {
        {"epsilon 1e-5", [](CUSTNN_LAYERNORM_PARAM& p) { p.epsilon = 1e-5f; }, 0, nullptr},
        {"epsilon 0", [](CUSTNN_LAYERNORM_PARAM& p) { p.epsilon = 0; }, CUSTNN_ERR_LAYERNORM_EPSILON,
         "line:88: epsillon parameter is out of range\n"},
        {"epsilon negative", [](CUSTNN_LAYERNORM_PARAM& p) { p.epsilon = -1e-6f; }, CUSTNN_ERR_LAYERNORM_EPSILON,
         "line:88: "},
        {"epsilon 2e-5", [](CUSTNN_LAYERNORM_PARAM& p) { p.epsilon = 2e-5f; }, CUSTNN_ERR_LAYERNORM_EPSILON,
         "line:88: "},
        {"in type 4", [](CUSTNN_LAYERNORM_PARAM& p) { p.inType = 4; }, CUSTNN_ERR_LAYERNORM_IN_TYPE,
         "line:92: in_type parameter is out of range\n"},
        {"out type -1", [](CUSTNN_LAYERNORM_PARAM& p) { p.outType = -1; }, CUSTNN_ERR_LAYERNORM_OUT_TYPE, "line:96: "},
        {"input shape 0", [](CUSTNN_LAYERNORM_PARAM& p) { p.input.shape[2] = 0; }, CUSTNN_ERR_LAYERNORM_IN_BLOB,
         "line:102: input blob parameter is out of range\n"},
        {"output shape 0", [](CUSTNN_LAYERNORM_PARAM& p) { p.output.shape[0] = 0; }, CUSTNN_ERR_LAYERNORM_OUT_BLOB,
         "line:108: "},
        {"no scratch", [](CUSTNN_LAYERNORM_PARAM& p) { p.scratch.data = nullptr; }, CUSTNN_ERR_LAYERNORM_NULL,
         "line:114: input parameter pointer is null\n"},
    };
    for (const Case& c : cases) {
        LayerNormRun run(1, 2, 2, 3);
        c.edit(run.p);
        int32_t r = 0;
        // The return code is taken out through the captured variable, because stdoutOf itself
        // returns the printed text.
        const std::string out = stdoutOf([&] { r = CUSTNN_LAYERNORM_Process(&run.p); });
        EXPECT_EQ(r, c.code) << c.what;
        if (c.text != nullptr) {
            // A refused call prints two messages, the specific one and then the general one of the
            // calling function.
            EXPECT_NE(out.find("file:../../../../HARDCORE_CUST/src/vzann_cpu_layer_norm.cpp, " + std::string(c.text)),
                      std::string::npos)
                << c.what << ": " << out;
            EXPECT_NE(out.find("line:484: Exception occurred during the parameter check\n"), std::string::npos);
        }
    }
    // The block pointer itself is checked too, before any field is read.
    EXPECT_EQ(CUSTNN_LAYERNORM_Process(nullptr), CUSTNN_ERR_LAYERNORM_NULL);
}

TEST(LayerNorm, ConstantRowGivesZero)
{
    LayerNormRun run(1, 1, 1, 6);
    for (int16_t& v : run.in)
        v = 1234;
    // Every value equals the mean, so each difference is 0, and the positive epsilon keeps the
    // division finite although the variance is 0. A shift of 12 scales by 4096, so even a small
    // remainder would show in the integers.
    run.p.outShift = 12;
    ASSERT_EQ(CUSTNN_LAYERNORM_Process(&run.p), 0);
    for (int16_t v : run.out)
        EXPECT_EQ(v, 0);
}

// Every LN line of the probe: one row, the reductions and the stored values to the bit.
TEST(LayerNorm, RowsMatchTheNeonGoldenVectors)
{
    std::ifstream in(fixture("neon_golden.txt"));
    ASSERT_TRUE(in);
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // The fixture also holds the NB lines used by the NeighborEltwise test further down.
        if (line.rfind("LN ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string tag, epsBits, kBits, bar;
        int fOut = 0;
        int n = 0;
        // Fields in order: tag, epsilon as bits, output shift, scale as bits, length. The inputs
        // follow, then three reductions between bars, then the expected outputs.
        words >> tag >> epsBits >> fOut >> kBits >> n;
        LayerNormRun run(1, 1, 1, static_cast<uint32_t>(n));
        for (int i = 0; i < n; ++i)
            words >> run.in[i];
        std::string s, q, r;
        // Of the three reductions only the first, the row sum, is compared; reading the others
        // moves the stream on to the expected outputs.
        words >> bar >> s >> q >> r >> bar;
        run.p.epsilon = fromBits(epsBits);
        run.p.outShift = fOut;
        // The core multiplies the factor by 2 to the power of the shift. Dividing by that power
        // first makes the product come back to the recorded scale.
        run.p.outFactor = std::ldexp(fromBits(kBits), -fOut);
        // The row sum on its own, through the exported primitive.
        std::vector<float> row(run.in.begin(), run.in.end());
        // Element count, size in bytes and pointer to the floats.
        CUSTNN_VEC vec{n, n * 4, row.data()};
        const float sum = CUSTNN_LAYERNORM_vector_sum_opt(&vec);
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&sum, &*std::vector<float>{fromBits(s)}.begin(), 4), 0) << line;
        ASSERT_EQ(CUSTNN_LAYERNORM_Process(&run.p), 0) << line;
        for (int i = 0; i < n; ++i) {
            int expected = 0;
            words >> expected;
            EXPECT_EQ(run.out[i], expected) << "element " << i << " of " << line;
        }
        ++rows;
    }
    // A fixed count, so that a file without LN lines cannot pass.
    EXPECT_EQ(rows, 26);
}

TEST(LayerNorm, QuantisationSaturatesAndTruncates)
{
    // Covers both signs of the truncation toward zero and values on either side of the 16-bit
    // limits: 1.9999 gives 1, -1.9999 gives -1, and 40000 stops at 32767.
    const float src[] = {1.9999f, -1.9999f, 40000.0f, -40000.0f, 32767.9f, -32768.5f, 0.49f};
    int16_t dst[7] = {};
    EXPECT_EQ(CUSTNN_LAYERNORM_Quant(src, dst, 7, 0, 1.0f), 0);
    const int16_t expected[] = {1, -1, 32767, -32768, 32767, -32768, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(dst[i], expected[i]) << i;
    // The scale is 0.5 x 2^2 = 2, so 1.9999 becomes 3.9998 and is cut to 3. Rounding would have
    // given 4.
    EXPECT_EQ(CUSTNN_LAYERNORM_Quant(src, dst, 1, 2, 0.5f), 0); // k = 2
    EXPECT_EQ(dst[0], 3);
}

TEST(LayerNorm, ScratchTooSmallFailsAtTheFirstBlockThatDoesNotFit)
{
    // Five columns: headers at 0 and 32, the row at 64 (20 bytes), the matrix at 96 (20 bytes).
    struct Case {
        uint32_t scratch;
        // Each size stops at a different block. 70 bytes end before the row's 64 + 20 = 84, 100
        // before the matrix's 96 + 20 = 116, and 116 is the smallest size that works.
        const char* line;
    } cases[] = {{15, "line:505:"}, {40, "line:517:"}, {70, "line:519:"}, {100, "line:523:"}, {116, nullptr}};
    for (const Case& c : cases) {
        LayerNormRun run(1, 1, 1, 5, c.scratch);
        int32_t r = 0;
        const std::string out = stdoutOf([&] { r = CUSTNN_LAYERNORM_Process(&run.p); });
        if (c.line == nullptr) {
            EXPECT_EQ(r, 0) << c.scratch;
            continue;
        }
        EXPECT_EQ(r, CUSTNN_ERR_NO_SCRATCH) << c.scratch;
        EXPECT_NE(out.find(std::string(c.line) + " Exception occurred during the allocate buffer memory\n"),
                  std::string::npos)
            << out;
        // The failure must come before the first store to the output.
        EXPECT_EQ(run.out[0], 0x5555); // output untouched
    }
}

TEST(LayerNorm, SecondBatchItemIsReadAtItsOwnOffset)
{
    LayerNormRun run(2, 1, 1, 4);
    // The two rows have different shapes, so normalising the first row twice would not give the
    // second row's result.
    const int16_t values[8] = {1, 2, 3, 4, 10, 10, 10, 50};
    std::memcpy(run.in.data(), values, sizeof values);
    run.p.outShift = 10;
    ASSERT_EQ(CUSTNN_LAYERNORM_Process(&run.p), 0);
    // The second row run alone is the reference, so the test needs no hand-computed values.
    LayerNormRun alone(1, 1, 1, 4);
    std::memcpy(alone.in.data(), values + 4, 4 * sizeof(int16_t));
    alone.p.outShift = 10;
    ASSERT_EQ(CUSTNN_LAYERNORM_Process(&alone.p), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(run.out[4 + i], alone.out[i]) << i;
    // The arguments after the block are the real input, output and scratch sizes in bytes. Eight
    // 16-bit values need 16 bytes, so 15 fails, and 100 bytes are fewer than the 65536 the scratch
    // shape states.
    EXPECT_TRUE(CUSTNN_LAYERNORM_Fits(&run.p, 16, 16, 1 << 16));
    EXPECT_FALSE(CUSTNN_LAYERNORM_Fits(&run.p, 15, 16, 1 << 16));
    EXPECT_FALSE(CUSTNN_LAYERNORM_Fits(&run.p, 16, 16, 100));
}

// ---- NeighborEltwise --------------------------------------------------------------------

struct NbBlock {
    uint32_t words[CUSTNN_NB_PARAM_WORDS] = {};
    // Describes count x 1 x 1 elements per plane. The group of 2 joins each pair of planes into
    // one, so the output holds half as many planes as the input. Words not set here stay 0.
    NbBlock(uint32_t count, uint32_t planes, int32_t inShift = 0, int32_t outShift = 0)
    {
        // Format 2 is the signed 16-bit one; the refusal test shows 0 and 3 being turned down.
        words[CUSTNN_NB_IN_FORMAT] = 2;
        words[CUSTNN_NB_OUT_FORMAT] = 2;
        words[CUSTNN_NB_DIM0] = count;
        words[CUSTNN_NB_DIM0 + 1] = 1;
        words[CUSTNN_NB_DIM0 + 2] = 1;
        words[CUSTNN_NB_PLANES] = planes;
        words[CUSTNN_NB_GROUP] = 2;
        words[CUSTNN_NB_IN_SHIFT] = static_cast<uint32_t>(inShift);
        words[CUSTNN_NB_OUT_SHIFT] = static_cast<uint32_t>(outShift);
    }
};

// Passes the vector lengths as byte sizes. With the default factors, multiplier 1 and shift 0 on
// both sides, the values go through unscaled.
int32_t runNb(const NbBlock& b, const std::vector<int16_t>& in, std::vector<int16_t>& out, int32_t mIn = 1,
              int32_t sIn = 0, int32_t mOut = 1, int32_t sOut = 0)
{
    return CUSTNN_NBELTWISE_Core(b.words, in.data(), static_cast<uint32_t>(in.size() * 2), out.data(),
                                 static_cast<uint32_t>(out.size() * 2), mIn, sIn, mOut, sOut);
}

TEST(NeighborEltwise, UnitFactorsCopyTheMaximumOfEachPair)
{
    // Ten elements per plane make one block of eight and a tail of two, so both paths are used.
    const NbBlock block(10, 4);
    std::vector<int16_t> in(40);
    // A fixed scattered pattern between -1000 and 1000, so either plane of a pair can hold the
    // larger value.
    for (int i = 0; i < 40; ++i)
        in[i] = static_cast<int16_t>((i * 7919) % 2001 - 1000);
    std::vector<int16_t> out(20, 0x5555);
    ASSERT_EQ(runNb(block, in, out), 0);
    for (int plane = 0; plane < 2; ++plane)
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(out[plane * 10 + k], std::max(in[2 * plane * 10 + k], in[(2 * plane + 1) * 10 + k]));
}

TEST(NeighborEltwise, BlockRoundsWhereTheTailTruncates)
{
    // Twelve elements split into a block of eight and a tail of four, which round differently when
    // shifted right.
    const NbBlock block(12, 2);
    std::vector<int16_t> in(24, 3);
    std::vector<int16_t> out(12);
    ASSERT_EQ(runNb(block, in, out, 1, 1), 0); // x * m_in = 3, s_in = 1
    // The block adds half before shifting, (3 + 1) >> 1 = 2, while the tail only shifts, 3 >> 1 =
    // 1.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(out[k], k < 8 ? 2 : 1) << k;
    std::fill(in.begin(), in.end(), -3);
    ASSERT_EQ(runNb(block, in, out, 1, 1), 0);
    // For negative values the plain shift goes downward: -3 >> 1 = -2 in the tail, against (-3 +
    // 1) >> 1 = -1 in the block.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(out[k], k < 8 ? -1 : -2) << k;
}

TEST(NeighborEltwise, BlockSaturatesOnTheShiftTailOnlyAtTheEnd)
{
    // d is the output shift minus the input shift, applied as a left shift between the two
    // scalings.
    const NbBlock block(12, 2, 0, 1); // d = 1
    std::vector<int16_t> in(24, 20000);
    std::vector<int16_t> out(12);
    // The block limits 20000 x 2 = 40000 to 32767 before the output shift, and (32767 + 1) >> 1 =
    // 16384. The tail limits only its final value and so keeps 20000.
    ASSERT_EQ(runNb(block, in, out, 1, 0, 1, 1), 0);
    EXPECT_EQ(out[0], 16384);                           // 32767 after the shift, rounded down by one
    EXPECT_EQ(out[11], 20000);                          // 40000 kept in 64 bits, halved
    ASSERT_EQ(runNb(NbBlock(12, 2, 0, 2), in, out), 0); // 80000: both saturate
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[11], 32767);
}

TEST(NeighborEltwise, Refusals)
{
    std::vector<int16_t> in(64, 1);
    std::vector<int16_t> out(32, 0x5555);
    NbBlock eightBit(8, 2);
    eightBit.words[CUSTNN_NB_IN_FORMAT] = 0;
    NbBlock unsignedOut(8, 2);
    unsignedOut.words[CUSTNN_NB_OUT_FORMAT] = 3;
    NbBlock group3(8, 2);
    group3.words[CUSTNN_NB_GROUP] = 3;
    // Three planes cannot be paired. Their 24 elements do fit the input, so it is the plane count
    // that causes the refusal.
    const NbBlock odd(8, 3);
    const NbBlock tooMany(8, 10); // 80 elements in a 64-element input
    for (const NbBlock* b : std::vector<const NbBlock*>{&eightBit, &unsignedOut, &group3, &odd, &tooMany})
        EXPECT_EQ(runNb(*b, in, out), -1);
    // One element fewer than the eight the block produces.
    std::vector<int16_t> smallOut(7);
    EXPECT_EQ(runNb(NbBlock(8, 2), in, smallOut), -1);
    EXPECT_EQ(out[0], 0x5555);
    // Below eight elements everything goes the tail way (no block, no underflow of the bound).
    std::vector<int16_t> three(3);
    // The pair maxima are 4, 5 and -2. The plain shift gives 2, 2 and -1; the rounding of the
    // block path would have turned 5 into 3.
    ASSERT_EQ(runNb(NbBlock(3, 2), std::vector<int16_t>{1, 5, -2, 4, 0, -7}, three, 1, 1), 0);
    EXPECT_EQ(three, (std::vector<int16_t>{2, 2, -1}));
}

TEST(NeighborEltwise, LanesMatchTheNeonGoldenVectors)
{
    std::ifstream in(fixture("neon_golden.txt"));
    ASSERT_TRUE(in);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.rfind("NB ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string tag, bar;
        int mIn, sIn, d, mOut, sOut;
        words >> tag >> mIn >> sIn >> d >> mOut >> sOut;
        // Two planes of eight, one full block, so the recorded lanes are compared without any
        // tail.
        std::vector<int16_t> planes(16);
        for (int16_t& v : planes)
            words >> v;
        words >> bar;
        // The block stores two shifts, while the fixture gives only their difference. A negative d
        // goes into the input shift: d = -3 becomes 3 and 0, d = 2 becomes 0 and 2.
        const int inShift = d < 0 ? -d : 0;
        std::vector<int16_t> out(8);
        ASSERT_EQ(runNb(NbBlock(8, 2, inShift, inShift + d), planes, out, mIn, sIn, mOut, sOut), 0);
        for (int i = 0; i < 8; ++i) {
            int expected = 0;
            words >> expected;
            EXPECT_EQ(out[i], expected) << "lane " << i << " of " << line;
        }
        ++lines;
    }
    // Guards against a fixture that has lost its NB lines.
    EXPECT_EQ(lines, 40);
}

// ---- TanH ---------------------------------------------------------------------------------

struct TanhBlock {
    uint32_t words[CUSTNN_TANH_PARAM_WORDS] = {};
    // Only the item count and the two shifts are set. Buffer sizes and scale factors are separate
    // arguments of the core.
    TanhBlock(uint32_t items, uint32_t inShift, uint32_t outShift)
    {
        words[CUSTNN_TANH_ITEMS] = items;
        words[CUSTNN_TANH_IN_SHIFT] = inShift;
        words[CUSTNN_TANH_OUT_SHIFT] = outShift;
    }
};

TEST(TanH, RoundingAtTheEnds)
{
    // At both ends of the 16-bit range tanh has long reached its limits, so the output factor
    // alone decides the result.
    const std::vector<int16_t> in = {32767, -32768};
    std::vector<int16_t> out(2, 0x5555);
    // x = q (factor 1, shift 0): tanh is +-1.0 in float.
    CUSTNN_TANH_Core(TanhBlock(1, 0, 0).words, in.data(), 4, 4, out.data(), 4, 4, 1.0f, 32767.6f);
    // The core adds 0.5 and then truncates toward zero, which is not symmetric: the positive end
    // is limited at 32767, while the negative end gives -32767.
    EXPECT_EQ(out[0], 32767);  // 32767.6 + 0.5 > 32767
    EXPECT_EQ(out[1], -32767); // -32767.1 truncated
    CUSTNN_TANH_Core(TanhBlock(1, 0, 0).words, in.data(), 4, 4, out.data(), 4, 4, 1.0f, 0.7f);
    EXPECT_EQ(out[1], 0); // -0.7 + 0.5 = -0.2 truncated
    EXPECT_EQ(out[0], 1); // 0.7 + 0.5
}

TEST(TanH, ItemCountZeroAndItemsPastTheBuffersWriteNothing)
{
    const std::vector<int16_t> in(8, 1000);
    std::vector<int16_t> out(8, 0x5555);
    // The byte counts come in pairs, the whole buffer and then one item: here 16 bytes with 4 per
    // item, which is two values.
    CUSTNN_TANH_Core(TanhBlock(0, 10, 12).words, in.data(), 16, 4, out.data(), 16, 4, 1.0f, 1.0f);
    for (int16_t v : out)
        EXPECT_EQ(v, 0x5555);
    // Five items asked, the output holds two of them.
    CUSTNN_TANH_Core(TanhBlock(5, 10, 12).words, in.data(), 16, 4, out.data(), 8, 4, 1.0f, 1.0f);
    // Eight output bytes are two items of two values, so out[3] is the last one written and out[4]
    // the first one left alone.
    EXPECT_NE(out[3], 0x5555);
    EXPECT_EQ(out[4], 0x5555);
}

TEST(TanH, RandomInputsWithinOneStepOfNumpy)
{
    std::ifstream in(fixture("tanh_cases.txt"));
    ASSERT_TRUE(in);
    std::string line;
    int sets = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        uint32_t w10, w11, n;
        int32_t mIn, sIn, mOut, sOut;
        // Two shifts, the input and output factor as multiplier and shift each, then the length.
        // The inputs, a bar and the expected values follow.
        words >> w10 >> w11 >> mIn >> sIn >> mOut >> sOut >> n;
        std::vector<int16_t> q(n);
        for (int16_t& v : q)
            words >> v;
        std::string bar;
        words >> bar;
        std::vector<int16_t> out(n);
        const uint32_t bytes = n * 2;
        // All values form a single item, so the buffer size and the item size are the same number.
        CUSTNN_TANH_Core(TanhBlock(1, w10, w11).words, q.data(), bytes, bytes, out.data(), bytes, bytes,
                         custnn_quant_factor(mIn, sIn), custnn_quant_factor(mOut, sOut));
        for (uint32_t i = 0; i < n; ++i) {
            int expected = 0;
            words >> expected;
            // One step of difference is allowed, since the reference comes from another tanh
            // implementation and a value close to a rounding limit may fall on either side.
            EXPECT_NEAR(out[i], expected, 1) << i << " of " << line;
        }
        ++sets;
    }
    // Makes sure the loop saw all the sets and did not stop early.
    EXPECT_EQ(sets, 5);
}

} // namespace
