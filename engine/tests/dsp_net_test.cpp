// A parsed network run end to end on the emulated DSP core: VZANN_Process through the process
// entry's DSP branch, the input checks, the choice of per-batch state, cache maintenance, the
// core choice, and the diagnostics (per-layer dumps, profile text, position log).
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ai_scheduler.h"
#include "dsp_boot_fixture.h"
#include "dsp_path.h"
#include "engine_testing.h"
#include "hd_common.h"
#include "modelkit.h"
#include "nt_cnn.h"
#include "nt_cnn_dsp.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_model.h"
#include "platform_block.h"
#include "plt_test_control.h"
#include "stored_params.h"
#include "vendor_ai_test_control.h"
#include "vendor_dsp.h"
#include "vzann.h"
#include "vzann_net.h"

namespace {

// The tests create one instance from a recipe, send inputs through VZANN_Process or straight
// through NT_CNN_Process, and then read the emulator's job log to see which core, batch state and
// layer range each call used. DspNet owns the platform memory in which the instance, the records
// and the pixels live, so createNetwork has to run before its other helpers. Settings such as
// processor count, injected faults and thread tables are global and are put back in TearDown. Many
// tests change a field of the live handle or state between calls to force one particular branch.
template <typename T>
T* fromVa(uint32_t w)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

// Copies the job log, in the order of sending, into a vector of the exact length. The reported
// count is limited to 64, the room passed in, so a longer log cannot add empty records at the end.
std::vector<DSPIPC_NET_JOB> netJobs()
{
    std::vector<DSPIPC_NET_JOB> jobs(64);
    jobs.resize(std::min<uint32_t>(dspipc_test_net_jobs(jobs.data(), 64), 64));
    return jobs;
}

// A five-layer network: SUBMEAN, CONV 3x3, RELU, CONV 1x1 and a YLOUT over the last two.
modelkit::DspModelRecipe fiveLayers()
{
    using modelkit::StoredParams;
    // Builds a convolution with stride 1 that keeps the picture size: the padding (k - 1) / 2 is 1
    // for a 3x3 kernel and 0 for a 1x1 kernel. The channel count c has to equal the filter count
    // of the layer that feeds it, 3 for the picture and 8 for the second convolution.
    auto conv = [](uint32_t id, uint32_t input, uint32_t filters, uint32_t c, uint32_t k) {
        modelkit::StoredLayerRecipe r;
        r.name = "conv" + std::to_string(id);
        r.type = 0;
        r.id = id;
        r.inputIds = {input};
        modelkit::BlobSpec w, b;
        w.n = filters, w.c = c, w.h = w.w = k;
        b.n = filters;
        const int32_t pad = static_cast<int32_t>((k - 1) / 2);
        r.params = StoredParams(0)
                       .set("pad_w", pad)
                       .set("pad_h", pad)
                       .set("stride_w", 1)
                       .set("stride_h", 1)
                       .blob("weight", w)
                       .blob("bias", b)
                       .bytes();
        return r;
    };
    // The header values and the SUBMEAN layer come from kit network a; the rest of its layer list
    // is replaced.
    modelkit::DspModelRecipe recipe = modelkit::kitNetwork('a').recipe;
    std::vector<modelkit::StoredLayerRecipe> layers{recipe.layers[0], conv(1, 0, 8, 3, 3)};
    modelkit::StoredLayerRecipe relu;
    relu.name = "relu";
    relu.type = 2900;
    relu.id = 2;
    relu.inputIds = {1};
    relu.params = StoredParams(2900).bytes();
    layers.push_back(relu);
    layers.push_back(conv(3, 2, 7, 8, 1));
    modelkit::StoredLayerRecipe ylout;
    ylout.name = "ylout";
    ylout.type = 1200;
    ylout.id = 4;
    // The RELU output has two consumers, the 1x1 convolution and the YLOUT, so it must stay intact
    // until layer 4 has run.
    ylout.inputIds = {2, 3};
    ylout.netOutput = 1;
    ylout.params = StoredParams(1200).set("per_cell", 1).set("values", 2).bytes();
    layers.push_back(ylout);
    // The consumers are derived from the input ids, so this runs once the list is complete; a
    // layer added later would not be linked.
    modelkit::linkConsumers(layers);
    recipe.layers = layers;
    recipe.dataBytes = 4096;
    return recipe;
}

// Fixture for one instance on the booted DSP core. handle and h are the same pointer, untyped for
// the VZANN calls and typed for looking inside. in, out and pixels point into memory owned by
// blocks and become invalid when that vector is cleared.
class DspNet : public DspBootTest {
protected:
    std::vector<std::unique_ptr<PlatformBlock>> blocks;
    void* handle = nullptr;
    NT_CNN_HANDLE* h = nullptr;
    VZANN_PROC_INPUT* in = nullptr;
    VZANN_PROC_OUTPUT* out = nullptr;
    PlatformBlock* pixels = nullptr;

