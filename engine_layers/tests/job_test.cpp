// The neural-engine job body over kit networks: argument and input checks, the input
// set-up forms the library sees, float inputs, diff models, each library failure's code, and
// what a failing job leaves behind (nothing set up, the caller's output untouched).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine_testing.h"
#include "layer_net.h"
#include "nt_cnn_errors.h"

namespace {

using modelkit::HwModelRecipe;
using modelkit::InputRecipe;

// Fixture for one job at a time. A test calls build, which creates handle_ and paints out, then
// setInput for each input, then process. The in record lives across jobs, so a test that builds
// several networks clears it before each one.
class HwJob : public LayerNetTest {
protected:
    NT_CNN_PROC_PARAM in{};
    NT_CNN_PROC_OUTPUT out{};

    // One 16-bit output map after the inputs (shift 1).
    void build(std::vector<InputRecipe> inputs, uint32_t diffBytes = 0, uint32_t type = NT_CNN_DT_U8, uint32_t n = 1)
    {
        // Reads r.inputs[0], so at least one input is required. The batch n and the type apply to
        // input 0 only; further inputs are created with one image of 8-bit data.
        HwModelRecipe r;
        r.inputs = std::move(inputs);
        r.diffBytes = diffBytes;
        auto map = constLayer(std::vector<int16_t>{2, 4, -6, 8}, 2, 2);
        // With shift 1 the stored 2, 4, -6, 8 come out as the floats 1, 2, -3, 4.
        map.outputs[0].shift = 1;
        map.outputFlags = 1;
        r.layers = {map};
        uint8_t* blob = placeRecipe(r);
        NT_CNN_CREATE_PARAM param =
            paramFor(blob, n, r.inputs[0].channels, r.inputs[0].height, r.inputs[0].width, type);
        param.inputCount = static_cast<uint32_t>(r.inputs.size());
        // Starts at 1 because paramFor has already described input 0.
        for (uint32_t i = 1; i < param.inputCount; ++i) {
            const uint32_t shape[4] = {1, r.inputs[i].channels, r.inputs[i].height, r.inputs[i].width};
            std::memcpy(param.inputShape[i], shape, sizeof shape);
            param.inputType[i] = NT_CNN_DT_U8;
        }
        // ASSERT_EQ returns from the enclosing function without a value, so build has to stay
        // void.
        ASSERT_EQ(sizeAndCreate(param, &handle_), 0) << vendor_ai_test_last_refusal();
        floatArea_ = static_cast<uint8_t*>(handle_->hwOutput->outputs[0].data);
        // Paints the record with a pattern that outputUntouched looks for, so a job that writes
        // even one other byte before failing is noticed.
        std::memset(&out, 0xAB, sizeof out);
    }
    // Input i: n x c x h x w of the type in platform memory (offset bytes past 64).
    uint8_t* setInput(uint32_t i, uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t format = 0,
                      uint32_t type = NT_CNN_DT_U8, uint32_t offset = 0)
    {
        // The count only grows, so inputs may be set in either order, but a smaller set of inputs
        // needs a cleared record first.
        in.inputCount = std::max(in.inputCount, i + 1);
        in.format[i] = format;
        NT_CNN_BLOB& b = in.inputs[i];
        const uint32_t shape[4] = {n, c, h, w};
        std::memcpy(b.shape, shape, sizeof shape);
        // Strides equal the shape: rows and planes follow each other without padding.
        std::memcpy(b.strideDims, shape, sizeof shape);
        b.dataType = type;
        // Four bytes an element is enough for float data as well as 8-bit data, and the 128 spare
        // bytes leave room for the offset.
        uint8_t* data = memory_->block(n * c * h * w * 4 + 128) + offset;
        b.data = data;
        return data;
    }
    int32_t process() { return NT_CNN_Process_9832x_ctool(handle_, &in, sizeof in, &out, sizeof out); }
    bool outputUntouched() const
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
        return std::all_of(bytes, bytes + sizeof out, [](uint8_t b) { return b == 0xAB; });
    }
    // Copies the library's list of fed inputs in feeding order, so f[0] is the first input or
    // layer the job set up.
    std::vector<VENDOR_AI_FED_INPUT> fed() const
    {
        std::vector<VENDOR_AI_FED_INPUT> v(vendor_ai_test_fed_count());
        for (uint32_t i = 0; i < v.size(); ++i)
            vendor_ai_test_fed_at(i, &v[i]);
        return v;
    }
    uint32_t calls(VENDOR_AI_CALL c) const { return vendor_ai_test_call_count(c); }
};

