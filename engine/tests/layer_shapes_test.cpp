// Output shapes, limits and work sizes of the layer types, on the examples of the catalogue and
// on a table of one-node graphs whose shapes python3-onnx inferred (tests/fixtures).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "layer_net.h"

using namespace layertest;
using modelkit::StoredParams;

namespace {

// A run-time parameter record built by hand, for the shape and work-size functions alone.
struct Record {
    // Fields a case leaves out are 0, and some cases rely on it, such as the zero strides of the
    // pooling refusal. Offsets are not bounds-checked.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0);
    void* p() { return bytes.data(); }
    Record& set(uint32_t offset, int32_t v)
    {
        std::memcpy(bytes.data() + offset, &v, 4);
        return *this;
    }
    // Fills +0 to +39 of a descriptor. The words at +48 and +52, which pooling and upsampling use
    // for padding, have to be set separately.
    Record& blob(uint32_t at, uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t dataType = 0)
    {
        const uint32_t dims[4] = {n, c, h, w};
        for (uint32_t i = 0; i < 4; ++i)
            set(at + 4 * i, static_cast<int32_t>(dims[i])).set(at + 16 + 4 * i, static_cast<int32_t>(dims[i]));
        return set(at + 32, static_cast<int32_t>(dataType)).set(at + 36, 1);
    }
    uint32_t get(uint32_t offset) const { return word(bytes.data(), offset); }
    std::vector<uint32_t> shape(uint32_t at) const { return {get(at), get(at + 4), get(at + 8), get(at + 12)}; }
};

using Shape = std::vector<uint32_t>;

TEST(LayerShapes, ConvolutionExamples)
{
    // CONV 1x16x32x32, 32 filters 3x3, stride 2, pad 1.
    Record conv;
    // Pads at 4 and 8, strides at 12 and 16, then the input and the weights. The output side is
    // (32 + 2 - 3) / 2 + 1 = 16, with the division rounded down.
    conv.set(4, 1).set(8, 1).set(12, 2).set(16, 2).blob(52, 1, 16, 32, 32).blob(116, 32, 16, 3, 3);
    ASSERT_EQ(NT_CNN_CONV_OutShape(conv.p()), 0);
    EXPECT_EQ(conv.shape(244), (Shape{1, 32, 16, 16}));
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_CONVCLS_OutShape(conv.p()), 0);
    // The width in the second quadruple, 16 + 12 = 28. It is 8 here although the output is 16
    // wide, and the work size below follows it.
    EXPECT_EQ(conv.get(244 + 28), 8u);
    ASSERT_EQ(NT_CNN_CONVCLS_GetPlatMemSize(conv.p(), &bytes), 0);
    EXPECT_EQ(bytes, 32u * 16 * 8); // rows of 8 elements

