// The custom-layer road: kit networks run by the vendor_ai stand-in call the hook, which
// runs the library's own CPU layers or hands custom types to the callback, and answers the
// layer's result.
#include <gtest/gtest.h>

#include "engine_testing.h"
#include "layer_net.h"

namespace {

using modelkit::CallSection;
using modelkit::HwModelRecipe;

// Builds the call section of a layer. The hash is made from the type name, and the hook picks the
// layer by it. The default inQuant holds one (scale, shift) pair for each of two inputs, and {1,
// 0} changes nothing; a test with other needs passes its own.
CallSection section(const char* type, std::vector<uint32_t> params, std::vector<int32_t> inQuant = {1, 0, 1, 0},
                    std::vector<int32_t> outQuant = {1, 0})
{
    CallSection s;
    s.hash = custnn_layer_type_hash(type);
    s.inQuant = std::move(inQuant);
    s.outQuant = std::move(outQuant);
    s.params = std::move(params);
    return s;
}

HwModelRecipe network(std::vector<modelkit::LayerRecipe> layers)
{
    HwModelRecipe r;
    // The flag has to be set before the list is moved into the recipe. The list must not be empty,
    // since back() needs a last layer.
    layers.back().outputFlags = 1;
    r.layers = std::move(layers);
    return r;
}

std::vector<VENDOR_AI_CPU_CALL> cpuCalls()
{
    std::vector<VENDOR_AI_CPU_CALL> calls(vendor_ai_test_cpu_call_count());
    for (uint32_t i = 0; i < calls.size(); ++i)
        vendor_ai_test_cpu_call_at(i, &calls[i]);
    return calls;
}

class CustomLayerRoad : public LayerNetTest {};

TEST_F(CustomLayerRoad, EltwiseScalesBothInputsIntoTheTemporaryBuffer)
{
    // Layers: 0 input, 1 and 2 constants, 3 the element-wise sum of 1 and 2 x 2 >> 1.
    create(network({constLayer(std::vector<int16_t>{1, 2, 3, 4}, 2, 2),
                    constLayer(std::vector<int16_t>{10, 20, 30, 40}, 2, 2),
                    callLayer("Eltwise", {1, 2}, section("Eltwise", {16, 16, 16, 0, 4}, {1, 0, 3, 1}, {1, 0}),
                              {outputOf(2, 2)}, 64)}));
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    // The second input is scaled first: 10 x 3 >> 1 = 15, plus 1 gives 16; 40 x 3 >> 1 = 60, plus
    // 4 gives 64.
    EXPECT_EQ(values<int16_t>(3), (std::vector<int16_t>{16, 32, 48, 64}));

    const auto calls = cpuCalls();
    ASSERT_EQ(calls.size(), 4u);
    const VENDOR_AIS_BUF_DESC in0 = buffer(1), in1 = buffer(2), out0 = buffer(3);
    // The temporary buffer's address is not known beforehand, so it is taken from where the first
    // scale-shift writes.
    const uintptr_t T = calls[0].args[1];
    EXPECT_EQ(calls[0].routine, VENDOR_AI_CPU_SCALESHIFT);
    // Source, destination, size in bytes, bit width, scale, shift. Four 16-bit values make 8
    // bytes, so the second input lands at T + 8 and the two together need 16 bytes.
    EXPECT_EQ(std::vector<uintptr_t>(calls[0].args, calls[0].args + 6),
              (std::vector<uintptr_t>{in0.va, T, 8, 16, 1, 0}));
    EXPECT_EQ(std::vector<uintptr_t>(calls[1].args, calls[1].args + 6),
              (std::vector<uintptr_t>{in1.va, T + 8, 8, 16, 3, 1}));
    EXPECT_EQ(calls[2].routine, VENDOR_AI_CPU_ELT);
    EXPECT_EQ(std::vector<uintptr_t>(calls[2].args + 1, calls[2].args + 4),
              (std::vector<uintptr_t>{T, T + 8, out0.va}));
    // The output is rescaled in place: source and destination are the same buffer.
    EXPECT_EQ(std::vector<uintptr_t>(calls[3].args, calls[3].args + 6),
              (std::vector<uintptr_t>{out0.va, out0.va, 8, 16, 1, 0}));
    EXPECT_EQ(usr_.layerNumber, 3u);
}

TEST_F(CustomLayerRoad, PoolingTakesTheBatchAndFindsItsBlockPastSkippedWords)
{
    // k = 3 skipped words, v = 12 gap bytes, quantisation lengths 12 and 20 (walked as 8 and 16).
    CallSection s = section("Pooling", {16, 16, 0, 2, 1, 99, 4, 4}, {3, 1, 77}, {1, 0, 5, 5, 88});
    // These fields move the parameter block away from its plain position, so a wrong step in the
    // walk would read other words as parameters. In the walked 8 and 16 bytes there are one and
    // two (scale, shift) pairs; the trailing 77 and 88 lie outside them.
    s.skipped = {7, 7, 7};
    s.gap = 12;
    s.inQuantLength = 12;
    s.outQuantLength = 20;
    std::vector<int16_t> in(32);
    for (int i = 0; i < 32; ++i)
        in[i] = static_cast<int16_t>(i);
    create(network({constLayer(in, 4, 4, 1, 2), callLayer("Pooling", {1}, s, {outputOf(2, 2, 1, 2)})}));
    // In the first window the largest value is 5, and 5 x 3 >> 1 = 7. The last window of the
    // second batch item has 31, and 31 x 3 >> 1 = 46.
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    // Maxima of the 2 x 2 windows of both batch items, scaled by 3 >> 1 first.
    EXPECT_EQ(values<int16_t>(2, 1), (std::vector<int16_t>{7, 10, 19, 22, 31, 34, 43, 46}));
    const auto calls = cpuCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[4], 3u);
    EXPECT_EQ(calls[0].args[5], 1u);
    EXPECT_EQ(calls[1].routine, VENDOR_AI_CPU_POOL);
    const auto* P = reinterpret_cast<const uint32_t*>(calls[1].args[0]);
    // The section carried 99 in this word; the layer overwrites it with the batch before calling
    // the routine.
    EXPECT_EQ(P[5], 2u); // the batch of input 0
    // The first parameter word is in place, which shows that the walk ended at the start of the
    // block.
    EXPECT_EQ(P[0], 16u);
    // The first output pair {1, 0} is applied, not the second one {5, 5}.
    EXPECT_EQ(calls[2].args[4], 1u);
    EXPECT_EQ(calls[2].args[5], 0u);
}

