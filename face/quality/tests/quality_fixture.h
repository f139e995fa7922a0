// Test support of the quality libraries: model files from the kit's "Bio07" builder, a
// library's handle and workspace in guarded caller memory, four-plane pictures, and scripted
// head outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "face_kit.h"
#include "face_quality.h"
#include "face_quality_kit.h"
#include "fake_engine.h"
#include "guarded_memory.h"

namespace quality_test {

struct Api {
    bool capture;
    decltype(&VEZFR_Quality_GetModelSize_v4) getModelSize;
    decltype(&VEZFR_Quality_InitHandle_v4) initHandle;
    decltype(&VEZFR_Quality_GetWorkSpaceSize_v4) getWorkSpaceSize;
    decltype(&VEZFR_Quality_InitWorkSpace_v4) initWorkSpace;
    decltype(&VEZFR_Quality_Release_Handle_v4) releaseHandle;
    decltype(&VEZFR_Quality_Release_Workspace_v4) releaseWorkspace;
};
#define QUALITY_API(capture, P)                                                                                        \
    Api                                                                                                                \
    {                                                                                                                  \
        capture, P##GetModelSize_v4, P##InitHandle_v4, P##GetWorkSpaceSize_v4, P##InitWorkSpace_v4,                    \
            P##Release_Handle_v4, P##Release_Workspace_v4                                                              \
    }
inline const Api kRecognition = QUALITY_API(false, VEZFR_Quality_);
inline const Api kCapture = QUALITY_API(true, VEZFD_Quality_);

constexpr uint32_t kNetSize = 16;

// A net's blob: distinct bytes per net, so that each net has its own script.
inline std::vector<uint8_t> netBlob(uint32_t index)
{
    return std::vector<uint8_t>(96, static_cast<uint8_t>(0x40 + index));
}

// A mode of one step: crop of the face into a 16 x 16 grey input, the identity face score.
inline modelkit::QualityMode cropMode()
{
    modelkit::QualityMode m;
    m.prepSize[0] = {kNetSize, kNetSize};
    m.faceScore = modelkit::qualityFaceScoreIdentity();
    return m;
}

// A model of `nets` nets of c x 16 x 16 inputs and `outputs` outputs, all three modes present.
inline std::vector<uint8_t> qualityModel(const modelkit::QualityModes& modes, bool capture, uint32_t nets = 1,
                                         const std::string& algorithm = DFR_QUALITY_ALGORITHM, uint32_t outputs = 4,
                                         uint32_t channels = 1)
{
    modelkit::FaceSection s;
    s.name = s.module = DFR_QUALITY_SECTION_KEY;
    s.algorithm = algorithm;
    s.version = "kit-quality v3";
    for (uint32_t i = 0; i < nets; ++i)
        s.nets.push_back({netBlob(i), modelkit::faceNetConfig(channels, kNetSize, kNetSize, outputs), 0, 0});
    s.privateBlock = modelkit::qualityPrivate(modes, capture);
    return modelkit::buildFaceModel({s}).bytes;
}

inline modelkit::QualityModes allModes(const modelkit::QualityMode& m)
{
    return {m, m, m};
}

inline DFR_PROC_PARAM param(uint32_t mode = 1, uint32_t batch = 1)
{
    return DFR_PROC_PARAM{mode, batch, 960, 960, 544, 0, 0, 0};
}

// One library's handle and workspace in guarded caller memory over model bytes it owns.
class Library {
public:
    Library(const Api& api, std::vector<uint8_t> model) : bytes_(std::move(model)), api_(api)
    {
        model_ = {static_cast<uint32_t>(bytes_.size()), bytes_.data()};
    }
    ~Library()
    {
        if (workspace != nullptr) {
            EXPECT_EQ(api_.releaseWorkspace(workspace), DFR_OK);
        }
        if (handle != nullptr) {
            EXPECT_EQ(api_.releaseHandle(handle), DFR_OK);
        }
    }
    uint32_t buildHandle(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = api_.getModelSize(&model_, p, handleTab); rc != DFR_OK)
            return rc;
        memory_.allocate(handleTab, 5);
        return api_.initHandle(&model_, p, handleTab, &handle);
    }
    // The handle alone, on a table sized before.
    uint32_t initHandle(const DFR_PROC_PARAM& p)
    {
        memory_.allocate(handleTab, 5);
        return api_.initHandle(&model_, p, handleTab, &handle);
    }
    uint32_t buildWorkspace(const DFR_PROC_PARAM& p, void*& ws)
    {
        MEM_TAB tab[5] = {};
        if (const uint32_t rc = api_.getWorkSpaceSize(p, handle, tab); rc != DFR_OK)
            return rc;
        memory_.allocate(tab, 5);
        return api_.initWorkSpace(p, handle, tab, &ws);
    }
    uint32_t build(const DFR_PROC_PARAM& p)
    {
        if (const uint32_t rc = buildHandle(p); rc != DFR_OK)
            return rc;
        return buildWorkspace(p, workspace);
    }
    // One face (the landmark ignored by the capture build).
    uint32_t analyse(void* ws, const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark,
                     DFR_QUALITY_RESULT& result)
    {
        return api_.capture ? VEZFD_Quality_SingleAnalysis_v4(handle, ws, &image, &face, &result)
                            : VEZFR_Quality_SingleAnalysis_v4(handle, ws, &image, &face, &landmark, &result);
    }
    uint32_t analyse(const DFR_IMAGE& image, const DFR_FACE& face, const DFR_LANDMARK& landmark,
                     DFR_QUALITY_RESULT& result)
    {
        return analyse(workspace, image, face, landmark, result);
    }
    bool intact() const { return memory_.intact(); }

