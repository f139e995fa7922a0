// Neural-engine path: sizing, creation, slots, cache maintenance and the process dispatch,
// with kit blobs in platform memory and the vendor_ai stand-in.
#include <cstring>
#include <string>

#include <sys/sysinfo.h>

#include "engine_testing.h"
#include "hw_fixture.h"
#include "nt_cnn_errors.h"
#include "plt_emu.h"
#include "plt_test_control.h"
#include "vendor_ai.h"
#include "vendor_ai_test_control.h"

namespace {

// Runs the neural-engine path in the order a caller must follow: build a model blob and creation
// parameters, ask for the sizes of two memory areas, allocate them, create the instance, then
// process. Sizing is not read-only: it descrambles the network inside the blob and writes to the
// configuration record there, and creation stores buffer addresses in that same record. Creation
// also takes an entry in the global table g_hw_net_id and loads the network into the library slot
// of that number. The tests therefore compare four views of one creation: the handle, the blob,
// the slot table and what the emulated library recorded. Failures are injected per library call,
// to check that a refused creation holds no slot.
uint32_t word(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

NT_CNN_POSTPROC_CFG& cfgOf(uint8_t* blob)
{
    // The record lies 256 bytes into the blob. Returning a reference lets a test see what sizing
    // and creation wrote there in place.
    return *reinterpret_cast<NT_CNN_POSTPROC_CFG*>(blob + 256);
}

// The base recipe for the sizing tests, which change one or two fields of a copy. Its single
// output has 13 x 13 x 2 = 338 elements, or 1,352 bytes as floats.
modelkit::HwModelRecipe sizingExample()
{
    modelkit::HwModelRecipe recipe;
    recipe.part1Bytes = 1000;
    recipe.a4 = 6;
    recipe.workBytes = 65536;
    recipe.layerWords = 12;
    recipe.outputs = {{13, 13, 2, 1}};
    return recipe;
}

using HwSize = HwNetTest;

TEST_F(HwSize, WorkedExample)
{
    uint8_t* blob = placeRecipe(sizingExample());
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 224, 224, NT_CNN_DT_F32);
    NT_CNN_MEM_TAB tab{};
    ASSERT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
    // The 1,352 output bytes round up to 1,376; with 1,152 + 64 + 65,536 + 17,248 that makes
    // 85,376. The 65,536 is the work buffer of the recipe.
    EXPECT_EQ(tab.entry[0].size, 85376u);
    EXPECT_EQ(tab.entry[0].alignment, 32u);
    EXPECT_EQ(tab.entry[0].attrs, 1u);
    // The input as floats takes 4 x 3 x 224 x 224 = 602,112 bytes, and the copy of the
    // output-layer table adds 8,704.
    EXPECT_EQ(tab.entry[1].size, 610816u);
    EXPECT_EQ(tab.entry[1].alignment, 32u);
    EXPECT_EQ(tab.entry[1].attrs, 0u);
    // The output-layer count and table address go into the configuration record.
    EXPECT_EQ(cfgOf(blob).outputLayerCount, 1);
    EXPECT_EQ(cfgOf(blob).outputTable, model_[30]);
    // Sizing has descrambled the network in place and cleared the flag, which keeps a later call
    // from transforming it again.
    EXPECT_EQ(reinterpret_cast<NT_CNN_MODEL_BLOB*>(blob)->netScrambled, 0u);
}

TEST_F(HwSize, SmallNetworkGetsTheFloorAndMultiplesOf64)
{
    modelkit::HwModelRecipe recipe = sizingExample();
    recipe.workBytes = 4096;
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(recipe), 1, 3, 5, 7, NT_CNN_DT_F32);
    NT_CNN_MEM_TAB tab{};
    ASSERT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
    // Summed as in the worked example, this network needs 1,376 + 1,152 + 64 + 4,096 + 17,248 =
    // 23,936 bytes, so the floor of 30,720 applies.
    EXPECT_EQ(tab.entry[0].size, 30720u);
    EXPECT_EQ(tab.entry[1].size % 64, 0u);
    EXPECT_EQ(tab.entry[1].size, 8704u + 448u); // align32(420) + 8,704, rounded to 64
}

