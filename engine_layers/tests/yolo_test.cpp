// YOLO output core and the single-map YoloOutput layer: kit heads run through the stand-in
// into the layer, the dispatcher (float blob or NMS post layer) and the job body.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "engine_testing.h"
#include "layer_net.h"
#include "nt_acnn_ylout.h"
#include "vzann.h"
#include "yolo_heads.h"

namespace {

using modelkit::YoloCell;
using modelkit::YoloHead;
using modelkit::YoloOutputWords;

// The approximation is (1 + x / 256)^256. At x = -256 its base is 0, which gives exactly 0; at
// -300 the base is negative, and the result must still be 0. With exp~(-256) = 0 the logistic of
// 256 is exactly 1.
TEST(YoloCore, FastExponentAndLogistic)
{
    EXPECT_EQ(NT_ACNN_YLOUT_exp(-256.0f), 0.0f);
    EXPECT_EQ(NT_ACNN_YLOUT_exp(-300.0f), 0.0f);
    EXPECT_EQ(NT_ACNN_YLOUT_exp(0.0f), 1.0f);
    EXPECT_EQ(NT_ACNN_YLOUT_logistic_activate(256.0f), 1.0f);
    EXPECT_EQ(NT_ACNN_YLOUT_logistic_activate(0.0f), 0.5f);
    float a = 1.0f + 1.0f / 256.0f; // exp~(1) is (1 + 1/256)^256 in float
    // Eight squarings raise the base to the power 2^8 = 256. Repeating them in float reproduces
    // the rounding of each step, which std::pow would not. The result is about 2.713, not e.
    for (int i = 0; i < 8; ++i)
        a *= a;
    EXPECT_EQ(NT_ACNN_YLOUT_exp(1.0f), a);
}

// Boxes of a run: rows of 7 floats.
using Rows = std::vector<std::array<float, 7>>;

// build() makes the model, run() fills the output of the layer, and postProcess() turns that into
// the blob which rows() reads. The `mode` of build() selects the post step, and is separate from
// the `mode` in the words, which steers the layer itself. A row is class, score, x1, y1, x2, y2,
// image.
class YoloLayer : public LayerNetTest {
protected:
    // Layers: 0 input 32 x 32; 1 the head (fraction bits 8); 2 YoloOutput.
    void build(const YoloHead& head, const YoloOutputWords& words, uint16_t mode = 0)
    {
        // A given map replaces the one made from the cells; the head then supplies the dimensions,
        // the fraction bits and the parameters.
        auto map =
            constLayer(mapOverride_.empty() ? modelkit::yoloSingleMap(head) : mapOverride_,
                       static_cast<uint16_t>(head.width), static_cast<uint16_t>(head.height),
                       static_cast<uint16_t>(head.anchors * (head.classes + 5)), static_cast<uint16_t>(head.batch));
        // The raw map is fixed point, so its fraction bits have to be declared on the output that
        // the layer reads.
        map.outputs[0].shift = head.fracBits;
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloOutput");
        s.inQuant = {1, 0};
        s.outQuant = {1, 0};
        s.params = modelkit::yoloOutputParams(head, words);
        // In bytes, for H x W x A candidates of C + 7 floats. A 4 x 4 head with one anchor and one
        // class needs 16 x 8 x 4 = 512. The batch is no factor, whereas the output below has room
        // for 64 boxes per image.
        const uint32_t work = head.height * head.width * head.anchors * (head.classes + 7) * 4;
        auto yolo = callLayer("YoloOutput", {1}, s,
                              {outputOf(1, 1, 7, static_cast<uint16_t>(64 * head.batch), SNN1_DT_F32)}, work);
        yolo.outputFlags = 1;
        modelkit::HwModelRecipe r;
        r.layers = {map, yolo};
        r.mode = mode;
        r.maxOutputCount = 192;
        r.keepTopK = 100;
        r.iouThreshold = 0.45f;
        r.extraBufferBytes = 64 * 1024;
        create(r);
    }
    std::vector<int16_t> mapOverride_; // a head map given whole
    Rows rows() const
    {
        // The first dimension of the blob is the number of boxes, so this is valid after
        // postProcess().
        const NT_CNN_BLOB& b = output().outputs[0];
        Rows r(b.shape[0]);
        std::memcpy(r.data(), b.data, r.size() * sizeof r[0]);
        return r;
    }
    // Both steps are expected, not asserted, so a failed run goes on to rows(); the tests check
    // the row count before they index.
    Rows decode()
    {
        EXPECT_EQ(run(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(postProcess(), 0);
        return rows();
    }
};

// Anchors are fractions of the input here: 0.25 of 32 pixels is 8. Two entries serve heads with
// one anchor as well as with two.
YoloOutputWords quarterAnchors(float nms = 0.45f)
{
    YoloOutputWords w;
    w.anchorWidths = {0.25f, 0.25f};
    w.anchorHeights = {0.25f, 0.25f};
    w.nmsThreshold = nms;
    return w;
}

TEST_F(YoloLayer, OneCellBecomesOneBoxInInputPixels)
{
    YoloHead head;
    // The fields are image, anchor, row, column, class and objectness; other tests go on with the
    // x, y, width and height terms and the class logit.
    head.cells = {YoloCell{0, 0, 1, 2, 0, 4.0f}};
    build(head, quarterAnchors());
    const Rows r = decode();
    ASSERT_EQ(r.size(), 1u);
    // Centre (2.5 / 4, 1.5 / 4) of a 32 x 32 input, a quarter wide and high.
    const std::array<float, 7> want{0, NT_ACNN_YLOUT_logistic_activate(4.0f), 16, 8, 24, 16, 0};
    // In pixels the centre is (20, 12) and half the size is 4, which gives 16 to 24 across and 8
    // to 16 down.
    EXPECT_EQ(r[0], want);
    EXPECT_EQ(table()[0].batch, 1); // written back
    EXPECT_EQ(table()[0].channels, 7);
}

TEST_F(YoloLayer, LeftEdgeBoxIsMovedNotCut)
{
    YoloHead head;
    // With an x term of -4 the centre lies about 0.14 pixels from the left edge, so the box of 8
    // pixels would start near -3.9. Moved, it spans 0 to 8; cut, it would end near 4.1.
    head.cells = {YoloCell{0, 0, 0, 0, 0, 4.0f, -4.0f, 0.0f}};
    build(head, quarterAnchors());
    const Rows r = decode();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][2], 0.0f);
    EXPECT_EQ(r[0][4], 8.0f); // x1 + width x W_in
}

TEST_F(YoloLayer, ClassesSoftmaxAndNmsModes)
{
    // One class: class 0 scored by objectness alone, softmax flag or not.
    YoloHead one;
    one.cells = {YoloCell{0, 0, 1, 1, 0, 3.0f}};
    build(one, quarterAnchors());
    Rows r = decode();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], 0.0f);
    // The equality is exact, so no class probability enters the score when there is one class.
    EXPECT_EQ(r[0][1], NT_ACNN_YLOUT_logistic_activate(3.0f));

    // Two anchors on one cell, classes 0 and 1: mode 2 keeps both, mode 1 the better one.
    for (uint32_t mode : {2u, 1u}) {
        SCOPED_TRACE(mode);
        // Both states must be cleared before each new build in the same test.
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        YoloHead two;
        two.anchors = 2;
        two.classes = 2;
        two.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}, YoloCell{0, 1, 1, 1, 1, 3.0f}};
        YoloOutputWords w = quarterAnchors();
        w.mode = mode;
        build(two, w);
        r = decode();
        // The two anchors have the same size and sit on the same cell, so the boxes coincide. They
        // survive together when boxes of different classes don't suppress each other.
        ASSERT_EQ(r.size(), mode == 2 ? 2u : 1u);
        EXPECT_EQ(r[0][0], 0.0f);
        if (mode == 2)
            EXPECT_EQ(r[1][0], 1.0f);
        else // softmax over classes 2.0 and 0: the score is sigma x e^2 / (e^2 + 1) in exp~
            EXPECT_LT(r[0][1], NT_ACNN_YLOUT_logistic_activate(4.0f));
    }
}

