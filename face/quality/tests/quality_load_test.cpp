// Both quality builds opened by file into one global scope, as the face plugins' process
// holds them, over the engine this program exports (the scripted one): each binds its own
// work-mode selection and kit, so each takes the private data of its own build.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "face_kit.h"
#include "face_quality.h"
#include "face_quality_kit.h"
#include "fake_engine.h"

namespace {

// Looks up one exported name by the library's own handle, so the same name in both builds is told
// apart. A missing name records a non-fatal failure and returns null, which the caller has to test
// before calling through it.
template <typename F>
F symbol(void* library, const std::string& name)
{
    void* p = dlsym(library, name.c_str());
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

// Holds one dlopen reference and gives it back on destruction. RTLD_NOW resolves the functions at
// opening, so an unresolved one fails here and not in the middle of a test; RTLD_GLOBAL puts both
// builds' names into the scope they are to share.
struct Loaded {
    void* library;
    explicit Loaded(const char* path) : library(dlopen(path, RTLD_NOW | RTLD_GLOBAL))
    {
        // A constructor cannot use the ASSERT macros, so a failed opening is only recorded here
        // and the test asserts on `library` before using it.
        EXPECT_NE(library, nullptr) << dlerror();
    }
    ~Loaded()
    {
        if (library != nullptr)
            dlclose(library);
    }
};

// Builds a one-net model whose single output feeds the clarity row in all three modes. `capture`
// changes nothing but the form of the private block, so a refusal can only come from that block.
std::vector<uint8_t> model(bool capture)
{
    modelkit::QualityMode m;
    m.prepSize[0] = {16, 16};
    m.faceScore = modelkit::qualityFaceScoreIdentity();
    m.heads.resize(1);
    m.heads[0].row = 7; // clarity
    modelkit::FaceSection s;
    s.name = s.module = DFR_QUALITY_SECTION_KEY;
    s.algorithm = DFR_QUALITY_ALGORITHM;
    s.nets = {{std::vector<uint8_t>(64, 3), modelkit::faceNetConfig(1, 16, 16, 1), 0, 0}};
    s.privateBlock = modelkit::qualityPrivate({m, m, m}, capture);
    return modelkit::buildFaceModel({s}).bytes;
}

// Sizing of a model through the library's interface of prefix `api`; with `run`, the whole
// life cycle and one face's clarity.
uint32_t use(void* library, const std::string& api, std::vector<uint8_t> bytes, float* clarity)
{
    // The types come from the recognition declarations and serve both prefixes. The cast from a
    // void pointer is unchecked, so the two builds must keep the same signatures for these four
    // functions.
    const auto getModelSize = symbol<decltype(&VEZFR_Quality_GetModelSize_v4)>(library, api + "GetModelSize_v4");
    const auto initHandle = symbol<decltype(&VEZFR_Quality_InitHandle_v4)>(library, api + "InitHandle_v4");
    const auto getWorkSpaceSize =
        symbol<decltype(&VEZFR_Quality_GetWorkSpaceSize_v4)>(library, api + "GetWorkSpaceSize_v4");
    const auto initWorkSpace = symbol<decltype(&VEZFR_Quality_InitWorkSpace_v4)>(library, api + "InitWorkSpace_v4");
    if (getModelSize == nullptr || initHandle == nullptr || getWorkSpaceSize == nullptr || initWorkSpace == nullptr)
        return 0;
    DFR_MODEL m{static_cast<uint32_t>(bytes.size()), bytes.data()};
    const DFR_PROC_PARAM p{1, 1, 960, 960, 544, 0, 0, 0};
    std::vector<std::vector<uint64_t>> blocks;
    // Each block gets 256 bytes beyond its size rounded down to 8, enough for rounding the base up
    // to 128. For size 100 that is 44 words or 352 bytes, of which at least 225 remain after the
    // shift. Growth of `blocks` moves the inner vectors but not their buffers, so earlier bases
    // stay valid.
    auto allocate = [&blocks](MEM_TAB* tab) {
        for (int k = 0; k < 5; ++k) {
            blocks.emplace_back(tab[k].size / 8 + 32);
            const auto at = reinterpret_cast<uintptr_t>(blocks.back().data());
            tab[k].base = tab[k].size != 0 ? reinterpret_cast<void*>((at + 127) & ~uintptr_t{127}) : nullptr;
        }
    };
    MEM_TAB handleTab[5] = {}, workTab[5] = {};
    void* handle = nullptr;
    void* workspace = nullptr;
    // A refused model leaves here, before anything is allocated and with `clarity` untouched.
    if (const uint32_t rc = getModelSize(&m, p, handleTab); rc != DFR_OK)
        return rc;
    allocate(handleTab);
    EXPECT_EQ(initHandle(&m, p, handleTab, &handle), DFR_OK);
    EXPECT_EQ(getWorkSpaceSize(p, handle, workTab), DFR_OK);
    allocate(workTab);
    EXPECT_EQ(initWorkSpace(p, handle, workTab, &workspace), DFR_OK);
    std::vector<uint8_t> pixels(64 * 48, 0);
    DFR_IMAGE image{};
    image.format = DFR_IMAGE_FORMAT_PLANES4;
    image.width = image.pitch = 64;
    image.height = 48;
    image.size = 64 * 48 * 4;
    for (auto& plane : image.plane)
        plane = pixels.data();
    DFR_FACE face{};
    face.x = face.y = 0.25f, face.w = face.h = 0.5f, face.confidence = 1.0f;
    DFR_LANDMARK mark{};
    mark.count = 5;
    DFR_QUALITY_RESULT r{};
    uint32_t rc;
    // The capture call has no landmark parameter, so the two entry points need different function
    // types.
    if (api == "VEZFD_Quality_")
        rc = symbol<decltype(&VEZFD_Quality_SingleAnalysis_v4)>(library, api + "SingleAnalysis_v4")(handle, workspace,
                                                                                                    &image, &face, &r);
    else
        rc = symbol<decltype(&VEZFR_Quality_SingleAnalysis_v4)>(library, api + "SingleAnalysis_v4")(
            handle, workspace, &image, &face, &mark, &r);
    *clarity = r.clarity;
    // The workspace was set up from the handle, so it is released first; the memory of both lives
    // on in `blocks` until the return.
    symbol<decltype(&VEZFR_Quality_Release_Workspace_v4)>(library, api + "Release_Workspace_v4")(workspace);
    symbol<decltype(&VEZFR_Quality_Release_Handle_v4)>(library, api + "Release_Handle_v4")(handle);
    return rc;
}

TEST(FaceQualityLoad, BothBuildsWorkSideBySideInOneGlobalScope)
{
    fake_engine::reset();
    fake_engine::setNetwork([](const fake_engine::Input&) {
        return std::vector<fake_engine::Output>{{{1, 1, 1, 1}, {0.25f}}};
    });
    Loaded recognition(FACE_QUALITY_LIBRARY), capture(CAPTURE_QUALITY_LIBRARY);
    ASSERT_NE(recognition.library, nullptr);
    ASSERT_NE(capture.library, nullptr);
    // One name looked up through two handles must give two addresses, which shows that each build
    // carries its own definition.
    EXPECT_NE(dlsym(recognition.library, "VEZFR_Quality_SetModel"), dlsym(capture.library, "VEZFR_Quality_SetModel"));
    float clarity = 0.0f;
    // Each build sizes through its own selection: the recognition build refuses the shorter
    // private data of the capture build, which the capture build (loaded second) takes.
    EXPECT_EQ(use(recognition.library, "VEZFR_Quality_", model(true), &clarity), DFR_ERR_MODEL);
    EXPECT_EQ(use(capture.library, "VEZFD_Quality_", model(true), &clarity), DFR_OK);
    EXPECT_FLOAT_EQ(clarity, 0.25f);
    // Cleared so that the 0.25 of the capture run cannot satisfy the next check.
    clarity = 0.0f;
    EXPECT_EQ(use(recognition.library, "VEZFR_Quality_", model(false), &clarity), DFR_OK);
    EXPECT_FLOAT_EQ(clarity, 0.25f);
    fake_engine::reset();
}

} // namespace