// Takes width, height, channels, while setInput takes batch, channels, height, width: input(16, 8,
// 1) goes with setInput(1, 1, 1, 8, 16).
InputRecipe input(uint32_t w, uint32_t h, uint32_t c = 3, uint32_t format = SNN1_FMT_PLANAR_U8, int32_t frac = 0,
                  uint32_t layers = 1)
{
    InputRecipe r;
    r.width = w;
    r.height = h;
    r.channels = c;
    r.format = format;
    r.fracBits = frac;
    r.layers = layers;
    return r;
}

TEST_F(HwJob, EntryAndBodyRefuseNullsAndSizes)
{
    build({input(32, 32)});
    setInput(0, 1, 3, 32, 32);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(handle_, nullptr, 768, &out, 2176), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(handle_, &in, 767, &out, 2176), NT_CNN_ERR_RECORD_SIZE);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(handle_, &in, 768, &out, 2175), NT_CNN_ERR_RECORD_SIZE);
    EXPECT_EQ(NT_CNN_Proc_HwNet(nullptr), NT_CNN_ERR_NULL);
    // The zeroed job has both sizes 0, so valid pointers alone still give the size error; once the
    // sizes are right, the missing output gives the null error.
    NT_CNN_HW_JOB job{};
    job.handle = handle_;
    job.in = &in;
    job.out = &out;
    EXPECT_EQ(NT_CNN_Proc_HwNet(&job), NT_CNN_ERR_RECORD_SIZE);
    job.inSize = 768;
    job.outSize = 2176;
    job.out = nullptr;
    EXPECT_EQ(NT_CNN_Proc_HwNet(&job), NT_CNN_ERR_NULL);
    job.out = &out;
    // The same job passes once its output is back, which shows that the refusals above came from
    // the fields changed and not from the network.
    EXPECT_EQ(NT_CNN_Proc_HwNet(&job), 0);
}

