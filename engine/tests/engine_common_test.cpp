// Shared engine services: width tables, blob sizes, conversions, float helpers, work
// partition, activations and bump regions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "nt_cnn_common.h"
#include "nt_cnn_errors.h"
#include "nt_memory.h"

namespace {

// Checks the shared helpers against values worked out by hand; no test leaves state behind for
// another. The width lookups come first because the byte sizes tested next are an element count
// multiplied by such a width. The activation tests drive one in-place function with a kind number
// and four raw 32-bit words, so float parameters travel as bit patterns. The region tests share a
// fixture that refills a 256-byte area before each test, which lets them tell cleared bytes from
// untouched ones and follow the cursor through each call.
TEST(ByteWidth, BothTables)
{
    struct Row {
        // The tables differ: code 7 has width 2 for the CPU layers and none for the engine, and
        // code 8 is the reverse. A missing width reads as -1 in the engine table and 0 in the
        // other, so a caller needs a different test for each.
        uint32_t code;
        int32_t engine;
        int32_t cpuLayers;
    } rows[] = {{0, 1, 1}, {1, 1, 1},  {2, 2, 2}, {3, 2, 2},  {4, 4, 4},    {5, 4, 4},
                {6, 4, 4}, {7, -1, 2}, {8, 8, 0}, {9, -1, 0}, {1234, -1, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(NT_CNN_COMMON_Get_Byte_Width(r.code), r.engine) << r.code;
        EXPECT_EQ(NT_ACNN_COMMON_GetByteWidth(r.code), r.cpuLayers) << r.code;
    }
}

TEST(BlobSize, ShapesStridesAndWidths)
{
    NT_CNN_BLOB blob{};
    const uint32_t shape[4] = {2, 3, 4, 5};
    const uint32_t stride[4] = {2, 3, 4, 8};
    std::memcpy(blob.shape, shape, sizeof shape);
    std::memcpy(blob.strideDims, stride, sizeof stride);
    blob.dataType = NT_CNN_DT_S16;
    // The shape size counts elements and ignores the data type: 2 x 3 x 4 x 5 = 120. The stride
    // size below is in bytes: 2 x 3 x 4 x 8 = 192 elements of 2 bytes, or 384.
    EXPECT_EQ(NT_CNN_COMMON_Get_Blob_Size(&blob), 120);
    EXPECT_EQ(NT_CNN_COMMON_Get_Blob_Stride_Size(&blob), 2 * 192);
    blob.dataType = 9; // no width: a negative product
    EXPECT_EQ(NT_CNN_COMMON_Get_Blob_Stride_Size(&blob), -192);

    NT_CNN_BLOB_3D b3{};
    // Shapes 1 to 5 multiply to 120 and strides 2 to 6 to 720, so a mix-up of the two arrays
    // changes the result.
    for (int i = 0; i < 5; ++i) {
        b3.shape[i] = static_cast<uint32_t>(i + 1);
        b3.stride[i] = static_cast<uint32_t>(i + 2);
    }
    b3.dataType = NT_CNN_DT_F32;
    EXPECT_EQ(NT_CNN_COMMON_Get_Blob_3D_Size(&b3), 120);
    EXPECT_EQ(NT_CNN_COMMON_Get_Blob_3D_Stride_Size(&b3), 4 * 720);

    NT_ACNN_BLOB ab{};
    for (int i = 0; i < 5; ++i) {
        ab.shape[i] = 2;
        ab.stride[i] = 3;
    }
    // Type 7 has a width in the CPU-layer table alone. The stride product 3^5 = 243 stays an
    // element count, and the memory size doubles it to 486.
    ab.dataType = 7;
    EXPECT_EQ(NT_ACNN_COMMON_GetBlobShapeSize(&ab), 32);
    EXPECT_EQ(NT_ACNN_COMMON_GetBlobStrideSize(&ab), 243);
    EXPECT_EQ(NT_ACNN_COMMON_GetBlobMemSize(&ab), 486);
}

TEST(FixedToFloat, ShiftsBothWays)
{
    // The third argument is the number of fraction bits: with 8 of them, -256 becomes -256 / 2^8 =
    // -1.
    const int16_t s16[3] = {-256, 1, 32767};
    float out[3];
    ASSERT_EQ(NT_CNN_CONMMON_S16_To_F32(s16, out, 8, 3), 0);
    EXPECT_FLOAT_EQ(out[0], -1.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f / 256);
    EXPECT_FLOAT_EQ(out[2], 32767.0f / 256);
    EXPECT_EQ(NT_CNN_CONMMON_S16_To_F32(s16, out, -1, 3), NT_CNN_ERR_BAD_VALUE);

    const int8_t s8[2] = {-3, 5};
    // A negative shift multiplies: -3 x 2^2 = -12. This conversion accepts it, while the S16 one
    // above refuses -1, so the range of the shift depends on the function.
    ASSERT_EQ(NT_CNN_CONMMON_S08_To_F32(s8, out, -2, 2), 0);
    EXPECT_FLOAT_EQ(out[0], -12.0f);
    EXPECT_FLOAT_EQ(out[1], 20.0f);
    ASSERT_EQ(NT_ACNN_CONMMON_S08_To_F32(s8, out, 1, 2), 0);
    EXPECT_FLOAT_EQ(out[1], 2.5f);
    ASSERT_EQ(NT_ACNN_CONMMON_S16_To_F32(s16, out, -3, 1), 0);
    EXPECT_FLOAT_EQ(out[0], -2048.0f);
    const int32_t s32[1] = {1 << 20};
    // 2^20 / 2^30 = 1/1024. A shift of 30 is still accepted here and 31 is refused.
    ASSERT_EQ(NT_ACNN_CONMMON_S32_To_F32(s32, out, 30, 1), 0);
    EXPECT_FLOAT_EQ(out[0], 1.0f / 1024);
    EXPECT_EQ(NT_ACNN_CONMMON_S32_To_F32(s32, out, 31, 1), NT_CNN_ERR_BAD_VALUE);
    EXPECT_EQ(NT_ACNN_CONMMON_S32_To_F32(nullptr, out, 0, 1), NT_CNN_ERR_NULL);
}

TEST(FloatMath, SeriesExponentialAndTanh)
{
    // The tolerance is relative with a small absolute floor. At -4.9 the exponential is about
    // 0.0074, so the relative part is near 4e-8 and the 1e-7 floor dominates.
    for (float x : {-1.5f, -0.25f, 0.0f, 0.7f, 2.3f, -4.9f})
        EXPECT_NEAR(NT_CNN_COMMON_Simulate_Exp(x), std::exp(x), 5e-6 * std::exp(x) + 1e-7) << x;
    for (float x : {-2.0f, 0.0f, 0.5f, 3.0f})
        EXPECT_NEAR(NT_CNN_COMMON_Tanh(x), std::tanh(x), 1e-6) << x;
}

TEST(Partition, SpreadsTheRestInQuanta)
{
    // The sizes in each row add up to the total. Ten in 3 parts with quantum 2 gives 4, 4, 2: each
    // part starts with 2 and the remaining 4 goes out in twos. For 7 the odd unit ends up in the
    // last part, while a total of 1 goes whole to the first.
    struct Case {
        int32_t total, parts, quantum;
        std::vector<int32_t> sizes;
    } cases[] = {
        {10, 3, 2, {4, 4, 2}}, {7, 3, 2, {2, 2, 3}}, {1, 3, 2, {1, 0, 0}}, {12, 4, 3, {3, 3, 3, 3}}, {0, 2, 1, {0, 0}}};
    for (const Case& c : cases) {
        // Starting from -1 shows an entry that was not written; parts that receive nothing must
        // still be set to 0.
        std::vector<int32_t> sizes(c.parts, -1);
        ASSERT_EQ(NT_ACNN_COMMON_Partition(c.total, c.parts, sizes.data(), c.quantum), 0);
        EXPECT_EQ(sizes, c.sizes) << c.total << "/" << c.parts << "/" << c.quantum;
    }
    int32_t sizes[3];
    EXPECT_EQ(NT_ACNN_COMMON_Partition(10, 3, nullptr, 2), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_ACNN_COMMON_Partition(10, 0, sizes, 2), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_ACNN_COMMON_Partition(10, 3, sizes, 0), NT_CNN_ERR_RANGE);
    EXPECT_EQ(NT_ACNN_COMMON_Partition(-1, 3, sizes, 2), NT_CNN_ERR_RANGE);
}

uint32_t bits(float f)
{
    // Copying the bytes keeps the exact float representation without breaking the aliasing rules,
    // as a pointer cast would.
    uint32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}

TEST(Activation, KindsOverTheStrideSize)
{
    std::vector<float> data = {0.0f, 2.0f, -1.0f, 7.0f, -3.0f};
    NT_ACNN_BLOB blob{};
    for (int i = 0; i < 5; ++i)
        blob.shape[i] = blob.stride[i] = 1;
    // The shape holds one element and the stride five, so the last four values change only if the
    // function walks the stride size.
    blob.stride[4] = 5;
    blob.dataType = NT_CNN_DT_F32;
    blob.data = data.data();

    // Kind 2 takes its upper limit from the last word, so 7 becomes 6. Kind 3 is expected to give
    // 1 / (1 + e^x), so 2 maps to 0.119. Kind 5 scales 7 by 2.0 to 14 and -3 by 0.5 to -1.5. The
    // unknown kind 99 succeeds and leaves the data alone.
    struct Case {
        NT_ACNN_ACTIVE_PARAM param;
        std::vector<float> expected;
    } cases[] = {
        {{0, {}}, {0.0f, 2.0f, -1.0f, 7.0f, -3.0f}},
        {{1, {}}, {0.0f, 2.0f, 0.0f, 7.0f, 0.0f}},
        {{2, {0, 0, 0, bits(6.0f)}}, {0.0f, 2.0f, 0.0f, 6.0f, 0.0f}},
        {{3, {}}, {0.5f, 0.11920292f, 0.7310586f, 0.000911051f, 0.95257413f}},
        {{5, {bits(1.0f), bits(0.5f), bits(2.0f), 0}}, {0.0f, 4.0f, -0.5f, 14.0f, -1.5f}},
        {{99, {}}, {0.0f, 2.0f, -1.0f, 7.0f, -3.0f}},
    };
    for (const Case& c : cases) {
        // The function overwrites its input, so each case needs fresh values. Five values fit the
        // vector's existing storage, and blob.data stays valid.
        data = {0.0f, 2.0f, -1.0f, 7.0f, -3.0f};
        ASSERT_EQ(NT_ACNN_COMMON_BlobActiveC(&blob, &c.param), 0);
        for (size_t i = 0; i < data.size(); ++i)
            EXPECT_NEAR(data[i], c.expected[i], 1e-6) << "kind " << c.param.kind << " element " << i;
    }
    data = {0.5f, -0.5f, 0.0f, 1.0f, -2.0f};
    const NT_ACNN_ACTIVE_PARAM tanhKind{4, {}};
    ASSERT_EQ(NT_ACNN_COMMON_BlobActiveC(&blob, &tanhKind), 0);
    EXPECT_NEAR(data[0], std::tanh(0.5f), 1e-6);
    EXPECT_NEAR(data[4], std::tanh(-2.0f), 1e-6);
    EXPECT_EQ(NT_ACNN_COMMON_BlobActiveC(nullptr, &tanhKind), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_ACNN_COMMON_BlobActiveC(&blob, nullptr), NT_CNN_ERR_NULL);
}

#if UINTPTR_MAX == 0xFFFFFFFF
TEST(Activation, PerChannelSlopes)
{
    float data[2 * 2 * 2] = {-1, 1, -2, 2, -1, 1, -2, 2}; // n 2, c 2, plane 2
    const float slopes[2] = {0.5f, 0.25f};
    NT_ACNN_BLOB blob{};
    const uint32_t shape[5] = {2, 2, 1, 2, 1};
    std::memcpy(blob.shape, shape, sizeof shape);
    std::memcpy(blob.stride, shape, sizeof shape);
    blob.data = data;
    // The first word carries the address of the slope array, which fits in 32 bits only where
    // pointers are that wide.
    const NT_ACNN_ACTIVE_PARAM p{6, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slopes)), 0, 0, 0}};
    ASSERT_EQ(NT_ACNN_COMMON_BlobActiveC(&blob, &p), 0);
    // Channel 0 gives -1 x 0.5 and channel 1 gives -2 x 0.25, both -0.5. The second batch item
    // starts again at the first slope.
    const float expected[8] = {-0.5f, 1, -0.5f, 2, -0.5f, 1, -0.5f, 2};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(data[i], expected[i]) << i;
}
#endif

