// DSP test job through VZANN_Process: one message to DSP core 1 whose job record, instance,
// input copy and output record the core can reach; outputs come back as virtual addresses.
#include <cstring>
#include <memory>
#include <vector>

#include "ai_scheduler.h"
#include "dsp_boot_fixture.h"
#include "engine_testing.h"
#include "modelkit.h"
#include "nt_cnn.h"
#include "parser_double.h"
#include "platform_block.h"
#include "plt_test_control.h"
#include "vendor_ai_test_control.h"
#include "vzann.h"
#include "vzann_net.h"

namespace {

// Sends a DSP test job through VZANN_Process and inspects the message recorded by the test
// platform. The fixture prepares a DSP image, starts the scheduler, creates a network and places
// input, output and pixels in platform blocks that have both a virtual and a physical address. One
// test follows these addresses through the message, the input copy and the returned output. The
// other makes a cache flush fail and expects no message at all.
uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class DspJob : public DspBootTest {
protected:
    // Owns the memory behind handle, in, out, pixels and outputData. Holding pointers keeps each
    // PlatformBlock in place when the vector grows.
    std::vector<std::unique_ptr<PlatformBlock>> blocks;
    void* handle = nullptr;
    VZANN_PROC_INPUT* in = nullptr;
    VZANN_PROC_OUTPUT* out = nullptr;
    PlatformBlock* pixels = nullptr;
    PlatformBlock* outputData = nullptr;

    uint8_t* block(uint32_t size)
    {
        blocks.push_back(std::make_unique<PlatformBlock>(size, 64));
        return blocks.back()->va();
    }

    void SetUp() override
    {
        DspBootTest::SetUp();
        // The image has to be written before ai_scheduler_init, which must succeed for the rest of
        // the setup to continue.
        writeImage(dsptest::DspImageBuilder{});
        ASSERT_EQ(ai_scheduler_init(), 0);
        vendor_ai_test_reset();
        plt_test_reset();
        vezengine_test_reset();
        parserDouble() = ParserDouble{};

        const std::vector<uint8_t> bytes = modelkit::buildDspModel(modelkit::DspModelRecipe{});
        const uint32_t shape[4] = {1, 3, 16, 16};
        // The network's memory comes from block(), so the instance has the physical address that
        // the message must carry.
        handle = createVzannNet(bytes, shape, [this](uint32_t size) { return block(size); });
        ASSERT_NE(handle, nullptr);

        in = reinterpret_cast<VZANN_PROC_INPUT*>(block(sizeof *in));
        out = reinterpret_cast<VZANN_PROC_OUTPUT*>(block(sizeof *out));
        std::memset(in, 0, sizeof *in);
        std::memset(out, 0, sizeof *out);
        blocks.push_back(std::make_unique<PlatformBlock>(3 * 16 * 16, 64));
        pixels = blocks.back().get();
        blocks.push_back(std::make_unique<PlatformBlock>(4096, 64));
        outputData = blocks.back().get();
        in->inputCount = 1;
        in->inputs[0].blob.ndims = 4;
        std::memcpy(in->inputs[0].blob.shape, shape, sizeof shape);
        in->inputs[0].blob.dataType = VZANN_DT_U8;
        in->inputs[0].blob.data = pixels->va();
        // What the DSP leaves in the output record: physical addresses.
        out->outputCount = 1;
        out->outputs[0].data = reinterpret_cast<void*>(outputData->pa());
    }

    void TearDown() override
    {
        // The offset is global and set by a test, so it is put back to 0 for the tests that
        // follow.
        g_addr_offset = 0;
        blocks.clear();
        vezengine_test_reset();
        plt_test_reset();
        DspBootTest::TearDown();
    }

    static DSPIPC_STATS stats()
    {
        DSPIPC_STATS s{};
        dspipc_test_stats(&s);
        return s;
    }
};

TEST_F(DspJob, OneMessageToCoreOneWithRecordsItCanReach)
{
    // Physical plus offset must give the virtual address: with virtual 0x5000 and physical 0x2000
    // the offset is 0x3000. It is worked out from outputData, the block whose address is
    // translated back.
    g_addr_offset = static_cast<int32_t>(word(outputData->va()) - static_cast<uint32_t>(outputData->pa()));
    // Taking the count first leaves the flushes made during setup out of the difference checked
    // below.
    const uint32_t flushesBefore = plt_test_flush_count();
    ASSERT_EQ(VZANN_Process(handle, VZANN_PROC_DSP_TEST, in, 1256, out, 3012), 1);

    const DSPIPC_STATS s = stats();
    EXPECT_EQ(s.messages, 1u);
    EXPECT_EQ(s.lastCoreId, 3u);
    EXPECT_EQ(s.lastResult, DSPIPC_RESULT_OK);
    auto* h = static_cast<uint8_t*>(handle);
    // The record names the instance, the input copy with its size, and the output record with its
    // size. The addresses are physical, and the sizes are those passed to VZANN_Process.
    EXPECT_EQ(s.lastRecord[0], NT_MEMORY_Va2Pa(h));
    EXPECT_EQ(s.lastRecord[1], NT_MEMORY_Va2Pa(h + 320)); // inside the instance's job-record area
    EXPECT_EQ(s.lastRecord[2], 1256u);
    EXPECT_EQ(s.lastRecord[3], NT_MEMORY_Va2Pa(out));
    EXPECT_EQ(s.lastRecord[4], 3012u);

    // The copy carries the input's physical address; the caller's record is left alone.
    const auto* copy = reinterpret_cast<const VZANN_PROC_INPUT*>(h + 320);
    // The physical address goes into the copy inside the instance, so the caller can use its own
    // input record again unchanged.
    EXPECT_EQ(word(copy->inputs[0].blob.data), static_cast<uint32_t>(pixels->pa()));
    EXPECT_EQ(in->inputs[0].blob.data, pixels->va());
    // The fixture stored a physical address here, so equality with va() shows that it was
    // translated after the job.
    EXPECT_EQ(out->outputs[0].data, outputData->va());
    // Input, blob, both areas, input copy, output record and job record.
    EXPECT_EQ(plt_test_flush_count() - flushesBefore, 7u);
}

TEST_F(DspJob, FailingFlushStopsTheJob)
{
    plt_test_fail_next_flush();
    EXPECT_EQ(VZANN_Process(handle, VZANN_PROC_DSP_TEST, in, 1256, out, 3012), -1);
    // The message must not go out after a failed flush, because the core could then read stale
    // memory.
    EXPECT_EQ(stats().messages, 0u);
}

} // namespace
