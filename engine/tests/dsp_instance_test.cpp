// DSP-path instances built by the real model parser through the platform layer: every kit
// network sizes, carves and builds in platform memory, with run records the firmware can reach.
#include <cstring>

#include "hw_fixture.h"
#include "nt_cnn.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_model.h"
#include "nt_cnn_types.h"
#include "plt_emu.h"

namespace {

// Each test follows one path: a kit recipe is built into a model blob, the blob is placed in
// platform memory, NT_CNN_GetMemSize reports the two areas, allocateAreas provides them and
// NT_CNN_Create carves them. Entry 0 holds the handle, followed by the batch states and the model
// area, and entry 1 is the work area. The tests then read the carved records back through the
// stored address words, which come as a physical and a virtual half. fromWord widens a 32-bit
// virtual word to a pointer, so it works just for memory below 4 GiB.
template <typename T>
T* fromWord(uint32_t w)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}

class DspInstance : public HwNetTest {
protected:
    // Sizes and creates kit network which with n images and batches states.
    int32_t create(char which, NT_CNN_HANDLE** handle, uint32_t n = 1, uint32_t batches = 1)
    {
        modelkit::KitNetwork net = modelkit::kitNetwork(which);
        uint8_t* blob = placeBlob(modelkit::buildDspModel(net.recipe));
        param_ = paramFor(blob, n, net.input[1], net.input[2], net.input[3]);
        param_.batchCount = batches;
        // The fixture object is reused across loop passes, so the sizes and bases of the previous
        // network are cleared before the new query.
        mem_ = {};
        if (const int32_t rc = NT_CNN_GetMemSize(&param_, &mem_); rc != 0)
            return rc;
        allocateAreas(mem_);
        return NT_CNN_Create(&param_, &mem_, handle);
    }
    NT_CNN_CREATE_PARAM param_{};
    NT_CNN_MEM_PARAM mem_{};
};

TEST_F(DspInstance, EveryKitNetworkBuildsInItsReportedSizes)
{
    for (char which : {'a', 'b', 'c'}) {
        for (uint32_t batches : {1u, 2u}) {
            NT_CNN_HANDLE* h = nullptr;
            ASSERT_EQ(create(which, &h, 1, batches), 0) << which << " " << batches;
            // Word 1 of the pair is the virtual address and word 0 the physical one; the test
            // itself can dereference just the virtual one.
            auto* states = fromWord<NT_CNN_BATCH_STATE>(h->states[1]);
            const NT_CNN_BATCH_STATE& s = states[0];
            EXPECT_EQ(s.ready, 1u) << which;
            EXPECT_GT(s.runCount, 0u) << which;
            const auto* model = fromWord<NT_CNN_MODEL>(s.modelCopy.va);
            // State 0 uses the first model copy, so its copy starts exactly where the model area
            // starts.
            EXPECT_EQ(s.modelCopy.va, s.modelArea.va) << which;
            EXPECT_LE(model->totalBytes, s.modelAreaBytes) << which;
            EXPECT_LE(model->highWater, s.workBytes) << which;
            // Every run record reaches its layer record and output through platform addresses.
            for (uint32_t i = 0; i < s.runCount; ++i) {
                const NT_CNN_RUN_LAYER& run = s.runs[i];
                EXPECT_EQ(run.layer.pa, plt_emu_virt_to_phys(fromWord<void>(run.layer.va), 1)) << which << i;
                EXPECT_EQ(fromWord<NT_CNN_LAYER>(run.layer.va)->type, run.type) << which << i;
                // A record with no output address of its own has nothing to place, so the range
                // checks are skipped for it.
                if (run.outputData.va != 0) {
                    EXPECT_EQ(run.outputData.pa, plt_emu_virt_to_phys(fromWord<void>(run.outputData.va), 1));
                    EXPECT_GE(fromWord<uint8_t>(run.outputData.va), static_cast<uint8_t*>(mem_.entry[1].base));
                    // The end of the output may equal the end of the work area, since it is one
                    // past the last byte.
                    EXPECT_LE(fromWord<uint8_t>(run.outputData.va) + run.outputBytes,
                              static_cast<uint8_t*>(mem_.entry[1].base) + mem_.entry[1].size);
                }
            }
            if (batches == 2) {
                EXPECT_EQ(std::memcmp(states[1].outputs, s.outputs, sizeof s.outputs), 0);
            }
            // The release comes before the memory is cleared because the handle itself lives in
            // entry 0 of that memory.
            EXPECT_EQ(NT_CNN_Release(h), 0);
            memory_->clear();
        }
    }
}

