/* Face recognition plugin: the testing entry, linked into the plugin's testing build only. */
#include "ai_dfr_testing.h"
#include "dfr_ctrl.h"

extern "C" {

__attribute__((visibility("default"))) void ai_dfr_testSetWatchdogPeriod(uint32_t ms)
{
    dfr_plugin::state().watchdogPeriodMs.store(ms == 0 ? 60000 : ms);
}

} // extern "C"
