// Both face detector builds loaded into one global scope, as the face plugins' process holds
// them: each runs on its own copies of the names both export, over the engine this program
// exports (the scripted one).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "face_detect.h"
#include "face_kit.h"
#include "fake_engine.h"

namespace {

// Opens two shared libraries in one process and runs a full detection through each, with entry
// points looked up by prefix and name. A scripted network gives both the same two rows, so a
// difference in the result comes from the library and not from the input. The script has to be set
// before the detections, and the libraries must stay open while their functions are in use.
template <typename F>
F symbol(void* library, const char* name)
{
    void* p = dlsym(library, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

struct Loaded {
    void* library;
    // RTLD_GLOBAL is what makes the test meaningful: names exported by the first library become
    // visible when the second one is resolved, so shared names could bind across. RTLD_NOW brings
    // unresolved symbols up here rather than at a later call.
    explicit Loaded(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_GLOBAL))
    {
        EXPECT_NE(library, nullptr) << dlerror();
    }
    ~Loaded()
    {
        if (library != nullptr)
            dlclose(library);
    }
};

// Faces of a 480 x 272 picture through the library's interface of prefix `api`.
DFR_FACE_LIST detect(void* library, const char* api, bool capture)
{
    auto name = [api](const char* op) { return std::string(api) + op; };
    // The recognition types are used for both prefixes, so the two interfaces must keep identical
    // signatures; the cast would hide a difference.
    const auto getModelSize = symbol<decltype(&VEZFR_Detect_GetModelSize_v4)>(library, name("GetModelSize_v4").c_str());
    const auto initHandle = symbol<decltype(&VEZFR_Detect_InitHandle_v4)>(library, name("InitHandle_v4").c_str());
    const auto getWorkSpaceSize =
        symbol<decltype(&VEZFR_Detect_GetWorkSpaceSize_v4)>(library, name("GetWorkSpaceSize_v4").c_str());
    const auto initWorkSpace =
        symbol<decltype(&VEZFR_Detect_InitWorkSpace_v4)>(library, name("InitWorkSpace_v4").c_str());
    const auto faces = symbol<decltype(&VEZFR_Detect_Faces_v4)>(library, name("Faces_v4").c_str());
    DFR_FACE_LIST list{};
    if (getModelSize == nullptr || initHandle == nullptr || getWorkSpaceSize == nullptr || initWorkSpace == nullptr ||
        faces == nullptr)
        return list;

    DFR_DETECT_CONFIG config = modelkit::faceDetectConfig(capture);
    config.selectType = 1;
    modelkit::FaceSection s;
    s.nets = {{std::vector<uint8_t>(256, 1), modelkit::faceNetConfig(1, 272, 480), 0, 0}};
    s.privateBlock = modelkit::detectPrivate(config);
    std::vector<uint8_t> bytes = modelkit::buildFaceModel({s}).bytes;
    DFR_MODEL model{static_cast<uint32_t>(bytes.size()), bytes.data()};
    const DFR_PROC_PARAM p{0, 1, 480, 480, 272, 0, 0, 0};
    std::vector<std::vector<uint64_t>> blocks;
    auto allocate = [&blocks](MEM_TAB* tab) {
        for (int k = 0; k < 5; ++k) {
            // Whole 64-bit words cover the size with 8-byte alignment: 20 bytes take 20 / 8 + 1 =
            // 3 words. When the outer vector grows, the inner buffers move without changing
            // address, so bases already given out stay valid.
            blocks.emplace_back(tab[k].size / 8 + 1);
            tab[k].base = tab[k].size != 0 ? blocks.back().data() : nullptr;
        }
    };
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    EXPECT_EQ(getModelSize(&model, p, handleTab), DFR_OK);
    allocate(handleTab);
    EXPECT_EQ(initHandle(&model, p, handleTab, &handle), DFR_OK);
    EXPECT_EQ(getWorkSpaceSize(p, handle, workTab), DFR_OK);
    allocate(workTab);
    EXPECT_EQ(initWorkSpace(p, handle, workTab, &workspace), DFR_OK);
    std::vector<uint8_t> pixels(480 * 272, 0);
    DFR_IMAGE image{};
    image.width = image.pitch = 480;
    image.height = 272;
    image.size = 480 * 272;
    image.plane[3] = pixels.data();
    EXPECT_EQ(faces(handle, workspace, &image, &list), DFR_OK);
    return list;
}

TEST(FaceDetectLoad, BothBuildsWorkSideBySideInOneGlobalScope)
{
    fake_engine::reset();
    fake_engine::setNetwork([](const fake_engine::Input&) {
        // The second box is 200 x 100 against 40 x 40, so picking the biggest must return the one
        // starting at x = 100.
        fake_engine::Output o{{2, 7, 1, 1}, {0, 0.9f, 0, 0, 40, 40, 0, 0, 0.8f, 100, 100, 300, 200, 0}};
        return std::vector<fake_engine::Output>{o};
    });
    Loaded recognition(FACE_DETECT_LIBRARY), capture(CAPTURE_DETECT_LIBRARY);
    ASSERT_NE(recognition.library, nullptr);
    ASSERT_NE(capture.library, nullptr);
    // The capture build keeps every face; the recognition build keeps the biggest.
    EXPECT_EQ(detect(capture.library, "VEZFD_Detect_", true).count, 2u);
    const DFR_FACE_LIST one = detect(recognition.library, "VEZFR_Detect_", false);
    ASSERT_EQ(one.count, 1u);
    EXPECT_FLOAT_EQ(one.face[0].x, 100.0f / 480);
    // A lookup through a library's handle starts at that library, so differing addresses show that
    // each one brings its own definition.
    EXPECT_NE(dlsym(recognition.library, "DFR_Detect_NMS"), dlsym(capture.library, "DFR_Detect_NMS"));
    fake_engine::reset();
}

} // namespace