    // Allocates platform memory that lives until TearDown. Each block is held by its own pointer,
    // so growing the vector does not move blocks handed out earlier.
    uint8_t* block(uint32_t size)
    {
        blocks.push_back(std::make_unique<PlatformBlock>(size, 64));
        return blocks.back()->va();
    }

    void SetUp() override
    {
        DspBootTest::SetUp();
        writeImage(dsptest::DspImageBuilder{});
        ASSERT_EQ(ai_scheduler_init(), 0);
        // The resets come after the scheduler has started, so counters and injected faults begin
        // each test from their reset state.
        vendor_ai_test_reset();
        plt_test_reset();
        vezengine_test_reset();
    }

    // Loads and creates a network (the packer's scrambled form) for inputs up to 1 x 3 x 16 x 16;
    // with several batches straight through the platform layer (the interface creates one).
    void createNetwork(modelkit::DspModelRecipe recipe, uint32_t batches = 1)
    {
        recipe.scrambled = batches == 1;
        const std::vector<uint8_t> bytes = modelkit::buildDspModel(recipe);
        const uint32_t shape[4] = {1, 3, 16, 16};
        if (batches > 1) {
            uint8_t* blob = block(static_cast<uint32_t>(bytes.size()));
            std::memcpy(blob, bytes.data(), bytes.size());
            NT_CNN_CREATE_PARAM param{};
            param.blob = blob;
            param.batchCount = batches;
            param.inputCount = 1;
            std::memcpy(param.inputShape[0], shape, sizeof shape);
            param.inputType[0] = 1;
            NT_CNN_MEM_PARAM mem{};
            ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);
            // The entries get exactly the reported sizes, so an instance that needed more than it
            // reported would write outside its blocks.
            for (NT_CNN_MEM_ENTRY& e : mem.entry)
                e.base = block(e.size);
            ASSERT_EQ(NT_CNN_Create(&param, &mem, &h), 0);
            handle = h;
        } else {
            handle = createVzannNet(bytes, shape, [this](uint32_t size) { return block(size); });
            ASSERT_NE(handle, nullptr);
            h = static_cast<NT_CNN_HANDLE*>(handle);
        }

        in = reinterpret_cast<VZANN_PROC_INPUT*>(block(sizeof *in));
        out = reinterpret_cast<VZANN_PROC_OUTPUT*>(block(sizeof *out));
        // The records are zeroed so that fields not set below have a defined value when the
        // interface reads them.
        std::memset(in, 0, sizeof *in);
        std::memset(out, 0, sizeof *out);
        blocks.push_back(std::make_unique<PlatformBlock>(3 * 16 * 16, 64));
        pixels = blocks.back().get();
        // The pixel pattern wraps at 256: index 36 gives 255 and index 37 gives 6. As 7 is odd, a
        // value comes back just after 256 pixels.
        for (uint32_t i = 0; i < 3 * 16 * 16; ++i)
            pixels->va()[i] = static_cast<uint8_t>(i * 7 + 3);
        in->inputCount = 1;
        in->inputs[0].format = 6; // planar
        in->inputs[0].blob.ndims = 4;
        std::memcpy(in->inputs[0].blob.shape, shape, sizeof shape);
        in->inputs[0].blob.dataType = VZANN_DT_U8;
        in->inputs[0].blob.data = pixels->va();
    }

