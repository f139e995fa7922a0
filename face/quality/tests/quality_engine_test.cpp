// Both quality builds on the real engine with the model kit's quality model: a face crop's
// grey mean drives clarity and the face score, the brighter of two faces wins the best-shot
// choice, and a fresh workspace repeats the numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "engine_testing.h"
#include "face_quality.h"
#include "face_quality_kit.h"

namespace {

// Takes one build through its call order: model size, handle, workspace size, workspace, then
// scoring. The constructor stops at the first failure and leaves the code in rc, so a test must
// check rc before calling score.
class EngineQuality {
public:
    EngineQuality(EngineMemory& memory, bool capture) : memory_(memory), capture_(capture)
    {
        const std::vector<uint8_t> bytes = modelkit::faceQualityModel(capture);
        // The vector ends with the constructor, so the model is copied into a block from the
        // EngineMemory, which must outlive this object.
        uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        model_ = {static_cast<uint32_t>(bytes.size()), copy};
        if ((rc = pick(VEZFR_Quality_GetModelSize_v4, VEZFD_Quality_GetModelSize_v4)(&model_, param_, handleTab)) !=
            DFR_OK)
            return;
        allocate(handleTab);
        if ((rc = pick(VEZFR_Quality_InitHandle_v4, VEZFD_Quality_InitHandle_v4)(&model_, param_, handleTab,
                                                                                 &handle)) != DFR_OK)
            return;
        rc = workspace(first);
    }
    ~EngineQuality()
    {
        // Workspaces go before the handle they were made from. Null checks cover a constructor
        // that stopped early and a second workspace never asked for.
        for (void* ws : {first, second}) {
            if (ws != nullptr) {
                EXPECT_EQ(pick(VEZFR_Quality_Release_Workspace_v4, VEZFD_Quality_Release_Workspace_v4)(ws), DFR_OK);
            }
        }
        if (handle != nullptr) {
            EXPECT_EQ(pick(VEZFR_Quality_Release_Handle_v4, VEZFD_Quality_Release_Handle_v4)(handle), DFR_OK);
        }
    }
    uint32_t workspace(void*& ws)
    {
        MEM_TAB tab[5] = {};
        if (const uint32_t r =
                pick(VEZFR_Quality_GetWorkSpaceSize_v4, VEZFD_Quality_GetWorkSpaceSize_v4)(param_, handle, tab);
            r != DFR_OK)
            return r;
        allocate(tab);
        return pick(VEZFR_Quality_InitWorkSpace_v4, VEZFD_Quality_InitWorkSpace_v4)(param_, handle, tab, &ws);
    }
    // A dark picture in platform memory with the face's square at `value`.
    DFR_QUALITY_RESULT score(void* ws, uint8_t value)
    {
        const uint32_t W = 160, H = 96;
        DFR_IMAGE image{};
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = W;
        image.height = H;
        image.size = W * H * 4;
        // The four planes get the same content, so the crop's grey level does not depend on which
        // plane a build reads. The square covers columns 64 to 95 and rows 32 to 63, exactly the
        // face rectangle below.
        for (uint32_t p = 0; p < 4; ++p) {
            image.plane[p] = memory_.block(W * H);
            std::memset(image.plane[p], 30, W * H);
            for (uint32_t y = 32; y < 64; ++y)
                std::memset(image.plane[p] + y * W + 64, value, 32);
        }
        DFR_FACE face{};
        face.x = 64.0f / W, face.y = 32.0f / H, face.w = 32.0f / W, face.h = 32.0f / H;
        face.confidence = 0.9f;
        DFR_LANDMARK mark{};
        mark.count = 5;
        // The first two points are 0.1 of the width apart, 16 pixels in a picture 160 wide, which
        // is the eye distance the recognition test expects.
        const float pts[5][2] = {{0.45f, 0.45f}, {0.55f, 0.45f}, {0.5f, 0.5f}, {0.46f, 0.6f}, {0.54f, 0.6f}};
        std::memcpy(mark.point, pts, sizeof pts);
        mark.score = 0.7f;
        DFR_QUALITY_RESULT r{};
        // The capture call takes no landmarks, so landmark results are checked for the recognition
        // build only.
        const uint32_t code = capture_ ? VEZFD_Quality_SingleAnalysis_v4(handle, ws, &image, &face, &r)
                                       : VEZFR_Quality_SingleAnalysis_v4(handle, ws, &image, &face, &mark, &r);
        EXPECT_EQ(code, DFR_OK);
        return r;
    }

