// Both face detector builds on the real engine with the model kit's face detectors: pictures
// with bright cell-aligned squares on a dark ground go through the whole life cycle in
// platform memory, and each square comes back as exactly its cell, mapped to the picture. The
// recognition build fits a picture into its 480 x 272 input keeping the aspect ratio, so one of
// another shape runs a smaller input (at the input's top left): its cells map back as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine_memory.h"
#include "engine_testing.h"
#include "face_detect.h"
#include "face_detect_kit.h"

namespace {

struct Square {
    uint32_t column, row; // in cells of the picture
};

struct Build {
    bool capture;
    uint32_t W, H; // picture
    uint32_t cell; // picture pixels of one network cell
};

class EngineDetector {
public:
    EngineDetector(EngineMemory& memory, const Build& b) : memory_(memory), build_(b)
    {
        const std::vector<uint8_t> bytes = modelkit::faceDetectModel(b.capture);
        uint8_t* copy = memory.block(static_cast<uint32_t>(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        model_ = {static_cast<uint32_t>(bytes.size()), copy};
        const DFR_PROC_PARAM p{1, 1, b.W, b.W, b.H, 0, 0, 0};
        if ((rc = call(&VEZFR_Detect_GetModelSize_v4, &VEZFD_Detect_GetModelSize_v4)(&model_, p, handleTab)) != DFR_OK)
            return;
        allocate(handleTab);
        if ((rc = call(&VEZFR_Detect_InitHandle_v4, &VEZFD_Detect_InitHandle_v4)(&model_, p, handleTab, &handle)) !=
            DFR_OK)
            return;
        if ((rc = call(&VEZFR_Detect_GetWorkSpaceSize_v4, &VEZFD_Detect_GetWorkSpaceSize_v4)(p, handle, workTab)) !=
            DFR_OK)
            return;
        allocate(workTab);
        rc = call(&VEZFR_Detect_InitWorkSpace_v4, &VEZFD_Detect_InitWorkSpace_v4)(p, handle, workTab, &workspace);
    }
    ~EngineDetector()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(call(&VEZFR_Detect_Release_Workspace_v4, &VEZFD_Detect_Release_Workspace_v4)(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(call(&VEZFR_Detect_Release_Handle_v4, &VEZFD_Detect_Release_Handle_v4)(handle), DFR_OK);
        }
    }

    // A dark picture in platform memory with the given bright squares.
    DFR_FACE_LIST detect(const std::vector<Square>& squares)
    {
        const uint32_t W = build_.W, H = build_.H;
        uint8_t* plane = memory_.block(W * H);
        std::memset(plane, modelkit::kFaceDark, W * H);
        for (const Square& s : squares)
            for (uint32_t y = s.row * build_.cell; y < (s.row + 1) * build_.cell; ++y)
                std::memset(plane + y * W + s.column * build_.cell, modelkit::kFaceBright, build_.cell);
        DFR_IMAGE image{};
        image.format = DFR_IMAGE_FORMAT_PLANE;
        image.width = image.pitch = W;
        image.height = H;
        image.size = W * H;
        image.plane[3] = plane;
        DFR_FACE_LIST list{};
        EXPECT_EQ(call(&VEZFR_Detect_Faces_v4, &VEZFD_Detect_Faces_v4)(handle, workspace, &image, &list), DFR_OK);
        return list;
    }

    uint32_t rc = 0;
    void* handle = nullptr;
    void* workspace = nullptr;

private:
    template <typename F>
    F call(F recognition, F capture) const
    {
        return build_.capture ? capture : recognition;
    }
    void allocate(MEM_TAB* tab)
    {
        for (int k = 0; k < 5; ++k)
            tab[k].base = tab[k].size != 0 ? memory_.block(tab[k].size, 128) : nullptr;
    }

    EngineMemory& memory_;
    Build build_;
    DFR_MODEL model_{};
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
};

class FaceDetectEngine : public ::testing::TestWithParam<Build> {
protected:
    void SetUp() override { vezengine_test_reset(); }
    void TearDown() override { vezengine_test_reset(); }
};

TEST_P(FaceDetectEngine, FindsExactlyTheDrawnFacesEachAsItsCell)
{
    const Build b = GetParam();
    EngineMemory memory;
    ASSERT_TRUE(memory.layoutSet());
    EngineDetector d(memory, b);
    ASSERT_EQ(d.rc, DFR_OK);
    DFR_VERSION v{};
    ASSERT_EQ((b.capture ? VEZFD_Detect_GetVersion : VEZFR_Detect_GetVersion)(d.handle, &v), DFR_OK);
    // The engine dates its version by its build (4.8.0 built 2021-12-30 reads "CNNv4.8.0build20211230").
    EXPECT_EQ(std::string(v.cnnVersion).substr(0, 16), "CNNv4.8.0build20");
    EXPECT_EQ(std::strlen(v.cnnVersion), 22u);
    EXPECT_STREQ(v.modelVersion, b.capture ? "kit-face-detect-fd v1" : "kit-face-detect-fr v1");

    // The last row and column of cells may be cut at the picture's edge.
    const uint32_t lastRow = std::min(7u, b.H / b.cell - 1);
    const std::vector<Square> squares = {{2, 1}, {10, 5}, {0, lastRow}, {b.W / b.cell - 1, 0}};
    const DFR_FACE_LIST list = d.detect(squares);
    ASSERT_EQ(list.count, squares.size());
    for (const Square& s : squares) {
        SCOPED_TRACE(testing::Message() << s.column << "," << s.row);
        const float x = float(s.column * b.cell) / float(b.W), y = float(s.row * b.cell) / float(b.H);
        const auto it = std::find_if(list.face, list.face + list.count, [&](const DFR_FACE& f) {
            return std::abs(f.x - x) < 1e-6f && std::abs(f.y - y) < 1e-6f;
        });
        ASSERT_NE(it, list.face + list.count);
        // A cell at the right or bottom edge is cut at column W - 1 or row H - 1.
        const float right = std::min(float((s.column + 1) * b.cell), float(b.W - 1));
        const float bottom = std::min(float((s.row + 1) * b.cell), float(b.H - 1));
        EXPECT_NEAR(it->w, (right - float(s.column * b.cell)) / float(b.W), 1e-6f);
        EXPECT_NEAR(it->h, (bottom - float(s.row * b.cell)) / float(b.H), 1e-6f);
        EXPECT_GT(it->confidence, 0.5f);
        EXPECT_EQ(it->id, 0);
    }
    EXPECT_EQ(d.detect({}).count, 0u) << "a plain picture holds no face";
}

// The recognition build on pictures its input takes halved: 960 x 544 fills it, 720 x 544
// (4:3) runs 360 x 272 of it, 960 x 384 (the fitted 1000 x 400) 480 x 192.
INSTANTIATE_TEST_SUITE_P(
    Builds, FaceDetectEngine,
    ::testing::Values(Build{false, 960, 544, 2 * modelkit::kFaceCell}, Build{false, 720, 544, 2 * modelkit::kFaceCell},
                      Build{false, 960, 384, 2 * modelkit::kFaceCell},
                      Build{true, modelkit::kCaptureDetectWidth, modelkit::kCaptureDetectHeight, modelkit::kFaceCell}),
    [](const auto& info) {
        const Build& b = info.param;
        return (b.capture ? "capture_" : "recognition_") + std::to_string(b.W) + "x" + std::to_string(b.H);
    });

} // namespace
