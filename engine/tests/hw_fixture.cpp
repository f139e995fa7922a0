// Fixture of the neural-engine path tests.
#include "hw_fixture.h"

#include <cstring>

#include "engine_testing.h"
#include "plt_test_control.h"
#include "vendor_ai_test_control.h"

void HwNetTest::SetUp()
{
    vendor_ai_test_reset();
    plt_test_reset();
    vezengine_test_reset();
    memory_ = std::make_unique<EngineMemory>();
    ASSERT_TRUE(memory_->layoutSet());
    outputInfo_ = memory_->block(64 * 272);
    ASSERT_NE(outputInfo_, nullptr);
    // The word keeps only the low 32 bits of the pointer, so the buffer must lie below 4 GiB for
    // the record to lead back to it.
    model_[30] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(outputInfo_));
}

void HwNetTest::TearDown()
{
    memory_.reset();
    vendor_ai_test_reset();
    plt_test_reset();
    vezengine_test_reset();
}

uint8_t* HwNetTest::placeBlob(const std::vector<uint8_t>& bytes, uint32_t misalign)
{
    // The 64 spare bytes take up the shift: 100 bytes at misalign 4 fill bytes 4 to 103 of a
    // 164-byte block, while a misalign above 64 would overrun it.
    uint8_t* at = memory_->block(static_cast<uint32_t>(bytes.size()) + 64) + misalign;
    std::memcpy(at, bytes.data(), bytes.size());
    return at;
}

NT_CNN_CREATE_PARAM HwNetTest::paramFor(uint8_t* blob, uint32_t n, uint32_t c, uint32_t h, uint32_t w, uint32_t type)
{
    NT_CNN_CREATE_PARAM p{};
    p.blob = blob;
    p.batchCount = 1;
    p.inputCount = 1;
    p.inputShape[0][0] = n;
    p.inputShape[0][1] = c;
    p.inputShape[0][2] = h;
    p.inputShape[0][3] = w;
    p.inputType[0] = type;
    p.model = model_;
    return p;
}

void HwNetTest::allocateAreas(NT_CNN_MEM_TAB& tab)
{
    memory_->allocate(tab);
}

int32_t HwNetTest::sizeAndCreate(NT_CNN_CREATE_PARAM& param, NT_CNN_HANDLE** handle)
{
    NT_CNN_MEM_TAB tab{};
    const int32_t rc = NT_CNN_GetMemSize_9832x_ctool(&param, &tab);
    // A refused size query ends here with its own code, before the areas are taken and before
    // creation could touch the handle.
    if (rc != 0)
        return rc;
    allocateAreas(tab);
    return NT_CNN_Create_9832x_ctool(&param, &tab, handle);
}
