// The service's reset, which lets the interface tests share one process: what a test leaves
// open is closed, the plugin unloaded and start-up run again from the beginning.
#include <gtest/gtest.h>

#include "api_test_support.h"
#include "decode_fake.h"
#include "plt_emu.h"

using namespace apitest;

namespace {

uint32_t systemBlocks()
{
    PLT_EMU_MEM_STATS stats{};
    plt_emu_mem_stats(&stats);
    return stats.systemBlocks;
}

class ServiceReset : public ServiceTest {};

TEST_F(ServiceReset, ClosesWhatIsOpenAndStartUpRunsAgainWithNothingLeftOver)
{
    // The baseline is taken before the channel opens, so later differences in the count come from
    // what the test itself does.
    const uint32_t startedBlocks = systemBlocks();
    void* handle = open({kPicType, kStreamType});
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(AI_setCallBack(handle, kPicType, UserSink::userFunction, nullptr, 0), 0);
    EXPECT_GT(systemBlocks(), startedBlocks) << "the channel's parameter slots";
    // Drops the events recorded so far, so the exact counts below cover only what the reset
    // causes.
    PluginProbe::instance().clear();

    ai_api_testing_reset();
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DESTROY), 2u) << "one instance per type";
    EXPECT_EQ(PluginProbe::instance().count(PLUGIN_EVENT_DEINIT), 1u);
    EXPECT_GE(PluginProbe::instance().count(PLUGIN_EVENT_UNLOAD_MODEL), 1u);
    // Equal opens and closes also hold for a decode channel that was never used (0 and 0), so the
    // loop can check them all without knowing which ones the open took.
    for (uint32_t n = 0; n < AI_DECODE_CHAN_COUNT; ++n) {
        DecodeFakeChannel decoder{};
        decode_fake_channel(n, &decoder);
        EXPECT_FALSE(decoder.open) << "decode channel " << n;
        EXPECT_EQ(decoder.opens, decoder.closes) << "decode channel " << n;
    }

    AI_INIT_PARAM init{};
    init.cpuId = 1;
    ASSERT_EQ(AI_init(&init), 0);
    EXPECT_EQ(decode_fake_inits(), 2u) << "start-up ran every step again";
    AI_MODEL_PARAM model = modelParam(kLibType, AI_VCA_MAX_TYPE);
    ASSERT_EQ(AI_loadModule(&model), 0);
    // Comparable with the baseline only now that start-up and the model load have been repeated;
    // the check must also precede the next open, which takes slot buffers again.
    EXPECT_EQ(systemBlocks(), startedBlocks) << "the reset gave back what the channel held";
    void* again = open({kPicType});
    ASSERT_NE(again, nullptr);
    // A handle points at its channel's word in usedChan, so reading it gives the channel number.
    EXPECT_EQ(*static_cast<int32_t*>(again), 0) << "the first channel is free again";
}

} // namespace