    void TearDown() override
    {
        // The thread tables are global, and a finished thread's pthread id can be given to a new
        // thread. An entry left behind could send a later test's calls to the wrong core.
        std::memset(linux_dsp1_thread, 0, sizeof linux_dsp1_thread);
        std::memset(linux_dsp2_thread, 0, sizeof linux_dsp2_thread);
        blocks.clear();
        vezengine_test_reset();
        plt_test_reset();
        DspBootTest::TearDown();
    }

    // Returns a reference into the live instance, so a test that writes through it changes what
    // the next process call sees.
    NT_CNN_BATCH_STATE& state(uint32_t b = 0) { return fromVa<NT_CNN_BATCH_STATE>(h->states[1])[b]; }
    // The model copies of the batches lie one after another from state 0's model area. The stride
    // is read from the first copy, so that copy must be parsed already; batch 1 is then at base +
    // perBatchBytes.
    const NT_CNN_MODEL* modelOf(uint32_t b)
    {
        const auto* first = fromVa<const NT_CNN_MODEL>(state(0).modelArea.va);
        return reinterpret_cast<const NT_CNN_MODEL*>(fromVa<uint8_t>(state(0).modelArea.va) + b * first->perBatchBytes);
    }
    int32_t process() { return VZANN_Process(handle, VZANN_PROC_NORMAL, in, sizeof *in, out, sizeof *out); }
    // The platform process call on the instance's own converted record.
    int32_t platformProcess(NT_CNN_PROC_PARAM& param, NT_CNN_PROC_OUTPUT& output)
    {
        return NT_CNN_Process(h, &param, sizeof param, &output, sizeof output);
    }
    // A valid planar process record for the instance (what VZANN_Process would build).
    NT_CNN_PROC_PARAM planar(uint32_t hgt = 16, uint32_t w = 16)
    {
        NT_CNN_PROC_PARAM p{};
        p.inputCount = 1;
        p.format[0] = 0;
        const uint32_t shape[4] = {1, 3, hgt, w};
        std::memcpy(p.inputs[0].shape, shape, sizeof shape);
        std::memcpy(p.inputs[0].strideDims, shape, sizeof shape);
        p.inputs[0].dataType = 1;
        p.inputs[0].storeFormat = 1;
        p.inputs[0].data = pixels->va();
        // The region of interest is x, y, width, height. The first two stay 0 from the
        // initialisation, so it covers the whole picture.
        p.roi[0][2] = static_cast<int32_t>(w);
        p.roi[0][3] = static_cast<int32_t>(hgt);
        return p;
    }
};

TEST_F(DspNet, KitNetworkARunsEndToEnd)
{
    createNetwork(modelkit::kitNetwork('a').recipe);
    ASSERT_EQ(process(), VZANN_OK);
    const std::vector<DSPIPC_NET_JOB> jobs = netJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].coreId, NT_CNN_DSP1_ID);
    EXPECT_EQ(jobs[0].job, NT_MEMORY_Va2Pa(h->jobRecordArea));
    EXPECT_EQ(jobs[0].first, 0u);
    // One message covers layers 0 to 6, so in normal mode the seven layers run as a single job.
    EXPECT_EQ(jobs[0].last, 6u);
    DSPIPC_STATS stats{};
    dspipc_test_stats(&stats);
    EXPECT_EQ(stats.messages, 1u);

    // The two network outputs, FC and SOFTMAX, with the data the firmware wrote.
    const NT_CNN_BATCH_STATE& s = state();
    ASSERT_EQ(out->outputCount, 2u);
    // The output records point straight at the layer outputs in the work area; no copy is made for
    // the caller.
    EXPECT_EQ(out->outputs[0].data, fromVa<void>(s.runs[5].outputData.va));
    EXPECT_EQ(out->outputs[1].data, fromVa<void>(s.runs[6].outputData.va));
    EXPECT_EQ(out->outputs[1].shape[1], 10u);
    const auto* fc = static_cast<const uint8_t*>(out->outputs[0].data);
    const auto* prob = static_cast<const uint8_t*>(out->outputs[1].data);
    // The emulator derives each output byte from the layer number, the first byte of its input and
    // the position. A match shows that layer 6 read what layer 5 had written.
    for (uint32_t k = 0; k < 20; ++k)
        EXPECT_EQ(prob[k], dspipc_default_pattern(6, fc[0], k)) << k;
    EXPECT_GT(s.runs[6].reserved732[1], s.runs[0].reserved732[0]); // stamped per layer

    // An injected DSP code comes back as it is.
    dspipc_test_set_net_result(static_cast<int32_t>(0x86210042));
    EXPECT_EQ(process(), static_cast<int32_t>(0x86210042));
}