TEST_F(YoloLayer, IouEqualToTheThresholdKeepsBoth)
{
    // Neighbouring cells, boxes 0.75 wide: IoU exactly 0.5.
    YoloHead head;
    // Across, the boxes span 0 to 0.75 and 0.25 to 1 of the input: overlap 0.5, union 1. They
    // touch the edges without crossing them, so no box is moved and the ratio stays exact.
    head.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}, YoloCell{0, 0, 1, 2, 0, 3.0f}};
    YoloOutputWords w;
    w.anchorWidths = {0.75f};
    w.anchorHeights = {0.75f};
    w.nmsThreshold = 0.5f;
    build(head, w);
    EXPECT_EQ(decode().size(), 2u);
    vendor_ai_test_reset();
    vezengine_test_slots_clear();
    // Now 0.5 is above the threshold and the weaker box goes. Together the two runs pin down the
    // comparison as strictly greater.
    w.nmsThreshold = 0.49f;
    build(head, w);
    EXPECT_EQ(decode().size(), 1u);
}

TEST_F(YoloLayer, AtMost64BoxesPerImageTheBestOnes)
{
    YoloHead head;
    head.height = head.width = 9;
    head.batch = 2;
    // The objectness rises with k, so the best cells come last and keeping the first 64 would
    // fail. Size terms of -8 shrink the boxes to a tiny fraction of a pixel, so none overlap and
    // the limit alone removes boxes.
    for (uint32_t k = 0; k < 81; ++k)
        head.cells.push_back(YoloCell{1, 0, k / 9, k % 9, 0, 1.0f + static_cast<float>(k) / 16.0f, 0, 0, -8.0f, -8.0f});
    YoloOutputWords w;
    w.anchorWidths = {0.5f};
    w.anchorHeights = {0.5f};
    w.stride = 4;
    build(head, w);
    const Rows r = decode();
    ASSERT_EQ(r.size(), 64u); // image 0 has none
    for (const auto& row : r)
        EXPECT_EQ(row[6], 1.0f);
    // Scores fall from k = 80 at the front to k = 80 - 63 = 17 at the end; the 17 weakest cells
    // are gone.
    EXPECT_EQ(r[0][1], NT_ACNN_YLOUT_logistic_activate(1.0f + 80.0f / 16.0f));
    EXPECT_EQ(r[63][1], NT_ACNN_YLOUT_logistic_activate(1.0f + 17.0f / 16.0f));
}

