// Python layer through the custom-layer road: inputs into the flow handle's float blobs, the
// forward function, outputs back (quantised, or float with the shape written back), its
// checks, and the text dumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "engine_testing.h"
#include "layer_net.h"
#include "temp_root.h"
#include "vezflow_provider.h"

namespace {

// This id goes both to the flow provider and into word 0 of the parameter block, and it turns up
// again in the dump file names (cust_layer_id_5_...), so changing it means changing those expected
// names as well.
constexpr uint32_t kLayerId = 5;

// Parameter block: id, then bit widths (2.., 66..) and shifts (130.., 194..).
std::vector<uint32_t> pythonParams(uint32_t id, uint32_t inWidth, uint32_t outWidth, int32_t inShift, int32_t outShift)
{
    // The four tables start 64 words apart (2, 66, 130, 194) and the last one ends at 2 + 4 x 64 =
    // 258. One entry of each is filled, for input 0 and output 0; word 1 and the rest stay 0.
    std::vector<uint32_t> p(258, 0);
    p[0] = id;
    p[2] = inWidth;
    p[66] = outWidth;
    // The cast keeps the bit pattern of a negative shift in the unsigned block.
    p[130] = static_cast<uint32_t>(inShift);
    p[194] = static_cast<uint32_t>(outShift);
    return p;
}

// Describes a Python layer that reads layer 1 and has one output. The default quantisation pairs
// {1, 0} leave the values as they are. The output flag makes it a network output, which gives it
// the row of table() that the tests inspect.
modelkit::LayerRecipe pythonLayer(std::vector<uint32_t> params, modelkit::OutputRecipe out,
                                  std::vector<int32_t> inQuant = {1, 0}, std::vector<int32_t> outQuant = {1, 0})
{
    modelkit::CallSection s;
    s.hash = custnn_layer_type_hash("Python");
    s.inQuant = std::move(inQuant);
    s.outQuant = std::move(outQuant);
    s.params = std::move(params);
    auto l = callLayer("Python", {1}, s, {out});
    l.outputFlags = 1;
    return l;
}

class PythonLayer : public LayerNetTest {
protected:
    VezflowProvider flow{kLayerId};

    // Layers: 0 input, 1 the Python layer's input, 2 the Python layer.
    void build(modelkit::LayerRecipe input, modelkit::LayerRecipe python)
    {
        modelkit::HwModelRecipe r;
        r.layers = {std::move(input), std::move(python)};
        create(r);
        // The handle is set last, so a test that wants a null one has to clear it after build. The
        // shapes on flow are not set here: each test registers its inputs, outputs and record
        // before it runs.
        cfg()->flowHandle = flow.address();
    }
    // The 2 is fixed because the Python layer comes right after the input and one constant layer
    // in every network of this fixture.
    std::string failure(int32_t code) { return "custom layer 2 failed (" + std::to_string(code) + ")"; }
    // Builds the single log line a failed check prints. The number is padded to five digits, so
    // 364 becomes 00364. The head takes 73 characters and a terminator, within the 96 bytes; the
    // text is appended outside that buffer, so its length is not limited.
    std::string message(int line, const char* text)
    {
        char head[96];
        std::snprintf(head, sizeof head,
                      "File: ../../../../HARDCORE_CUST/src/vzann_python_layer.cpp, Line: %05d: ", line);
        return head + std::string(text) + "\n";
    }
};

TEST_F(PythonLayer, NullHandleFailsBeforeAnyInput)
{
    flow.input(0, {1, 1, 1, 4}, false);
    build(constLayer(std::vector<float>{1, 2, 3, 4}, 4, 1),
          pythonLayer(pythonParams(kLayerId, 16, 16, 0, 0), outputOf(4, 1, 1, 1, SNN1_DT_F32)));
    cfg()->flowHandle = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), message(364, "CUSTNN_batch_elt_vezflow_handle is NULL"));
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), failure(CUSTNN_ERR_PYTHON));
    // The blob still holds its -999 filler, so the handle was checked before the input was copied.
    EXPECT_EQ(flow.inputData(0)[0], -999.0f);
}