    // Pads: 3x3 with pad 2 refused at conversion, 0 and 1 accepted.
    for (auto [pad, code] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, NT_CNN_ERR_RANGE}}) {
        Record r;
        // With a 3x3 kernel a pad of 1, half the kernel rounded down, is the last one accepted.
        auto s = StoredParams(0)
                     .set("pad_w", pad)
                     .set("pad_h", pad)
                     .set("stride_w", 1)
                     .set("stride_h", 1)
                     .blob("weight", spec(1, 1, 3, 3));
        EXPECT_EQ(NT_CNN_CONV_ConvertParameter(s.bytes().data(), r.p()), code) << pad;
    }

    // DECONV 1x8x10x10, kernel 8 x 4 x 4 x 4, stride 2, pad 1: groups 2 gives 1x8x20x20, 3 is refused.
    Record deconv;
    // The side is (10 - 1) x 2 - 2 x 1 + 4 = 20, and the channels are 4 per group times 2 groups,
    // set at offset 24.
    deconv.set(4, 1).set(8, 1).set(12, 2).set(16, 2).set(24, 2).blob(64, 1, 8, 10, 10).blob(128, 8, 4, 4, 4);
    ASSERT_EQ(NT_CNN_DECONV_OutShape(deconv.p()), 0);
    EXPECT_EQ(deconv.shape(384), (Shape{1, 8, 20, 20}));
    // Stride 2 spreads 10 elements over 19, and 4 - 1 - 1 = 2 more on each side make 23. A 4-wide
    // kernel at stride 1 then gives the 20 above.
    EXPECT_EQ(deconv.shape(320), (Shape{1, 8, 23, 23})); // expanded input
    ASSERT_EQ(NT_CNN_DECONV_GetPlatMemSize(deconv.p(), &bytes), 0);
    EXPECT_EQ(bytes, 3200u); // 3,200 is already a multiple of 64
    // A 3 x 3 input gives a 6 x 6 output, whose size is not a multiple of 64, so the rounding
    // shows.
    deconv.blob(64, 1, 8, 3, 3);
    ASSERT_EQ(NT_CNN_DECONV_OutShape(deconv.p()), 0);
    ASSERT_EQ(NT_CNN_DECONV_GetPlatMemSize(deconv.p(), &bytes), 0);
    EXPECT_EQ(bytes, 320u); // 8 x 6 x 6 = 288, rounded up to 64
    // Eight channels do not divide into three groups. The input is back at 10 x 10, so its size
    // plays no part.
    deconv.set(24, 3).blob(64, 1, 8, 10, 10);
    EXPECT_EQ(NT_CNN_DECONV_OutShape(deconv.p()), NT_CNN_ERR_RANGE);

    // ATTENTION work size: 100-byte output and 200-byte input.
    Record attention;
    attention.blob(0, 1, 1, 1, 200).blob(64, 1, 1, 1, 100);
    ASSERT_EQ(NT_CNN_ATTENTION_GetPlatMemSize(attention.p(), &bytes), 0);
    // Each block is rounded up to 32 by itself: 100 to 128 and 200 to 224.
    EXPECT_EQ(bytes, 352u);
}

TEST(LayerShapes, PoolingExamples)
{
    struct Case {
        uint32_t size, kernel, stride, pad, global, outputs;
        // padded is how far the last window runs past the input: for size 15, kernel 3, stride 2,
        // pad 1, it ends at 7 x 2 + 3 - 1 = 16, one too far.
        uint32_t out, padded;
    };
    // Sizes round up: 13 with kernel 2 and stride 2 gives ceil(11 / 2) + 1 = 7. Global pooling
    // gives 1 x 1 whatever kernel and stride say.
    for (const Case& c : {Case{15, 3, 2, 1, 0, 1, 8, 1}, Case{15, 3, 2, 0, 0, 1, 7, 0}, Case{13, 2, 2, 0, 0, 1, 7, 1},
                          Case{7, 3, 1, 1, 1, 1, 1, 0}, Case{13, 2, 2, 0, 0, 2, 7, 1}}) {
        Record r;
        r.set(0, c.kernel).set(4, c.kernel).set(8, c.stride).set(12, c.stride).set(16, c.pad).set(20, c.pad);
        r.set(624, c.outputs).set(628, c.global).blob(48, 1, 32, c.size, c.size);
        ASSERT_EQ(NT_CNN_POOL_OutShape(r.p()), 0) << c.size;
        EXPECT_EQ(r.shape(112), (Shape{1, 32, c.out, c.out})) << c.size << "/" << c.pad;
        // The words at +48 and +52 of the output descriptor keep the extra rows and columns.
        EXPECT_EQ(r.get(112 + 48), c.padded);
        EXPECT_EQ(r.get(112 + 52), c.padded);
        uint32_t bytes = 0;
        ASSERT_EQ(NT_CNN_POOL_GetPlatMemSize(r.p(), &bytes), 0);
        uint32_t expected = (32 * c.out * c.out + 31) / 32 * 32;
        if (c.outputs == 2) {
            // The second output, at 176, has the input's shape and adds to the work size: for 13 x
            // 13 that is 5408 bytes on top of 1568.
            EXPECT_EQ(r.shape(176), (Shape{1, 32, c.size, c.size}));
            expected += (32 * c.size * c.size + 31) / 32 * 32;
        }
        EXPECT_EQ(bytes, expected);
    }

    // Through conversion: the output count follows the consumers (none gets one slot).
    auto pool = StoredParams(100).set("kernel_w", 2).set("kernel_h", 2).set("stride_w", 2).set("stride_h", 2);
    for (uint32_t consumers : {0u, 1u, 2u, 3u}) {
        // The pool has id 1 and every relu added below reads it. convert() links the consumers
        // before it builds the blob.
        std::vector<modelkit::StoredLayerRecipe> layers{inputStage(), layer(100, 1, {0}, pool)};
        for (uint32_t k = 0; k < consumers; ++k)
            layers.push_back(layer(2900, 2 + k, {1}, StoredParams(2900)));
        Net net = convert(layers, NetInput(1, 4, 13, 13));
        ASSERT_EQ(net.code, 0) << consumers;
        // Only exactly two consumers give two outputs; three fall back to one.
        EXPECT_EQ(net.param(1, 624), consumers == 2 ? 2u : 1u) << consumers;
        EXPECT_EQ(net.shape(1, 112), (Shape{1, 4, 7, 7}));
    }
}