TEST_F(YoloLayer, ThroughTheNmsPostLayer)
{
    YoloHead head;
    head.anchors = 2;
    head.classes = 2;
    head.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}, YoloCell{0, 1, 1, 1, 1, 3.0f}, YoloCell{0, 0, 3, 3, 1, 2.0f}};
    YoloOutputWords w = quarterAnchors();
    w.mode = 2;
    // The 1 selects the NMS post layer, while the 2 in the words keeps the layer from suppressing
    // across classes. The two boxes that share a cell must pass both stages.
    build(head, w, 1);
    const Rows r = decode();
    ASSERT_EQ(r.size(), 3u); // by class: class 0, then class 1 by score
    EXPECT_EQ(r[0][0], 0.0f);
    EXPECT_EQ(r[1][0], 1.0f);
    EXPECT_EQ(r[2][0], 1.0f);
    // The class 1 cells have objectness 3 and 2, so this checks the order by score within a class.
    EXPECT_GT(r[1][1], r[2][1]);
}

TEST_F(YoloLayer, EndToEndThroughTheProcessEntry)
{
    YoloHead head;
    head.cells = {YoloCell{0, 0, 1, 2, 0, 4.0f}, YoloCell{0, 0, 3, 0, 0, 2.0f}};
    for (uint16_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        build(head, quarterAnchors(), mode);
        // Zeroed first, so that fields not set below are 0.
        NT_CNN_PROC_PARAM in{};
        in.inputCount = 1;
        const uint32_t shape[4] = {1, 3, 32, 32};
        std::memcpy(in.inputs[0].shape, shape, sizeof shape);
        in.inputs[0].dataType = NT_CNN_DT_U8;
        // The head is a constant map, so the expected boxes don't depend on what these pixels
        // hold.
        in.inputs[0].data = memory_->block(3 * 32 * 32);
        NT_CNN_PROC_OUTPUT out{};
        // This one call covers what decode() does with run() and postProcess().
        ASSERT_EQ(NT_CNN_Process_9832x_ctool(handle_, &in, sizeof in, &out, sizeof out), 0);
        ASSERT_EQ(out.outputCount, 1u);
        ASSERT_EQ(out.outputs[0].shape[0], 2u);
        EXPECT_EQ(out.outputs[0].shape[1], 7u);
        const auto* rows = static_cast<const float*>(out.outputs[0].data);
        EXPECT_EQ(std::vector<float>(rows, rows + 7),
                  (std::vector<float>{0, NT_ACNN_YLOUT_logistic_activate(4.0f), 16, 8, 24, 16, 0}));
        // Rows lie one behind the other, so index 7 + 1 is the score of the second, weaker box.
        EXPECT_EQ(rows[7 + 1], NT_ACNN_YLOUT_logistic_activate(2.0f));
    }
}