// Concat feeds Slice, so one run covers both and Slice takes apart what Concat joined along the
// channels. Neither makes a scale-shift call, hence two logged calls in all. Argument 5 is the
// number of inputs and argument 9 the number of outputs: 2 and 1 for Concat, 1 and 2 for Slice.
TEST_F(CustomLayerRoad, SliceAndConcatGetTheTenArguments)
{
    create(
        network({constLayer(std::vector<int16_t>{1, 2, 3, 4}, 2, 1), constLayer(std::vector<int16_t>{5, 6, 7, 8}, 2, 1),
                 callLayer("Concat", {1, 2}, section("Concat", {0}), {outputOf(2, 1, 2)}),
                 callLayer("Slice", {3}, section("Slice", {0}), {outputOf(2, 1, 1), outputOf(2, 1, 1)})}));
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(values<int16_t>(3), (std::vector<int16_t>{1, 2, 5, 6}));
    EXPECT_EQ(values<int16_t>(4, 1), (std::vector<int16_t>{5, 6}));
    const auto calls = cpuCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].routine, VENDOR_AI_CPU_CONCAT);
    EXPECT_EQ(calls[1].routine, VENDOR_AI_CPU_SLICE);
    EXPECT_EQ(calls[0].args[5], 2u);
    EXPECT_EQ(calls[0].args[9], 1u);
    // The last layer's context is still in place: its buffers and blob infos.
    const auto* inBufs = reinterpret_cast<const CUSTNN_BUF*>(calls[1].args[2]);
    const auto* inInfos = reinterpret_cast<const CUSTNN_BLOB_INFO*>(calls[1].args[3]);
    const auto* outBufs = reinterpret_cast<const CUSTNN_BUF*>(calls[1].args[6]);
    EXPECT_EQ(inBufs[0].va, buffer(3).va);
    EXPECT_EQ(inInfos[0].channels, 2u);
    EXPECT_EQ(outBufs[1].va, buffer(4, 1).va);
    EXPECT_EQ(calls[1].args[5], 1u);
    EXPECT_EQ(calls[1].args[9], 2u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(calls[1].args[0]), 0u);
}

struct Seen {
    std::vector<int32_t> hashes;
    int32_t answer = 0;
};
// The callback is a plain function and cannot capture the test's locals, so its record and its
// answer live here. A test resets this before it runs.
Seen g_seen;

// Stands in for the engine's callback: notes the hash, checks that the layer's own parameters and
// number arrive and that the last two arguments are 0, then returns the answer the test chose.
int32_t recordingCallback(int32_t hash, void*, NT_CNN_HW_USR_INFO* usr, uint32_t* params, const CUSTNN_QUANT*,
                          const CUSTNN_QUANT*, CUSTNN_BUF*, CUSTNN_BUF*, CUSTNN_BLOB_INFO*, CUSTNN_BLOB_INFO*,
                          uint32_t zero1, uint32_t zero2)
{
    g_seen.hashes.push_back(hash);
    EXPECT_EQ(zero1 | zero2, 0u);
    EXPECT_EQ(params[0], 0xC0FFEEu);
    EXPECT_EQ(usr->layerNumber, 2u);
    return g_seen.answer;
}