TEST_F(HwSize, DetectionListModeSizesFromOutputZeroOnly)
{
    // Each call places a new blob, so the sizes compared below depend on the two arguments and not
    // on an earlier sizing.
    auto sizes = [&](uint16_t secondChannels, uint16_t mode) {
        modelkit::HwModelRecipe recipe = sizingExample();
        recipe.outputs = {{13, 13, 2, 1}, {40, 40, secondChannels, 1}};
        recipe.mode = mode;
        recipe.maxOutputCount = 300;
        recipe.extraBufferBytes = 1000;
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(recipe));
        NT_CNN_MEM_TAB tab{};
        EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
        return std::make_pair(tab.entry[0].size, tab.entry[1].size);
    };
    const auto small = sizes(1, 2);
    const auto large = sizes(8, 2);
    // In mode 2 the second output may grow from 1 to 8 channels without changing either area.
    EXPECT_EQ(small, large);
    // Output bytes 4 x 300 x 2 x 13 x 13 = 405,600, against 4 x (338 + 1,600) in mode 0.
    const auto plain = sizes(1, 0);
    EXPECT_EQ(small.first, 405600u + 1152u + 64u + 65536u + 17248u);
    // All outputs count in mode 0: 4 x 1,938 = 7,752 bytes, rounded up to 7,776. The 405,600 above
    // is already a multiple of 32.
    EXPECT_EQ(plain.first, 7776u + 1152u + 64u + 65536u + 17248u);
    // The extra buffer of 1,000 bytes takes 1,024 after rounding and is counted in mode 2 but not
    // in mode 0, although both recipes ask for it.
    EXPECT_EQ(small.second - plain.second, 1024u);
}

TEST_F(HwSize, OtherTagsLeaveTheTableAlone)
{
    modelkit::HwModelRecipe recipe = sizingExample();
    for (const char* tag : {"VZA_NT_CNN_HW", "VZA_NT_CNN_HW_9852x", "VZA_N1_CNN_HW_C1_____", "DSP_MODEL"}) {
        recipe.tag = tag;
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(recipe));
        NT_CNN_MEM_TAB tab{};
        // The fill pattern shows whether the table was written; a zeroed table could not tell an
        // untouched entry from a size of 0.
        std::memset(&tab, 0x5C, sizeof tab);
        // A tag that does not match is not an error, so a caller cannot rely on the result code to
        // know that sizes were filled in.
        EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0) << tag;
        EXPECT_EQ(tab.entry[0].size, 0x5C5C5C5Cu) << tag;
        EXPECT_EQ(reinterpret_cast<NT_CNN_MODEL_BLOB*>(param.blob)->netScrambled, 1u) << tag;
    }
}