TEST_F(YoloLayer, EndToEndThroughTheEngineInterface)
{
    YoloHead head;
    head.cells = {YoloCell{0, 0, 1, 2, 0, 4.0f}};
    // Width 4, height 4 and 6 channels: one anchor times four box terms, objectness and one class.
    // The model is assembled here because the interface takes its bytes, while build() ends by
    // creating the network directly.
    auto map = constLayer(modelkit::yoloSingleMap(head), 4, 4, 6);
    map.outputs[0].shift = head.fracBits;
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash("YoloOutput");
    s.inQuant = {1, 0};
    s.outQuant = {1, 0};
    s.params = modelkit::yoloOutputParams(head, quarterAnchors());
    auto yolo = callLayer("YoloOutput", {1}, s, {outputOf(1, 1, 7, 64, SNN1_DT_F32)}, 4096);
    yolo.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {map, yolo};
    const std::vector<uint8_t> bytes = modelkit::buildHwModel(r);

    VZANN_MODEL_PARAM mp{};
    mp.size = static_cast<uint32_t>(bytes.size());
    mp.blob = placeBlob(bytes);
    MEM_TAB modelTab{};
    // The interface allocates nothing here: it reports a size, the caller sets the base, and the
    // same table then goes into the create call.
    ASSERT_EQ(VZANN_GetModelMemSize(&mp, &modelTab), VZANN_OK);
    modelTab.base = memory_->block(modelTab.size);
    VZANN_MODEL* model = nullptr;
    ASSERT_EQ(VZANN_CreateModel(&mp, &modelTab, &model), VZANN_OK);
    VZANN_CREATE_PARAM cp{};
    cp.inputCount = 1;
    const uint32_t shape[4] = {1, 3, 32, 32};
    std::memcpy(cp.inputs[0].blob.shape, shape, sizeof shape);
    cp.inputs[0].blob.dataType = VZANN_DT_U8;
    cp.extCount = 1;
    // Ties the network to the model created above, so the model has to exist first.
    cp.ext[0] = {0, model};
    MEM_TAB tab[2] = {};
    // The sizes come from the same parameters that VZANN_Create() receives, so cp must not change
    // between the two calls.
    ASSERT_EQ(VZANN_GetMemSize(&cp, tab), VZANN_OK);
    memory_->allocate(tab, 2);
    void* net = nullptr;
    ASSERT_EQ(VZANN_Create(&cp, tab, &net), VZANN_OK) << vendor_ai_test_last_refusal();

    VZANN_PROC_INPUT in{};
    in.inputCount = 1;
    VZANN_BLOB& b = in.inputs[0].blob;
    b.ndims = 4;
    std::memcpy(b.shape, shape, sizeof shape);
    // Strides equal to the shape describe an input without padding.
    std::memcpy(b.strideDims, shape, sizeof shape);
    b.dataType = VZANN_DT_U8;
    b.data = memory_->block(3 * 32 * 32);
    in.inputs[0].format = 6; // planar
    VZANN_PROC_OUTPUT out{};
    ASSERT_EQ(VZANN_Process(net, 0, &in, sizeof in, &out, sizeof out), VZANN_OK);
    ASSERT_EQ(out.outputCount, 1u);
    EXPECT_EQ(out.outputs[0].shape[0], 1u);
    EXPECT_EQ(out.outputs[0].shape[1], 7u);
    const auto* row = static_cast<const float*>(out.outputs[0].data);
    EXPECT_EQ(std::vector<float>(row, row + 7),
              (std::vector<float>{0, NT_ACNN_YLOUT_logistic_activate(4.0f), 16, 8, 24, 16, 0}));
    // Released in the reverse order of creation: the network was created on top of the model and
    // goes first.
    EXPECT_EQ(VZANN_Release(net), VZANN_OK);
    EXPECT_EQ(VZANN_ReleaseModel(model), VZANN_OK);
}