TEST_F(DspNet, AThreadListedForTheSecondCoreSendsThere)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    // The second core is opened with a copy of the first core's boot record in which just the core
    // index differs.
    VENDOR_DSP_OPEN_PARAM boot{};
    ASSERT_EQ(dspipc_test_boot_record(0, &boot), 0);
    boot.dspId = 1;
    ASSERT_EQ(vendor_dsp_open(&boot), 0);
    NT_CNN_PROC_PARAM param = planar(16, 16);
    NT_CNN_PROC_OUTPUT output{};
    // Both results start at -1, so a call that was never made could not pass for a success.
    int32_t listed = -1, unlisted = -1;
    std::thread second([&] {
        pthread_mutex_lock(&linux_dsp2_lock);
        // The entry is put in slot 5 so that the lookup has to search beyond the first slot. It is
        // written under the table's lock because the process call may read the table from other
        // threads.
        linux_dsp2_thread[5] = pthread_self();
        pthread_mutex_unlock(&linux_dsp2_lock);
        listed = platformProcess(param, output);
    });
    // Waiting here fixes the order of the two jobs in the log and keeps the threads from using the
    // shared param and output at the same time.
    second.join();
    unlisted = platformProcess(param, output); // this thread is in neither table
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(unlisted, 0);
    const std::vector<DSPIPC_NET_JOB> jobs = netJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].coreId, NT_CNN_DSP2_ID);
    EXPECT_EQ(jobs[1].coreId, NT_CNN_DSP1_ID);
}

TEST_F(DspNet, InputChecksInOrderLeaveTheOutputAlone)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    struct Case {
        const char* what;
        void (*change)(NT_CNN_PROC_PARAM&);
        int32_t code;
    };
    // Each case changes a valid record just enough to hit one check. The limits are tried from
    // both sides: a region 2 wide is refused and 3 wide passes. The odd YUV width of 15 comes with
    // an even region of 14 so that the picture width alone is at fault. The odd region starts at 1
    // and ends at 15, still inside the picture, so the odd start is what fails.
    const Case cases[] = {
        {"roi 2 wide", [](NT_CNN_PROC_PARAM& p) { p.roi[0][2] = 2; }, static_cast<int32_t>(0x86211061)},
        {"roi 3 wide", [](NT_CNN_PROC_PARAM& p) { p.roi[0][2] = 3; }, 0},
        {"odd yuv", [](NT_CNN_PROC_PARAM& p) { p.format[0] = 10, p.inputs[0].shape[3] = 15, p.roi[0][2] = 14; },
         static_cast<int32_t>(0x8621109a)},
        {"odd yuv roi", [](NT_CNN_PROC_PARAM& p) { p.format[0] = 11, p.roi[0][0] = 1, p.roi[0][2] = 14; },
         static_cast<int32_t>(0x86211061)},
        {"taller", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].shape[2] = 17; }, NT_CNN_ERR_INPUT_SHAPE},
        {"no batch", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].shape[0] = 0; }, NT_CNN_ERR_INPUT_SHAPE},
        {"format 7", [](NT_CNN_PROC_PARAM& p) { p.format[0] = 7; }, NT_CNN_ERR_FORMAT},
        {"data type 7", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].dataType = 7; }, static_cast<int32_t>(0x8621109b)},
        {"layout 3", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].storeFormat = 3; }, static_cast<int32_t>(0x8621109c)},
        {"two inputs", [](NT_CNN_PROC_PARAM& p) { p.inputCount = 2; }, static_cast<int32_t>(0x8621109d)},
        {"no data", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].data = nullptr; }, NT_CNN_ERR_RANGE},
        {"no channels", [](NT_CNN_PROC_PARAM& p) { p.inputs[0].shape[1] = 0; }, NT_CNN_ERR_INPUT_SHAPE},
    };
    for (const Case& c : cases) {
        // A fresh record for each case keeps one change from leaking into the next.
        NT_CNN_PROC_PARAM param = planar();
        c.change(param);
        NT_CNN_PROC_OUTPUT output;
        // The fill pattern makes any write visible: after a refusal every byte of the output
        // record must still be 0xAB.
        std::memset(&output, 0xAB, sizeof output);
        EXPECT_EQ(platformProcess(param, output), c.code) << c.what;
        if (c.code != 0) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&output);
            EXPECT_TRUE(std::all_of(bytes, bytes + sizeof output, [](uint8_t b) { return b == 0xAB; })) << c.what;
        }
    }
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output{};
    // The record is valid here, so the refusal comes from the stated size of 767 alone.
    EXPECT_EQ(NT_CNN_Process(h, &param, 767, &output, sizeof output), NT_CNN_ERR_RECORD_SIZE);
}