TEST_F(HwSize, ArgumentChecks)
{
    uint8_t* blob = placeRecipe(sizingExample());
    NT_CNN_MEM_TAB tab{};
    EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(nullptr, &tab), NT_CNN_ERR_NULL);
    NT_CNN_CREATE_PARAM param = paramFor(blob);
    EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, nullptr), NT_CNN_ERR_NULL);
    param.blob = nullptr;
    EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), NT_CNN_ERR_NULL);

    struct Case {
        // Each edit spoils one field of otherwise good parameters. Sizing and creation are both
        // expected to refuse it with the same code, so creation does not depend on sizing having
        // been called.
        void (*edit)(NT_CNN_CREATE_PARAM&);
        int32_t code;
    } cases[] = {
        {[](NT_CNN_CREATE_PARAM& p) { p.inputCount = 0; }, NT_CNN_ERR_INPUT_COUNT},
        {[](NT_CNN_CREATE_PARAM& p) { p.inputCount = 9; }, NT_CNN_ERR_INPUT_COUNT},
        {[](NT_CNN_CREATE_PARAM& p) { p.batchCount = 0; }, NT_CNN_ERR_BATCH_COUNT},
        {[](NT_CNN_CREATE_PARAM& p) { p.inputShape[0][2] = 0; }, NT_CNN_ERR_INPUT_SHAPE},
        {[](NT_CNN_CREATE_PARAM& p) { p.inputCount = 2; }, NT_CNN_ERR_INPUT_SHAPE}, // input 1 all zero
        {[](NT_CNN_CREATE_PARAM& p) { p.model = nullptr; }, NT_CNN_ERR_NULL},
    };
    for (const Case& c : cases) {
        param = paramFor(blob);
        c.edit(param);
        EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), c.code);
        NT_CNN_HANDLE* handle = nullptr;
        // Areas of 64 bytes are far too small for an instance. Getting the parameter's own code
        // back shows that parameters are checked before room.
        NT_CNN_MEM_TAB areas{{{64, 32, 1, blob}, {64, 32, 0, blob}}};
        EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &areas, &handle), c.code);
    }
}

TEST_F(HwSize, BlobFaults)
{
    struct Case {
        const char* what;
        modelkit::HwModelRecipe recipe;
        uint32_t misalign;
        int32_t code;
    };
    modelkit::HwModelRecipe base = sizingExample();
    modelkit::HwModelRecipe badStart = base, shortEnd = base, zeroDim = base, outputs33 = base;
    badStart.fault = modelkit::HwFault::NetStart;
    shortEnd.fault = modelkit::HwFault::ShortEnd;
    // The bad output follows a good one, so a check of the first output alone would miss it.
    zeroDim.outputs.push_back({4, 4, 0, 1});
    // The instance keeps a copy of the output-layer table in 8,704 bytes, which is 32 records of
    // 272. A 33rd output would run past it.
    outputs33.outputs.assign(33, modelkit::OutputRecipe{});
    outputs33.part1Bytes = 0;
    const Case cases[] = {
        {"misaligned", base, 8, NT_CNN_ERR_HW_MISALIGNED},
        {"start not 768", badStart, 0, NT_CNN_ERR_HW_NET_LAYOUT},
        {"parts past the end", shortEnd, 0, NT_CNN_ERR_HW_NET_LAYOUT},
        {"zero dimension", zeroDim, 0, NT_CNN_ERR_HW_OUTPUT_LAYERS},
        {"33 outputs", outputs33, 0, NT_CNN_ERR_HW_OUTPUT_LAYERS},
    };
    for (const Case& c : cases) {
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(c.recipe, c.misalign));
        NT_CNN_MEM_TAB tab{};
        EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), c.code) << c.what;
        // With 1 MiB and 64 KiB there is ample room, so the refusal has to come from the blob and
        // not from the areas.
        NT_CNN_MEM_TAB areas{{{1 << 20, 32, 1, nullptr}, {1 << 16, 32, 0, nullptr}}};
        allocateAreas(areas);
        NT_CNN_HANDLE* handle = nullptr;
        EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &areas, &handle), c.code) << c.what;
    }
    // None of these faults may reach the load step or leave a slot marked as taken.
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT), 0u);
    for (int slot : g_hw_net_id)
        ASSERT_EQ(slot, 0);

    // A net section shorter than the kit's header is refused before the kit reads that header.
    std::vector<uint8_t> bytes = modelkit::buildHwModel(base);
    // This end offset leaves a net section of 32 bytes, although the section starts where it
    // should.
    const uint32_t end = NT_CNN_HW_NET_START + 32;
    std::memcpy(&bytes[offsetof(NT_CNN_MODEL_BLOB, endOffset)], &end, 4);
    NT_CNN_CREATE_PARAM param = paramFor(placeBlob(bytes));
    NT_CNN_MEM_TAB tab{};
    // The count is compared before and after instead of with zero, since earlier sizings in this
    // test may have called the library.
    const uint32_t asked = vendor_ai_test_call_count(VENDOR_AI_CALL_CAL_SIZE);
    EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), NT_CNN_ERR_HW_NET_LAYOUT);
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_CAL_SIZE), asked);
}