// A committed numpy emulation (fixtures/make_yolo_fixture.py, make_yolo3_fixture.py): the
// parameters, the raw maps one per line and the expected boxes as hex float bits.
struct YoloFixture {
    YoloHead head;
    YoloOutputWords words;
    // One entry per map line, in file order: a single entry for the one-map layer; box, objectness
    // and class maps for the three-map layer.
    std::vector<std::vector<int16_t>> maps;
    Rows rows;
};

std::string fixturePath(const std::string& name)
{
    return std::string(VEZ_SOURCE_DIR) + "/engine_layers/tests/fixtures/" + name;
}

// A count, then that many boxes of 7 hex float bit patterns.
void readRows(std::istream& in, Rows& rows)
{
    // Stays 0 if the count can't be read, which leaves the rows empty. The function reports
    // nothing itself, so callers test the stream afterwards.
    size_t expected = 0;
    in >> expected;
    rows.resize(expected);
    for (auto& row : rows)
        for (float& v : row) {
            std::string hex;
            in >> hex;
            uint8_t bytes[4] = {};
            // The digits give the bytes in memory order, so on a little-endian machine 1.0 reads
            // 0000803f. Text that is not eight digits long leaves the bytes at zero.
            for (int i = 0; i < 4 && hex.size() == 8; ++i)
                bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
            std::memcpy(&v, bytes, 4);
        }
}

// Returns void because a failed ASSERT leaves just this function. The caller wraps the call in
// ASSERT_NO_FATAL_FAILURE so that it stops as well.
void readYoloFixture(const std::string& name, size_t mapCount, YoloFixture& f)
{
    std::ifstream in(fixturePath(name));
    ASSERT_TRUE(in) << name;
    in >> f.head.batch >> f.head.anchors >> f.head.classes >> f.head.height >> f.head.width >> f.words.stride >>
        f.words.scoreThreshold >> f.words.nmsThreshold;
    // The tables must have their size before the loops below, which read as many values as there
    // are entries.
    f.words.anchorWidths.resize(f.head.anchors);
    f.words.anchorHeights.resize(f.head.anchors);
    for (float& v : f.words.anchorWidths)
        in >> v;
    for (float& v : f.words.anchorHeights)
        in >> v;
    std::string line;
    // The reads above leave the newline in the stream; without this call the first map would be
    // the empty rest of that line.
    std::getline(in, line); // end of the anchor line
    for (size_t m = 0; m < mapCount; ++m) {
        ASSERT_TRUE(std::getline(in, line));
        std::istringstream values(line);
        f.maps.emplace_back();
        // Reads to the end of the line. The number of values isn't stored in the file, so the
        // tests compare it with the head dimensions.
        for (int32_t raw; values >> raw;)
            f.maps.back().push_back(static_cast<int16_t>(raw));
    }
    readRows(in, f.rows);
    ASSERT_TRUE(in) << name << " is cut short";
}