TEST_F(CustomLayerRoad, CustomTypesReachTheCallbackAndItsResultFailsTheRun)
{
    create(network(
        {constLayer(std::vector<int16_t>{1, 2}, 2, 1),
         callLayer("RpnAttributeProposal", {1}, section("RpnAttributeProposal", {0xC0FFEE}), {outputOf(2, 1)})}));
    g_seen = {};
    ASSERT_EQ(run(recordingCallback), 0);
    // The number is written out rather than computed, so a change in the hash function shows up
    // here.
    EXPECT_EQ(g_seen.hashes, (std::vector<int32_t>{1806890430}));

    // As a signed number this is -2045768704, the form in which the refusal text prints it.
    g_seen.answer = static_cast<int32_t>(0x86100c00);
    EXPECT_EQ(run(recordingCallback), -1);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "custom layer 2 failed (-2045768704)");

    // The engine's callback runs the layer, which refuses the one-word block.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "custom layer 2 failed (-2045768703)");
    testing::internal::GetCapturedStdout();
    // A hash without a row in the callback's table: unknown.
    testing::internal::CaptureStdout();
    // With null for each pointer, the call shows that an unknown hash is refused before any of
    // them is needed.
    EXPECT_EQ(VZANN_N1_HW_CUST_Process(custnn_layer_type_hash("RoiPooling"), nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
              CUSTNN_ERR_UNKNOWN_LAYER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "custnn: unknown customer layer type\n");
}

// Writes one byte at index tempSize, the first one past the temporary buffer, and still returns 0.
// The run must therefore fail through the check on the buffer's end, not through the layer's
// result. The context begins with the head, which is copied out to find the buffer.
int32_t overrunningCallback(int32_t, void* layer, NT_CNN_HW_USR_INFO*, uint32_t*, const CUSTNN_QUANT*,
                            const CUSTNN_QUANT*, CUSTNN_BUF*, CUSTNN_BUF*, CUSTNN_BLOB_INFO*, CUSTNN_BLOB_INFO*,
                            uint32_t, uint32_t)
{
    CUSTNN_LAYER_CTX_HEAD head;
    std::memcpy(&head, layer, sizeof head);
    reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(head.tempBuffer))[head.tempSize] = 0;
    return 0;
}

TEST_F(CustomLayerRoad, WritingPastTheTemporaryBufferFailsTheRun)
{
    create(network({constLayer(std::vector<int16_t>{1, 2}, 2, 1),
                    callLayer("YoloOutput", {1}, section("YoloOutput", {0}), {outputOf(2, 1)}, 40)}));
    EXPECT_EQ(run(overrunningCallback), -1);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "custom layer wrote past its temporary buffer");
}

// Each case is refused by the hook with exactly one message and before any CPU routine runs.
TEST_F(CustomLayerRoad, RefusalsOfTheHook)
{
    struct Case {
        const char* what;
        modelkit::LayerRecipe layer;
        const char* printed;
    };
    CallSection longSkip = section("Eltwise", {16, 16, 16, 0, 4});
    longSkip.skipped = {1};
    auto claimsMore = modelkit::callPart(longSkip);
    // The count is patched in the finished part, because raising it in the section would add the
    // words as well and the walk would stay inside the context.
    claimsMore[8] = 200; // k = 200 skipped words
    modelkit::LayerRecipe pastEnd = callLayer("Eltwise", {1, 1}, longSkip, {outputOf(2, 2)});
    pastEnd.part = claimsMore;
    const Case cases[] = {
        {"engine kind 2", callLayer("Eltwise", {1, 1}, section("Eltwise", {16, 16, 16, 0, 4}), {outputOf(2, 2)}, 64, 2),
         "Engine 2: not support\r\n"},
        {"unknown type", callLayer("Mystery", {1}, section("Mystery", {0}), {outputOf(2, 2)}),
         "custnn: unknown customer layer type\n"},
        {"walk past the context", pastEnd, "custnn: parameter section runs past the layer context\n"},
        {"temporary buffer too small",
         callLayer("Eltwise", {1, 1}, section("Eltwise", {16, 16, 16, 0, 4}), {outputOf(2, 2)}, 15),
         "custnn: Eltwise inputs exceed the temporary buffer\n"},
        {"pooling parameters short", callLayer("Pooling", {1}, section("Pooling", {16, 16, 0}), {outputOf(1, 1)}),
         "custnn: Pooling layer context lacks inputs, quantisation or parameters\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        create(network({constLayer(std::vector<int16_t>{1, 2, 3, 4}, 2, 2), c.layer}));
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(vendor_ai_test_cpu_call_count(), 0u);
    }
}

TEST_F(CustomLayerRoad, LibraryRoutineFailureFailsTheLayer)
{
    create(network({constLayer(std::vector<int16_t>{1, 2, 3, 4}, 2, 2),
                    callLayer("Eltwise", {1, 1}, section("Eltwise", {16, 16, 16, 0, 4}), {outputOf(2, 2)}, 64)}));
    // One call is set to fail. The second run then succeeds on the same network, so a failed layer
    // leaves nothing behind that blocks the next run.
    vendor_ai_test_cpu_fail_next(1);
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(vendor_ai_test_cpu_call_count(), 1u); // stopped at the first scale-shift
    EXPECT_EQ(run(), 0);
}

} // namespace