    MEM_TAB handleTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    DFR_MODEL model_{};
    std::vector<uint8_t> bytes_;

private:
    const Api& api_;
    objectfind_test::GuardedMemory memory_;
};

// A picture of four planes of W x H; plane p's pixel (x, y) from `pixel`.
struct Picture {
    std::vector<uint8_t> planes[4];
    DFR_IMAGE image{};
    template <typename F>
    Picture(uint32_t w, uint32_t h, F pixel)
    {
        for (uint32_t p = 0; p < 4; ++p) {
            planes[p].resize(size_t(w) * h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    planes[p][size_t(y) * w + x] = static_cast<uint8_t>(pixel(x, y, p));
            image.plane[p] = planes[p].data();
        }
        image.format = DFR_IMAGE_FORMAT_PLANES4;
        image.width = image.pitch = w;
        image.height = h;
        image.size = w * h * 4;
    }
    Picture(uint32_t w, uint32_t h, uint8_t value = 90)
        : Picture(w, h, [value](uint32_t, uint32_t, uint32_t) { return value; })
    {
    }
};

inline DFR_FACE face(float x = 0.25f, float y = 0.25f, float w = 0.5f, float h = 0.5f, float confidence = 0.75f)
{
    DFR_FACE f{};
    f.x = x, f.y = y, f.w = w, f.h = h, f.confidence = confidence;
    return f;
}

inline DFR_LANDMARK landmark()
{
    DFR_LANDMARK l{};
    l.count = 5;
    const float pts[5][2] = {{0.35f, 0.4f}, {0.65f, 0.42f}, {0.5f, 0.55f}, {0.38f, 0.7f}, {0.62f, 0.68f}};
    std::memcpy(l.point, pts, sizeof pts);
    l.score = 0.8f;
    return l;
}

// A network answering the same blobs every run: blob k of `values.size()` floats each.
inline fake_engine::Network blobsNetwork(std::vector<std::vector<float>> blobs)
{
    return [blobs](const fake_engine::Input&) {
        std::vector<fake_engine::Output> out;
        for (const auto& b : blobs)
            out.push_back({{static_cast<uint32_t>(b.size()), 1, 1, 1}, b});
        return out;
    };
}

class QualityTest : public ::testing::Test {
protected:
    void SetUp() override { fake_engine::reset(); }
    void TearDown() override { fake_engine::reset(); }
};

} // namespace quality_test
