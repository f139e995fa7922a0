// The scene plugin (its scripted file) and the detection plugin in one process, opened as the
// loader opens plugins (RTLD_NOW | RTLD_GLOBAL: one global scope where both export the engine,
// the detector and the classifier). Each binds to its own copies and runs its own frames: the
// detection plugin finds the squares of a picture with the colour-square models, the scene
// plugin's manager runs a frame through its chain.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ai_frcnn_records.h"
#include "ai_vca_records.h"
#include "ai_vca_results.h"
#include "dsp_vca_frame_layout.h"
#include "frcnn_result_view.h"
#include "nv12_frame.h"
#include "frcnn_plugin_process.h"
#include "result_collector.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

class Plugin {
public:
    explicit Plugin(const fs::path& file) : lib_(::dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL)) {}
    bool loaded() const { return lib_ != nullptr; }
    template <typename T>
    T* sym(const char* name) const
    {
        return reinterpret_cast<T*>(::dlsym(lib_, name));
    }
    void start(AI_VCA_PLUGIN_FUNC& table) const
    {
        auto* desc = sym<AI_VCA_PLUGIN_DESC>("aiVcaPlugDesc");
        ASSERT_NE(desc, nullptr);
        ASSERT_EQ(desc->pAiFuncGet(&table), 0);
        ASSERT_EQ(table.pFuncAiPluginInit(), 0);
    }

private:
    void* lib_; // never closed: the plugins' tasks run for the life of the process
};

std::vector<std::vector<uint8_t>> g_scene;

void sceneCallback(AI_RESULT_BACK_INFO* info)
{
    if (info->pResult != nullptr)
        g_scene.emplace_back(static_cast<uint8_t*>(info->pResult),
                             static_cast<uint8_t*>(info->pResult) + info->resultLen);
}

TEST(BesideObjectfind, BothPluginsRunTheirOwnFrames)
{
    static TempRoot root;
    frcnn_test::startPluginProcess(root.path());
    const fs::path sceneFile = root.path() / "libAIVcaScenewatch.so";
    const fs::path detectFile = root.path() / "libAIVcaObjectfind.so";
    ASSERT_TRUE(fs::copy_file(SCENEWATCH_PLUGIN_FILE, sceneFile));
    ASSERT_TRUE(fs::copy_file(OBJECTFIND_PLUGIN_FILE, detectFile));
    const Plugin detect(detectFile), scene(sceneFile);
    ASSERT_TRUE(detect.loaded()) << ::dlerror();
    ASSERT_TRUE(scene.loaded()) << ::dlerror();
    for (const char* name : {"VZANN_Create", "DEZUVIROZ_OZUZ_Process", "VEZCLS_Process", "aiVcaPlugDesc"})
        EXPECT_NE(detect.sym<void>(name), scene.sym<void>(name)) << name;
    EXPECT_NE(scene.sym<void>("VCA_MOT_Process"), nullptr);
    EXPECT_NE(scene.sym<void>("VEZHMS_Process"), nullptr);
    EXPECT_NE(scene.sym<void>("RAVURO_Process"), nullptr);

    // The detection plugin: one picture with a blue and a red square.
    AI_VCA_PLUGIN_FUNC detectTable{};
    detect.start(detectTable);
    uint32_t selector = 4;
    AI_MODEL_PARAM model{};
    model.pVcaModelParam = &selector;
    ASSERT_EQ(detectTable.pFuncAiPluginLoadModel(&model), 0);
    AI_VCA_CREATE_PARAM create{};
    create.pFuncCallBack = frcnn_test::ResultCollector::hostCallback;
    AI_VCA_PLUGIN_HANDLE detectHandle = nullptr;
    ASSERT_EQ(detectTable.pFuncAiPluginCreate(&detectHandle, &create), 0);
    const frcnn_test::Nv12Frame picture(800, 480,
                                        {{160, 200, 96, frcnn_test::kBlue}, {560, 160, 128, frcnn_test::kRed}});
    DSP_VCA_PROC_BUF buffer = picture.frame();
    AI_FRCNN_PROC_CONFIG config{};
    AI_INPUT_DATA_PARAM param{};
    param.aiVcaParam[0].pConfigParam = &config;
    param.aiVcaParam[0].configParamLen = sizeof config;
    AI_VCA_INPUT_DATA_INFO input{};
    input.pInputData = &buffer;
    input.inputDataLen = sizeof buffer;
    input.pParamData = &param;
    input.paramDataLen = sizeof param;
    ASSERT_EQ(detectTable.pFuncAiPluginSendData(detectHandle, &input), 0);

    // The scene plugin: a video channel and one frame through its chain.
    AI_VCA_PLUGIN_FUNC sceneTable{};
    scene.start(sceneTable);
    AI_VCA_CREATE_PARAM sceneCreate{};
    sceneCreate.aiVcaType = AI_VCA_PED_CLS_VIDEO;
    sceneCreate.pFuncCallBack = sceneCallback;
    AI_VCA_PLUGIN_HANDLE sceneHandle = nullptr;
    ASSERT_EQ(sceneTable.pFuncAiPluginCreate(&sceneHandle, &sceneCreate), 0);
    DSP_VCA_PROC_BUF sceneFrame = picture.frame();
    sceneFrame.pixelFormat = DSP_VCA_PIXEL_FORMAT_STREAM;
    sceneFrame.frameLayout = DSP_VCA_LAYOUT_YUV420_SP_UV;
    AI_VCA_INPUT_DATA_INFO sceneInput{};
    sceneInput.pInputData = &sceneFrame;
    sceneInput.inputDataLen = sizeof sceneFrame;
    ASSERT_EQ(sceneTable.pFuncAiPluginSendData(sceneHandle, &sceneInput), 0);
    ASSERT_EQ(g_scene.size(), 1u);
    EXPECT_EQ(g_scene[0].size(), sizeof(AI_VCA_PED_OUT_INFO));

    const frcnn_test::Delivered d = frcnn_test::ResultCollector::next(std::chrono::seconds(120));
    ASSERT_EQ(d.result.size(), AI_FRCNN_RESULT_BYTES);
    EXPECT_EQ(d.retValue, 0u);
    EXPECT_FALSE(frcnn_test::resultTargets(d.result, 28).empty()) << "humans";
    EXPECT_FALSE(frcnn_test::resultTargets(d.result, 3376).empty()) << "vehicles";
    sceneTable.pFuncAiPluginDestroy(sceneHandle);
    detectTable.pFuncAiPluginDestroy(detectHandle);
}

} // namespace