// The carving of a DSP instance: handle, states, model area, net information and the work area.
TEST_F(DspInstance, CreationCarvesTheInstance)
{
    modelkit::KitNetwork net = modelkit::kitNetwork('b');
    net.recipe.name = "carved-net";
    uint8_t* blob = placeBlob(modelkit::buildDspModel(net.recipe));
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 26, 26);
    param.batchCount = 2;
    NT_CNN_MEM_PARAM mem{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);
    allocateAreas(mem);
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(NT_CNN_Create(&param, &mem, &h), 0);
    ASSERT_EQ(static_cast<void*>(h), mem.entry[0].base);
    EXPECT_EQ(h->hwBlob, nullptr);
    // The handle keeps a byte copy of the creation parameters, so the record passed in is compared
    // whole.
    EXPECT_EQ(std::memcmp(&h->createParam, &param, sizeof param), 0);
    EXPECT_EQ(h->workBase, mem.entry[1].base);

    auto* states = fromWord<uint8_t>(h->states[1]);
    // The batch states begin at 6368, which is 199 times 32.
    EXPECT_EQ(states, reinterpret_cast<uint8_t*>(h) + 6368); // after the handle, 32-aligned
    EXPECT_EQ(h->states[0], plt_emu_virt_to_phys(states, 1));
    auto* info = fromWord<uint8_t>(h->netInfo[1]);
    EXPECT_EQ(h->netInfo[0], plt_emu_virt_to_phys(info, 1));
    EXPECT_STREQ(reinterpret_cast<const char*>(info + NT_CNN_NET_INFO_NAME), "carved-net");
    uint32_t layers;
    std::memcpy(&layers, info + NT_CNN_NET_INFO_LAYERS, 4);
    // Kit network b has three layers, and the same three appear below as the run count of state 0.
    EXPECT_EQ(layers, 3u);

    const auto* first = reinterpret_cast<const NT_CNN_BATCH_STATE*>(states);
    for (uint32_t b = 0; b < 2; ++b) {
        const NT_CNN_BATCH_STATE& s = first[b];
        EXPECT_EQ(s.imageCount, 1u);
        // The model area follows both states and is rounded up to 32: an end at 0x21 gives (0x21 +
        // 31) & ~31 = 0x40, while an end at 0x40 stays there.
        EXPECT_EQ(s.modelArea.va,
                  (static_cast<uint32_t>(reinterpret_cast<uintptr_t>(states)) + 2 * NT_CNN_BATCH_STATE_BYTES + 31) &
                      ~31u);
        EXPECT_EQ(s.modelArea.pa, plt_emu_virt_to_phys(fromWord<void>(s.modelArea.va), 1));
        EXPECT_EQ(fromWord<void>(s.workArea.va), mem.entry[1].base);
        // With one image per state, the share of one image is the whole work size.
        EXPECT_EQ(s.workPerImage, s.workBytes);
        EXPECT_EQ(s.ready, b == 0 ? 1u : 0u); // the second state is configured at its first use
        EXPECT_EQ(s.debugDump, 0u);
        // Every state carries state 0's address table.
        EXPECT_EQ(std::memcmp(s.outputs, first[0].outputs, sizeof s.outputs), 0);
    }
    EXPECT_EQ(first[0].runCount, 3u);
    EXPECT_STREQ(first[0].modelName, "carved-net");
}

