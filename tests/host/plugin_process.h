// Test helper of the programs that load a built plugin themselves: the memory ids, pools and
// scaler set up as the host does, before the plugin is opened.
#pragma once

#include <gtest/gtest.h>

#include "dsputil_image.h"
#include "dsputil_mem.h"
#include "host_init.h"

// Sets up the memory ids, the DSP pool and the CPU id as the host does, its pre-init and the
// scaler. Call from a set-up: a failure is fatal (check HasFatalFailure()).
inline void startPluginProcess()
{
    ai_util_setMemDdrId(0, 1);
    ai_util_setMemDspPoolId(7);
    ai_util_setCpuId(0);
    ASSERT_EQ(host_pre_init(0), 0);
    ASSERT_EQ(ai_util_initConvert(), 0);
}