TEST(LayerShapes, ShapeLayerExamples)
{
    // CONCAT of 64 and 32 channels on axis 0, refused on axis 1.
    Record concat;
    concat.set(4, 2).blob(8, 1, 64, 20, 20).blob(72, 1, 32, 20, 20);
    ASSERT_EQ(NT_CNN_CONCAT_OutShape(concat.p()), 0);
    EXPECT_EQ(concat.shape(520), (Shape{1, 96, 20, 20}));
    // Only the axis changes; the two inputs stay valid, so the code can be put down to it.
    concat.set(0, 1);
    EXPECT_EQ(NT_CNN_CONCAT_OutShape(concat.p()), NT_CNN_ERR_AXIS);

    // SLICE of 96 channels at 32 and 64.
    Net slice = convert(
        {inputStage(), layer(1600, 1, {0}, StoredParams(1600).set("points", 2).set("point0", 32).set("point1", 64))},
        NetInput(1, 96, 8, 8));
    ASSERT_EQ(slice.code, 0);
    // Two cut points make three pieces: 0 to 32, 32 to 64 and 64 to 96.
    EXPECT_EQ(slice.param(1, 4), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(slice.shape(1, 204 + 64 * k), (Shape{1, 32, 8, 8}));
        // The address word at +40 is still 0 after conversion.
        EXPECT_EQ(slice.param(1, 204 + 64 * k + 40), 0u);
    }
    // The shape step may run again on the same record: the slice sizes stay.
    ASSERT_EQ(NT_CNN_SLICE_OutShape(slice.params(1)), 0);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(slice.shape(1, 204 + 64 * k), (Shape{1, 32, 8, 8})) << k;

    // RESHAPE (0, -1, 1, 1) of 1x16x4x4; two inferred dimensions are refused.
    Record reshape;
    // 0 keeps the input's dimension and -1 takes what is left: 16 x 4 x 4 = 256 elements over 1 x
    // 1 x 1.
    reshape.blob(0, 1, 16, 4, 4).set(128, 0).set(132, -1).set(136, 1).set(140, 1);
    ASSERT_EQ(NT_CNN_RESHAPE_OutShape(reshape.p()), 0);
    EXPECT_EQ(reshape.shape(64), (Shape{1, 256, 1, 1}));
    reshape.set(136, -1);
    EXPECT_EQ(NT_CNN_RESHAPE_OutShape(reshape.p()), NT_CNN_ERR_RANGE);

    // PERMUTE (0, 2, 3, 1) of 1x3x4x5; a repeated axis is refused.
    Record permute;
    // Output axis i takes the input dimension named by entry i, so (0, 2, 3, 1) picks 1, 4, 5, 3.
    permute.blob(0, 1, 3, 4, 5).set(128, 0).set(132, 2).set(136, 3).set(140, 1);
    ASSERT_EQ(NT_CNN_PERMUTE_OutShape(permute.p()), 0);
    EXPECT_EQ(permute.shape(64), (Shape{1, 4, 5, 3}));
    // The order is now (0, 2, 2, 1): axis 2 appears twice and axis 3 is lost.
    permute.set(136, 2);
    EXPECT_EQ(NT_CNN_PERMUTE_OutShape(permute.p()), NT_CNN_ERR_RANGE);

    // FEAT_RESHAPE of 1x8x13x13.
    Record feat;
    feat.blob(0, 1, 8, 13, 13);
    ASSERT_EQ(NT_CNN_FEAT_RESHAPE_OutShape(feat.p()), 0);
    // The 13 x 13 input is first padded to 14 x 14, the shape at 128. Its 2 x 2 blocks then become
    // channels: 8 x 4 = 32 over 7 x 7.
    EXPECT_EQ(feat.shape(64), (Shape{1, 32, 7, 7}));
    EXPECT_EQ(feat.shape(128), (Shape{1, 8, 14, 14}));

    // UPSAMPLE: a reference of even height 14 with a padded row gives 13; odd 15 is kept.
    for (auto [height, expected] : {std::pair{14u, 13u}, std::pair{15u, 15u}}) {
        Record up;
        // The word at 136 + 48 marks a padded row in the reference. The columns' word at +52 stays
        // 0, which is why the width below is not reduced.
        up.set(0, 2).blob(72, 1, 8, 7, 7).blob(136, 1, 8, height, height).set(136 + 48, 1);
        ASSERT_EQ(NT_CNN_UPSAMPLE_OutShape(up.p()), 0);
        EXPECT_EQ(up.get(584 + 8), expected);
        EXPECT_EQ(up.get(584 + 12), height);
    }
}

