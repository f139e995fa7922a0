// vendor_ai stand-in: what loading a network checks, slot states and the cache sync.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modelkit.h"
#include "platform_block.h"
#include "vendor_ai.h"
#include "vendor_ai_test_control.h"

// The application's hook: these tests run no network.
extern "C" int32_t vendor_ai_cust(uint32_t, void*, uint32_t, void*)
{
    return -1;
}

namespace {

uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// A plain kit network laid out in platform memory as the engine lays it out.
class VendorAiLoad : public ::testing::Test {
protected:
    PlatformBlock memory{1 << 20, 64};
    VENDOR_AIS_NET_MEM mem{};
    std::vector<uint8_t> net;

    VENDOR_AIS_MEM at(uint32_t offset, uint32_t size)
    {
        return {static_cast<uint32_t>(memory.pa() + offset), word(memory.va() + offset), size};
    }
    void SetUp() override
    {
        vendor_ai_test_reset();
        modelkit::HwModelRecipe recipe;
        recipe.a4 = 16;
        recipe.layerWords = 12;
        net = modelkit::buildSnn1(recipe);
        SNN1_HEADER h;
        std::memcpy(&h, net.data(), sizeof h);
        std::memcpy(memory.va(), net.data(), net.size());
        mem.part1 = at(0, h.s1);
        mem.part2 = at(h.s1, h.s2);
        mem.work = at(0x40000, h.s3);
        // The auxiliary copy ends, less a4, on 32 bytes.
        mem.aux = at(0x80000 + 16, h.s1 - 16 + 32);
        mem.layerWords = at(0xC0000, 48);
    }
    void TearDown() override { vendor_ai_test_reset(); }
};

TEST_F(VendorAiLoad, LoadsAndCopiesPartOne)
{
    ASSERT_EQ(vendor_ais_net_gen_init(mem, 3), 0) << vendor_ai_test_last_refusal();
    EXPECT_EQ(vendor_ai_test_slot_state(3), VENDOR_AI_SLOT_LOADED);
    EXPECT_EQ(std::memcmp(memory.va() + 0x80000 + 16, net.data(), mem.part1.size), 0);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 3), -1); // id in use
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "network id in use");
    EXPECT_EQ(vendor_ai_eng_init(3), 0);
    EXPECT_EQ(vendor_ai_test_slot_state(3), VENDOR_AI_SLOT_LOADED | VENDOR_AI_SLOT_ENGINE);
    EXPECT_EQ(vendor_ai_eng_uninit(3), 0);
    EXPECT_EQ(vendor_ais_net_gen_uninit(3), 0);
    EXPECT_EQ(vendor_ai_test_slot_state(3), 0u);
    EXPECT_LT(vendor_ai_eng_init(3), 0); // not loaded
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 128), -1);
}

TEST_F(VendorAiLoad, RefusesMemoryTheEngineCouldNotUse)
{
    std::vector<uint8_t> heap(4096);
    struct Case {
        const char* what;
        void (*edit)(VENDOR_AIS_NET_MEM&, uint8_t*);
        const char* reason;
    } cases[] = {
        {"physical address off", [](VENDOR_AIS_NET_MEM& m, uint8_t*) { m.work.pa += 16; },
         "working buffer: physical address does not match"},
        {"heap memory",
         [](VENDOR_AIS_NET_MEM& m, uint8_t* h) {
             m.layerWords = {word(h), word(h), 48};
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
        VENDOR_AIS_NET_MEM m = mem;
        c.edit(m, heap.data());
        EXPECT_EQ(vendor_ais_net_gen_init(m, 0), -1) << c.what;
        EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), c.reason) << c.what;
        EXPECT_EQ(vendor_ai_test_slot_state(0), 0u);
    }
    memory.va()[mem.part1.size + 3] ^= 1;
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "network CRC mismatch");
}

TEST_F(VendorAiLoad, PlannedFailuresCountsAndVersions)
{
    vendor_ai_test_fail_next(VENDOR_AI_CALL_GEN_INIT, 2);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), -1);
    EXPECT_EQ(vendor_ais_net_gen_init(mem, 0), 0);
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT), 3u);
    EXPECT_EQ(vendor_ai_test_call_log_length(), 3u);
    EXPECT_EQ(vendor_ai_test_call_at(2), VENDOR_AI_CALL_GEN_INIT);
    EXPECT_EQ(vendor_ai_test_call_at(3), -1);

    char text[VENDOR_AI_VERSION_LEN];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(vendor_ai_get_kdrv_version(text), 0);
    EXPECT_STREQ(text, "01.12");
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
    EXPECT_EQ(vendor_ais_get_layer_mem({0, 0x1000, 64}, &mem, 0), -1); // no such network

    int16_t values[3] = {30000, -30000, 5};
    ASSERT_EQ(custnn_cpu_scaleshift_process(values, values, sizeof values, 16, 3, 1), 0);
    EXPECT_EQ(values[0], 32767);
    EXPECT_EQ(values[1], -32768);
    EXPECT_EQ(values[2], 7);
    int8_t small[2] = {100, -3};
    ASSERT_EQ(custnn_cpu_scaleshift_process(small, small, 2, 8, 2, 0), 0);
    EXPECT_EQ(small[0], 127);
    EXPECT_EQ(small[1], -6);
    EXPECT_EQ(vendor_ai_test_cpu_call_count(), 2u);
    vendor_ai_test_reset();
}

} // namespace
