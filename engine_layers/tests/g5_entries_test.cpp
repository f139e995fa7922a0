// EastOutput, LayerNorm, NeighborEltwise and TanH through the custom-layer road: kit networks
// whose CONST layers feed the layer, the hook finding its entry by type hash, the entry
// filling its block from the library's records, and its failures reaching the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "custnn_east.h"
#include "custnn_fixed_layers.h"
#include "g5_layer_blocks.h"
#include "layer_net.h"

namespace {

using g5kit::wordsOf;

// Builds the single-output custom layer under test. The hash of the type name goes into the call
// section, since that is how the hook finds the entry. inQuant holds one pair for each input, so a
// layer with two inputs passes {1, 0, 1, 0}.
modelkit::LayerRecipe g5Layer(const char* type, std::vector<uint32_t> inputs, std::vector<uint32_t> params,
                              modelkit::OutputRecipe out, std::vector<int32_t> inQuant, uint32_t tempSize = 256,
                              uint32_t outputFlags = 0)
{
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash(type);
    s.inQuant = std::move(inQuant);
    s.outQuant = {1, 0};
    s.params = std::move(params);
    auto l = callLayer(type, inputs, s, {out}, tempSize);
    // callLayer takes no output flags, so they are set on the finished recipe.
    l.outputFlags = outputFlags;
    return l;
}

// Layers count from 1 in recipe order: after one CONST layer the tested layer is 2, after
// EastOutput's two CONST layers it is 3.
std::string failure(uint32_t layer, int32_t code)
{
    return "custom layer " + std::to_string(layer) + " failed (" + std::to_string(code) + ")";
}

// Rebuilds the line a layer prints on failure. The line number is padded to five digits, so 159
// becomes 00159, and it must match what the layer prints.
std::string message(const char* module, int line, const char* text)
{
    char head[128];
    std::snprintf(head, sizeof head, "File: ../../../../HARDCORE_CUST/src/%s.cpp, Line: %05d: ", module, line);
    return head + std::string(text) + "\n";
}

class G5Layers : public LayerNetTest {
protected:
    void build(std::vector<modelkit::LayerRecipe> layers)
    {
        modelkit::HwModelRecipe r;
        r.layers = std::move(layers);
        create(r);
    }
};

TEST_F(G5Layers, TanHRequantisesEveryElement)
{
    const std::vector<uint32_t> params = g5kit::tanhBlock(1, 12, 14); // q / 4096 in, t x 16384 out
    build({constLayer(std::vector<int16_t>{0, 4096, -4096, 32767}, 4, 1),
           g5Layer("TanH", {1}, params, outputOf(4, 1), {1, 0})});
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    // tanh(1) x 16384 is 12477.96. The positive element gives 12478 and the negative one -12477,
    // which is what adding a half and cutting towards zero yields, so the two are not mirror
    // images.
    EXPECT_EQ(values<int16_t>(2), (std::vector<int16_t>{0, 12478, -12477, 16384}));
}

TEST_F(G5Layers, NeighborEltwiseTakesThePairMaximum)
{
    const std::vector<uint32_t> params = g5kit::neighborBlock(3, 4);
    const std::vector<int16_t> planes = {1, 9, -3, 4, 2, -5, 7, 7, 7, 0, 8, 6};
    build({constLayer(planes, 3, 1, 4), g5Layer("NeighborEltwise", {1}, params, outputOf(3, 1, 2), {1, 0})});
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    // Planes 0 and 1, {1, 9, -3} and {4, 2, -5}, give {4, 9, -3}; planes 2 and 3, {7, 7, 7} and
    // {0, 8, 6}, give {7, 8, 7}.
    EXPECT_EQ(values<int16_t>(2), (std::vector<int16_t>{4, 9, -3, 7, 8, 7}));
}

TEST_F(G5Layers, NeighborEltwiseRefusesEightBitData)
{
    // The block starts out valid and one word is changed, so the refusal can only come from the
    // format.
    std::vector<uint32_t> params = g5kit::neighborBlock(2, 2);
    params[CUSTNN_NB_IN_FORMAT] = 0; // 8-bit input
    build({constLayer(std::vector<int16_t>{1, 2, 3, 4}, 2, 1, 2),
           g5Layer("NeighborEltwise", {1}, params, outputOf(2, 1), {1, 0})});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    // Compared whole, so the layer may print nothing besides this line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              message("vzann_neighbor_eltwise", 159, "CUSTNN_batch_elt_process_error"));
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), failure(2, CUSTNN_ERR_NBELTWISE));
}

CUSTNN_LAYERNORM_PARAM layerNormBlock(float epsilon, uint32_t scratch)
{
    return g5kit::layerNormBlock(epsilon, 10, 1, 2, 1, 4, scratch);
}