// Limits of the DSP's local memory and other refusals, as one table over shape functions.
TEST(LayerShapes, LimitTable)
{
    struct Case {
        const char* what;
        int32_t (*shape)(void*);
        // A plain function pointer, so the lambdas in the table cannot capture anything; each sets
        // up its record from constants alone.
        void (*fill)(Record&);
        int32_t code;
    };
    // Most limits appear as a pair, one value that passes and one that does not. SUBMEAN: offset
    // 10 plus width 30 just fills the 40 columns, 31 runs one over. PRELU: c x w of 64 x 1728 =
    // 110592 passes and 64 x 1729 = 110656 does not, with the height of 2 left out of the product.
    const Case cases[] = {
        {"FC S16 65536", NT_CNN_FC_OutShape,
         [](Record& r) { r.blob(40, 1, 65536, 1, 1, 2).blob(104, 8, 65536, 1, 1).blob(232, 8, 1, 1, 1); }, 0},
        {"FC S16 65537", NT_CNN_FC_OutShape,
         [](Record& r) { r.blob(40, 1, 65537, 1, 1, 2).blob(104, 8, 65537, 1, 1).blob(232, 8, 1, 1, 1); },
         NT_CNN_ERR_INPUT_SHAPE},
        {"ELTWISE S8 two", NT_CNN_ELTWISE_OutShape,
         [](Record& r) { r.set(4, 2).blob(96, 1, 512, 8, 128).blob(160, 1, 512, 8, 128); }, 0},
        {"ELTWISE S8 three", NT_CNN_ELTWISE_OutShape,
         [](Record& r) { r.set(4, 3).blob(96, 1, 512, 8, 128).blob(160, 1, 512, 8, 128).blob(224, 1, 512, 8, 128); },
         NT_CNN_ERR_LAYER_TYPE},
        {"ELTWISE S16 27649", NT_CNN_ELTWISE_OutShape,
         [](Record& r) { r.set(4, 2).blob(96, 1, 27649, 1, 1, 2).blob(160, 1, 27649, 1, 1, 2); },
         NT_CNN_ERR_INPUT_SHAPE},
        {"BN w 500", NT_CNN_BN_OutShape, [](Record& r) { r.blob(36, 1, 64, 1, 500, 2); }, 0},
        {"BN w 513", NT_CNN_BN_OutShape, [](Record& r) { r.blob(36, 1, 64, 1, 513, 2); }, NT_CNN_ERR_RANGE},
        {"SOFTMAX mode 0 U8", NT_CNN_SOFTMAX_OutShape, [](Record& r) { r.blob(4, 1, 10, 1, 1, 1); }, NT_CNN_ERR_RANGE},
        {"SUBMEAN w - 10", NT_CNN_SUBMEAN_OutShape,
         [](Record& r) { r.blob(12, 1, 3, 20, 40).set(204, 10).set(212, 30).set(216, 20); }, 0},
        {"SUBMEAN w - 9", NT_CNN_SUBMEAN_OutShape,
         [](Record& r) { r.blob(12, 1, 3, 20, 40).set(204, 10).set(212, 31).set(216, 20); }, NT_CNN_ERR_RANGE},
        {"STN c 8", NT_CNN_STN_OutShape, [](Record& r) { r.blob(0, 1, 8, 8, 8).set(192, 8).set(196, 8); }, 0},
        {"STN c 9", NT_CNN_STN_OutShape, [](Record& r) { r.blob(0, 1, 9, 8, 8).set(192, 8).set(196, 8); },
         NT_CNN_ERR_RANGE},
        {"PRELU c x w", NT_CNN_PRELU_OutShape, [](Record& r) { r.blob(0, 1, 64, 2, 1729); }, NT_CNN_ERR_PRELU_LIMIT},
        {"PRELU zero stride", NT_CNN_PRELU_OutShape, [](Record& r) { r.blob(0, 1, 4, 2, 2).set(24, 0); },
         NT_CNN_ERR_PRELU_LIMIT},
        {"PRELU within", NT_CNN_PRELU_OutShape, [](Record& r) { r.blob(0, 1, 64, 2, 1728); }, 0},
        {"CONCAT_3D axis 1", NT_CNN_CONCAT_3D_OutShape, [](Record& r) { r.set(0, 1).set(4, 2); }, NT_CNN_ERR_AXIS},
        {"CROP mode 1", NT_CNN_CROP_OutShape, [](Record& r) { r.set(0, 1); }, NT_CNN_ERR_AXIS},
        {"UPSAMPLE mode 2", NT_CNN_UPSAMPLE_OutShape, [](Record& r) { r.set(56, 2).set(0, 2); }, NT_CNN_ERR_LAYER_TYPE},
        {"POOL stride 0", NT_CNN_POOL_OutShape, [](Record& r) { r.set(624, 1).blob(48, 1, 1, 4, 4); },
         NT_CNN_ERR_RANGE},
        {"CONV kernel past the input", NT_CNN_CONV_OutShape,
         [](Record& r) { r.set(12, 1).set(16, 1).blob(52, 1, 3, 2, 2).blob(116, 4, 3, 3, 3); }, NT_CNN_ERR_RANGE},
    };
    for (const Case& c : cases) {
        // A new record for each row, so no field carries over from the case before.
        Record r;
        c.fill(r);
        EXPECT_EQ(c.shape(r.p()), c.code) << c.what;
    }

    // SOFTMAX output types by mode.
    for (auto [mode, in, out] : {std::tuple{0, 0, 2}, std::tuple{0, 2, 6}, std::tuple{3, 0, 0}, std::tuple{1, 0, 6}}) {
        Record r;
        // The tuples give mode, input type and expected output type: mode 0 turns type 0 into 2
        // and type 2 into 6, mode 3 keeps 0, and mode 1 gives 6.
        r.set(0, mode).blob(4, 1, 10, 2, 2, in);
        ASSERT_EQ(NT_CNN_SOFTMAX_OutShape(r.p()), 0);
        EXPECT_EQ(r.get(196 + 32), static_cast<uint32_t>(out)) << mode;
        // The descriptor at 68 has the same type as the output, except in mode 3, where it is 6
        // while the output stays 0.
        EXPECT_EQ(r.get(68 + 32), mode == 3 ? 6u : static_cast<uint32_t>(out));
    }

    // ELTWISE work size: align32(S) + align32(2S).
    Record e;
    // S is 3 x 1 x 5 = 15 and 2S is 30; each is rounded up to 32 by itself, where rounding the sum
    // of 45 would also give 64.
    e.set(4, 2).blob(96, 1, 3, 1, 5).blob(160, 1, 3, 1, 5);
    ASSERT_EQ(NT_CNN_ELTWISE_OutShape(e.p()), 0);
    uint32_t bytes = 0;
    ASSERT_EQ(NT_CNN_ELTWISE_GetPlatMemSize(e.p(), &bytes), 0);
    EXPECT_EQ(bytes, 32u + 32u);

    // Conversion-time refusals of PRELU and STN through the catalogue.
    auto prelu = StoredParams(3100).set("a", 0).set("b", 5).set("c", 4);
    Record pr;
    EXPECT_EQ(NT_CNN_PRELU_ConvertParameter(prelu.bytes().data(), pr.p()), NT_CNN_ERR_RANGE);
    // No "table" is set here, and SIGMOID is refused for it with the null code, not the range
    // code.
    EXPECT_EQ(NT_CNN_SIGMOID_ConvertParameter(StoredParams(2600).bytes().data(), pr.p()), NT_CNN_ERR_NULL);
}

