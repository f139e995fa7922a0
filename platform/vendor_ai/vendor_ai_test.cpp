// vendor_ai stand-in: what loading a network checks, slot states and the cache sync.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address_word.h"
#include "modelkit.h"
#include "platform_block.h"
#include "vendor_ai.h"
#include "vendor_ai_test_control.h"

// The application's hook: these tests run no network.
extern "C" int32_t vendor_ai_cust(uint32_t, void*, uint32_t, void*)
{
    // Needed to link the run-time code. Should a network with a custom layer be run here, this
    // result would fail the run.
    return -1;
}

namespace {

// A plain kit network laid out in platform memory as the engine lays it out.
class VendorAiLoad : public ::testing::Test {
protected:
    // One block of 1 MiB holds everything at fixed offsets: the model at 0, the working buffer at
    // 0x40000, the auxiliary buffer near 0x80000, the layer words at 0xC0000 and, in the run
    // tests, pixels at 0xD0000.
    PlatformBlock memory{1 << 20, 64};
    VENDOR_AIS_NET_MEM mem{};
    std::vector<uint8_t> net;

    // Derives both addresses from one offset, so they agree as the load check demands. The order
    // is physical, virtual, size.
    VENDOR_AIS_MEM at(uint32_t offset, uint32_t size)
    {
        return {static_cast<uint32_t>(memory.pa() + offset), vez::addressWord(memory.va() + offset), size};
    }
    void SetUp() override
    {
        vendor_ai_test_reset();
        modelkit::HwModelRecipe recipe;
        // These two values are tied to constants in place(): a4 to the 16 in the auxiliary layout,
        // 12 layer words to the 48-byte table.
        recipe.a4 = 16;
        recipe.layerWords = 12;
        place(recipe);
    }
    // Builds the network, copies it into the block and fills mem from its header. A recipe needs
    // an a4 that rounds up to 16 and 12 layer words, or the load is refused.
    void place(const modelkit::HwModelRecipe& recipe)
    {
        net = modelkit::buildSnn1(recipe);
        SNN1_HEADER h;
        std::memcpy(&h, net.data(), sizeof h);
        std::memcpy(memory.va(), net.data(), net.size());
        mem.part1 = at(0, h.s1);
        // Part 2 follows part 1 directly, so s1 must be a multiple of 16 for the alignment check
        // to pass.
        mem.part2 = at(h.s1, h.s2);
        mem.work = at(0x40000, h.s3);
        // The auxiliary copy ends, less a4, on 32 bytes.
        const uint32_t pad = (32 - h.s1 % 32) % 32;
        // With s1 = 1008, pad is 16 and the copy starts at 0x80020; 992 bytes later, at 0x80400,
        // the last 32 bytes begin on the required boundary.
        mem.aux = at(0x80000 + 16 + pad, h.s1 - 16 + 32);
        mem.layerWords = at(0xC0000, 48);
    }
    // Releases the slots before the block goes away, so no loaded network is left pointing into
    // it.
    void TearDown() override { vendor_ai_test_reset(); }
};

// Walks id 3 through its life: loaded, refused a second load, engine on and off, released, and
// then refused an engine.
TEST_F(VendorAiLoad, LoadsAndCopiesPartOne)
{
    ASSERT_EQ(vendor_ais_net_gen_init(mem, 3), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(vendor_ai_test_slot_state(3), VENDOR_AI_SLOT_LOADED);
    // Expects the copy at 0x80010, which is where place() puts it when pad is 0, that is when part
    // 1 is a multiple of 32 bytes long.
    EXPECT_EQ(std::memcmp(memory.va() + 0x80000 + 16, net.data(), mem.part1.size), 0);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 3), -1); // id in use
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "network id in use");
    EXPECT_EQ(vendor_ai_eng_init(3), 0);
    EXPECT_EQ(vendor_ai_test_slot_state(3), VENDOR_AI_SLOT_LOADED | VENDOR_AI_SLOT_ENGINE);
    EXPECT_EQ(vendor_ai_eng_uninit(3), 0);
    EXPECT_EQ(vendor_ais_net_gen_uninit(3), 0);
    EXPECT_EQ(vendor_ai_test_slot_state(3), 0u);
    EXPECT_LT(vendor_ai_eng_init(3), 0); // not loaded
    // Ids run from 0 to 127, so 128 is the first one out of range.
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 128), -1);
}