// Three images with 0, 1 and 70 wanted cells against a numpy float32 emulation, bit for bit:
// post mode 0 copies the layer's boxes, post mode 1 passes them through the NMS post layer
// (which takes the first 64 and regroups them by image and class).
TEST_F(YoloLayer, AgreesWithTheFloat32Emulation)
{
    YoloFixture f;
    ASSERT_NO_FATAL_FAILURE(readYoloFixture("yolo_head.txt", 1, f));
    Rows afterPostLayer;
    // The post layer changes which boxes come out and in what order, so mode 1 has its own
    // expected rows.
    std::ifstream post(fixturePath("yolo_head_post1.txt"));
    readRows(post, afterPostLayer);
    ASSERT_TRUE(post) << "yolo_head_post1.txt";
    // Checked before the build, since the map is handed over with dimensions taken from the head
    // and not from its own length.
    ASSERT_EQ(f.maps[0].size(),
              size_t{f.head.batch} * f.head.anchors * (f.head.classes + 5) * f.head.height * f.head.width);
    f.words.mode = 1; // softmax, NMS across classes
    mapOverride_ = f.maps[0];
    for (uint16_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        build(f.head, f.words, mode);
        ASSERT_EQ(run(), 0);
        ASSERT_EQ(postProcess(), 0);
        const Rows got = rows();
        const Rows& want = mode == 0 ? f.rows : afterPostLayer;
        ASSERT_EQ(got.size(), want.size());
        // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different.
        for (size_t r = 0; r < got.size(); ++r)
            EXPECT_EQ(std::memcmp(got[r].data(), want[r].data(), sizeof got[r]), 0) << "row " << r;
    }
}

TEST_F(YoloLayer, RefusesWhatDoesNotFitItsBuffers)
{
    YoloHead head;
    head.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}};
    YoloOutputWords w = quarterAnchors();
    auto params = modelkit::yoloOutputParams(head, w);
    // Patched in the finished block, so the map and the declared shapes still describe a valid
    // head and the anchor count is the one thing wrong.
    params[22] = 33; // A > 32
    auto map = constLayer(modelkit::yoloSingleMap(head), 4, 4, 6);
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash("YoloOutput");
    s.inQuant = {1, 0};
    s.outQuant = {1, 0};
    s.params = params;
    auto yolo = callLayer("YoloOutput", {1}, s, {outputOf(1, 1, 7, 64, SNN1_DT_F32)}, 4096);
    yolo.outputFlags = 1;
    modelkit::HwModelRecipe r;
    r.layers = {map, yolo};
    create(r);
    // Capture has to start before the run, because the refusal prints its message there. The text
    // is compared whole, including the line number inside it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/vzann_ylout_3in.cpp, Line: 01187: CUSTNN_ylout_process_error\n");
}

