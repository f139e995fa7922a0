// The feature library on the real engine with the model kit's patch nets: the life cycle of
// each work mode in platform memory, features that follow the face, batches and the no-face
// shrink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine_memory.h"
#include "engine_testing.h"
#include "face_feature_kit.h"
#include "feature_internal.h"
#include "vendor_ai_test_control.h"

namespace {

// Takes the library through its four set-up calls in the constructor and stops at the first that
// fails, leaving its code in rc. The destructor releases what was built, workspace before handle.
// The EngineMemory is held by reference and must outlive this object.
class EngineFeature {
public:
    // A workspace of `batch` faces over patch nets built for `netBatch` faces.
    EngineFeature(EngineMemory& memory, uint32_t nets, uint32_t mode, uint32_t batch, uint32_t netBatch = 1)
        : memory_(memory)
    {
        const std::vector<uint8_t> bytes = modelkit::faceFeatureModel(nets, netBatch);
        // The model moves into a block of the platform memory because `bytes` ends with the
        // constructor, and because the library writes the chosen net count into the model it is
        // given.
        uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        model_ = {static_cast<uint32_t>(bytes.size()), copy};
        // One set of parameters serves the four calls: the mode fixes which nets are built and the
        // batch number how much scratch is laid out, so the sizes fit only if both stay the same.
        const DFR_PROC_PARAM p{mode, batch, 640, 640, 480, 0, 0, 0};
        if ((rc = VEZFR_Feature_GetModelSize_v4(&model_, p, handleTab)) != DFR_OK)
            return;
        allocate(handleTab);
        if ((rc = VEZFR_Feature_InitHandle_v4(&model_, p, handleTab, &handle)) != DFR_OK)
            return;
        if ((rc = VEZFR_Feature_GetWorkSpaceSize_v4(p, handle, workTab)) != DFR_OK)
            return;
        allocate(workTab);
        rc = VEZFR_Feature_InitWorkSpace_v4(p, handle, workTab, &workspace);
    }
    ~EngineFeature()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(VEZFR_Feature_Release_Workspace_v4(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(VEZFR_Feature_Release_Handle_v4(handle), DFR_OK);
        }
    }

    uint32_t rc = 0;
    void* handle = nullptr;
    void* workspace = nullptr;
    MEM_TAB handleTab[5] = {}, workTab[5] = {};

private:
    void allocate(MEM_TAB* tab)
    {
        // Entries of size 0 are unused and get no memory. The others are aligned to 128, the
        // alignment the library asks for in its table.
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory_.block(tab[k].size, 128) : nullptr;
    }
    EngineMemory& memory_;
    DFR_MODEL model_{};
};

// A face in a 640 x 480 picture in platform memory: a square of `face` on a ground of 30,
// with its key points.
struct Face {
    DFR_IMAGE image{};
    DFR_FACE face{};
    DFR_LANDMARK landmark{};
    Face(EngineMemory& memory, uint8_t value, int32_t id = 1)
    {
        const uint32_t W = 640, H = 480;
        uint8_t* planes = memory.block(4 * W * H);
        std::memset(planes, 30, 4 * W * H);
        // The square covers columns 192 to 447 and rows 96 to 383 in each of the four planes.
        for (uint32_t p = 0; p < 4; ++p)
            for (uint32_t y = 96; y < 384; ++y)
                std::memset(planes + p * W * H + y * W + 192, value, 256);
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = W;
        image.height = H;
        image.size = 4 * W * H;
        for (uint32_t p = 0; p < 4; ++p)
            image.plane[p] = planes + p * W * H;
        // The same square as fractions of the picture: 192 / 640 = 0.3, 96 / 480 = 0.2, 256 / 640
        // = 0.4 and 288 / 480 = 0.6.
        face = {0, id, 0.3f, 0.2f, 0.4f, 0.6f, 0.95f, {}};
        landmark.count = 5;
        const float points[5][2] = {{0.45f, 0.4f}, {0.55f, 0.4f}, {0.5f, 0.5f}, {0.46f, 0.6f}, {0.54f, 0.6f}};
        std::memcpy(landmark.point, points, sizeof points);
        landmark.score = 0.9f;
    }
};

double valueLength(const DFR_FEATURE& f, uint32_t count)
{
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The values start after the 16 header bytes and are signed steps of 1/1024, so the byte
        // has to be read as int8_t before scaling.
        const double v = static_cast<int8_t>(f.data[16 + i]) / 1024.0;
        sum += v * v;
    }
    return std::sqrt(sum);
}

class FaceFeatureEngine : public ::testing::Test {
protected:
    // Reset on both sides of a test, so that a failure armed with the engine's test control does
    // not reach the next one.
    void SetUp() override { vezengine_test_reset(); }
    void TearDown() override { vezengine_test_reset(); }
};