TEST_F(HwSize, LibraryFailures)
{
    struct Case {
        VENDOR_AI_CALL call;
        int32_t code;
    } cases[] = {{VENDOR_AI_CALL_CAL_SIZE, NT_CNN_ERR_HW_CAL_SIZE}, {VENDOR_AI_CALL_NET_INFO, NT_CNN_ERR_HW_NET_INFO}};
    for (const Case& c : cases) {
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(sizingExample()));
        NT_CNN_MEM_TAB tab{};
        // The failure applies to one call. The retry below uses the same blob, so a failed sizing
        // must leave the network in a state that can be sized again.
        vendor_ai_test_fail_next(c.call, 1);
        EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), c.code);
        ASSERT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
        allocateAreas(tab);
        NT_CNN_HANDLE* handle = nullptr;
        // Creation makes the same two library calls itself, so a sizing that went well does not
        // rule out these codes later.
        vendor_ai_test_fail_next(c.call, 1);
        EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &tab, &handle), c.code);
    }
}

using HwCreate = HwNetTest;

TEST_F(HwCreate, InstanceMemoryAndLibraryView)
{
    modelkit::HwModelRecipe recipe;
    recipe.outputs = {{13, 13, 2, 1}, {6, 4, 8, 1}};
    recipe.diffBytes = 64;
    uint8_t* blob = placeRecipe(recipe);
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 32, 32, NT_CNN_DT_F32);
    param.priority = 7;
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(sizeAndCreate(param, &h), 0) << vendor_ai_test_last_refusal();
    ASSERT_NE(h, nullptr);

    // The handle points at the caller's blob instead of copying it, and model part 1 is read from
    // there too, so the blob has to outlive the instance.
    EXPECT_EQ(h->hwBlob, blob);
    EXPECT_EQ(h->hwSlot, 0);
    EXPECT_EQ(g_hw_net_id[0], 1);
    EXPECT_EQ(h->hwProcessors, 1);
    EXPECT_EQ(h->hwqmInstance, nullptr);
    EXPECT_EQ(h->hwqmPriority, 7u);
    EXPECT_EQ(std::memcmp(&h->createParam, &param, sizeof param), 0);
    // The stored size is exact, 4 x (338 + 192) = 2,120 bytes; rounding belongs to the area sizes.
    EXPECT_EQ(h->hwOutputSize, 4u * (13 * 13 * 2 + 6 * 4 * 8));
    // The first output's data begins 2,176 bytes after the start of the output record, the same
    // number that the process call expects as the size of that record.
    EXPECT_EQ(h->hwOutput->outputs[0].data, static_cast<void*>(reinterpret_cast<uint8_t*>(h->hwOutput) + 2176));

    VENDOR_AIS_NET_MEM seen{};
    ASSERT_EQ(vendor_ai_test_slot_mem(0, &seen), 0);
    // The library must have been given the same addresses and sizes that the handle keeps,
    // compared byte for byte.
    EXPECT_EQ(std::memcmp(&seen, &h->hwMem, sizeof seen), 0);
    EXPECT_EQ(vendor_ai_test_slot_state(0), VENDOR_AI_SLOT_LOADED | VENDOR_AI_SLOT_ENGINE);
    EXPECT_EQ(h->hwMem.modelPart1.va, word(blob + 768));
    EXPECT_EQ(h->hwMem.workBuffer.va, word(h->workBase));
    // Each part is described by a virtual address, a physical address and a size. The physical one
    // must be the translation of the virtual one, since the two are stored separately and could
    // drift apart.
    for (const NT_CNN_HW_MEM_TRIPLE* t :
         {&h->hwMem.modelPart1, &h->hwMem.modelPart2, &h->hwMem.workBuffer, &h->hwMem.auxBuffer, &h->hwMem.layerWords})
        EXPECT_EQ(t->pa, plt_emu_virt_to_phys(reinterpret_cast<void*>(static_cast<uintptr_t>(t->va)), t->size));
    // The library copied model part 1 to the auxiliary buffer.
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(static_cast<uintptr_t>(h->hwMem.auxBuffer.va)), blob + 768,
                          h->hwMem.modelPart1.size),
              0);

    // Post-process buffers: in the configuration record and kept in the instance.
    const NT_CNN_POSTPROC_CFG& cfg = cfgOf(blob);
    EXPECT_EQ(cfg.outputLayerCount, 2);
    EXPECT_EQ(cfg.scratchBuffer, word(h->hwScratchBuffer));
    EXPECT_EQ(cfg.floatInputBuffer, word(h->hwFloatInputBuffer));
    EXPECT_EQ(h->hwExtraBuffer, nullptr);
    // The 8,704-byte copy of the output-layer table sits first in the persistent area.
    const uint8_t* tableCopy = reinterpret_cast<const uint8_t*>(h) - 8704;
    EXPECT_EQ(std::memcmp(tableCopy, outputInfo_, 2 * 272), 0);
    const auto* rec = reinterpret_cast<const VENDOR_AIS_OUTPUT_LAYER_INFO*>(tableCopy);
    EXPECT_EQ(rec[1].channels, 8);
}

