// Test helper of the programs that load the built plugin: the framework's libraries held in
// the process (the plugin resolves them in the global scope), the memory ids, pools and scaler
// set up as the host does, and a run folder holding the models `vez_modelkit --frcnn` wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ai_queue.h"
#include "ai_scheduler.h"
#include "dsp_os.h"
#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "hd_common.h"
#include "host_init.h"
#include "objectfind_model_files.h"
#include "vezlog.h"

namespace frcnn_test {

// Naming one function of each library keeps it loaded in this process.
[[maybe_unused]] inline const void* const kFrameworkScope[] = {
    reinterpret_cast<const void*>(&DspVcaAllocMem),    reinterpret_cast<const void*>(&ai_queue_init),
    reinterpret_cast<const void*>(&vezlog_format),     reinterpret_cast<const void*>(&NT_CNN_IPC_LINUX_Call),
    reinterpret_cast<const void*>(&hd_common_mem_get), reinterpret_cast<const void*>(&DspSetThreadName),
    reinterpret_cast<const void*>(&host_pre_init)};

// Starts the framework side and makes runFolder, with the models in its model folder, the
// working folder (VEZ_FRCNN_MODELS names where the models were written).
inline void startPluginProcess(const std::filesystem::path& runFolder)
{
    namespace fs = std::filesystem;
    ai_util_setMemDdrId(0, 1);
    ai_util_setMemDspPoolId(7);
    ai_util_setCpuId(0);
    ASSERT_EQ(host_pre_init(0), 0);
    ASSERT_EQ(ai_util_initConvert(), 0);
    const char* models = std::getenv("VEZ_FRCNN_MODELS");
    ASSERT_NE(models, nullptr) << "VEZ_FRCNN_MODELS names the folder vez_modelkit --frcnn wrote";
    const fs::path to = runFolder / OBJECTFIND_MODEL_DIR;
    fs::create_directories(to);
    for (const char* name : {OBJECTFIND_DETECTOR_MODEL_FILE, OBJECTFIND_CLASSIFIER_MODEL_FILE})
        ASSERT_TRUE(fs::copy_file(fs::path(models) / OBJECTFIND_MODEL_DIR / name, to / name)) << name;
    fs::current_path(runFolder);
}

} // namespace frcnn_test