TEST_F(VendorAiLoad, RefusesMemoryTheEngineCouldNotUse)
{
    // Ordinary heap memory, which the platform cannot translate to the physical address claimed
    // for it.
    std::vector<uint8_t> heap(4096);
    // Each case breaks one rule and leaves the earlier checks satisfied. That is why the alignment
    // and placement cases move both addresses together: moving one alone would already fail the
    // physical address check.
    struct Case {
        const char* what;
        void (*edit)(VENDOR_AIS_NET_MEM&, uint8_t*);
        const char* reason;
    } cases[] = {
        {"physical address off", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.work.pa += 16; },
         "working buffer: physical address does not match"},
        {"heap memory",
         [](VENDOR_AIS_NET_MEM& m, uint8_t* h) {
             m.layerWords = {vez::addressWord(h), vez::addressWord(h), 48};
         },
         "layer words: physical address does not match"},
        {"misaligned part 2", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.part2.va += 4, m.part2.pa += 4; },
         "a buffer is not 16-byte aligned"},
        {"part size", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.part2.size -= 16; },
         "model part sizes differ from the header"},
        {"small work", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.work.size -= 1; }, "working buffer too small"},
        {"layer words", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.layerWords.size = 44; },
         "layer word table size differs from the header"},
        {"aux placement", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.aux.va += 16, m.aux.pa += 16; },
         "auxiliary buffer end is not placed on 32 bytes"},
    };
    for (const Case& c : cases) {
        // Edits a fresh copy, so the cases do not add up; the slot must still be free after each
        // refusal.
        VENDOR_AIS_NET_MEM m = mem;
        c.edit(m, heap.data());
        EXPECT_EQ(vendor_ais_net_gen_init(m, 0), -1) << c.what;
        EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), c.reason) << c.what;
        EXPECT_EQ(vendor_ai_test_slot_state(0), 0u);
    }
    // Flips one bit in the fourth byte of part 2. The header and all sizes stay right, so the
    // checksum is the only check left to notice it.
    memory.va()[mem.part1.size + 3] ^= 1;
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "network CRC mismatch");
}

TEST_F(VendorAiLoad, PlannedFailuresCountsAndVersions)
{
    // Two failures are planned, so the same valid request fails twice and loads on the third try;
    // all three calls are counted and logged.
    vendor_ai_test_fail_next(VENDOR_AI_CALL_GEN_INIT, 2);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), 0);
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT), 3u);
    EXPECT_EQ(vendor_ai_test_call_log_length(), 3u);
    EXPECT_EQ(vendor_ai_test_call_at(2), VENDOR_AI_CALL_GEN_INIT);
    // The log holds entries 0 to 2, so index 3 is past its end.
    EXPECT_EQ(vendor_ai_test_call_at(3), -1);

    char text[VENDOR_AI_VERSION_LEN];
    // Filled with a letter first, so a version written without its terminator would not compare
    // equal.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(vendor_ai_get_kdrv_version(text), 0);
    EXPECT_STREQ(text, "01.12");
    // The null leaves the first version alone and replaces just the second.
    vendor_ai_test_set_versions(nullptr, "02.20");
    ASSERT_EQ(vendor_ai_get_kflow_version(text), 0);
    EXPECT_STREQ(text, "02.20");
}

TEST(VendorAiSync, RefusesAnEmptyRange)
{
    vendor_ai_test_reset();
    int x = 0;
    EXPECT_EQ(vendor_common_mem_cache_sync_all(nullptr, 16, 0), -1);
    EXPECT_EQ(vendor_common_mem_cache_sync_all(&x, 0, 0), -1);
    EXPECT_EQ(vendor_common_mem_cache_sync_all(&x, 4, 0), 0);
    // The two refused calls leave no range behind; only the valid one is logged.
    EXPECT_EQ(vendor_ai_test_sync_count(), 1u);
    vendor_ai_test_reset();
}