TEST_F(DspNet, StatesAreReusedReconfiguredOrRefused)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    // This area lies 240 bytes into the state and is written when the state is configured. A
    // marker in it therefore tells a reused state from a reconfigured one.
    auto* parserArea = reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(&state()) + 240);
    parserArea[0] = 0x5A5A5A5A; // rewritten only by a reconfiguration
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output{};
    ASSERT_EQ(platformProcess(param, output), 0);
    ASSERT_EQ(platformProcess(param, output), 0);
    EXPECT_EQ(parserArea[0], 0x5A5A5A5A) << "the same shape twice: no reconfiguration";

    // With a single state, a new shape cannot go to a free one, so the existing state is parsed
    // again for 12 x 12 and the marker disappears.
    NT_CNN_PROC_PARAM smaller = planar(12, 12);
    ASSERT_EQ(platformProcess(smaller, output), 0);
    EXPECT_NE(parserArea[0], 0x5A5A5A5A);
    EXPECT_EQ(modelOf(0)->inputWidth, 12u);
    EXPECT_EQ(state().ready, 1u);
    EXPECT_EQ(netJobs().back().result, 0);

    // Busy everywhere and configured for 12 x 12: a 16 x 16 input finds no state.
    state().zero216 = 0;
    state().zero220 = 1;
    EXPECT_EQ(platformProcess(param, output), static_cast<int32_t>(0x86211094));
    // The state is released again; otherwise the calls below would stop at the busy check and
    // never reach the memory checks.
    state().zero220 = 0;
    // A parameter memory too small for the model: the parser fails.
    const uint32_t bytes = state().modelAreaBytes;
    // The state is still configured for 12 x 12, so a 16 x 16 input needs a new parse. Too little
    // memory and no memory at all give different codes: 4096 bytes fail inside the parser, 0 is
    // reported as no room.
    state().modelAreaBytes = 4096;
    EXPECT_EQ(platformProcess(param, output), static_cast<int32_t>(0x86211096));
    state().modelAreaBytes = 0;
    EXPECT_EQ(platformProcess(param, output), NT_CNN_ERR_NO_ROOM);
    // With the true size back, the same input succeeds, so the failed attempts have not left the
    // state unusable.
    state().modelAreaBytes = bytes;
    ASSERT_EQ(platformProcess(param, output), 0);
}