TEST_F(HwCreate, SizingTwiceDescramblesOnce)
{
    uint8_t* blob = placeRecipe(modelkit::HwModelRecipe{});
    NT_CNN_CREATE_PARAM param = paramFor(blob);
    NT_CNN_MEM_TAB tab{};
    ASSERT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
    NT_CNN_HANDLE* h = nullptr;
    // The helper sizes the same blob once more. That works because the first sizing cleared the
    // scramble flag.
    ASSERT_EQ(sizeAndCreate(param, &h), 0) << vendor_ai_test_last_refusal();

    // A second transform leaves a network the library cannot read.
    reinterpret_cast<NT_CNN_MODEL_BLOB*>(blob)->netScrambled = 1;
    // The size query is where the library first rejects the spoiled network, hence this code and
    // not the one for a failed load.
    EXPECT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), NT_CNN_ERR_HW_CAL_SIZE);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "not SNN1");
}

TEST_F(HwCreate, LibraryRefusesACorruptNetwork)
{
    modelkit::HwModelRecipe recipe;
    // With an unscrambled network the bit flipped below is exactly one bit of what the library
    // reads.
    recipe.scrambled = false;
    uint8_t* blob = placeRecipe(recipe);
    const uint32_t end = reinterpret_cast<NT_CNN_MODEL_BLOB*>(blob)->endOffset;
    blob[end - 1] ^= 0x40; // a constant of part 2
    NT_CNN_CREATE_PARAM param = paramFor(blob);
    NT_CNN_HANDLE* h = nullptr;
    // Sizing does not notice the damage; the checksum is compared at load time. The slot taken for
    // the load must be free again afterwards.
    EXPECT_EQ(sizeAndCreate(param, &h), NT_CNN_ERR_HW_NET_INIT);
    EXPECT_EQ(std::string(vendor_ai_test_last_refusal()), "network CRC mismatch");
    EXPECT_EQ(g_hw_net_id[0], 0);
}