TEST(VendorAiRunTime, FloatConversionLayerMemoryAndScaleShift)
{
    vendor_ai_test_reset();
    VENDOR_AIS_OUTPUT_LAYER_INFO entry{};
    entry.width = 2;
    entry.height = entry.channels = entry.batch = 1;
    entry.bitWidth = 8;
    // Three fraction bits divide by 8: -8 becomes -1.0 and 16 becomes 2.0.
    entry.fracShift = 3;
    entry.scale = 1.0f;
    const int8_t raw8[2] = {-8, 16};
    float out[2] = {};
    ASSERT_EQ(vendor_ais_transform_float_output(&entry, raw8, out), 0);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 2.0f);
    entry.bitWidth = 32;
    EXPECT_EQ(vendor_ais_transform_float_output(&entry, raw8, out), -1);

    VENDOR_AIS_LAYER_MEM mem{};
    // The reset left no network loaded, so no slot matches this address.
    EXPECT_EQ(vendor_ais_get_layer_mem({0, 0x1000, 64}, &mem, 0), -1); // no such network

    int16_t values[3] = {30000, -30000, 5};
    // Expected are the values times 3, shifted right by 1 and held to 16 bits: 5 gives 15 >> 1 =
    // 7, and 30000 gives 45000, which is cut to 32767. Input and output may be the same buffer at
    // this width.
    ASSERT_EQ(custnn_cpu_scaleshift_process(values, values, sizeof values, 16, 3, 1), 0);
    EXPECT_EQ(values[0], 32767);
    EXPECT_EQ(values[1], -32768);
    EXPECT_EQ(values[2], 7);
    int8_t small[2] = {100, -3};
    int8_t scaled[2] = {};
    // Doubling takes 100 to 200, cut to 127 for 8 bits, while -3 becomes -6. The output is a
    // separate buffer here.
    ASSERT_EQ(custnn_cpu_scaleshift_process(small, scaled, 2, 8, 2, 0), 0);
    EXPECT_EQ(scaled[0], 127);
    EXPECT_EQ(scaled[1], -6);
    // In place, 8-bit data would have to widen to 16 bits: refused, left as it was.
    EXPECT_EQ(custnn_cpu_scaleshift_process(small, small, 2, 8, 2, 0), -1);
    EXPECT_EQ(small[0], 100);
    // The refused call counts as well as the two that worked.
    EXPECT_EQ(vendor_ai_test_cpu_call_count(), 3u);
    vendor_ai_test_reset();
}

} // namespace

// INPUT, GRID_MEAN and AFFINE run from the fed records: a 4 x 4 two-channel u8 input with one
// fraction bit, 2 x 2 cell means, then 3 + g0 - 2 g1 with a rounding shift of 1.
class VendorAiFixed : public VendorAiLoad {
protected:
    // No custom layer writes here, but a run is refused without user information, so some block
    // has to be set.
    uint32_t usr[4] = {};
    // Lets a derived fixture change how the input treats a smaller picture. It is asked from
    // SetUp, not from a constructor, so the override takes effect.
    virtual uint32_t placement() const { return SNN1_DIFF_RESIZE; }
    void SetUp() override
    {
        vendor_ai_test_reset();
        modelkit::HwModelRecipe r;
        r.inputs[0] = {SNN1_FMT_PLANAR_U8, 4, 4, 2, 1, 1, true, placement()};
        modelkit::LayerRecipe grid;
        grid.kind = SNN1_KIND_GRID_MEAN;
        grid.typeName = "GridMean";
        // A link is a layer number and an output index. The INPUT layer is number 0, so the grid
        // becomes layer 1, which the affine layer names below.
        grid.inputs = {{0, 0}};
        grid.outputs = {{2, 2, 2, 1, SNN1_DT_S16, 1, 1.0f}};
        modelkit::LayerRecipe affine;
        affine.kind = SNN1_KIND_AFFINE;
        affine.typeName = "Affine";
        affine.inputs = {{1, 0}};
        affine.outputs = {{2, 2, 1, 1, SNN1_DT_S16, 0, 1.0f}};
        affine.outputFlags = 1;
        affine.part = modelkit::affinePart(1, {{3, 1, -2}});
        r.layers = {grid, affine};
        place(r);
        ASSERT_EQ(vendor_ais_net_gen_init(mem, 0), 0) << vendor_ai_test_last_refusal();
        ASSERT_EQ(vendor_ais_set_usr_info(usr, 0), 0);
    }
    // Copies the pixels to a fixed place and describes them there with lines of w bytes. A second
    // call overwrites the first picture, so one picture is live at a time.
    VENDOR_AIS_INPUT_IMAGE image(uint32_t format, uint16_t w, uint16_t h, uint16_t c, const std::vector<uint8_t>& px)
    {
        std::memcpy(memory.va() + 0xD0000, px.data(), px.size());
        const VENDOR_AIS_MEM m = at(0xD0000, static_cast<uint32_t>(px.size()));
        return {m.pa, m.va, format, w, h, c, 0, w, c, m.size, 0};
    }
    // Reads 16-bit values from the working buffer. In this network the input's 4 x 4 x 2 values
    // take 64 bytes, so the grid starts at 64 and, 16 bytes later, the affine output at 80.
    std::vector<int16_t> tensor(uint32_t workOffset, size_t count)
    {
        std::vector<int16_t> v(count);
        std::memcpy(v.data(), memory.va() + 0x40000 + workOffset, count * 2);
        return v;
    }
    int32_t run() { return vendor_ais_proc_net(mem.part1, mem.part2, nullptr, 0); }
};