TEST_F(DspNet, TwoStatesServeTwoShapes)
{
    createNetwork(modelkit::kitNetwork('b').recipe, 2);
    NT_CNN_PROC_PARAM big = planar(), small = planar(14, 14);
    NT_CNN_PROC_OUTPUT output{};
    ASSERT_EQ(platformProcess(big, output), 0);
    ASSERT_EQ(platformProcess(small, output), 0);
    // The third call returns to the first shape and must find state 0 still configured for it,
    // even though state 1 was used in between.
    ASSERT_EQ(platformProcess(big, output), 0);
    const std::vector<DSPIPC_NET_JOB> jobs = netJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].state, 0u);
    EXPECT_EQ(jobs[1].state, 1u); // the unconfigured state takes the new shape
    EXPECT_EQ(jobs[2].state, 0u);
    // State 1 was parsed into its own model copy, so the two input widths exist side by side.
    EXPECT_EQ(modelOf(1)->inputWidth, 14u);
    EXPECT_EQ(state(1).imageCount, 1u);
}

TEST_F(DspNet, CacheMaintenanceByProcessorCount)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output{};

    plt_test_set_nprocs(1);
    // With one processor the maintenance goes through the platform flush. If that fails, the call
    // has to end before a message is sent, since the core could read stale memory.
    plt_test_fail_next_flush();
    EXPECT_LT(platformProcess(param, output), 0);
    EXPECT_TRUE(netJobs().empty());

    // With three processors neither kind of maintenance is done. The counts are read here, after
    // the failed flush, so that it does not enter the comparisons below.
    plt_test_set_nprocs(3);
    uint32_t flushes = plt_test_flush_count(), syncs = vendor_ai_test_sync_count();
    ASSERT_EQ(platformProcess(param, output), 0);
    EXPECT_EQ(plt_test_flush_count(), flushes);
    EXPECT_EQ(vendor_ai_test_sync_count(), syncs);

    // With two processors the vendor sync is used and the flush count stays as it was.
    plt_test_set_nprocs(2);
    ASSERT_EQ(platformProcess(param, output), 0);
    EXPECT_EQ(plt_test_flush_count(), flushes);
    EXPECT_EQ(vendor_ai_test_sync_count(), syncs + 5); // two areas, the input, the blob, the job
    // The direct entry flushes the same five areas through the platform call even with two
    // processors, so here the choice does not depend on the count.
    ASSERT_EQ(NT_CNN_Process_ceva_arm(h, &param, sizeof param, &output, sizeof output), 0);
    EXPECT_EQ(plt_test_flush_count(), flushes + 5);

    plt_test_set_nprocs(1);
    // The send fault is set with flushing active again, so the -1 comes from the message and not
    // from the maintenance.
    dspipc_test_set_fault(DSPIPC_FAULT_SEND, 1);
    EXPECT_EQ(platformProcess(param, output), -1);
    dspipc_test_set_fault(DSPIPC_FAULT_SEND, 0);
    plt_test_set_nprocs(0);
}

TEST_F(DspNet, AStatePairThatNamesTwoMemoriesIsABadAddress)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output;
    std::memset(&output, 0xCD, sizeof output);
    h->states[0] += 64; // the physical word no longer names the virtual one's memory
    EXPECT_EQ(platformProcess(param, output), DSPIPC_RESULT_BAD_ADDRESS);
    // The job does reach the log with the same code, so the mismatch is found on the DSP side
    // after sending, not by the caller's checks.
    EXPECT_EQ(netJobs().back().result, DSPIPC_RESULT_BAD_ADDRESS);
    // Moving the word back is enough for the next call to succeed; the failed job leaves nothing
    // behind in the instance.
    h->states[0] -= 64;
    EXPECT_EQ(platformProcess(param, output), 0);
}

TEST_F(DspNet, OutputCountBeyondTheAreaIsRefused)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    dspipc_test_set_output_count(34);
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output;
    std::memset(&output, 0xCD, sizeof output);
    EXPECT_EQ(platformProcess(param, output), NT_CNN_ERR_RECORD_SIZE);
    // The count still holds the fill pattern, so the bad value was refused before it reached the
    // caller's record.
    EXPECT_EQ(output.outputCount, 0xCDCDCDCDu);
}