TEST_F(HwCreate, KitVersions)
{
    // The major number has to match and the minor one must not be lower: driver 01.20.003 passes,
    // 02.12 does not. The driver is checked first, so when both are too old the driver's code
    // comes back.
    struct Case {
        const char* kdrv;
        const char* kflow;
        int32_t code;
    } cases[] = {
        {"01.12", "02.13", 0},
        {"01.20.003", "02.1A", 0},
        {"01.11", "02.13", NT_CNN_ERR_HW_DRIVER_VERSION},
        {"01.11", "02.12", NT_CNN_ERR_HW_DRIVER_VERSION},
        {"02.12", "02.13", NT_CNN_ERR_HW_DRIVER_VERSION},
        {"01.12", "02.12", NT_CNN_ERR_HW_FLOW_VERSION},
        {"01.12", "03.13", NT_CNN_ERR_HW_FLOW_VERSION},
        {"", "", NT_CNN_ERR_HW_DRIVER_VERSION},
    };
    for (const Case& c : cases) {
        // A successful row keeps its slot, and the library keeps its state, so both are cleared
        // before the next pair of versions is set.
        vezengine_test_slots_clear();
        vendor_ai_test_reset();
        vendor_ai_test_set_versions(c.kdrv, c.kflow);
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
        NT_CNN_HANDLE* h = nullptr;
        EXPECT_EQ(sizeAndCreate(param, &h), c.code) << c.kdrv << " " << c.kflow;
    }
}

TEST_F(HwCreate, OtherTagGivesNoInstanceAfterTheVersionCheck)
{
    modelkit::HwModelRecipe recipe;
    recipe.tag = "SOME_DSP_MODEL";
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(recipe));
    NT_CNN_MEM_TAB areas{{{64, 32, 1, nullptr}, {64, 32, 0, nullptr}}};
    allocateAreas(areas);
    // The handle starts as a non-null pointer, so the null expected below must have been written
    // by the call. As the result is 0, a caller has to test the handle as well.
    NT_CNN_HANDLE* h = reinterpret_cast<NT_CNN_HANDLE*>(&areas);
    EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &areas, &h), 0);
    EXPECT_EQ(h, nullptr);
    vendor_ai_test_set_versions("01.11", nullptr);
    // With the same foreign tag, an old driver now gives an error, so the version check comes
    // before the tag is looked at.
    EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &areas, &h), NT_CNN_ERR_HW_DRIVER_VERSION);
}

TEST_F(HwCreate, AreaChecks)
{
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}), 1, 3, 16, 16, NT_CNN_DT_F32);
    NT_CNN_MEM_TAB tab{};
    ASSERT_EQ(NT_CNN_GetMemSize_9832x_ctool(&param, &tab), 0);
    NT_CNN_HANDLE* h = nullptr;
    // Sizing fills in sizes but no base addresses, so using the table without allocating first is
    // refused.
    EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &tab, &h), NT_CNN_ERR_NULL_BASE);
    EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &tab, nullptr), NT_CNN_ERR_NULL);

    for (int shortEntry = 0; shortEntry < 2; ++shortEntry) {
        NT_CNN_MEM_TAB small = tab;
        // One area is cut at a time while the other keeps its full size. Area 0 can hold spare
        // bytes because of its floor of 30,720, so cutting a few bytes need not make it too small.
        small.entry[shortEntry].size -= shortEntry == 0 ? 16000 : 2048;
        allocateAreas(small);
        EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &small, &h), NT_CNN_ERR_NO_ROOM) << shortEntry;
    }
    // Room is checked before anything is loaded, so there is nothing to undo in the library.
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT), 0u);
    // Exactly the sized areas do.
    allocateAreas(tab);
    EXPECT_EQ(NT_CNN_Create_9832x_ctool(&param, &tab, &h), 0) << vendor_ai_test_last_refusal();
}

