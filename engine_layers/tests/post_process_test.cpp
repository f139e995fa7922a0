// Post-process dispatcher over kit networks: float and raw blobs per output layer, the NMS
// modes, failures of the library, and the float output area's bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "layer_net.h"

namespace {

using modelkit::HwModelRecipe;
using modelkit::LayerRecipe;

// Works on a copy, so a recipe can be wrapped in place inside a layer list. A layer that should
// show up among the post-process blobs needs this flag; constant layers that only feed another
// layer are left without it.
LayerRecipe flagged(LayerRecipe l)
{
    l.outputFlags = 1;
    return l;
}

// Makes a layer whose output is the given bytes, so the expected results can be worked out by
// hand. The bytes must fill w * h elements of dataType: 4 x 1 elements of 8 bits come with 4
// bytes.
LayerRecipe fixedLayer(const std::string& type, uint32_t dataType, int32_t shift, float scale, uint16_t w, uint16_t h,
                       std::vector<uint8_t> bytes)
{
    LayerRecipe l;
    l.typeName = type;
    l.outputs = {outputOf(w, h, 1, 1, dataType)};
    // A raw value stands for raw * scale / 2^shift, so a negative shift enlarges it. With shift 3
    // and scale 1, raw 8 means 1.0.
    l.outputs[0].shift = shift;
    l.outputs[0].scale = scale;
    l.part = std::move(bytes);
    l.outputFlags = 1;
    return l;
}

// Flattens the rows into seven floats apiece. The row count is lost, so the shape handed to
// constLayer has to repeat it: three rows go with 1, 1, 7, 3.
std::vector<float> boxes(std::initializer_list<std::array<float, 7>> rows)
{
    std::vector<float> v;
    for (const auto& r : rows)
        v.insert(v.end(), r.begin(), r.end());
    return v;
}

// A raw blob carries its scale as the bit pattern of a float inside the pointer field data2. The
// bits must be copied, not converted: 0.125 is stored as 0x3E000000, which as an integer would
// turn into about 1.04e9.
float scaleOf(const NT_CNN_BLOB& blob)
{
    const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blob.data2));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Copies the bytes, so p may be any address in the byte-typed float area. The caller answers for n
// floats being there.
std::vector<float> floatsAt(const void* p, size_t n)
{
    std::vector<float> v(n);
    std::memcpy(v.data(), p, n * 4);
    return v;
}

std::vector<uint32_t> shapeOf(const NT_CNN_BLOB& b)
{
    return {b.shape[0], b.shape[1], b.shape[2], b.shape[3]};
}

// The tests run the network once and then call postProcess() as often as they need, editing
// table() in between. The layer outputs stay in their buffers, so a changed result comes from the
// edit alone.
class PostProcess : public LayerNetTest {
protected:
    // Layers: 0 input; 1 a YoloOutput list of three boxes; 2 a 16-bit 2 x 2 map (shift 3).
    void yoloThenConv(uint32_t refresh = 0)
    {
        HwModelRecipe r;
        r.layers = {
            flagged(constLayer(yoloValues_, 1, 1, 7, 3, "YoloOutput")),
            fixedLayer("Conv", SNN1_DT_S16, 3, 1.0f, 2, 2, modelkit::constPart(std::vector<int16_t>{8, -16, 4, 1}))};
        create(r, 0, refresh);
        // An ASSERT in a helper returns from the helper only; the calling test carries on.
        ASSERT_EQ(run(), 0);
    }
    const std::vector<float> yoloValues_ =
        boxes({{0, 0.9f, 1, 2, 3, 4, 0}, {1, 0.8f, 5, 6, 7, 8, 0}, {0, 0.7f, 9, 9, 9, 9, 0}});
};