// Returns the bare file names in ./dump. The directory must exist, because the iterator throws
// when it cannot open it.
std::set<std::string> dumpFiles()
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("dump"))
        names.insert(entry.path().filename().string());
    return names;
}

TEST_F(DspNet, PerLayerModeRunsAndDumpsEveryLayer)
{
    createNetwork(fiveLayers());
    // Setting 351 switches the instance to one job per layer and writes the layer data to files
    // after each job.
    VZANN_CONFIG_VALUE dump{351, 1};
    ASSERT_EQ(VZANN_SetConfig(handle, VZANN_CONFIG_KEY, &dump, sizeof dump), VZANN_OK);
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output{};
    // The missing directory is noticed when layer 0 is dumped, after that layer has run. The call
    // stops there, which leaves one job in the log.
    EXPECT_EQ(platformProcess(param, output), -1) << "./dump/ is missing";

    std::filesystem::create_directory("dump");
    ASSERT_EQ(platformProcess(param, output), 0);
    const std::vector<DSPIPC_NET_JOB> jobs = netJobs();
    ASSERT_EQ(jobs.size(), 6u); // one layer of the failed call, then five
    // Index 0 belongs to the failed call, so layer l is found at 1 + l. First and last are equal
    // because each job runs a single layer.
    for (uint32_t l = 0; l < 5; ++l) {
        EXPECT_EQ(jobs[1 + l].first, l);
        EXPECT_EQ(jobs[1 + l].last, l);
        EXPECT_EQ(jobs[1 + l].coreId, NT_CNN_DSP1_ID);
    }
    const std::set<std::string> files = dumpFiles();
    const NT_CNN_BATCH_STATE& s = state();
    for (uint32_t l = 0; l < 4; ++l) {
        const std::string prefix = "layer_" + std::to_string(l) + "_";
        EXPECT_TRUE(files.count(prefix + s.runs[l].outText + "_wch.bin")) << l;
    }
    EXPECT_TRUE(files.count(std::string("layer_0_submean_wch.bin")));
    // Layers 1 and 3 are the convolutions; besides their result they dump weights, bias, alpha and
    // their first input.
    for (uint32_t l : {1u, 3u}) {
        const std::string prefix = "layer_" + std::to_string(l) + "_" + s.runs[l].inText;
        EXPECT_TRUE(files.count(prefix + "_weight_wch.bin")) << l;
        EXPECT_TRUE(files.count(prefix + "_bias.bin")) << l;
        EXPECT_TRUE(files.count(prefix + "_alpha.bin")) << l;
        EXPECT_TRUE(files.count(prefix + "_0_wch.bin")) << l;
    }
    // The RELU has no weights, so no weight file may appear for it.
    EXPECT_FALSE(files.count(std::string("layer_2_") + s.runs[2].inText + "_weight_wch.bin"));
    for (const std::string& f : files)
        EXPECT_NE(f.rfind("layer_4_", 0), 0u) << f; // the YLOUT is run but not dumped
    // The result file holds the layer's output.
    std::ifstream result(std::string("dump/layer_2_") + s.runs[2].outText + "_wch.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
    // The file is exactly as long as the layer's output, so it is raw data without a header.
    EXPECT_EQ(bytes.size(), s.runs[2].outputBytes);
}

TEST_F(DspNet, ProfileTextFillsWholeSlots)
{
    createNetwork(modelkit::kitNetwork('a').recipe);
    // The buffer is larger than the room announced and filled with a marker, so text written past
    // the limit shows up at index 768.
    std::vector<char> text(4096, '#');
    // The room is three slots of 256 bytes: the header line, the data layer and the first
    // convolution fit, and the other layers are left out without failing the call.
    uint32_t record[4] = {1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text.data())), 3 * 256, 0};
    VZANN_CONFIG_VALUE profile{352, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record))};
    ASSERT_EQ(VZANN_SetConfig(handle, VZANN_CONFIG_KEY, &profile, sizeof profile), VZANN_OK);
    ASSERT_EQ(process(), VZANN_OK);
    EXPECT_EQ(h->profile[2], 768u);
    EXPECT_EQ(std::string(text.data()).rfind("name, type, in_w, in_h, in_c, in_n, k_w,", 0), 0u);
    EXPECT_EQ(std::string(text.data() + 256).rfind("data, submean, 16, 16, 3,", 0), 0u) << text.data() + 256;
    EXPECT_EQ(std::string(text.data() + 512).rfind("conv3x3, conv, 16, 16, 3, 1, ", 0), 0u) << text.data() + 512;
    EXPECT_EQ(text[768], '#');

    // Room below one slot: nothing more, used unchanged.
    h->profileCapacity = 768 + 255;
    ASSERT_EQ(process(), VZANN_OK);
    EXPECT_EQ(h->profile[2], 768u);
    EXPECT_EQ(text[768], '#');

    // Depth other than 1: the 3-D header.
    h->profile[2] = 0;
    h->profileCapacity = 4096;
    state().inputDepth = 2;
    ASSERT_EQ(process(), VZANN_OK);
    EXPECT_EQ(std::string(text.data()).rfind("name, type, in_w, in_h, in_c, in_n, in_l,", 0), 0u);
    EXPECT_EQ(h->profile[2] % 256, 0u);
    EXPECT_GT(h->profile[2], 8u * 256); // header, seven layers, the CONCAT inputs, the summary
}