// Counterpart of YoloLayer for heads split into three maps. Its build() sets no post mode, so
// decode() covers the default post step.
class YoloThreeMaps : public LayerNetTest {
protected:
    bool zeroAnchors_ = false;                       // the parameter block asks for no anchors
    std::optional<modelkit::YoloMaps> mapsOverride_; // the three maps given whole
    // Layers: 0 input 32 x 32; 1, 2, 3 the box, objectness and class maps; 4 YoloOutput.
    void build(const YoloHead& head, const YoloOutputWords& words, int classChannelsOff = 0)
    {
        const auto maps = mapsOverride_ ? *mapsOverride_ : modelkit::yoloThreeMaps(head);
        const auto w = static_cast<uint16_t>(head.width), h = static_cast<uint16_t>(head.height);
        const auto n = static_cast<uint16_t>(head.batch);
        auto classes = maps.classes;
        // Zeros fill the added channels, so the data still matches the channel count declared for
        // the class map below. What the layer then sees is a consistent map that disagrees with
        // its parameters.
        classes.resize(classes.size() + static_cast<size_t>(classChannelsOff) * w * h * n, 0);
        modelkit::CallSection s;
        s.hash = custnn_layer_type_hash("YoloOutput");
        s.inQuant = {1, 0, 1, 0, 1, 0};
        s.outQuant = {1, 0};
        s.params = modelkit::yoloOutputParams(head, words);
        // Changed after the block is made, so that the maps keep the real anchor count of the
        // head.
        if (zeroAnchors_)
            s.params[22] = 0;
        auto yolo = callLayer("YoloOutput", {1, 2, 3}, s,
                              {outputOf(1, 1, 7, static_cast<uint16_t>(64 * n), SNN1_DT_F32)}, 64 * 1024);
        yolo.outputFlags = 1;
        modelkit::HwModelRecipe r;
        // Per cell these carry 4 values for each anchor, then 1, then one for each class.
        r.layers = {constLayer(maps.boxes, w, h, static_cast<uint16_t>(4 * head.anchors), n),
                    constLayer(maps.objectness, w, h, static_cast<uint16_t>(head.anchors), n),
                    constLayer(classes, w, h, static_cast<uint16_t>(head.anchors * head.classes + classChannelsOff), n),
                    yolo};
        create(r);
    }
    Rows decode()
    {
        EXPECT_EQ(run(), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(postProcess(), 0);
        const NT_CNN_BLOB& b = output().outputs[0];
        Rows rows(b.shape[0]);
        std::memcpy(rows.data(), b.data, rows.size() * sizeof rows[0]);
        return rows;
    }
};

// Float bits in an order where neighbouring floats differ by one.
int64_t orderedBits(float v)
{
    // Float bits are sign and magnitude, so negative values are mirrored below zero; 0 and -0 both
    // map to 0. For example, 1.0 is 0x3F800000 and the next float 0x3F800001, one apart. The
    // 64-bit result lets values of opposite sign be subtracted without overflow.
    int32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits < 0 ? -int64_t{bits & 0x7FFFFFFF} : int64_t{bits};
}

// Three images with 0, 1 and 70 wanted cells (68 candidates kept, so the 64 limit and the
// suppression window act) against the numpy emulation: within 1 ulp where exp and log enter.
TEST_F(YoloThreeMaps, AgreesWithTheEmulationWithinOneUlp)
{
    YoloFixture f;
    ASSERT_NO_FATAL_FAILURE(readYoloFixture("yolo3_head.txt", 3, f));
    const YoloHead& head = f.head;
    const size_t plane = size_t{head.height} * head.width * head.batch;
    // The three size checks also catch map lines in the wrong order, as far as their lengths
    // differ.
    ASSERT_EQ(f.maps[0].size(), plane * 4 * head.anchors);
    ASSERT_EQ(f.maps[1].size(), plane * head.anchors);
    ASSERT_EQ(f.maps[2].size(), plane * head.anchors * head.classes);
    // The maps are taken in the order box, objectness, class, matching the lines of the fixture.
    mapsOverride_ = modelkit::YoloMaps{f.maps[0], f.maps[1], f.maps[2]};
    f.words.mode = 0x11; // softmax, NMS across classes
    build(head, f.words);
    const Rows got = decode();
    ASSERT_EQ(got.size(), f.rows.size());
    // Guards the purpose of the fixture: with one box from the second image, a total above 64
    // needs the third image to fill its limit.
    ASSERT_GT(got.size(), 64u);
    for (size_t r = 0; r < got.size(); ++r) {
        // Class and image are whole numbers and must match exactly; the score and the four corners
        // between them get the tolerance.
        EXPECT_EQ(got[r][0], f.rows[r][0]) << "class of row " << r;
        EXPECT_EQ(got[r][6], f.rows[r][6]) << "image of row " << r;
        for (int k = 1; k < 6; ++k)
            EXPECT_LE(std::llabs(orderedBits(got[r][k]) - orderedBits(f.rows[r][k])), 1)
                << "row " << r << " value " << k << ": " << got[r][k] << " vs " << f.rows[r][k];
    }
}

TEST_F(YoloThreeMaps, PerClassModeKeepsAtMost21PerClassListedByClass)
{
    YoloHead head;
    head.classes = 3;
    head.height = head.width = 8;
    // Class 1 takes the first cells and class 0 the next, so a list in cell order would not pass.
    // The scores rise with k, so the best of each class come last.
    for (uint32_t k = 0; k < 55; ++k) // 25 of class 1, 25 of class 0, 5 of class 2; small and apart
        head.cells.push_back(YoloCell{0, 0, k / 8, k % 8,
                                      k < 25   ? 1u
                                      : k < 50 ? 0u
                                               : 2u,
                                      1.0f + static_cast<float>(k) / 32.0f, 0, 0, -3.0f, -3.0f, 3.0f});
    YoloOutputWords w;
    w.mode = 0x21; // softmax, per class
    // Eight cells of 4 pixels span the 32-pixel input.
    w.stride = 4;
    build(head, w);
    const Rows r = decode();
    // 21 of class 0, 21 of class 1 and all 5 of class 2 make 47, which stays below 64, so the
    // limit per class is what removes boxes.
    ASSERT_EQ(r.size(), 47u);
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(r[i][0], i < 21 ? 0.0f : i < 42 ? 1.0f : 2.0f) << i;
    // Within class 0 the scores must fall from row to row, although the cells were given in rising
    // order.
    for (size_t i = 1; i < 21; ++i)
        EXPECT_GT(r[i - 1][1], r[i][1]);
    EXPECT_EQ(table()[0].batch, 47);
}

TEST_F(YoloThreeMaps, IouEqualToTheThresholdSuppresses)
{
    YoloHead head;
    // The same two cells as in the single-map test, but here a tie suppresses the weaker box,
    // where that layer keeps both. Anchors count in cells here, so 3 of 4 cells equals the 0.75
    // used there.
    head.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}, YoloCell{0, 0, 1, 2, 0, 3.0f}};
    YoloOutputWords w;
    w.anchorWidths = {3.0f}; // half width 3 x 0.5 / 4 = 0.375: IoU exactly 0.5
    w.anchorHeights = {3.0f};
    w.nmsThreshold = 0.5f;
    build(head, w);
    Rows r = decode();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][2], 0.0f);
    // The centre is 1.5 cells x 8 = 12 pixels and half the width is 12, so the stronger box spans
    // 0 to 24.
    EXPECT_EQ(r[0][4], 24.0f);
    vendor_ai_test_reset();
    vezengine_test_slots_clear();
    // Just above the ratio of 0.5, so both boxes stay.
    w.nmsThreshold = 0.51f;
    build(head, w);
    EXPECT_EQ(decode().size(), 2u);
}