TEST_F(PostProcess, FloatBlobsFollowEachOther)
{
    yoloThenConv();
    ASSERT_EQ(postProcess(), 0);
    const NT_CNN_PROC_OUTPUT& out = output();
    ASSERT_EQ(out.outputCount, 2u);
    EXPECT_EQ(shapeOf(out.outputs[0]), (std::vector<uint32_t>{3, 7, 1, 1}));
    EXPECT_EQ(out.outputs[0].data, floatArea());
    EXPECT_EQ(floatsAt(floatArea(), 21), yoloValues_);
    // Offsets are in bytes: 3 * 7 = 21 floats put the next blob at 84.
    EXPECT_EQ(out.outputs[1].data, floatArea() + 21 * 4);
    EXPECT_EQ(out.outputs[1].dataType, NT_CNN_DT_F32);
    // The raw values 8, -16, 4 and 1 divided by 2^3.
    EXPECT_EQ(floatsAt(out.outputs[1].data, 4), (std::vector<float>{1.0f, -2.0f, 0.5f, 0.125f}));

    // A written-back shape moves the next blob; the refresh flag puts the declared one back.
    table()[0].batch = 2;
    ASSERT_EQ(postProcess(), 0);
    // out refers to the live result record, so it shows the second call without being fetched
    // again. Two rows of seven floats move the blob to byte 56.
    EXPECT_EQ(out.outputs[1].data, floatArea() + 14 * 4);
}

// Makes the same edit as the test above with the refresh flag set: the declared three rows return,
// and the second blob is back at byte 84.
TEST_F(PostProcess, RefreshFlagReplacesWrittenBackShapes)
{
    yoloThenConv(1);
    table()[0].batch = 2;
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(output().outputs[0].shape[0], 3u);
    EXPECT_EQ(output().outputs[1].data, floatArea() + 21 * 4);
}

TEST_F(PostProcess, RawOutputKeepsFixedPointWithItsScale)
{
    HwModelRecipe r;
    r.layers = {
        fixedLayer("Conv8", SNN1_DT_S8, 3, 1.0f, 4, 1, {1, 2, 3, 4}),
        fixedLayer("Conv16", SNN1_DT_S16, -2, 0.5f, 4, 1, modelkit::constPart(std::vector<int16_t>{1, 2, 3, 4})),
        flagged(constLayer(yoloValues_, 1, 1, 7, 3, "YoloOutput"))};
    // The second argument asks for raw output, which leaves the fixed-point layers unconverted.
    create(r, 1);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(postProcess(), 0);
    const NT_CNN_PROC_OUTPUT& out = output();
    ASSERT_EQ(out.outputCount, 3u);
    EXPECT_EQ(out.outputs[0].dataType, NT_CNN_DT_S8);
    EXPECT_EQ(scaleOf(out.outputs[0]), 0.125f);
    EXPECT_EQ(out.outputs[0].data, reinterpret_cast<void*>(static_cast<uintptr_t>(buffer(1).va))); // its own memory
    EXPECT_EQ(out.outputs[1].dataType, NT_CNN_DT_S16);
    // The shift of -2 multiplies by 4, so 0.5 * 4 = 2; for the first blob, 1 / 2^3 = 0.125.
    EXPECT_EQ(scaleOf(out.outputs[1]), 2.0f);
    EXPECT_EQ(out.outputs[1].data, reinterpret_cast<void*>(static_cast<uintptr_t>(buffer(2).va)));
    // YoloOutput is handed out as float, after the fixed-point lengths 4 and 8.
    EXPECT_EQ(out.outputs[2].dataType, NT_CNN_DT_F32);
    EXPECT_EQ(out.outputs[2].data, floatArea() + 12);
    EXPECT_EQ(floatsAt(out.outputs[2].data, 21), yoloValues_);
}

TEST_F(PostProcess, PoolingOutputComesFromItsSecondBuffer)
{
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash("Pooling");
    s.inQuant = {1, 0};
    s.outQuant = {1, 0};
    s.params = {16, 16, 0, 2, 1, 0, 2, 2};
    auto pooling = callLayer("Pooling", {1}, s, {outputOf(1, 1)});
    // The largest of the four inputs is 9, and a shift of 1 makes it 9 / 2 = 4.5.
    pooling.outputs[0].shift = 1;
    HwModelRecipe r;
    r.layers = {constLayer(std::vector<int16_t>{3, 9, -4, 1}, 2, 2), flagged(pooling)};
    create(r);
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(floatsAt(floatArea(), 1), (std::vector<float>{4.5f}));
}

