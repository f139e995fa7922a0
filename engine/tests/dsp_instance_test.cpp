// DSP-path instances built by the real model parser through the platform layer: every kit
// network sizes, carves and builds in platform memory, with run records the firmware can reach.
#include <cstring>

#include "hw_fixture.h"
#include "nt_cnn.h"
#include "nt_cnn_errors.h"
#include "nt_cnn_model.h"
#include "plt_emu.h"

namespace {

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
            auto* states = fromWord<NT_CNN_BATCH_STATE>(h->states[1]);
            const NT_CNN_BATCH_STATE& s = states[0];
            EXPECT_EQ(s.ready, 1u) << which;
            EXPECT_GT(s.runCount, 0u) << which;
            const auto* model = fromWord<NT_CNN_MODEL>(s.modelCopy.va);
            EXPECT_EQ(s.modelCopy.va, s.modelArea.va) << which;
            EXPECT_LE(model->totalBytes, s.modelAreaBytes) << which;
            EXPECT_LE(model->highWater, s.workBytes) << which;
            // Every run record reaches its layer record and output through platform addresses.
            for (uint32_t i = 0; i < s.runCount; ++i) {
                const NT_CNN_RUN_LAYER& run = s.runs[i];
                EXPECT_EQ(run.layer.pa, plt_emu_virt_to_phys(fromWord<void>(run.layer.va), 1)) << which << i;
                EXPECT_EQ(fromWord<NT_CNN_LAYER>(run.layer.va)->type, run.type) << which << i;
                if (run.outputData.va != 0) {
                    EXPECT_EQ(run.outputData.pa, plt_emu_virt_to_phys(fromWord<void>(run.outputData.va), 1));
                    EXPECT_GE(fromWord<uint8_t>(run.outputData.va), static_cast<uint8_t*>(mem_.entry[1].base));
                    EXPECT_LE(fromWord<uint8_t>(run.outputData.va) + run.outputBytes,
                              static_cast<uint8_t*>(mem_.entry[1].base) + mem_.entry[1].size);
                }
            }
            if (batches == 2)
                EXPECT_EQ(std::memcmp(states[1].outputs, s.outputs, sizeof s.outputs), 0);
            EXPECT_EQ(NT_CNN_Release(h), 0);
            memory_->clear();
        }
    }
}

TEST_F(DspInstance, ProposalAnchorsLieAfterTheModelCopies)
{
    NT_CNN_HANDLE* h = nullptr;
    ASSERT_EQ(create('c', &h), 0);
    const NT_CNN_BATCH_STATE& s = fromWord<NT_CNN_BATCH_STATE>(h->states[1])[0];
    const auto* model = fromWord<NT_CNN_MODEL>(s.modelArea.va);
    const NT_CNN_RUN_LAYER& run = s.runs[3];
    ASSERT_EQ(run.type, 700u);
    const auto* params = fromWord<uint8_t>(run.layer.va) + NT_CNN_LAYER_FIXED_BYTES;
    uint32_t anchorVa;
    std::memcpy(&anchorVa, params + 296, 4);
    EXPECT_EQ(anchorVa, s.modelArea.va + model->perBatchBytes);
    EXPECT_EQ(model->anchorWords[1], anchorVa);
    const auto* anchors = fromWord<float>(anchorVa);
    EXPECT_EQ(anchors[0], -84.0f);
    EXPECT_EQ(anchors[3], 55.0f);
    // The split tables point at the platform addresses of the score map and the output.
    uint32_t rowsScores, finalOutput, outputPa;
    std::memcpy(&rowsScores, params + 724 + 12, 4);
    std::memcpy(&finalOutput, params + 940 + 56, 4);
    std::memcpy(&outputPa, params + 444 + 40, 4);
    EXPECT_EQ(rowsScores, s.runs[1].outputData.pa);
    EXPECT_EQ(finalOutput, outputPa);
    EXPECT_EQ(s.spare.va, (s.modelArea.va + model->perBatchBytes + model->inputBufferBytes + 3) & ~3u);
}

TEST_F(DspInstance, AShortWorkAreaIsNoRoom)
{
    modelkit::KitNetwork net = modelkit::kitNetwork('b');
    uint8_t* blob = placeBlob(modelkit::buildDspModel(net.recipe));
    NT_CNN_CREATE_PARAM param = paramFor(blob, 1, 3, 26, 26);
    NT_CNN_MEM_PARAM mem{};
    ASSERT_EQ(NT_CNN_GetMemSize(&param, &mem), 0);
    mem.entry[1].size = 40000; // below the YLOUT buffer alone
    allocateAreas(mem);
    NT_CNN_HANDLE* h = nullptr;
    EXPECT_EQ(NT_CNN_Create(&param, &mem, &h), NT_CNN_ERR_NO_ROOM);
}

} // namespace