TEST_F(HwCreate, ProcessorCount)
{
    plt_test_set_nprocs(3);
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    NT_CNN_HANDLE* h = nullptr;
    EXPECT_EQ(sizeAndCreate(param, &h), NT_CNN_ERR_HW_NPROCS);
    EXPECT_EQ(g_hw_net_id[0], 0);
    // Zero removes the override, and the count then comes from the environment.
    plt_test_set_nprocs(0);

    // Without a test override the setting decides, and one processor by default.
    ::setenv("AI_EMU_NPROCS", "2", 1);
    EXPECT_EQ(get_nprocs(), 2);
    ::unsetenv("AI_EMU_NPROCS");
    // The variable is read on each call, so removing it takes effect at once.
    EXPECT_EQ(get_nprocs(), 1);
}

TEST_F(HwCreate, CacheMaintenanceFollowsTheProcessorCount)
{
    // With one processor, creation flushes through the platform; with two, it uses the library's
    // sync call instead. The unused route must show no calls at all.
    for (int32_t processors : {1, 2}) {
        plt_test_reset();
        vendor_ai_test_reset();
        plt_test_set_nprocs(processors);
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
        NT_CNN_HANDLE* h = nullptr;
        ASSERT_EQ(sizeAndCreate(param, &h), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(h->hwProcessors, processors);
        const NT_CNN_HW_MEM& m = h->hwMem;
        // The expected order of the four ranges. The work buffer is not among them.
        const NT_CNN_HW_MEM_TRIPLE* order[] = {&m.modelPart1, &m.modelPart2, &m.layerWords, &m.auxBuffer};
        EXPECT_EQ(plt_test_flush_count(), processors == 1 ? 4u : 0u);
        EXPECT_EQ(vendor_ai_test_sync_count(), processors == 2 ? 4u : 0u);
        for (uint32_t i = 0; i < 4; ++i) {
            uintptr_t va = 0;
            uint32_t size = 0;
            if (processors == 1)
                ASSERT_EQ(plt_test_flush_at(i, &va, &size), 0);
            else
                ASSERT_EQ(vendor_ai_test_sync_at(i, &va, &size), 0);
            EXPECT_EQ(va, order[i]->va) << i;
            EXPECT_EQ(size, order[i]->size) << i;
        }
    }
    // A failing flush is not looked at.
    plt_test_reset();
    plt_test_fail_next_flush();
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    NT_CNN_HANDLE* h = nullptr;
    // Creation reports success whatever the flush returned, so a caller learns nothing of a failed
    // flush from this result.
    EXPECT_EQ(sizeAndCreate(param, &h), 0);
}

TEST_F(HwCreate, SlotTable)
{
    // Marking entries 0 to 126 by hand leaves one free entry without loading 127 networks.
    for (int i = 0; i < 127; ++i)
        g_hw_net_id[i] = 1;
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(sizeAndCreate(param, &h), 0);
    EXPECT_EQ(h->hwSlot, 127);
    EXPECT_EQ(vendor_ai_test_slot_state(127), VENDOR_AI_SLOT_LOADED | VENDOR_AI_SLOT_ENGINE);

    param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    const uint32_t loads = vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT);
    // The table is now full. The unchanged load count shows that the slot is reserved before the
    // library is asked to load.
    EXPECT_EQ(sizeAndCreate(param, &h), NT_CNN_ERR_HW_NO_SLOT);
    EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_INIT), loads);

    // Entry 5 was marked by hand and never loaded, so releasing it has to work without a network
    // behind it. It is then the one free entry, and the next creation must find it.
    NT_CNN_HW_ReleaseSlot(5);
    ASSERT_EQ(sizeAndCreate(param, &h), 0);
    EXPECT_EQ(h->hwSlot, 5);
}