TEST_F(HwJob, OneImageRunsWithTheSingleInitialisation)
{
    build({input(32, 32)});
    uint8_t* data = setInput(0, 1, 3, 32, 32);
    ASSERT_EQ(process(), 0) << vendor_ai_test_last_refusal();
    // The record is a byte copy of the handle's own, pointers included, so out.outputs[0].data
    // refers to the handle's memory and not to a separate buffer.
    EXPECT_EQ(std::memcmp(&out, handle_->hwOutput, sizeof out), 0);
    ASSERT_EQ(out.outputCount, 1u);
    EXPECT_EQ(
        std::vector<float>(static_cast<float*>(out.outputs[0].data), static_cast<float*>(out.outputs[0].data) + 4),
        (std::vector<float>{1, 2, -3, 4}));
    const auto f = fed();
    ASSERT_EQ(f.size(), 1u);
    // A single input with a single layer takes the whole-network set-up, which reports layer -1
    // and makes no per-layer initialisation call.
    EXPECT_EQ(f[0].layerId, -1);
    // The library's record holds 32-bit addresses, so the pointer is narrowed in the same way
    // before comparing.
    EXPECT_EQ(f[0].record.va, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
    EXPECT_EQ(f[0].record.format, VENDOR_AI_FMT_RGB24);
    EXPECT_EQ(f[0].record.size, 3u * 32 * 32);
    EXPECT_EQ(f[0].record.lineOffset, 32u);
    EXPECT_EQ(calls(VENDOR_AI_CALL_INPUT_INIT), 1u);
    EXPECT_EQ(calls(VENDOR_AI_CALL_INPUT_UNINIT), 1u);
    EXPECT_EQ(calls(VENDOR_AI_CALL_INPUT_LAYER_INIT), 0u);
}

TEST_F(HwJob, LayeredFormFeedsEveryListedLayer)
{
    // Two inputs: one layer initialisation each.
    build({input(32, 32), input(16, 8, 1)});
    setInput(0, 1, 3, 32, 32);
    setInput(1, 1, 1, 8, 16);
    ASSERT_EQ(process(), 0) << vendor_ai_test_last_refusal();
    auto f = fed();
    // Two inputs switch the job to the layered form: each feed carries its layer's index in place
    // of -1, and each layer is released separately.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].layerId, 0);
    EXPECT_EQ(f[1].layerId, 1);
    EXPECT_EQ(f[1].record.format, VENDOR_AI_FMT_PLANE8);
    EXPECT_EQ(calls(VENDOR_AI_CALL_INPUT_LAYER_UNINIT), 2u);
}

TEST_F(HwJob, BatchOfTwoAdvancesByOneImagePerLayer)
{
    // One input, but two layers listed for it and a batch of 2, so each layer is fed one image.
    build({input(32, 32, 3, SNN1_FMT_PLANAR_U8, 0, 2)}, 0, NT_CNN_DT_U8, 2);
    uint8_t* data = setInput(0, 2, 3, 32, 32);
    ASSERT_EQ(process(), 0) << vendor_ai_test_last_refusal();
    const auto f = fed();
    ASSERT_EQ(f.size(), 2u);
    const auto va = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    EXPECT_EQ(f[0].record.va, va);
    // One image is 3 x 32 x 32 = 3072 bytes; the virtual and the physical address must advance
    // together.
    EXPECT_EQ(f[1].record.va, va + 3072);
    EXPECT_EQ(f[1].record.pa, f[0].record.pa + 3072);
    EXPECT_EQ(f[1].layerId, 1);
}

TEST_F(HwJob, FloatInputIsConvertedIntoTheConversionBuffer)
{
    build({input(32, 32, 3, SNN1_FMT_PLANAR_F32, 4)}, 0, NT_CNN_DT_F32);
    auto* values = reinterpret_cast<float*>(setInput(0, 1, 3, 32, 32, 0, NT_CNN_DT_F32));
    // With 4 fraction bits the scale is 16, so the scaled values climb in halves from -8.25:
    // element 0 becomes -8, element 1 (-7.75) also -8, element 17 (0.25) 0 and element 49 (16.25)
    // 16. Both signs are covered.
    for (int i = 0; i < 3072; ++i)
        values[i] = static_cast<float>(i % 50) * 0.03125f - 0.5f - 1.0f / 64;
    ASSERT_EQ(process(), 0) << vendor_ai_test_last_refusal();
    const auto f = fed();
    ASSERT_EQ(f.size(), 1u);
    const NT_CNN_POSTPROC_CFG* c = cfg();
    EXPECT_EQ(f[0].record.va, c->floatInputBuffer);
    EXPECT_EQ(f[0].record.format, VENDOR_AI_FMT_PLANE8);
    // The converted values are 16 bits wide, so a row of 32 takes 64 bytes and the size doubles,
    // although the format is still the plane one.
    EXPECT_EQ(f[0].record.lineOffset, 64u);
    EXPECT_EQ(f[0].record.size, 3072u * 2);
    const auto* fixed = reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(c->floatInputBuffer));
    for (int i : {0, 1, 17, 49, 3071})
        EXPECT_EQ(fixed[i], static_cast<int16_t>(std::round(values[i] * 16.0))) << i; // half away from zero

    // More than the buffer creation sized: refused before any conversion.
    const uint32_t conversions = calls(VENDOR_AI_CALL_FLOAT_TO_FIX);
    setInput(0, 3, 3, 32, 32, 0, NT_CNN_DT_F32);
    EXPECT_EQ(process(), NT_CNN_ERR_INPUT_SHAPE);
    EXPECT_EQ(calls(VENDOR_AI_CALL_FLOAT_TO_FIX), conversions);
}

