// Fixture of the neural-engine path tests: kit blobs placed in platform memory, an engine
// model record with its output-information buffer, create records and the two areas.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_memory.h"
#include "modelkit.h"
#include "nt_cnn_hw.h"
#include "platform_block.h"

class HwNetTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies the blob into platform memory, misalign bytes past a 64-byte boundary.
    uint8_t* placeBlob(const std::vector<uint8_t>& bytes, uint32_t misalign = 0);
    uint8_t* placeRecipe(const modelkit::HwModelRecipe& recipe, uint32_t misalign = 0)
    {
        return placeBlob(modelkit::buildHwModel(recipe), misalign);
    }
    // A create record for the blob: one input n, c, h, w of the type given.
    NT_CNN_CREATE_PARAM paramFor(uint8_t* blob, uint32_t n = 1, uint32_t c = 3, uint32_t h = 32, uint32_t w = 32,
                                 uint32_t type = 1);
    // Both areas in platform memory, of the sizes in tab (or of the sizes given).
    void allocateAreas(NT_CNN_MEM_TAB& tab);
    // Sizes, allocates and creates; the create result.
    int32_t sizeAndCreate(NT_CNN_CREATE_PARAM& param, NT_CNN_HANDLE** handle);

    std::unique_ptr<EngineMemory> memory_; // a small pool layout for each test
    uint32_t model_[31] = {};              // engine model record: word 30 the output-information buffer
    uint8_t* outputInfo_ = nullptr;
};