TEST_F(FaceFeatureEngine, WorkModesGiveTheirLengthAndMask)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    // A length is 16 header bytes plus 256 per net, so mode 2 gives 16 + 4 * 256 = 1,040. The mask
    // has one bit per net: four nets give 15. Dividing the length by 256 drops the header and
    // leaves the net count.
    const struct {
        uint32_t mode, length, mask;
    } cases[] = {{0, 272, 1}, {1, 528, 3}, {2, 1040, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EngineFeature f(memory, 4, c.mode, 1);
        ASSERT_EQ(f.rc, DFR_OK);
        EXPECT_EQ(static_cast<const DFR_FEATURE_HANDLE*>(f.handle)->netCount, c.length / 256) << "nets built";
        // What remains after the 128 bytes of slack and the scratch of one face, 107,520 + 34,304
        // bytes.
        const uint32_t engineWork = f.workTab[1].size - 128 - (107520 + 34304);
        EXPECT_GT(engineWork, 0u) << "the engine's work memory comes first";
        DFR_VERSION v{};
        ASSERT_EQ(VEZFR_Feature_GetVersion(f.handle, &v), DFR_OK);
        EXPECT_STREQ(v.modelVersion, "kit-face-feature v1");
        EXPECT_EQ(v.packedVersion, 0x140128EAu);
        Face face(memory, 200);
        DFR_FEATURE out{};
        ASSERT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out),
                  DFR_OK);
        EXPECT_EQ(out.length, c.length);
        EXPECT_EQ(out.data[8], c.mask);
        // The patch weights make the whole feature a unit vector in each mode, for example four
        // patches of length 0.5: sqrt(4 * 0.25) = 1. The tolerance takes up the rounding to
        // 1/1024.
        EXPECT_NEAR(valueLength(out, c.length - 16), 1.0, 0.02);
    }
    // Mode 2 needs four nets, so a model of three already fails at the first sizing call and no
    // handle is made.
    EngineFeature three(memory, 3, 2, 1);
    EXPECT_EQ(three.rc, DFR_ERR_MODE_MODEL);
    // The batch number is refused when the workspace is sized. By then the handle exists, and the
    // destructor releases it.
    EngineFeature batch3(memory, 1, 0, 3);
    EXPECT_EQ(batch3.rc, DFR_FEA_ERR_BATCH);
}

TEST_F(FaceFeatureEngine, FeaturesFollowTheFace)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineFeature f(memory, 4, 2, 1);
    ASSERT_EQ(f.rc, DFR_OK);
    auto extract = [&](uint8_t value) {
        Face face(memory, value);
        DFR_FEATURE out{};
        EXPECT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out),
                  DFR_OK);
        return out;
    };
    // The repeated call uses a new picture with the same content and the same workspace, so it
    // also shows that nothing carries over from one extraction to the next.
    const DFR_FEATURE a = extract(200), again = extract(200), other = extract(140);
    EXPECT_EQ(0, std::memcmp(a.data, again.data, a.length)) << "the same face twice";
    EXPECT_NE(0, std::memcmp(a.data, other.data, a.length)) << "another brightness";
    // A dark face scores below the no-face threshold (mean / 250 < 0.5): shrunk to norm 0.25.
    const DFR_FEATURE dark = extract(60);
    EXPECT_NEAR(valueLength(dark, 1024), 0.25, 0.02);
}

TEST_F(FaceFeatureEngine, EngineFailureIsPassedOnAndTheNextCallWorks)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineFeature f(memory, 2, 1, 1);
    ASSERT_EQ(f.rc, DFR_OK);
    Face face(memory, 180);
    DFR_FEATURE out{};
    // Fails one net run. The runner stops there and returns the engine's own code; features are
    // written after the last net has run, which is why the output stays as it was.
    vendor_ai_test_fail_next(VENDOR_AI_CALL_PROC_NET, 1);
    const uint32_t rc = VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out);
    // The low 12 bits are shifted out, so the test does not depend on which engine error was
    // reported.
    EXPECT_EQ(rc >> 12, 0x86211u) << std::hex << rc; // an engine code, as the engine gave it
    EXPECT_EQ(out.length, 0u) << "nothing written";
    ASSERT_EQ(VEZFR_Feature_Extract_v4(f.handle, f.workspace, &face.image, &face.face, &face.landmark, &out), DFR_OK);
    EXPECT_EQ(out.length, 528u);
}

TEST_F(FaceFeatureEngine, BatchLeavesOutFacesWithoutId)
{
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    // The kit's nets for two faces run the two usable faces of three in one call.
    EngineFeature batch(memory, 2, 1, 4, 2), single(memory, 2, 1, 1);
    ASSERT_EQ(batch.rc, DFR_OK);
    ASSERT_EQ(single.rc, DFR_OK);
    // The middle face has id -1, so the runner packs faces 0 and 2 side by side and must put the
    // results back at 0 and 2.
    const Face faces[3] = {Face(memory, 200, 5), Face(memory, 90, -1), Face(memory, 160, 7)};
    DFR_IMAGE images[3];
    DFR_FACE rects[3];
    DFR_LANDMARK landmarks[3];
    for (int i = 0; i < 3; ++i) {
        images[i] = faces[i].image;
        rects[i] = faces[i].face;
        landmarks[i] = faces[i].landmark;
    }
    DFR_FEATURE out[3];
    // The fill pattern shows whether the left-out face's feature was written to.
    std::memset(out, 0x5A, sizeof out);
    ASSERT_EQ(VEZFR_Feature_BatchExtract_v4(batch.handle, batch.workspace, 3, images, rects, landmarks, out), DFR_OK);
    const std::vector<uint8_t> untouched(sizeof(DFR_FEATURE), 0x5A);
    EXPECT_EQ(0, std::memcmp(&out[1], untouched.data(), sizeof(DFR_FEATURE)));
    for (int i : {0, 2}) {
        DFR_FEATURE alone{};
        ASSERT_EQ(
            VEZFR_Feature_Extract_v4(single.handle, single.workspace, &images[i], &rects[i], &landmarks[i], &alone),
            DFR_OK);
        EXPECT_EQ(out[i].length, 528u);
        EXPECT_EQ(0, std::memcmp(out[i].data, alone.data, alone.length)) << "face " << i << " as extracted alone";
    }
    EXPECT_NE(0, std::memcmp(out[0].data, out[2].data, 528));
    // With no usable face left the batch call fails instead of returning success with nothing
    // written.
    rects[0].id = rects[2].id = -1;
    EXPECT_EQ(VEZFR_Feature_BatchExtract_v4(batch.handle, batch.workspace, 3, images, rects, landmarks, out),
              DFR_FEA_ERR_FACE);
}

} // namespace