TEST_F(HwJob, InputRefusals)
{
    struct Case {
        const char* what;
        InputRecipe model;
        uint32_t w, h, format, offset;
        int32_t roiWidth;
        int32_t code;
    };
    const InputRecipe yuv = input(640, 480, 3, SNN1_FMT_YUV420);
    // Widths are checked for being even before they are compared with the model: 641 is both odd
    // and different from the model's 640, yet the expected code is the odd one. The alignment case
    // moves the data by 4 bytes, which breaks the 16-byte rule.
    const Case cases[] = {
        {"odd YUV width", yuv, 641, 480, 10, 0, 0, NT_CNN_ERR_HW_YUV_ODD},
        {"odd region width", yuv, 640, 480, 10, 0, 101, NT_CNN_ERR_HW_ROI_ODD},
        {"YUV not on 16 bytes", yuv, 640, 480, 10, 4, 0, NT_CNN_ERR_HW_INPUT_ALIGN},
        {"size not the model's", input(32, 32), 32, 30, 0, 0, 0, NT_CNN_ERR_INPUT_SHAPE},
        {"YUV on a planar model", input(32, 32), 32, 32, 10, 0, 0, NT_CNN_ERR_HW_INPUT_FORMAT},
        {"unknown format", input(32, 32), 32, 32, 7, 0, 0, NT_CNN_ERR_HW_INPUT_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The library's state and the engine slots are cleared before the next build, so each case
        // starts with fresh call counts; the in record is cleared too, since a region width would
        // otherwise carry over.
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        in = {};
        build({c.model});
        setInput(0, 1, 3, c.h, c.w, c.format, NT_CNN_DT_U8, c.offset);
        // Element 2 of the region is its width; the others stay 0.
        in.roi[0][2] = c.roiWidth;
        EXPECT_EQ(process(), c.code);
        EXPECT_TRUE(outputUntouched());
        // Refusal has to come before the network is run, not merely before the output is written.
        EXPECT_EQ(calls(VENDOR_AI_CALL_PROC_NET), 0u);
    }
}

TEST_F(HwJob, EachLibraryFailureHasItsCodeAndUndoesTheSetUp)
{
    struct Case {
        VENDOR_AI_CALL call;
        int32_t code;
        bool layered;
        bool undoesInputs;
    };
    // layered picks the two-input network. undoesInputs marks the failures that come after a
    // complete set-up, where the release calls are counted; for the others only the code and the
    // untouched output are checked. The network run is listed twice because the two set-up forms
    // are released by different calls.
    const Case cases[] = {
        {VENDOR_AI_CALL_INPUT_INIT, NT_CNN_ERR_HW_NET_INIT, false, false},
        {VENDOR_AI_CALL_SET_USR_INFO, NT_CNN_ERR_HW_RUN, false, true},
        {VENDOR_AI_CALL_PROC_NET, NT_CNN_ERR_HW_RUN, false, true},
        {VENDOR_AI_CALL_GET_LAYER_MEM, NT_CNN_ERR_HW_RUN, false, true},
        {VENDOR_AI_CALL_INPUT_UNINIT, NT_CNN_ERR_HW_NET_INIT, false, false},
        {VENDOR_AI_CALL_INPUT_BLOB_INFO, NT_CNN_ERR_HW_NET_INIT, true, false},
        {VENDOR_AI_CALL_INPUT_LAYER_INIT, NT_CNN_ERR_HW_NET_INIT, true, false},
        {VENDOR_AI_CALL_INPUT_LAYER_UNINIT, NT_CNN_ERR_HW_NET_INIT, true, false},
        {VENDOR_AI_CALL_PROC_NET, NT_CNN_ERR_HW_RUN, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        in = {};
        if (c.layered) {
            build({input(32, 32), input(16, 8, 1)});
            // Input 1 is set ahead of input 0, which both forms share; the count still ends at 2.
            setInput(1, 1, 1, 8, 16);
        } else {
            build({input(32, 32)});
        }
        setInput(0, 1, 3, 32, 32);
        // Armed after build, so that the failure hits the job and not a call made during creation.
        vendor_ai_test_fail_next(c.call, 1);
        EXPECT_EQ(process(), c.code);
        EXPECT_TRUE(outputUntouched());
        if (c.undoesInputs) {
            // Every input that was set up is released exactly once: two layers in the layered
            // form, one whole-network release otherwise.
            EXPECT_EQ(calls(c.layered ? VENDOR_AI_CALL_INPUT_LAYER_UNINIT : VENDOR_AI_CALL_INPUT_UNINIT),
                      c.layered ? 2u : 1u);
        }
    }
}

TEST_F(HwJob, FloatConversionFailures)
{
    // The two library calls on the float path, looking up the input layer's memory and converting,
    // have separate codes, so each is failed in turn on a new network.
    for (const auto& [call, code] : {std::pair{VENDOR_AI_CALL_INPUT_LAYER_MEM, NT_CNN_ERR_HW_INPUT_MEM},
                                     std::pair{VENDOR_AI_CALL_FLOAT_TO_FIX, NT_CNN_ERR_HW_FLOAT_FIX}}) {
        vendor_ai_test_reset();
        vezengine_test_slots_clear();
        in = {};
        build({input(32, 32, 3, SNN1_FMT_PLANAR_F32)}, 0, NT_CNN_DT_F32);
        setInput(0, 1, 3, 32, 32, 0, NT_CNN_DT_F32);
        vendor_ai_test_fail_next(call, 1);
        EXPECT_EQ(process(), code);
        EXPECT_TRUE(outputUntouched());
    }
}

TEST_F(HwJob, DiffModelTakesOtherSizesAndPutsTheModelSizeBack)
{
    build({input(32, 32)}, 64);
    // The model is 32 x 32 and the input 30 high. Without the 64 diff bytes that size is refused
    // with NT_CNN_ERR_INPUT_SHAPE, as InputRefusals shows.
    setInput(0, 1, 3, 30, 32);
    // Copied before the job runs, because the comparison afterwards needs the values creation
    // left.
    const uint16_t width = cfg()->inputWidth, height = cfg()->inputHeight;
    ASSERT_EQ(process(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(cfg()->inputWidth, width);
    EXPECT_EQ(cfg()->inputHeight, height);
    EXPECT_EQ(calls(VENDOR_AI_CALL_PARS_DIFF), 1u);
    EXPECT_EQ(calls(VENDOR_AI_CALL_UNPARS_DIFF), 1u);

    // One failure comes after the diff has been parsed and one is the parse itself; both must
    // leave the model's size in the configuration and no diff size in the library.
    for (VENDOR_AI_CALL failing : {VENDOR_AI_CALL_PROC_NET, VENDOR_AI_CALL_PARS_DIFF}) {
        vendor_ai_test_fail_next(failing, 1);
        // The successful job above filled the record, so it is painted again before each failing
        // one.
        std::memset(&out, 0xAB, sizeof out);
        EXPECT_NE(process(), 0);
        EXPECT_EQ(cfg()->inputWidth, width);
        EXPECT_EQ(cfg()->inputHeight, height);
        // Preset to 1, so the zero sum shows that the library really reported an empty size.
        uint32_t w = 1, h = 1;
        vendor_ai_test_diff_size(static_cast<uint32_t>(handle_->hwSlot), &w, &h);
        EXPECT_EQ(w + h, 0u); // unparsed again
        EXPECT_TRUE(outputUntouched());
    }
    // The loop accepts any non-zero result; this repeat pins the code of a failed parse.
    vendor_ai_test_fail_next(VENDOR_AI_CALL_PARS_DIFF, 1);
    EXPECT_EQ(process(), NT_CNN_ERR_HW_DIFF);
}

} // namespace