TEST_F(YoloThreeMaps, ThresholdClampedOnlyForTheCandidateCut)
{
    YoloHead head;
    // The two logits lie on either side of -4.6: the cell at -5 falls to the cut and the one at -4
    // passes. A cut at the given threshold of 0 would let both through.
    head.cells = {YoloCell{0, 0, 0, 0, 0, -5.0f}, YoloCell{0, 0, 2, 2, 0, -4.0f}};
    YoloOutputWords w;
    w.scoreThreshold = 0.0f; // the cut uses 0.01: logit -4.6
    build(head, w);
    const Rows r = decode();
    ASSERT_EQ(r.size(), 1u);
    // 16 + 4 - 4 = 16 pixels is the left edge of the cell in column 2, which identifies the
    // survivor.
    EXPECT_EQ(r[0][2], 8.0f * 2 + 4 - 0.5f * 8); // column 2 of a 4 x 4 grid, anchor 1 cell wide
}

TEST_F(YoloThreeMaps, Refusals)
{
    YoloHead head;
    head.cells = {YoloCell{0, 0, 1, 1, 0, 4.0f}};
    build(head, YoloOutputWords{}, 1); // one class channel too many
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File: ../../../../HARDCORE_CUST/src/vzann_ylout_3in.cpp, Line: 01102: CUSTNN_ylout_process_error\n");

    // The first refusal leaves its state behind, so it is cleared before the second model is
    // built.
    vendor_ai_test_reset();
    vezengine_test_slots_clear();
    zeroAnchors_ = true; // no anchors: refused without a message
    build(head, YoloOutputWords{});
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()),
              "custom layer 4 failed (" + std::to_string(static_cast<int32_t>(0x86100801)) + ")");
}

} // namespace