// The expected values follow from a forward function that gives 2x + 1: 62.8 becomes 126.6 and 3
// becomes 7. Quantising adds 0.5, truncates towards zero and saturates to the range of int8_t.
TEST_F(PythonLayer, FloatInputCopiedAndOutputQuantisedToEightBits)
{
    const std::vector<float> in{62.8f, -64.85f, -0.8f, 3.0f};
    flow.input(0, {1, 1, 1, 4}, false);
    // The last argument asks for quantisation here; on an input the same flag asks for
    // dequantisation.
    flow.output(0, {1, 1, 1, 4}, true);
    flow.record({1, 1, 1, 4}, 1, 1);
    build(constLayer(in, 4, 1), pythonLayer(pythonParams(kLayerId, 16, 8, 0, 0), outputOf(4, 1, 1, 1, SNN1_DT_S8)));
    const VENDOR_AIS_OUTPUT_LAYER_INFO before = table()[0];
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(std::memcmp(flow.inputData(0).data(), in.data(), 16), 0); // byte for byte
    // 126.6 -> 127 (127.1 > 127), -128.7 -> -128, -0.6 -> 0 (-0.1 truncated), 7.
    EXPECT_EQ(values<int8_t>(2), (std::vector<int8_t>{127, -128, 0, 7}));
    // A quantised output leaves the declared shape alone, so the row must match its copy from
    // before the run.
    EXPECT_EQ(std::memcmp(&table()[0], &before, sizeof before), 0);
}

TEST_F(PythonLayer, DequantisedInputAndFloatOutputWithItsShape)
{
    flow.input(0, {1, 1, 1, 4}, true);
    flow.output(0, {1, 2, 1, 2}, false);
    flow.record({1, 2, 1, 2}, 1, 1);
    // F = 2^1 / 2 = 1, shift 2: each value / 4; a bit width of 0 means 16-bit data. A second
    // network output follows, which the write-back leaves alone.
    modelkit::HwModelRecipe r;
    // Written out by hand because build takes just two layers. The pair {2, 1} gives F and the
    // shift is 2, so 100 is read as 100 x 1 / 4 = 25.
    r.layers = {constLayer(std::vector<int16_t>{100, -50, 8, 0}, 4, 1),
                pythonLayer(pythonParams(kLayerId, 0, 16, 2, 0), outputOf(4, 1, 1, 1, SNN1_DT_F32), {2, 1}),
                constLayer(std::vector<int16_t>{1, 2}, 2, 1)};
    r.layers.back().outputFlags = 1;
    create(r);
    cfg()->flowHandle = flow.address();
    const VENDOR_AIS_OUTPUT_LAYER_INFO other = table()[1];
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(flow.inputData(0), (std::vector<float>{25.0f, -12.5f, 2.0f, 0.0f}));
    EXPECT_EQ(values<float>(2), (std::vector<float>{51.0f, -24.0f, 5.0f, 1.0f}));
    // The recorded shape {1, 2, 1, 2} is in the order batch, channels, height, width. It replaces
    // the declared width of 4, and the element count stays 4.
    const VENDOR_AIS_OUTPUT_LAYER_INFO& e = table()[0];
    EXPECT_EQ(e.width, 2);
    EXPECT_EQ(e.height, 1);
    EXPECT_EQ(e.channels, 2);
    EXPECT_EQ(e.batch, 1);
    EXPECT_EQ(std::memcmp(&table()[1], &other, sizeof other), 0);
    EXPECT_EQ(flow.calls(), 1u);
}

// Each case breaks one thing and expects exactly one message. The two size cases use five elements
// against layers that hold four; the input one is caught before forward, the output one once
// forward has given its shape.
TEST_F(PythonLayer, Refusals)
{
    struct Case {
        const char* what;
        uint32_t id;
        std::array<uint32_t, 4> inShape;
        std::array<uint32_t, 4> recordShape;
        bool failForward;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {"forward fails", kLayerId, {1, 1, 1, 4}, {1, 1, 1, 4}, true, 393, "CUSTNN_batch_elt_cust_forward failed"},
        {"layer id 100", 100, {1, 1, 1, 4}, {1, 1, 1, 4}, false, 368, "CUSTNN_batch_elt_param_error"},
        {"input past its buffer",
         kLayerId,
         {1, 1, 1, 5},
         {1, 1, 1, 4},
         false,
         381,
         "CUSTNN_batch_elt_input_size_error"},
        {"output past its buffer",
         kLayerId,
         {1, 1, 1, 4},
         {1, 1, 1, 5},
         false,
         410,
         "CUSTNN_batch_elt_output_size_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        flow.input(0, c.inShape, true);
        flow.output(0, c.recordShape, false);
        flow.record(c.recordShape, 1, 1);
        // Set on each pass, also to false, because flow outlives the loop body and the first case
        // leaves it failing.
        flow.failForward(c.failForward);
        build(constLayer(std::vector<int16_t>{1, 2, 3, 4}, 4, 1),
              pythonLayer(pythonParams(c.id, 16, 16, 0, 0), outputOf(4, 1, 1, 1, SNN1_DT_F32)));
        testing::internal::CaptureStdout();
        EXPECT_EQ(run(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), message(c.line, c.text));
        EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), failure(CUSTNN_ERR_PYTHON));
    }
}