TEST_F(VendorAiFixed, InputGridMeanAndAffine)
{
    std::vector<uint8_t> px(32);
    for (uint32_t i = 0; i < 32; ++i)
        px[i] = static_cast<uint8_t>(i < 16 ? i : 34 + i); // channel 1 is channel 0 + 50
    VENDOR_AIS_INPUT_IMAGE r = image(VENDOR_AI_FMT_PLANE8, 4, 4, 2, px);
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0) << vendor_ai_test_last_refusal();
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(tensor(0, 4), (std::vector<int16_t>{0, 2, 4, 6}));                        // pixels << 1
    // The first cell holds pixels 0, 1, 4 and 5, doubled to 0, 2, 8 and 10, with mean 5. Channel 1
    // is 50 higher before doubling, hence 105.
    EXPECT_EQ(tensor(64, 8), (std::vector<int16_t>{5, 9, 21, 25, 105, 109, 121, 125})); // cell means
    // First cell: 3 + 5 - 2 * 105 = -202, and the shift by 1 gives -101.
    EXPECT_EQ(tensor(80, 4), (std::vector<int16_t>{-101, -103, -109, -111}));           // rounded down halves

    // While a diff model is parsed the input is 2 x 2 and the grid's cells one pixel each.
    const VENDOR_AIS_MEM area = at(mem.part2.pa - memory.pa() + mem.part2.size, 64);
    const uint32_t size[2] = {2, 2};
    // The diff area lies right behind part 2, outside the memory the checksum covered at load
    // time.
    ASSERT_EQ(vendor_ais_pars_diff_mem(&mem, &area, size, 0), 0) << vendor_ai_test_last_refusal();
    // Drops the 4 x 4 record before the 2 x 2 one is fed.
    ASSERT_EQ(vendor_ais_net_input_uninit(0), 0);
    r = image(VENDOR_AI_FMT_PLANE8, 2, 2, 2, {0, 1, 2, 3, 50, 51, 52, 53});
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0) << vendor_ai_test_last_refusal();
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(tensor(64, 8), (std::vector<int16_t>{0, 2, 4, 6, 100, 102, 104, 106}));
    // First cell: 3 + 0 - 2 * 100 = -197, half of which is -98.5; the rounding shift takes it up
    // to -98.
    EXPECT_EQ(tensor(80, 4), (std::vector<int16_t>{-98, -99, -100, -101}));
    ASSERT_EQ(vendor_ais_unpars_diff_mem(&mem, &area, size, 0), 0);
    // The 2 x 2 record no longer matches the 4 x 4 layer.
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(vendor_ai_test_last_refusal(), "input record size differs from the INPUT layer");
}

// The same network with its input placed at the corner: while a diff model is parsed the
// smaller picture lies at the top left of the 4 x 4 input, the rest 0, and the grid keeps its
// cells; a picture larger than the input is refused.
class VendorAiFixedAtCorner : public VendorAiFixed {
protected:
    uint32_t placement() const override { return SNN1_DIFF_AT_CORNER; }
};