// One-node graphs whose output shapes python3-onnx inferred (make_onnx_shapes.py).
TEST(LayerShapes, MatchTheOnnxShapeTable)
{
    // There is no fallback directory here: without the variable the test fails at once.
    const char* dir = std::getenv("VEZ_LAYER_FIXTURES");
    ASSERT_NE(dir, nullptr);
    std::ifstream in(std::string(dir) + "/onnx_shapes.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string op;
        fields >> op;
        std::vector<int64_t> v;
        // Collects numbers until the line ends or a field is not a number.
        for (int64_t x; fields >> x;)
            v.push_back(x);
        Record r;
        Shape got, expected;
        // Starts as a failure, so a branch that never called its shape function could not pass.
        int32_t rc = -1;
        // Every line: the operator, its attributes, the input shape(s), then the output shape.
        auto tail = [&](size_t count) { expected.assign(v.end() - static_cast<long>(count), v.end()); };
        if (op == "Conv") { // n c h w filters kernel stride pad
            // The table has one pad and one stride for both directions, so each is written twice.
            // The weights take the input's channel count, which means one group.
            r.set(4, v[7])
                .set(8, v[7])
                .set(12, v[6])
                .set(16, v[6])
                .blob(52, v[0], v[1], v[2], v[3])
                .blob(116, v[4], v[1], v[5], v[5]);
            rc = NT_CNN_CONV_OutShape(r.p());
            got = r.shape(244);
        } else if (op == "ConvTranspose") { // n c h w k stride pad groups outPerGroup
            // The weights are input channels by output channels per group, and the group count
            // goes to offset 24.
            r.set(4, v[6])
                .set(8, v[6])
                .set(12, v[5])
                .set(16, v[5])
                .set(24, v[7])
                .blob(64, v[0], v[1], v[2], v[3])
                .blob(128, v[1], v[8], v[4], v[4]);
            rc = NT_CNN_DECONV_OutShape(r.p());
            got = r.shape(384);
        } else if (op == "Gemm") { // n c h w outputs
            // The weights span the whole input, c x h x w, for each output; the bias has one value
            // per output.
            r.blob(40, v[0], v[1], v[2], v[3]).blob(104, v[4], v[1], v[2], v[3]).blob(232, v[4], 1, 1, 1);
            rc = NT_CNN_FC_OutShape(r.p());
            got = r.shape(296);
        } else if (op == "Concat") { // axis(onnx) then two shapes
            // ONNX counts axes from the batch, and its axis 1, the channels, is 0 in the record.
            // Other axes in the table become 3.
            r.set(0, v[0] == 1 ? 0 : 3).set(4, 2).blob(8, v[1], v[2], v[3], v[4]).blob(72, v[5], v[6], v[7], v[8]);
            rc = NT_CNN_CONCAT_OutShape(r.p());
            got = r.shape(520);
        } else if (op == "Split") { // n c h w points... (count first)
            const uint32_t points = static_cast<uint32_t>(v[4]);
            r.set(4, points + 1).blob(140, v[0], v[1], v[2], v[3]);
            // The points are needed in both places because this record skips the conversion that
            // would fill them.
            for (uint32_t k = 0; k < points; ++k)
                r.set(8 + 4 * k, v[5 + k]).set(2384 + 4 * k, v[5 + k]); // as the conversion keeps them
            rc = NT_CNN_SLICE_OutShape(r.p());
            // Only the channel count of each piece is compared. One more piece than points exists,
            // hence the <=.
            for (uint32_t k = 0; k <= points; ++k)
                got.push_back(r.get(204 + 64 * k + 4));
            // These lines end in one channel count per piece, not a 4D shape, so expected is
            // filled here and the default below leaves it alone.
            expected.assign(v.begin() + 5 + points, v.end());
        } else if (op == "Reshape") { // n c h w  requested[4]
            r.blob(0, v[0], v[1], v[2], v[3]);
            // A requested -1 keeps its sign through the int32_t of set().
            for (uint32_t i = 0; i < 4; ++i)
                r.set(128 + 4 * i, v[4 + i]);
            rc = NT_CNN_RESHAPE_OutShape(r.p());
            got = r.shape(64);
        } else if (op == "Transpose") { // n c h w perm[4]
            r.blob(0, v[0], v[1], v[2], v[3]);
            for (uint32_t i = 0; i < 4; ++i)
                r.set(128 + 4 * i, v[4 + i]);
            rc = NT_CNN_PERMUTE_OutShape(r.p());
            got = r.shape(64);
        } else if (op == "SpaceToDepth") {
            r.blob(0, v[0], v[1], v[2], v[3]);
            rc = NT_CNN_FEAT_RESHAPE_OutShape(r.p());
            got = r.shape(64);
        } else if (op == "MaxPool") { // n c h w k stride
            // The rows have no pad, so the pads at 16 and 20 stay 0. The output count at 624 has
            // to be set by hand, as no consumers are linked.
            r.set(0, v[4]).set(4, v[4]).set(8, v[5]).set(12, v[5]).set(624, 1).blob(48, v[0], v[1], v[2], v[3]);
            rc = NT_CNN_POOL_OutShape(r.p());
            got = r.shape(112);
        } else {
            // An operator without a branch fails the test, but the remaining lines are still
            // checked.
            ADD_FAILURE() << "unknown operator " << op;
            continue;
        }
        // Every operator but Split leaves this empty and takes the last four numbers as its output
        // shape.
        if (expected.empty())
            tail(4);
        EXPECT_EQ(rc, 0) << line;
        EXPECT_EQ(got, expected) << line;
        ++checked;
    }
    // Guards against a fixture that is cut short or nearly all comments, which would otherwise
    // pass with few lines checked.
    EXPECT_GE(checked, 25);
}

} // namespace