// Runs in a temporary working folder.
class InFolder {
public:
    // The dump folder is relative to the working folder, so switching to a temporary one keeps
    // dumps out of the caller's folder. The old path is read in the initialiser list, before the
    // switch.
    InFolder() : old_(std::filesystem::current_path()) { std::filesystem::current_path(root_.path()); }
    // This body runs before the members are destroyed, so the process has left the temporary
    // folder by the time root_ goes away.
    ~InFolder() { std::filesystem::current_path(old_); }
    const std::filesystem::path& path() const { return root_.path(); }

private:
    TempRoot root_;
    std::filesystem::path old_;
};

// Runs the same network twice with the dump switch as the one difference: first no print and no
// folder, then both. The input is dequantised by 2^2, so 4, 8, 12, 16 reach forward as 1, 2, 3, 4
// and come back as 3, 5, 7, 9.
TEST_F(PythonLayer, TextDumpsOnlyWhenSwitchedOn)
{
    flow.input(0, {1, 1, 1, 4}, true);
    flow.output(0, {1, 1, 1, 4}, false);
    flow.record({1, 1, 1, 4}, 1, 1);
    build(constLayer(std::vector<int16_t>{4, 8, 12, 16}, 4, 1),
          pythonLayer(pythonParams(kLayerId, 16, 16, 2, 0), outputOf(4, 1, 1, 1, SNN1_DT_F32)));
    InFolder folder;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(postProcess(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "ai_sdk_cust_dump"));

    g_cust_layer_dump_txt_data = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(run(), 0);
    ASSERT_EQ(postProcess(), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("##AI_SDK_INFO## :input_need_dequant 1, data size 4, in_shift 2, in_bw 16\n"),
              std::string::npos);
    EXPECT_NE(printed.find("\n##AI_SDK_INFO## inblob[0] first 10 data:\n4, 1.00\n8, 2.00\n"), std::string::npos);
    EXPECT_NE(printed.find("##AI_SDK## :output_need_quant 0, data size 4, out_shift 0, out_bw 16\n"),
              std::string::npos);
    const auto dir = folder.path() / "ai_sdk_cust_dump";
    // A file that cannot be opened reads as an empty string, so a missing dump fails the
    // comparison instead of passing unseen.
    auto read = [&](const char* name) {
        std::ifstream in(dir / name);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read("cust_layer_id_5_in_blob[0]_shiftbit_2_1x1x1x4_float32.txt"), "1.000\n2.000\n3.000\n4.000\n");
    EXPECT_EQ(read("cust_layer_id_5_in_blob[0]_shiftbit_2_1x1x1x4_int16.txt"), "4\n8\n12\n16\n");
    EXPECT_EQ(read("cust_layer_id_5_out_blob[0]_shiftbit_0_1x1x1x4_float32.txt"), "3.000\n5.000\n7.000\n9.000\n");
    // The output stays float, so there is no 16-bit form of it to dump.
    EXPECT_FALSE(std::filesystem::exists(dir / "cust_layer_id_5_out_blob[0]_shiftbit_0_1x1x1x4_int16.txt"));
    // The dispatcher's dump of the Python output (float, 32 bits).
    EXPECT_EQ(read("postproc_blob[0]_shiftbit_0_1x1x1x4_float32.txt"), "3.000\n5.000\n7.000\n9.000\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "postproc_blob[0]_shiftbit_0_1x1x1x4_int32.txt"));
}

} // namespace