// The pooling labels follow the method word of the run-time record (0 max, else average): at
// 44 for POOL, at 56 for POOL_3D.
TEST(DspProfileLabel, PoolingLabelsFollowTheMethod)
{
    // The last pool3D_max case puts the method at 44, where the 3-D label does not look; its own
    // word at 56 is still 0 and gives max. Type 0 shows that other layers ignore the method.
    const struct {
        uint32_t type;
        uint32_t at;
        uint32_t method;
        const char* label;
    } cases[] = {
        {100, 44, 0, "pool_max"},   {100, 44, 1, "pool_ave"},   {150, 56, 0, "pool3D_max"},
        {150, 56, 1, "pool3D_ave"}, {150, 44, 1, "pool3D_max"}, {0, 44, 0, "conv"},
    };
    for (const auto& c : cases) {
        // The record is zeroed for each case, so a lookup at the wrong offset reads 0 and gets the
        // max label.
        uint8_t record[256] = {};
        std::memcpy(record + c.at, &c.method, 4);
        EXPECT_STREQ(nt_cnn_dsp::profileLabel(c.type, record), c.label) << c.type << " " << c.at << " " << c.method;
    }
}

TEST_F(DspNet, PositionLogWritesTheBufferOrFailsTheCall)
{
    createNetwork(modelkit::kitNetwork('b').recipe);
    auto* info = fromVa<uint32_t>(h->netInfo[1]);
    const char positions[] = "x=12 y=34";
    // The first two words of the net information are the address and length of the position
    // buffer. The length 9 is the text without its terminator, so the file must hold exactly those
    // nine characters.
    info[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(positions));
    info[1] = 9;
    VZANN_CONFIG_VALUE log{353, 1};
    ASSERT_EQ(VZANN_SetConfig(handle, VZANN_CONFIG_KEY, &log, sizeof log), VZANN_OK);
    NT_CNN_PROC_PARAM param = planar();
    NT_CNN_PROC_OUTPUT output{};
    ASSERT_EQ(platformProcess(param, output), 0);
    std::ifstream file("pos_log.txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), "x=12 y=34");

    std::filesystem::remove("pos_log.txt");
    // A directory under the log's name makes opening the file fail. The call then returns -1, and
    // the output count keeps its fill pattern.
    std::filesystem::create_directory("pos_log.txt"); // cannot be created as a file
    std::memset(&output, 0xEE, sizeof output);
    EXPECT_EQ(platformProcess(param, output), -1);
    EXPECT_EQ(output.outputCount, 0xEEEEEEEEu);
    // The name is free again before the address is cleared, so the last failure comes from the
    // missing buffer and not from the file.
    std::filesystem::remove("pos_log.txt");
    info[0] = 0;
    EXPECT_EQ(platformProcess(param, output), -1);
}

} // namespace