    uint32_t rc = 0;
    void* handle = nullptr;
    void* first = nullptr;
    void* second = nullptr;

private:
    // Both arguments deduce the same F, so pairing two calls whose signatures differ does not
    // compile.
    template <typename F>
    F pick(F recognition, F capture) const
    {
        return capture_ ? capture : recognition;
    }
    void allocate(MEM_TAB* tab)
    {
        // Entries the library sized as 0 get a null base instead of an empty block.
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory_.block(tab[k].size, 128) : nullptr;
    }

    EngineMemory& memory_;
    bool capture_;
    DFR_PROC_PARAM param_{1, 1, 960, 960, 544, 0, 0, 0};
    DFR_MODEL model_{};
    MEM_TAB handleTab[5] = {};
};

class QualityEngine : public ::testing::TestWithParam<bool> {
protected:
    // The test engine's state is reset on both sides of a test, so neither build's run sees what
    // the other left.
    void SetUp() override { vezengine_test_reset(); }
    void TearDown() override { vezengine_test_reset(); }
};

TEST_P(QualityEngine, BrighterFaceScoresHigherAndAFreshWorkspaceRepeatsIt)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineQuality q(memory, GetParam());
    ASSERT_EQ(q.rc, DFR_OK);
    // Both pictures go through the same workspace, the dark one first, so the bright result also
    // depends on nothing being left over from the earlier call.
    const DFR_QUALITY_RESULT dark = q.score(q.first, 80), bright = q.score(q.first, 220);
    // A crop lying wholly inside the square has its grey level as mean: 80 / 255 is about 0.314
    // and 220 / 255 about 0.863.
    EXPECT_NEAR(dark.clarity, 80.0f / 255, 2e-3f);
    EXPECT_NEAR(bright.clarity, 220.0f / 255, 2e-3f);
    EXPECT_EQ(bright.pitch, 0.0f);
    EXPECT_EQ(bright.yaw, 0.0f);
    EXPECT_EQ(bright.slot14, 1.0f);
    EXPECT_GT(bright.faceScore, dark.faceScore);
    // 0.101 is 10.1 / 100, the floor DFR_Quality_FaceScore puts under a low score it raises; the
    // dark face is expected above it.
    EXPECT_GT(dark.faceScore, 0.101f);
    EXPECT_FLOAT_EQ(bright.faceConfidence, 0.9f);
    if (GetParam()) {
        // Starts at 9, which is neither face, so a call that leaves it unwritten fails the check
        // below.
        uint32_t choice = 9;
        ASSERT_EQ(VEZFD_Quality_Choose_v4(&dark, &bright, &choice), DFR_OK);
        EXPECT_EQ(choice, 1u) << "the brighter face is kept";
    } else {
        EXPECT_FLOAT_EQ(bright.landmarkScore, 0.7f);
        EXPECT_FLOAT_EQ(bright.eyeDistance, 16.0f);
    }
    ASSERT_EQ(q.workspace(q.second), DFR_OK);
    const DFR_QUALITY_RESULT again = q.score(q.second, 220);
    // Compared byte for byte with no tolerance, so the second workspace must reproduce the exact
    // floats.
    EXPECT_EQ(0, std::memcmp(&again, &bright, sizeof again));
}

// The parameter is the capture flag, and the name printer turns it into the suffix of each test's
// name.
INSTANTIATE_TEST_SUITE_P(Builds, QualityEngine, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "capture" : "recognition"; });

} // namespace
