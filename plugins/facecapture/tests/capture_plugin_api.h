// The capture plugin as a host opens it, for the tests that load its built file: the platform
// prepared, the kit's face models (VEZ_FACE_MODELS, written by `vez_modelkit --face`) staged in
// the run folder, which becomes the working folder, and the plugin's entries and its testing
// entries looked up. The file stays open for the life of the test program.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ai_fd_testing.h"
#include "ai_plugin.h"
#include "dfr_model_files.h"
#include "kit_models.h"
#include "plugin_process.h"

struct CapturePluginApi {
    AI_VCA_PLUGIN_DESC* desc = nullptr;
    AI_VCA_PLUGIN_FUNC table{};
    int (*init)() = nullptr;
    int (*loadModel)(AI_MODEL_PARAM*) = nullptr;
    int (*unloadModel)(AI_MODEL_PARAM*) = nullptr;
    int (*create)(uint32_t*, AI_VCA_CREATE_PARAM*) = nullptr;
    int (*destroy)(uint32_t) = nullptr;
    int (*sendData)(uint32_t, AI_VCA_INPUT_DATA_INFO*) = nullptr;
    int (*setConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*getConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
    int (*state)(uint32_t, AI_FD_TEST_STATE*) = nullptr;
    int (*hold)(uint32_t, uint32_t, uint32_t) = nullptr;
    int (*trackConfig)(uint32_t, uint32_t, void*, uint32_t) = nullptr;
};

// Call from SetUpTestSuite; a failure is a fatal gtest failure (check HasFatalFailure()).
inline void openCapturePlugin(const std::filesystem::path& runFolder, CapturePluginApi& api)
{
    startPluginProcess();
    if (::testing::Test::HasFatalFailure())
        return;
    stageKitModels(runFolder, "VEZ_FACE_MODELS", FD_MODEL_DIR,
                   {FD_DETECT_MODEL_FILE, FD_TRACK_MODEL_FILE, FD_QUALITY_MODEL_FILE});
    if (::testing::Test::HasFatalFailure())
        return;
    std::filesystem::current_path(runFolder);
    void* lib = ::dlopen(FACECAPTURE_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    api.desc = static_cast<AI_VCA_PLUGIN_DESC*>(::dlsym(lib, "aiVcaPlugDesc"));
    ASSERT_NE(api.desc, nullptr);
    ASSERT_EQ(api.desc->pAiFuncGet(&api.table), 0);
    api.init = api.table.pFuncAiPluginInit;
    api.loadModel = api.table.pFuncAiPluginLoadModel;
    api.unloadModel = api.table.pFuncAiPluginUnLoadModel;
    api.create = reinterpret_cast<int (*)(uint32_t*, AI_VCA_CREATE_PARAM*)>(::dlsym(lib, "ai_fd_create"));
    api.destroy = reinterpret_cast<int (*)(uint32_t)>(::dlsym(lib, "ai_fd_destroy"));
    api.sendData = reinterpret_cast<int (*)(uint32_t, AI_VCA_INPUT_DATA_INFO*)>(::dlsym(lib, "ai_fd_sendData"));
    api.setConfig = reinterpret_cast<int (*)(uint32_t, uint32_t, void*, uint32_t)>(::dlsym(lib, "ai_fd_setConfig"));
    api.getConfig = reinterpret_cast<int (*)(uint32_t, uint32_t, void*, uint32_t)>(::dlsym(lib, "ai_fd_getConfig"));
    api.state = reinterpret_cast<int (*)(uint32_t, AI_FD_TEST_STATE*)>(::dlsym(lib, "ai_fd_testGetState"));
    api.hold = reinterpret_cast<int (*)(uint32_t, uint32_t, uint32_t)>(::dlsym(lib, "ai_fd_testHoldStage"));
    api.trackConfig =
        reinterpret_cast<int (*)(uint32_t, uint32_t, void*, uint32_t)>(::dlsym(lib, "ai_fd_testTrackConfig"));
    for (void* entry : {reinterpret_cast<void*>(api.init), reinterpret_cast<void*>(api.loadModel),
                        reinterpret_cast<void*>(api.unloadModel), reinterpret_cast<void*>(api.create),
                        reinterpret_cast<void*>(api.destroy), reinterpret_cast<void*>(api.sendData),
                        reinterpret_cast<void*>(api.setConfig), reinterpret_cast<void*>(api.getConfig),
                        reinterpret_cast<void*>(api.state), reinterpret_cast<void*>(api.hold),
                        reinterpret_cast<void*>(api.trackConfig)})
        ASSERT_NE(entry, nullptr);
}