TEST_F(VendorAiFixedAtCorner, ASmallerPictureLiesAtTheTopLeft)
{
    const VENDOR_AIS_MEM area = at(mem.part2.pa - memory.pa() + mem.part2.size, 64);
    const uint32_t size[2] = {2, 2};
    ASSERT_EQ(vendor_ais_pars_diff_mem(&mem, &area, size, 0), 0) << vendor_ai_test_last_refusal();
    // One value per channel: 8 doubles to 16 and 50 to 100, which makes the filled corner easy to
    // tell from the zeros around it.
    VENDOR_AIS_INPUT_IMAGE r = image(VENDOR_AI_FMT_PLANE8, 2, 2, 2, {8, 8, 8, 8, 50, 50, 50, 50});
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0) << vendor_ai_test_last_refusal();
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(tensor(0, 8), (std::vector<int16_t>{16, 16, 0, 0, 16, 16, 0, 0})); // channel 0, rows 0-1
    // The picture covers exactly the first 2 x 2 cell of each channel, so its mean is the full
    // value and the other three cells are 0.
    EXPECT_EQ(tensor(64, 8), (std::vector<int16_t>{16, 0, 0, 0, 100, 0, 0, 0})); // only the first cell lit

    const uint32_t larger[2] = {6, 2};
    // Width 6 is more than the input's 4. Parsing and feeding still succeed; the run is what
    // refuses the size.
    ASSERT_EQ(vendor_ais_pars_diff_mem(&mem, &area, larger, 0), 0);
    ASSERT_EQ(vendor_ais_net_input_uninit(0), 0);
    r = image(VENDOR_AI_FMT_PLANE8, 6, 2, 2, std::vector<uint8_t>(24, 1));
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(vendor_ai_test_last_refusal(), "diff model size exceeds the INPUT layer");
    ASSERT_EQ(vendor_ais_unpars_diff_mem(&mem, &area, larger, 0), 0);
}

TEST_F(VendorAiFixed, NotFedOrTooShortIsRefused)
{
    // Loaded and given user information, but no picture yet: the run gets as far as the INPUT
    // layer and stops there.
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(vendor_ai_test_last_refusal(), "INPUT layer not fed");
    VENDOR_AIS_INPUT_IMAGE r = image(VENDOR_AI_FMT_PLANE8, 4, 4, 2, std::vector<uint8_t>(32, 1));
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0);
    ASSERT_EQ(vendor_ais_net_input_uninit(0), 0);
    EXPECT_EQ(run(), -1); // uninitialised: fed no more
    r.lineOffset = 5;     // two planes of 4 lines of 5 bytes: 40 > 36
    r.size = 36;
    // Feeding accepts the short record; the missing bytes are found when the run works out how far
    // the layer reads.
    ASSERT_EQ(vendor_ais_net_input_layer_init(&r, 0, 0), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(vendor_ai_test_last_refusal(), "input record smaller than the layer reads");
}

TEST_F(VendorAiFixed, Nv12InputGivesLumaAndChromaPlanes)
{
    // A 4 x 4 picture in this format has 16 luma bytes followed by 8 chroma bytes, one U and V
    // pair for each 2 x 2 block.
    std::vector<uint8_t> px(24);
    for (uint32_t i = 0; i < 16; ++i)
        px[i] = static_cast<uint8_t>(i);
    const uint8_t uv[8] = {100, 200, 101, 201, 110, 210, 111, 211};
    std::memcpy(px.data() + 16, uv, 8);
    VENDOR_AIS_INPUT_IMAGE r = image(VENDOR_AI_FMT_YUV420, 4, 4, 2, px);
    ASSERT_EQ(vendor_ais_net_input_init(&r, 0), 0) << vendor_ai_test_last_refusal();
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    // All 32 values of the input layer: the first 16 are Y, the next 16 are U spread to full size.
    // There are two channels, so V has no place in the output.
    const std::vector<int16_t> t = tensor(0, 32);
    EXPECT_EQ(t[5], 10); // Y(1,1) << 1
    EXPECT_EQ(std::vector<int16_t>(t.begin() + 16, t.begin() + 24),
              (std::vector<int16_t>{200, 200, 202, 202, 200, 200, 202, 202})); // U, 2 x 2 shared
    // Channel 1, row 2, column 3 falls in the lower right block, whose U is 111, doubled to 222.
    EXPECT_EQ(t[16 + 8 + 3], 222);                                             // row 2: second U of row 1
}

