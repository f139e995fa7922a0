// The face tracker loaded after a library that exports the scene tracker's names of the same
// spelling into the global scope: the face tracker's calls stay on its own build.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "face_track.h"
#include "face_track_kit.h"
#include "fake_engine.h"

namespace {

// Owns one dlopen handle and closes it on destruction. RTLD_NOW makes unresolved symbols fail at
// load time rather than at the first call, and RTLD_GLOBAL offers the library's names to libraries
// loaded later, which creates the name clash under test.
struct Loaded {
    void* library;
    explicit Loaded(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_GLOBAL))
    {
        // A fatal assertion cannot be used in a constructor, so this one only records the failure;
        // the test has to check library itself before going on.
        EXPECT_NE(library, nullptr) << dlerror();
    }
    ~Loaded()
    {
        if (library != nullptr)
            dlclose(library);
    }
    // Returns null after recording a failure when the name is not found, so a caller must check
    // the pointer before calling through it.
    template <typename F>
    F get(const char* name) const
    {
        // The null check matters: on glibc a null handle equals RTLD_DEFAULT, so dlsym would
        // search the global scope and could return the other library's function of the same name.
        void* p = library != nullptr ? dlsym(library, name) : nullptr;
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<F>(p);
    }
};

TEST(Load, FaceBuildAnswersBesideTheSceneBuild)
{
    // The order is the point of the test. Loaded first, the scene library comes first in the
    // global search order, where it could capture the face library's calls.
    Loaded scene(TRACK_SCOPE_LIBRARY);
    Loaded track(CAPTURE_TRACK_LIBRARY);
    ASSERT_NE(scene.library, nullptr);
    ASSERT_NE(track.library, nullptr);
    // The global scope answers the scene build's version; the face library its own.
    using Version = uint32_t (*)();
    // RTLD_DEFAULT searches in load order and so finds the scene library's function, while
    // track.get asks the face library's handle directly.
    const auto global = reinterpret_cast<Version>(dlsym(RTLD_DEFAULT, "VCA_MOT_GetVersion"));
    ASSERT_NE(global, nullptr);
    EXPECT_NE(global(), 0x08202578u);
    EXPECT_EQ(track.get<Version>("VCA_MOT_GetVersion")(), 0x08202578u);

    // The headers supply only the types here: decltype does not evaluate its operand, so the test
    // takes the signature without calling or linking to the function.
    const auto getModelSize = track.get<decltype(&VEZFD_Track_GetModelSize_v4)>("VEZFD_Track_GetModelSize_v4");
    const auto initHandle = track.get<decltype(&VEZFD_Track_InitHandle_v4)>("VEZFD_Track_InitHandle_v4");
    const auto getWorkSpace = track.get<decltype(&VEZFD_Track_GetWorkSpace_v4)>("VEZFD_Track_GetWorkSpace_v4");
    const auto initWorkSpace = track.get<decltype(&VEZFD_Track_InitWorkSpace_v4)>("VEZFD_Track_InitWorkSpace_v4");
    const auto setConfig = track.get<decltype(&VEZFD_Track_SetConfig_v4)>("VEZFD_Track_SetConfig_v4");
    const auto process = track.get<decltype(&VEZFD_Track_Process_v4)>("VEZFD_Track_Process_v4");
    ASSERT_TRUE(getModelSize && initHandle && getWorkSpace && initWorkSpace && setConfig && process);

    // The model below points into this vector, so it has to stay alive and unresized while the
    // model is in use.
    std::vector<uint8_t> bytes = modelkit::faceTrackModel();
    DFR_MODEL model{static_cast<uint32_t>(bytes.size()), bytes.data()};
    const DFR_PROC_PARAM p{1, 1, 960, 960, 544, 0, 0, 0};
    // Keeps the memory alive for the rest of the test. Growing the outer vector moves the inner
    // ones but leaves their buffers in place, so the addresses given out stay valid.
    std::vector<std::vector<uint64_t>> blocks;
    auto allocate = [&blocks](MEM_TAB* tab) {
        for (int k = 0; k < 5; ++k) {
            // Counted in 8-byte words: 32 extra words are 256 bytes, which covers both the
            // remainder lost in the division and up to 127 bytes skipped for alignment.
            blocks.emplace_back(tab[k].size / 8 + 32);
            auto address = reinterpret_cast<uintptr_t>(blocks.back().data());
            // Rounds up to a multiple of 128: 0x1010 + 0x7f = 0x108f, which masks to 0x1080. An
            // entry of size 0 gets a null base.
            tab[k].base = tab[k].size != 0 ? reinterpret_cast<void*>((address + 127) & ~uintptr_t{127}) : nullptr;
        }
    };
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    // Each step feeds the next: the sizes come first, then the memory, then the handle. The
    // workspace goes through the same steps but needs the finished handle to learn its sizes.
    ASSERT_EQ(getModelSize(&model, p, handleTab), DFR_OK);
    allocate(handleTab);
    ASSERT_EQ(initHandle(&model, p, handleTab, &handle), DFR_OK);
    ASSERT_EQ(getWorkSpace(p, handle, workTab), DFR_OK);
    allocate(workTab);
    ASSERT_EQ(initWorkSpace(p, handle, workTab, &workspace), DFR_OK);
    const int32_t five = 5;
    ASSERT_EQ(setConfig(handle, workspace, FD_TRACK_KEY_TRACK_SENSITIVITY, &five, 4), DFR_OK);

    uint8_t pixel = 0;
    DFR_IMAGE image{};
    image.format = 2;
    image.width = image.pitch = 960;
    image.height = 544;
    image.size = 960 * 544 * 4;
    image.plane[0] = image.plane[3] = &pixel;
    DFR_FACE_LIST faces{};
    faces.count = 2;
    faces.face[0] = {0, 0, 0.1f, 0.2f, 0.1f, 0.15f, 0.9f, {}};
    faces.face[1] = {0, 0, 0.6f, 0.2f, 0.1f, 0.15f, 0.9f, {}};
    std::vector<float> confidences;
    for (int k = 0; k < 3; ++k) {
        DFR_FACE_LIST result{};
        ASSERT_EQ(process(handle, workspace, &image, &faces, &result), DFR_OK);
        ASSERT_EQ(result.count, 2u);
        EXPECT_EQ(result.face[0].id, 1);
        EXPECT_EQ(result.face[1].id, 2);
        // 0.1 of 960 is pixel 96, so truncation to whole pixels loses nothing and an exact
        // comparison is possible.
        EXPECT_EQ(result.face[0].x, 96.0f / 960.0f);
        confidences.push_back(result.face[1].confidence);
    }
    // The third frame's value, 0.55 x 1.1 x 1.1. It also shows that the sensitivity set through
    // the looked-up function took effect, as the track was there from the first frame.
    EXPECT_NEAR(confidences[2], 0.6655f, 1e-5);
}

} // namespace