TEST_F(PostProcess, FailuresOfTheLibraryAndOfTheBound)
{
    yoloThenConv();
    // A layer number the library does not know.
    table()[0].layerNumber = 99;
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_NMS_INPUT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/custnn_post_process.cpp, Line: 00175: NMS_get_inputdata_error\n");
    // Puts the right number back, so that the next call gets past the input lookup and reaches the
    // conversion.
    table()[0].layerNumber = 1;
    // The conversion of the 16-bit map fails.
    vendor_ai_test_fail_next(VENDOR_AI_CALL_TRANSFORM_FLOAT, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_OUTPUT_POST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/custnn_post_process.cpp, Line: 00214: post_layer\n");

    // A written-back shape larger than the float area is refused, and nothing lands past it.
    const uint32_t capacity = handle_->hwOutputSize;
    // What lies behind the area is not known, so 64 bytes are recorded before the call and
    // compared afterwards. The copy has to be taken before postProcess().
    std::vector<uint8_t> after(floatArea() + capacity, floatArea() + capacity + 64);
    // 1000 rows of 28 bytes are 28000 bytes, against the three rows declared.
    table()[0].batch = 1000;
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_OUTPUT_POST);
    // The text is not checked here, but the capture still has to be closed.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::equal(after.begin(), after.end(), floatArea() + capacity));
}

// The same forced conversion failure as for the 16-bit map, but on a Pooling layer it gives a
// different code and message. It is armed after run(), so only the post-process step can meet it.
TEST_F(PostProcess, PoolingConversionFailureHasItsOwnCode)
{
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash("Pooling");
    s.inQuant = {1, 0};
    s.outQuant = {1, 0};
    s.params = {16, 16, 0, 2, 1, 0, 2, 2};
    HwModelRecipe r;
    r.layers = {constLayer(std::vector<int16_t>{3, 9, -4, 1}, 2, 2),
                flagged(callLayer("Pooling", {1}, s, {outputOf(1, 1)}))};
    create(r);
    ASSERT_EQ(run(), 0);
    vendor_ai_test_fail_next(VENDOR_AI_CALL_TRANSFORM_FLOAT, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_POOLING_POST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/custnn_post_process.cpp, Line: 00212: pooling_post_error\n");
}

class NmsMode : public LayerNetTest {
protected:
    // Flags the lists itself, so callers pass plain recipes. Mode 1 gives rows of seven floats and
    // mode 2 rotated boxes of eight.
    void build(uint16_t mode, std::vector<LayerRecipe> lists, uint16_t maxCount = 12)
    {
        HwModelRecipe r;
        for (auto& l : lists)
            r.layers.push_back(flagged(l));
        r.mode = mode;
        r.maxOutputCount = maxCount;
        r.keepTopK = 10;
        r.iouThreshold = 0.5f;
        r.extraBufferBytes = 8192;
        create(r);
        ASSERT_EQ(run(), 0);
    }
};

TEST_F(NmsMode, OneBlobOfBoxesFromTheListsOfAllOutputs)
{
    build(1, {constLayer(boxes({{0, 0.9f, 0, 0, 9, 9, 0}, {0, 0.6f, 1, 0, 10, 9, 0}}), 1, 1, 7, 2, "YoloOutput"),
              constLayer(boxes({{1, 0.7f, 0, 0, 9, 9, 0}}), 1, 1, 7, 1, "YoloOutput")});
    ASSERT_EQ(postProcess(), 0);
    const NT_CNN_PROC_OUTPUT& out = output();
    ASSERT_EQ(out.outputCount, 1u);
    EXPECT_EQ(shapeOf(out.outputs[0]), (std::vector<uint32_t>{2, 7, 1, 1}));
    EXPECT_EQ(out.outputs[0].data, floatArea());
    // The 0.6 box overlaps the 0.9 one at 90 / 110 = 0.82 and is dropped. The 0.7 box has the same
    // corners as the winner but stays, as its class is 1.
    EXPECT_EQ(floatsAt(floatArea(), 14), boxes({{0, 0.9f, 0, 0, 9, 9, 0}, {1, 0.7f, 0, 0, 9, 9, 0}}));

    // No surviving box: the placeholder row.
    table()[0].batch = 0;
    table()[1].batch = 0;
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(shapeOf(out.outputs[0]), (std::vector<uint32_t>{1, 7, 1, 1}));
    EXPECT_EQ(floatsAt(floatArea(), 7), boxes({{-1, 0, 0, 0, 0, 0, 0}}));

    // Boxes beyond the layer's own buffer are not read.
    table()[0].batch = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_NMS_INPUT);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NMS_get_inputdata_error"), std::string::npos);
}