// A batched input of two items: two INPUT layers, each fed its own record, stacked by the
// GRID_MEAN into one output of two items, which the AFFINE maps item by item (2 m + 1).
class VendorAiBatch : public VendorAiLoad {
protected:
    uint32_t usr[4] = {};
    // Called by each test instead of SetUp because the item count differs. An ASSERT failing in
    // here ends this function, not the calling test.
    void build(uint16_t gridItems)
    {
        vendor_ai_test_reset();
        modelkit::HwModelRecipe r;
        // A batch of 2 yields INPUT layers 0 and 1, so the grid is layer 2 and takes both as
        // inputs.
        r.inputs[0] = {SNN1_FMT_PLANAR_U8, 2, 2, 1, 0, 2, true};
        modelkit::LayerRecipe grid;
        grid.kind = SNN1_KIND_GRID_MEAN;
        grid.typeName = "GridMean";
        grid.inputs = {{0, 0}, {1, 0}};
        grid.outputs = {{1, 1, 1, gridItems, SNN1_DT_S16, 0, 1.0f}};
        modelkit::LayerRecipe affine;
        affine.kind = SNN1_KIND_AFFINE;
        affine.typeName = "Affine";
        affine.inputs = {{2, 0}};
        affine.outputs = {{1, 1, 1, 2, SNN1_DT_S16, 0, 1.0f}};
        affine.outputFlags = 1;
        affine.part = modelkit::affinePart(0, {{1, 2}});
        r.layers = {grid, affine};
        place(r);
        ASSERT_EQ(vendor_ais_net_gen_init(mem, 0), 0) << vendor_ai_test_last_refusal();
        ASSERT_EQ(vendor_ais_set_usr_info(usr, 0), 0);
        // Four pixels per item, with means 100 / 4 = 25 and 8 / 4 = 2, so swapped or mixed items
        // would show in the result.
        const uint8_t px[8] = {10, 20, 30, 40, 1, 1, 1, 5};
        std::memcpy(memory.va() + 0xD0000, px, sizeof px);
        for (uint32_t j = 0; j < 2; ++j) {
            const VENDOR_AIS_MEM m = at(0xD0000 + 4 * j, 4);
            const VENDOR_AIS_INPUT_IMAGE rec{m.pa, m.va, VENDOR_AI_FMT_PLANE8, 2, 2, 1, 0, 2, 1, 4, 0};
            // Each item is fed by its layer number j, with a record that starts 4 bytes further
            // on.
            ASSERT_EQ(vendor_ais_net_input_layer_init(&rec, j, 0), 0) << vendor_ai_test_last_refusal();
        }
    }
    int32_t run() { return vendor_ais_proc_net(mem.part1, mem.part2, nullptr, 0); }
};

TEST_F(VendorAiBatch, StackedItemsAreComputedOneByOne)
{
    build(2);
    ASSERT_EQ(run(), 0) << vendor_ai_test_last_refusal();
    VENDOR_AIS_OUTPUT_LAYER_INFO table[4] = {};
    uint32_t count = 0;
    ASSERT_EQ(vendor_ais_get_output_layer_info(memory.va(), table, &count), 0);
    // The affine layer alone is flagged as an output, and its two items share one record.
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(table[0].batch, 2);
    int16_t out[2];
    // The inputs take 8 bytes each and the grid 4; with each output starting on a multiple of 16
    // they lie at 0, 16 and 32, and the affine output at 48.
    std::memcpy(out, memory.va() + 0x40000 + 48, sizeof out); // behind the two inputs and the grid
    // The affine step gives 2 * 25 + 1 = 51 for the first item and 2 * 2 + 1 = 5 for the second.
    EXPECT_EQ(out[0], 2 * 25 + 1);
    EXPECT_EQ(out[1], 2 * 2 + 1);
}

TEST_F(VendorAiBatch, ItemCountMustMatchTheStackedInputs)
{
    // Three items are declared for two stacked inputs. The network still loads, and the mismatch
    // comes out when the grid layer runs.
    build(3);
    EXPECT_EQ(run(), -1);
    EXPECT_STREQ(vendor_ai_test_last_refusal(), "grid does not match its input");
}
