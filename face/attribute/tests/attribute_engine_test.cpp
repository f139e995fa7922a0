// The attribute library on the real engine with the model kit's attribute model: the value
// head's peak follows the aligned face's grey mean, the brightness class the eighth label
// head, and a fresh workspace repeats the numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "engine_testing.h"
#include "face_attribute.h"
#include "face_attribute_kit.h"

namespace {

// The engine's test state is reset on both sides of a test, so nothing carries over from one to
// the next.
class AttributeEngine : public ::testing::Test {
protected:
    void SetUp() override { vezengine_test_reset(); }
    void TearDown() override { vezengine_test_reset(); }

    // Gives each of the five table entries a block aligned to 128 bytes. An entry of size 0 gets a
    // null base.
    void allocate(EngineMemory& memory, MEM_TAB* tab)
    {
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory.block(tab[k].size, 128) : nullptr;
    }
    // Sizes, allocates and initialises one workspace for an existing handle. A refused sizing
    // returns its code before anything is allocated, and ws is then left as the caller set it.
    uint32_t workspace(EngineMemory& memory, void* handle, void*& ws)
    {
        MEM_TAB tab[5] = {};
        if (const uint32_t rc = VEZFR_Attribute_GetWorkSpaceSize_v4(param_, handle, tab); rc != DFR_OK)
            return rc;
        allocate(memory, tab);
        return VEZFR_Attribute_InitWorkSpace_v4(param_, handle, tab, &ws);
    }
    // A picture of one grey value in platform memory.
    DFR_ATTRIBUTE_RESULT analyse(EngineMemory& memory, void* handle, void* ws, uint8_t value)
    {
        const uint32_t W = 128, H = 96;
        DFR_IMAGE image{};
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = W;
        image.height = H;
        // Four packed planes, 128 * 96 * 4 = 49152 bytes; checkImage demands exactly this product.
        image.size = W * H * 4;
        for (uint32_t p = 0; p < 4; ++p) {
            image.plane[p] = memory.block(W * H);
            std::memset(image.plane[p], value, W * H);
        }
        DFR_LANDMARK mark{};
        mark.count = 5;
        const float pts[5][2] = {{0.4f, 0.4f}, {0.6f, 0.4f}, {0.5f, 0.5f}, {0.42f, 0.62f}, {0.58f, 0.62f}};
        std::memcpy(mark.point, pts, sizeof pts);
        mark.score = 0.9f;
        DFR_ATTRIBUTE_RESULT r{};
        EXPECT_EQ(VEZFR_Attribtue_SingleAnalysis_v4(handle, ws, &image, &mark, &r), DFR_OK);
        return r;
    }

    // Work mode 1, which selects the balance set, and a batch of one face.
    DFR_PROC_PARAM param_{1, 1, 960, 960, 544, 0, 0, 0};
};

TEST_F(AttributeEngine, ValueHeadTracksTheMeanAndAFreshWorkspaceRepeatsIt)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    const std::vector<uint8_t> bytes = modelkit::faceAttributeModel();
    uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    DFR_MODEL model{static_cast<uint32_t>(bytes.size()), copy};
    MEM_TAB handleTab[5] = {};
    ASSERT_EQ(VEZFR_Attribute_GetModelSize_v4(&model, param_, handleTab), DFR_OK);
    allocate(memory, handleTab);
    void* handle = nullptr;
    ASSERT_EQ(VEZFR_Attribute_InitHandle_v4(&model, param_, handleTab, &handle), DFR_OK);
    void *first = nullptr, *second = nullptr;
    ASSERT_EQ(workspace(memory, handle, first), DFR_OK);

    DFR_ATTRIBUTE_RESULT bright{};
    // Two greys lie below 128 and two above, so both brightness classes occur.
    for (const uint8_t value : {40, 100, 160, 230}) {
        SCOPED_TRACE(static_cast<int>(value));
        const DFR_ATTRIBUTE_RESULT r = analyse(memory, handle, first, value);
        // The eighth label slot, at 48 bytes a slot.
        const auto& label = *reinterpret_cast<const DFR_ATTRIBUTE_LABEL*>(r.slots + 7 * 48);
        const auto& age = *reinterpret_cast<const DFR_ATTRIBUTE_VALUE*>(r.slots + DFR_ATTRIBUTE_AGE_AT);
        EXPECT_EQ(label.label, value > 128 ? 1 : 0);
        // At grey 160 the score of class 1 is near 32 and wins. At 40 it is near -88, which
        // firstMaximum never picks.
        EXPECT_NEAR(label.score[1], value - 128.0f, 0.1f);
        EXPECT_EQ(reinterpret_cast<const DFR_ATTRIBUTE_LABEL*>(r.slots)->label, -1);
        // The 256 greys spread over 100 bins: 160 maps to 62.5. The peak is a whole bin, so it may
        // be off by up to one.
        EXPECT_LE(std::fabs(age.value - value * 100.0f / 256.0f), 1.0f);
        EXPECT_EQ(r.ageStageCount, 4u);
        // Derived from the age read back, not from the grey: 100 maps to about 39.06, right at a
        // stage bound, where a peak one bin off would change the stage.
        EXPECT_EQ(r.ageStageIndex, age.value <= 19 ? 0u : age.value <= 39 ? 1u : age.value <= 59 ? 2u : 3u);
        bright = r;
    }
    ASSERT_EQ(workspace(memory, handle, second), DFR_OK);
    // Repeats the last grey of the loop, because bright holds that result. The comparison covers
    // the whole struct, including slots that no head fills.
    const DFR_ATTRIBUTE_RESULT again = analyse(memory, handle, second, 230);
    EXPECT_EQ(0, std::memcmp(&again, &bright, sizeof again));
    // Both workspaces were made from the handle, so they are released before it.
    EXPECT_EQ(VEZFR_Attribute_Release_Workspace_v4(second), DFR_OK);
    EXPECT_EQ(VEZFR_Attribute_Release_Workspace_v4(first), DFR_OK);
    EXPECT_EQ(VEZFR_Attribute_Release_Handle_v4(handle), DFR_OK);
}

} // namespace