TEST_F(DspInstance, ProposalAnchorsLieAfterTheModelCopies)
{
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(create('c', &h), 0);
    const NT_CNN_BATCH_STATE& s = fromWord<NT_CNN_BATCH_STATE>(h->states[1])[0];
    const auto* model = fromWord<NT_CNN_MODEL>(s.modelArea.va);
    const NT_CNN_RUN_LAYER& run = s.runs[3];
    // The parameter offsets used below hold just for a layer of this type, so another type at
    // index 3 stops the test here.
    ASSERT_EQ(run.type, 700u);
    const auto* params = fromWord<uint8_t>(run.layer.va) + NT_CNN_LAYER_FIXED_BYTES;
    uint32_t anchorVa;
    // The address word is copied out bytewise, which needs no assumption about the alignment of
    // the parameter record.
    std::memcpy(&anchorVa, params + 296, 4);
    // With one batch there is one model copy, so the anchors begin perBatchBytes after the start
    // of the model area.
    EXPECT_EQ(anchorVa, s.modelArea.va + model->perBatchBytes);
    EXPECT_EQ(model->anchorWords[1], anchorVa);
    const auto* anchors = fromWord<float>(anchorVa);
    // Two values from the table show that the anchors were filled in and that the space was not
    // merely reserved.
    EXPECT_EQ(anchors[0], -84.0f);
    EXPECT_EQ(anchors[3], 55.0f);
    // The split tables point at the platform addresses of the score map and the output.
    uint32_t rowsScores, finalOutput, outputPa;
    std::memcpy(&rowsScores, params + 724 + 12, 4);
    std::memcpy(&finalOutput, params + 940 + 56, 4);
    std::memcpy(&outputPa, params + 444 + 40, 4);
    EXPECT_EQ(rowsScores, s.runs[1].outputData.pa);
    EXPECT_EQ(finalOutput, outputPa);
    // The spare memory starts after the model copy and the input buffer, rounded up to 4 bytes:
    // 0x1001 becomes 0x1004.
    EXPECT_EQ(s.spare.va, (s.modelArea.va + model->perBatchBytes + model->inputBufferBytes + 3) & ~3u);
}

TEST_F(DspInstance, AShortWorkAreaIsNoRoom)
{
    modelkit::KitNetwork net = modelkit::kitNetwork('b');
    uint8_t* blob = placeBlob(modelkit::buildDspModel(net.recipe));
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 26, 26);
    NT_CNN_MEM_PARAM mem{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);
    // The size is cut after the query and before the allocation, so the area really is this small
    // and creation has to notice it from the entry.
    mem.entry[1].size = 40000; // below the YLOUT buffer alone
    allocateAreas(mem);
    NT_CNN_HANDLE* h = nullptr;
    EXPECT_EQ(NT_CNN_Create(&param, &mem, &h), NT_CNN_ERR_NO_ROOM);
}

// A data region that starts inside the header would be unscrambled over the header's own
// offset words: refused before anything is touched.
TEST_F(DspInstance, DataRegionOverTheHeaderIsRefused)
{
    std::vector<uint8_t> bytes = modelkit::buildDspModel(modelkit::kitNetwork('b').recipe);
    const uint32_t scrambled = 0;
    // A zero in this word marks the data region as scrambled, which is what would set off the
    // unscrambling.
    std::memcpy(&bytes[offsetof(NT_CNN_MODEL_BLOB, dataPlain)], &scrambled, 4);
    for (const uint32_t data : {0u, 128u}) {
        std::memcpy(&bytes[offsetof(NT_CNN_MODEL_BLOB, dataOffset)], &data, 4);
        uint8_t* blob = placeBlob(bytes);
        NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 26, 26);
        NT_CNN_MEM_PARAM mem{};
        EXPECT_EQ(NT_CNN_GetMemSize(&param, &mem), NT_CNN_ERR_BLOB_LAYOUT) << data;
        // The blob must still equal the bytes it was placed from, which shows that the refusal
        // came before any write.
        EXPECT_EQ(std::memcmp(blob, bytes.data(), bytes.size()), 0) << data;
    }
}

} // namespace
