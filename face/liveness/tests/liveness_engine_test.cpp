// The liveness library on the real engine with the model kit's two nets: a colour picture of
// mean 50 scores 0.2, a grey picture of 225 scores 0.9, fused 0.62; the process input leaves
// the dims at 0 and the engine takes it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "engine_testing.h"
#include "face_liveness_kit.h"

namespace {

// Takes the library through sizing, handle and workspace in its constructor and stops at the first
// refusal, which stays in `rc`. The blocks come from the `EngineMemory` passed in, so that object
// must be declared first and outlive this one.
class EngineLiveness {
public:
    EngineLiveness(EngineMemory& memory, const std::vector<uint8_t>& bytes, uint32_t workMode = 0) : memory_(memory)
    {
        uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        // The model record points at the copy, not at the caller's vector, which may be a
        // temporary.
        model_ = {static_cast<uint32_t>(bytes.size()), copy};
        const DFR_PROC_PARAM p{workMode, 1, 640, 640, 480, 0, 0, 0};
        if ((rc = VEZFR_Liveness_GetModelSize_v4(&model_, p, handleTab)) != DFR_OK)
            return;
        allocate(handleTab);
        if ((rc = VEZFR_Liveness_InitHandle_v4(&model_, p, handleTab, &handle)) != DFR_OK)
            return;
        if ((rc = VEZFR_Liveness_GetWorkSpaceSize_v4(p, handle, workTab)) != DFR_OK)
            return;
        allocate(workTab);
        rc = VEZFR_Liveness_InitWorkSpace_v4(p, handle, workTab, &workspace);
    }
    ~EngineLiveness()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Liveness_Release_Workspace_v4(workspace), DFR_OK);
        }
        // The workspace goes first because it was built from the handle. After a refused build
        // `rc` is not `DFR_OK`, and the handle is then left alone.
        if (handle != nullptr && rc == DFR_OK) {
            EXPECT_EQ(VEZFR_Liveness_Release_Handle_v4(handle), DFR_OK);
        }
    }
    uint32_t rc = 0;
    void* handle = nullptr;
    void* workspace = nullptr;
    MEM_TAB handleTab[5] = {}, workTab[5] = {};

private:
    void allocate(MEM_TAB* tab)
    {
        // An entry of size 0 keeps a null base; the others get blocks aligned to 128.
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory_.block(tab[k].size, 128) : nullptr;
    }
    EngineMemory& memory_;
    DFR_MODEL model_{};
};

// A uniform picture in platform memory with a frontal face's key points.
void picture(EngineMemory& memory, uint8_t value, DFR_IMAGE& image, DFR_LANDMARK& landmark)
{
    const uint32_t W = 640, H = 480;
    // Four planes of 307,200 bytes lie back to back, so the same picture satisfies the three-plane
    // check and the plane 3 check.
    uint8_t* planes = memory.block(4 * W * H);
    std::memset(planes, value, 4 * W * H);
    image = DFR_IMAGE{};
    image.format = DFR_IMAGE_FORMAT_PLANES4;
    image.width = image.pitch = W;
    image.height = H;
    image.size = 4 * W * H;
    for (uint32_t p = 0; p < 4; ++p)
        image.plane[p] = planes + p * W * H;
    landmark = DFR_LANDMARK{};
    landmark.count = 5;
    // Coordinates are fractions of the picture: 0.45 x 640 is column 288, 0.4 x 480 is row 192.
    const float points[5][2] = {{0.45f, 0.4f}, {0.55f, 0.4f}, {0.5f, 0.5f}, {0.46f, 0.6f}, {0.54f, 0.6f}};
    std::memcpy(landmark.point, points, sizeof points);
    landmark.score = 0.9f;
}

// The engine's state is shared by the process, so it is reset on both sides of a test.
class FaceLivenessEngine : public ::testing::Test {
protected:
    void SetUp() override { vezengine_test_reset(); }
    void TearDown() override { vezengine_test_reset(); }
};

// One handle and one workspace serve the three modes in turn, which also exercises the reuse of
// the input buffer. The grey and colour pictures differ, so a mix-up of nets or pictures would
// show in the scores: 0.6 x 0.9 + 0.4 x 0.2 = 0.62.
TEST_F(FaceLivenessEngine, ColourGreyAndFusedScores)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineLiveness l(memory, modelkit::faceLivenessModel());
    ASSERT_EQ(l.rc, DFR_OK);
    DFR_VERSION v{};
    ASSERT_EQ(VEZFR_Liveness_GetVersion(l.handle, &v), DFR_OK);
    EXPECT_STREQ(v.modelVersion, "kit-face-liveness v1");
    EXPECT_EQ(v.packedVersion, 0x140128EAu);
    DFR_LIVENESS_INPUT in{};
    // Both pictures are filled once, though modes 0 and 1 read one each.
    picture(memory, 50, in.image[0], in.landmark[0]);
    picture(memory, 225, in.image[1], in.landmark[1]);
    const struct {
        uint32_t mode;
        float score;
    } cases[] = {{0, 0.2f}, {1, 0.9f}, {2, 0.62f}};
    for (const auto& c : cases) {
        DFR_LIVENESS_RESULT r{};
        ASSERT_EQ(VEZFR_Liveness_Detect_v4(l.handle, l.workspace, &in, c.mode, &r), DFR_OK) << c.mode;
        EXPECT_EQ(r.status, DFR_OK);
        EXPECT_NEAR(r.score, c.score, 1e-4f) << c.mode;
    }
}

// The two refusals come from different depths: the foreign algorithm name is found at the end of
// the handle build, while work mode 1 is already turned down by the sizing call, before a table is
// allocated.
TEST_F(FaceLivenessEngine, ModelRefusals)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineLiveness other(memory, modelkit::faceLivenessModel("Single"));
    EXPECT_EQ(other.rc, DFR_ERR_MODE) << "refused after the models were built";
    EngineLiveness mode1(memory, modelkit::faceLivenessModel(), 1);
    EXPECT_EQ(mode1.rc, DFR_ERR_MODE_MODEL);
}

} // namespace