TEST(Activation, ConvertCopiesWhatEachKindCarries)
{
    const NT_ACNN_ACTIVE_PARAM src{0, {11, 12, 13, 14}};
    struct Case {
        uint32_t kind;
        int32_t result;
        uint32_t words[4];
    } cases[] = {{0, 0, {0, 0, 0, 0}},
                 {1, 0, {11, 12, 13, 14}},
                 {3, 0, {11, 12, 13, 14}},
                 {4, 0, {11, 12, 13, 14}},
                 {5, 0, {11, 12, 13, 14}},
                 {6, 0, {11, 0, 0, 0}},
                 {2, NT_CNN_ERR_ACTIVATION_KIND, {0, 0, 0, 0}},
                 {7, NT_CNN_ERR_ACTIVATION_KIND, {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        NT_ACNN_ACTIVE_PARAM in = src;
        in.kind = c.kind;
        NT_ACNN_ACTIVE_PARAM out{};
        EXPECT_EQ(NT_ACNN_COMMON_ConvertActivePCToActivePlat(&out, &in), c.result) << c.kind;
        // The kind is stored even when it is refused, so the result code, not the output record,
        // tells whether the conversion worked.
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(std::memcmp(out.param, c.words, sizeof c.words), 0) << c.kind;
    }
    EXPECT_EQ(NT_ACNN_COMMON_ConvertActivePCToActivePlat(nullptr, &src), NT_CNN_ERR_NULL);
}

class BumpRegion : public ::testing::Test {
protected:
    // Alignment of the array itself makes offsets that are multiples of 32 aligned addresses too,
    // so the tests can expect fixed offsets.
    alignas(64) uint8_t memory[256];
    NT_MEMORY_BUF region{};
    void SetUp() override
    {
        std::memset(memory, 0xAB, sizeof memory);
        NT_CNN_InitBuf(&region, memory, memory + sizeof memory, memory, 32);
    }
};

TEST_F(BumpRegion, AlignedZeroedBlocksInCallOrder)
{
    auto* a = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCache(&region, 5));
    auto* b = static_cast<uint8_t*>(NT_MEMORY_AllocBufferCacheNoClean(&region, 8));
    ASSERT_EQ(a, memory);
    ASSERT_EQ(b, memory + 32); // after a misaligned block: the next multiple
    EXPECT_EQ(a[4], 0);
    EXPECT_EQ(b[0], 0xAB);
    // The cursor moves by the requested length without rounding: 32 + 8 = 40. Alignment is applied
    // when the next block is taken.
    EXPECT_EQ(region.cursor, memory + 40);
}

TEST_F(BumpRegion, ExactFitSucceedsOneByteMoreDoesNot)
{
    ASSERT_NE(NT_MEMORY_AllocBufferCache(&region, 100), nullptr);
    uint8_t* const before = region.cursor;
    // After 100 bytes the next aligned offset is 128, leaving 128 bytes. A request for 129 fails
    // and must not move the cursor, not even to the aligned offset.
    EXPECT_EQ(NT_MEMORY_AllocBufferNoCache(&region, 256 - 128 + 1), nullptr);
    EXPECT_EQ(region.cursor, before);
    EXPECT_EQ(NT_MEMORY_AllocBufferNoCacheNoClean(&region, 128), memory + 128);
    EXPECT_EQ(region.cursor, memory + 256);
    EXPECT_EQ(NT_MEMORY_AllocBufferCache(&region, 1), nullptr);
}

// Lengths of 2 GiB and more do not fit a small region either, also where addresses are 32 bits.
TEST_F(BumpRegion, HugeLengthsDoNotFit)
{
    ASSERT_NE(NT_MEMORY_AllocBufferCache(&region, 8), nullptr);
    uint8_t* const before = region.cursor;
    // With 32-bit addresses, the aligned offset 32 plus 0xFFFFFFE0 wraps round to offset 0, which
    // a plain comparison with the end would accept.
    for (const uint32_t length : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFE0u, 0x7FFFFFFFu}) {
        EXPECT_EQ(NT_MEMORY_AllocBufferCacheNoClean(&region, length), nullptr) << std::hex << length;
        EXPECT_EQ(region.cursor, before);
    }
}

TEST_F(BumpRegion, GivingBackAndEmptying)
{
    NT_MEMORY_AllocBufferCacheNoClean(&region, 64);
    // Giving back 16 of 64 bytes moves the cursor to 48 and clears offsets 48 to 63; byte 47 is
    // still in use and keeps its fill.
    NT_MEMORY_FreeBufferCache(&region, 16);
    EXPECT_EQ(region.cursor, memory + 48);
    EXPECT_EQ(memory[50], 0);
    EXPECT_EQ(memory[47], 0xAB);
    NT_MEMORY_FreeBufferCache(&region, 1000); // more than in use: empties the region
    EXPECT_EQ(region.cursor, memory);
    EXPECT_EQ(memory[0], 0);

    NT_MEMORY_AllocBufferCacheNoClean(&region, 10);
    // The region was cleared just before, so a nonzero byte is needed to show that cleaning clears
    // the used part.
    memory[3] = 7;
    NT_MEMORY_CleanBuf(&region);
    EXPECT_EQ(region.cursor, memory);
    EXPECT_EQ(memory[3], 0);
}

} // namespace