TEST_F(G5Layers, LayerNormNormalisesEachChannel)
{
    const std::vector<int16_t> in = {5, 5, 5, 5, 100, -20, 7, 300};
    build({constLayer(in, 4, 1, 2),
           g5Layer("LayerNorm", {1}, wordsOf(layerNormBlock(1e-5f, 1024)), outputOf(4, 1, 2), {1, 0}, 1024)});
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    const std::vector<int16_t> out = values<int16_t>(2);
    // The same rows through the core alone.
    std::vector<int16_t> expected(8);
    // The 32 spare bytes pay for the rounding up to a 32-byte boundary below, which moves the
    // start by at most 31 and still leaves 1024 usable bytes.
    std::vector<uint8_t> scratch(1024 + 32);
    CUSTNN_LAYERNORM_PARAM p = layerNormBlock(1e-5f, 1024);
    // No entry runs on this direct call, so the data pointers and the output factor have to be
    // filled in by hand.
    p.input.data = const_cast<int16_t*>(in.data());
    p.output.data = expected.data();
    p.scratch.data = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(scratch.data()) + 31) & ~uintptr_t{31});
    p.outFactor = 1.0f;
    ASSERT_EQ(CUSTNN_LAYERNORM_Process(&p), 0);
    EXPECT_EQ(out, expected);
    // The first channel is constant, so each element equals the mean and its normalised value is
    // 0; epsilon keeps the zero variance from becoming a zero divisor.
    EXPECT_EQ(out[0], 0);
}

TEST_F(G5Layers, LayerNormFailuresAnswerItsCode)
{
    struct Case {
        const char* what;
        float epsilon;
        uint32_t scratch;
    } cases[] = {{"epsilon 0", 0.0f, 1024}, {"scratch past the temporary buffer", 1e-5f, 2048}};
    // Each case spoils one value. The temporary buffer stays at 1024 bytes, so a scratch of 2048
    // does not fit in it.
    for (const Case& c : cases) {
        build({constLayer(std::vector<int16_t>(8, 1), 4, 1, 2),
               g5Layer("LayerNorm", {1}, wordsOf(layerNormBlock(c.epsilon, c.scratch)), outputOf(4, 1, 2), {1, 0},
                       1024)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(), -1) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(message("vzann_cpu_layer_norm", 629, "CUSTNN_LayerNorm_process_error")), std::string::npos)
            << c.what << ": " << out;
        EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), failure(2, CUSTNN_ERR_LAYERNORM)) << c.what;
    }
}

CUSTNN_EAST_OUT_PROTO_PARAM eastBlock(float nmsThreshold)
{
    // The 8 and the 4096 appear again in eastNet as output height and temporary size; change them
    // together.
    CUSTNN_EAST_OUT_PROTO_PARAM p = g5kit::eastBlock(0, 1, 3, 3, 8, 4096); // room for 8 boxes
    p.nmsThreshold = nmsThreshold;
    return p;
}

std::vector<modelkit::LayerRecipe> eastNet(float nmsThreshold)
{
    const std::vector<int16_t> geo = g5kit::eastGeometry(5, 3, 3, 2, 2, {1, 2, 3, 4, 0}); // x = y = 8
    std::vector<int16_t> score(9, 0);
    // Index 8 is row 2, column 2 of the 3 x 3 map, the cell whose geometry is set above; 768 /
    // 1024 is 0.75.
    score[8] = 768; // 0.75
    return {constLayer(geo, 3, 3, 5), constLayer(score, 3, 3, 1),
            g5Layer("EastOutput", {1, 2}, wordsOf(eastBlock(nmsThreshold)), outputOf(1, 8, 9, 1, SNN1_DT_F32),
                    {1, 0, 1, 0}, 4096, 1)};
}

TEST_F(G5Layers, EastOutputWritesItsBoxesAndShape)
{
    build(eastNet(0.3f));
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    const std::vector<float> out = values<float>(3);
    // From (8, 8) the distances 1, 2, 3, 4 reach up, right, down and left: y runs from 8 - 1 = 7
    // to 8 + 3 = 11, x from 8 - 4 = 4 to 8 + 2 = 10. The corners go clockwise from the top left,
    // then the score.
    const float expected[9] = {4, 7, 10, 7, 10, 11, 4, 11, 0.75f};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
    const VENDOR_AIS_OUTPUT_LAYER_INFO& e = table()[0];
    EXPECT_EQ(e.batch, 1);    // one box
    EXPECT_EQ(e.channels, 9); // floats a box
    EXPECT_EQ(e.height, 8);
    EXPECT_EQ(e.width, 1);
}

TEST_F(G5Layers, EastOutputFailureReachesTheRun)
{
    // Only the threshold differs from the passing test, so the same net now fails on its range
    // check.
    build(eastNet(2.0f));
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Line: 00093: Nms_thresh parameter is out of range.\n"), std::string::npos) << out;
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), failure(3, CUSTNN_ERR_EAST_NMS_THRESH));
}

} // namespace