TEST_F(HwCreate, FailedLoadLeavesTheSlotFree)
{
    // Loading takes two library steps. Whichever fails, the cleanup is the same: one uninit call,
    // an empty library slot and a free table entry.
    for (VENDOR_AI_CALL failing : {VENDOR_AI_CALL_GEN_INIT, VENDOR_AI_CALL_ENG_INIT}) {
        vendor_ai_test_reset();
        NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
        vendor_ai_test_fail_next(failing, 1);
        NT_CNN_HANDLE* h = nullptr;
        EXPECT_EQ(sizeAndCreate(param, &h), NT_CNN_ERR_HW_NET_INIT) << failing;
        EXPECT_EQ(g_hw_net_id[0], 0);
        EXPECT_EQ(vendor_ai_test_slot_state(0), 0u);
        // One uninit is expected even when the first step itself failed. The reset at the top of
        // the loop makes this count belong to the current round.
        EXPECT_EQ(vendor_ai_test_call_count(VENDOR_AI_CALL_GEN_UNINIT), 1u);
        // The next creation takes the same slot.
        param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
        ASSERT_EQ(sizeAndCreate(param, &h), 0) << vendor_ai_test_last_refusal();
        EXPECT_EQ(h->hwSlot, 0);
        // The creation that succeeded still holds slot 0, which the next round expects to find
        // free.
        vezengine_test_slots_clear();
    }
}

TEST_F(HwCreate, EachInstanceKeepsItsOwnPostProcessBuffers)
{
    modelkit::HwModelRecipe recipe;
    // Mode 1 with a size of 512 makes creation set up an extra buffer, so there is one to compare
    // between the two instances.
    recipe.mode = 1;
    recipe.maxOutputCount = 10;
    recipe.extraBufferBytes = 512;
    uint8_t* blob = placeRecipe(recipe);
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 8, 8, NT_CNN_DT_F32);
    NT_CNN_HANDLE* first = nullptr;
    NT_CNN_HANDLE* second = nullptr;
    ASSERT_EQ(sizeAndCreate(param, &first), 0);
    ASSERT_EQ(sizeAndCreate(param, &second), 0);
    const NT_CNN_POSTPROC_CFG& cfg = cfgOf(blob);
    // Both instances share one blob and so one configuration record. The second creation
    // overwrites its addresses, and the first instance's buffers can then be found only through
    // its own handle.
    EXPECT_EQ(cfg.extraBuffer, word(second->hwExtraBuffer));
    EXPECT_EQ(cfg.scratchBuffer, word(second->hwScratchBuffer));
    EXPECT_NE(first->hwExtraBuffer, second->hwExtraBuffer);
    EXPECT_NE(first->hwScratchBuffer, second->hwScratchBuffer);
    EXPECT_NE(first->hwFloatInputBuffer, nullptr);
    EXPECT_NE(first->hwFloatInputBuffer, second->hwFloatInputBuffer);
}

TEST_F(HwCreate, ProcessDispatch)
{
    NT_CNN_CREATE_PARAM param = paramFor(placeRecipe(modelkit::HwModelRecipe{}));
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(sizeAndCreate(param, &h), 0);
    // Static records start zeroed, so the input record names no inputs; the call with correct
    // sizes below gets past the size checks and stops at the input count.
    static NT_CNN_PROC_PARAM in;
    static NT_CNN_PROC_OUTPUT out;
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(nullptr, &in, 768, &out, 2176), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(h, nullptr, 768, &out, 2176), NT_CNN_ERR_NULL);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(h, &in, 768, nullptr, 2176), NT_CNN_ERR_NULL);
    // The sizes must match exactly: one byte less for the input record is refused, and so is a
    // larger output record.
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(h, &in, 767, &out, 2176), NT_CNN_ERR_RECORD_SIZE);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(h, &in, 768, &out, 3012), NT_CNN_ERR_RECORD_SIZE);
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(h, &in, 768, &out, 2176), NT_CNN_ERR_INPUT_COUNT); // the job body's check
    // A zeroed handle has no blob or other neural-engine field set. The same arguments now give a
    // different code, which shows that the handle decides the branch.
    static NT_CNN_HANDLE dspInstance;
    EXPECT_EQ(NT_CNN_Process_9832x_ctool(&dspInstance, &in, 768, &out, 2176),
              NT_CNN_ERR_INPUT_SHAPE); // DSP branch checks
}

} // namespace
