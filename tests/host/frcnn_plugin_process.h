// The detection plugin's process for the programs that load its built file: the framework's
// libraries held in the process (the plugin resolves them in the global scope), the framework
// side started and a run folder holding the models `vez_modelkit --frcnn` wrote.
#pragma once

#include <filesystem>

#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dsp_os.h"
#include "hd_common.h"
#include "kit_models.h"
#include "objectfind_model_files.h"
#include "plugin_process.h"
#include "vezlog.h"

namespace frcnn_test {

// Naming one function of each library keeps it loaded in this process.
[[maybe_unused]] inline const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),    reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),     reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call),
    reinterpret_cast<const void*>(&hd_common_mem_get), reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&host_pre_init)};

// Starts the framework side and makes runFolder, with the models `vez_modelkit --frcnn` wrote
// (VEZ_FRCNN_MODELS names where) in its model folder, the working folder.
inline void startPluginProcess(const std::filesystem::path& runFolder)
{
    ::startPluginProcess();
    if (::testing::Test::HasFatalFailure())
        return;
    stageKitModels(runFolder, "VEZ_FRCNN_MODELS", OBJECTFIND_MODEL_DIR,
                   {OBJECTFIND_DETECTOR_MODEL_FILE, OBJECTFIND_CLASSIFIER_MODEL_FILE});
    if (::testing::Test::HasFatalFailure())
        return;
    std::filesystem::current_path(runFolder);
}

} // namespace frcnn_test