TEST_F(NmsMode, FourListsOrAnAreaTooSmallAreRefused)
{
    const auto one = constLayer(boxes({{0, 0.9f, 0, 0, 9, 9, 0}}), 1, 1, 7, 1, "YoloOutput");
    // One list more than the NMS layer accepts. Two messages result, first the layer's own and
    // then the dispatcher's.
    build(1, {one, one, one, one});
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_NMS_POST);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/vzann_nms_layer.cpp, Line: 00171: NMS_Process_param_err\n"
              "File: ../../../../HARDCORE_CUST/src/custnn_post_process.cpp, Line: 00144: CUSTNN_NMS_process error\n");
}

TEST_F(NmsMode, AreaSizedFromAOneChannelFirstOutputIsNotOverrun)
{
    // The float area holds D x 1 floats (D = 2): too small for even the placeholder row.
    build(1,
          {constLayer(std::vector<float>{0.5f}, 1, 1, 1, 1, "YoloOutput"),
           constLayer(boxes({{0, 0.9f, 0, 0, 9, 9, 0}}), 1, 1, 7, 1, "YoloOutput")},
          2);
    table()[0].batch = 0; // the first list is empty; one row is still written
    // Two floats are 8 bytes, while one row of seven takes 28.
    const uint32_t capacity = handle_->hwOutputSize;
    std::vector<uint8_t> after(floatArea() + capacity, floatArea() + capacity + 32);
    testing::internal::CaptureStdout();
    EXPECT_EQ(postProcess(), CUSTNN_ERR_NMS_POST);
    // The dispatcher's message stands alone, without one from the NMS layer, unlike the refusal of
    // four lists.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/custnn_post_process.cpp, Line: 00141: CUSTNN_NMS_process error\n");
    EXPECT_TRUE(std::equal(after.begin(), after.end(), floatArea() + capacity));
}

TEST_F(NmsMode, RotatedBoxesAndNoCandidates)
{
    // Three rows of eight floats, though the source breaks after twelve. The second box is the
    // first turned by one more degree, so the two overlap almost fully and the one scoring 0.8
    // goes.
    const std::vector<float> rboxes{10, 10,   8, 4, 30, 0.9f, 0, 0, 10, 10,   8, 4,
                                    31, 0.8f, 0, 0, 40, 10,   8, 4, 0,  0.7f, 0, 0};
    build(2, {constLayer(rboxes, 1, 1, 8, 3, "YoloRboxProposal")});
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(shapeOf(output().outputs[0]), (std::vector<uint32_t>{2, 8, 1, 1}));
    EXPECT_EQ(floatsAt(floatArea(), 1), (std::vector<float>{10}));
    // A row of eight floats takes 32 bytes, so this is the x of the second row.
    EXPECT_EQ(floatsAt(floatArea() + 32, 1), (std::vector<float>{40}));

    table()[0].batch = 0;
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(output().outputCount, 1u);
    // Rotated boxes have no placeholder row: the blob is still counted, with zero rows.
    EXPECT_EQ(shapeOf(output().outputs[0]), (std::vector<uint32_t>{0, 8, 1, 1}));
}

} // namespace
